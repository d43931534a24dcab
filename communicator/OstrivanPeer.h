#pragma once

#include <sys/types.h>

#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "communicator/Connection.h"

namespace ostrivan {

// Reports once when the process named by the first "--parent_pid=" argument
// exits. A process that is already gone (or a pid no process can have) is
// reported at once.
class ParentWatch {
public:
    // Parses the first "--parent_pid=" argument and logs as the watch does.
    static std::optional<pid_t> parentPid(const QStringList& arguments);
    // Starts watching; `onExit` runs on the communicator's I/O thread.
    static void start(const QStringList& arguments, std::function<void()> onExit);
};

// The child side of a rendezvous: registers its listener with the agent,
// accepts the parent's connections (same user, and the parent's pid when one
// was given), exports its handler and hands the parent's proxy to its owner.
class OstrivanPeer : public std::enable_shared_from_this<OstrivanPeer> {
public:
    using Callback = std::function<void()>;

    // Starts the parent watch from the process's arguments.
    static std::shared_ptr<OstrivanPeer> make(std::shared_ptr<ExportedObject> handler,
                                              InterfaceDescription localProtocol,
                                              InterfaceDescription remoteProtocol,
                                              const std::string& currentContextIdentifier);
    // The same with the arguments given (tests).
    static std::shared_ptr<OstrivanPeer> make(std::shared_ptr<ExportedObject> handler,
                                              InterfaceDescription localProtocol,
                                              InterfaceDescription remoteProtocol,
                                              const std::string& currentContextIdentifier,
                                              const QStringList& arguments);

    void setOnConnect(std::function<void(const std::string&)> callback);
    void setOnHandshake(std::function<void(std::shared_ptr<RemoteProxy>)> callback);
    void setOnParentProcessTermination(Callback callback);
    void setOnInvalidate(Callback callback);

    void connect();
    // The listener's decision on a handed-over connection: checks the peer's
    // credentials, then configures and resumes it.
    bool shouldAcceptNewConnection(UniqueFd fd);

    std::shared_ptr<RemoteProxy> service() const;

private:
    OstrivanPeer() = default;
    void startMonitoringParent(const QStringList& arguments);

    mutable std::mutex mutex_;
    InterfaceDescription localProtocol_;
    InterfaceDescription remoteProtocol_;
    std::shared_ptr<ExportedObject> handler_;
    std::string currentContextIdentifier_;
    std::optional<pid_t> parentPid_;
    std::shared_ptr<RemoteProxy> service_;
    std::function<void(const std::string&)> onConnect_;
    std::function<void(std::shared_ptr<RemoteProxy>)> onHandshake_;
    Callback onParentProcessTermination_, onInterrupt_, onInvalidate_;
};

}  // namespace ostrivan
