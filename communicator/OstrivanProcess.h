#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "communicator/ChildTask.h"
#include "communicator/Connection.h"
#include "communicator/VIDOZUAgent.h"

namespace ostrivan {

// How long the launcher waits before it relaunches a child that ended
// unasked: a crash loop would otherwise start a child, and lose its unsaved
// work, as fast as the machine allows.
struct RelaunchBackoff {
    std::chrono::milliseconds initialDelay{std::chrono::seconds(1)};
    std::chrono::milliseconds maximumDelay{std::chrono::seconds(60)};
    // A child that ran this long was stable: the delays start over.
    std::chrono::milliseconds stableRunTime{std::chrono::minutes(2)};
    // Ends in a row without a stable run, the last of which is not
    // relaunched any more.
    int crashLimit = 8;

    // The wait after the n-th end in a row (n from 1): initialDelay doubled
    // n - 1 times, at most maximumDelay.
    std::chrono::milliseconds delayAfter(int crashes) const;
};

// An end of the child that nobody asked for.
struct ChildExit {
    pid_t processIdentifier = 0;
    bool signaled = false;
    int status = 0;  // exit code, or the signal's number
    std::chrono::milliseconds ranFor{0};
    int crashesInARow = 0;
    // None: no relaunch follows (a limit was reached).
    std::optional<std::chrono::milliseconds> relaunchDelay;

    // "SIGSEGV", or "exit code 1".
    std::string reason() const;
};

// The parent side of a rendezvous: launches a child with the rendezvous
// arguments, connects to the endpoint it registers, hands out its proxy and
// relaunches it when it exits unasked, up to a limit on quick relaunches.
class OstrivanProcess : public std::enable_shared_from_this<OstrivanProcess> {
public:
    using Callback = std::function<void()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ExitCallback = std::function<void(const ChildExit&)>;

    static constexpr int maxAllowedRelaunches = 5;

    // Nothing when the process has no agent configuration.
    static std::shared_ptr<OstrivanProcess> make(const std::string& launchUrl,
                                                 const std::vector<std::string>& arguments,
                                                 InterfaceDescription localProtocol,
                                                 InterfaceDescription remoteProtocol,
                                                 std::shared_ptr<ExportedObject> handler,
                                                 const std::string& remoteContextIdentifier,
                                                 bool useStdOutErr);

    void setOnHandshake(Callback callback);
    void setOnInterrupt(Callback callback);
    void setOnInvalidate(Callback callback);
    void setOnLaunchFailure(Callback callback);
    // Called on the I/O thread for each unasked end, before the relaunch is
    // scheduled or the failure reported.
    void setOnUnexpectedExit(ExitCallback callback);
    void setRelaunchBackoff(RelaunchBackoff backoff);
    // Tests drive the relaunch rule with their own clock.
    void setClock(Clock clock);

    void run();
    void kill();

    std::shared_ptr<RemoteProxy> service() const;
    std::shared_ptr<ChildTask> process() const;
    int currentLaunch() const;
    bool shouldTerminate() const;
    // The coming exit is wanted: no relaunch follows it.
    void setShouldTerminate();

private:
    OstrivanProcess() = default;
    void onEndpoint(std::optional<Endpoint> endpoint, const std::shared_ptr<ChildTask>& launched);
    void onTermination(ChildTask& task);
    void relaunchAfter(std::chrono::milliseconds delay);
    // Asks the agent for the endpoint of `task`'s child and connects to it.
    void retrieveEndpoint(const std::shared_ptr<ChildTask>& task);
    // A link that ended while its child lives is asked for again.
    void onConnectionEnded(const std::weak_ptr<Connection>& ended, const std::shared_ptr<ChildTask>& task);
    // Runs run() again after `delay` on the I/O thread.
    void runAfter(std::chrono::milliseconds delay);

    mutable std::mutex mutex_;
    std::shared_ptr<RemoteProxy> service_;
    Callback onHandshake_, onInterrupt_, onInvalidate_, onLaunchFailure_;
    ExitCallback onUnexpectedExit_;
    bool shouldTerminate_ = false;
    std::shared_ptr<Connection> processConnection_;
    std::shared_ptr<ChildTask> process_;
    std::string remoteContextIdentifier_;
    InterfaceDescription localProtocol_;
    InterfaceDescription remoteProtocol_;
    std::shared_ptr<ExportedObject> handler_;
    std::string launchUrl_;
    int currentLaunch_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastProcessLaunch_;
    // The quick launches in a row, with the one that began them (the count
    // above misses that one after a pause), and when it was: the give-up
    // line says what happened.
    int quickStreak_ = 0;
    std::chrono::steady_clock::time_point quickStreakStart_;
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds endpointTimeout_ = VIDOZUAgent::defaultRetrievalTimeout;
    std::shared_ptr<EndpointRetrieval> lookup_;
    RelaunchBackoff backoff_;
    int crashesInARow_ = 0;
    bool crashLimitReached_ = false;
    std::uint64_t relaunchTimer_ = 0;
    // Launches held back in a row because the agent could not be started;
    // at the crash limit the launches are given up.
    int agentFailures_ = 0;
    // The child ended by us because the agent was gone when it registered:
    // its end counts toward no limit.
    pid_t endedForAgent_ = 0;
    bool retrieving_ = false;
};

// Shared by the launcher and the running-process handle: a connection from a
// retrieved endpoint, configured and resumed, with its proxy.
struct ConfiguredConnection {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<RemoteProxy> service;  // none when the remote side lacks the handshake
};
ConfiguredConnection connectToEndpoint(Endpoint endpoint, const InterfaceDescription& localProtocol,
                                       const InterfaceDescription& remoteProtocol,
                                       std::shared_ptr<ExportedObject> handler,
                                       std::function<void()> onInterrupt, std::function<void()> onInvalidate);

// "file:///path" for a path.
std::string absoluteFileUrl(const std::string& path);

}  // namespace ostrivan
