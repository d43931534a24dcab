#pragma once

#include <sys/types.h>

#include <QJsonObject>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "communicator/Connection.h"
#include "platform/UniqueFd.h"

namespace ostrivan {

using UniqueFd = platform::UniqueFd;

inline const std::string VIDOZUAgentServiceNamePrefix = "ai.t52.Ostrivan.VIDOZUAgent.";
inline const std::string VIDOZUAgentServiceNameArgumentPrefix = "--ai.t52.Ostrivan.VIDOZUAgent.ServiceName=";
inline const std::string VIDOZUAgentProcessIdentifierArgumentPrefix =
    "--ai.t52.Ostrivan.VIDOZUAgent.ProcessIdentifier=";
// Puts a program into its matchmaking-agent role; the service name follows
// as the last argument.
inline const std::string VIDOZUAgentRunArgument = "--ai.t52.Ostrivan.VIDOZUAgent.Run";

// How an agent's configuration file is loaded and unloaded. The real one
// starts the agent program detached and stops it over its socket.
class AgentLaunchControl {
public:
    virtual ~AgentLaunchControl() = default;
    virtual void load(const std::string& plistPath) = 0;
    virtual void unload(const std::string& plistPath) = 0;
};

class DetachedAgentLaunchControl : public AgentLaunchControl {
public:
    // Starts the program of the file's "ProgramArguments" in a session of its
    // own and waits (bounded) until its socket answers.
    void load(const std::string& plistPath) override;
    // Asks the agent named by the file to shut down; a missing file or agent
    // is no error.
    void unload(const std::string& plistPath) override;
};

class VIDOZUAgentConfiguration {
public:
    // The process's configuration: the first call creates it (and sets the
    // agent up), later calls return it and ignore their arguments.
    static std::shared_ptr<VIDOZUAgentConfiguration> defaultConfigurationWithName(
        const std::optional<std::string>& name, const std::string& applicationSupportDirectory);
    static std::shared_ptr<VIDOZUAgentConfiguration> currentConfiguration();
    // Throws std::runtime_error "Could not find Application Support directory.".

    // The agent program: by default this very executable in its agent role.
    // Set before the first configuration is made.
    static void setAgentProgram(std::string path, std::vector<std::string> roleArguments);
    static void setLaunchControl(std::shared_ptr<AgentLaunchControl> control);

    // Fills the names and sets the agent up with `control` (the process-wide
    // one when null).
    VIDOZUAgentConfiguration(const std::string& name, const std::string& applicationSupportDirectory,
                             std::shared_ptr<AgentLaunchControl> control = nullptr);

    const std::string& serviceName() const { return serviceName_; }
    const std::string& agentPlistPath() const { return agentPlistPath_; }
    std::string agentServiceNameProcessArgument() const { return serviceNameArgument_; }
    std::string processIdentifierArgumentForIdentifier(const std::string& identifier) const;
    QJsonObject propertyListForAgent() const;
    void tearDownAgent();
    // The agent ends 30 s after its last client leaves, or is killed: this
    // starts it again when its socket does not answer. True when it answers
    // (false once torn down).
    bool ensureAgentRunning();
    // Whether the agent's socket answers, as this user's.
    bool agentIsRunning() const;

private:
    void setUpAgent();
    void writePropertyList() const;

    std::string serviceNameArgument_;
    std::string agentPlistPath_;
    std::string agentProcessPath_;
    std::vector<std::string> agentRoleArguments_;
    std::string serviceName_;
    std::shared_ptr<AgentLaunchControl> control_;
    std::mutex startMutex_;
    std::atomic<bool> tornDown_{false};
};

// A registered listener: the agent hands it connections that others asked
// for; it answers whether it took the descriptor.
using ListenerEndpoint = std::function<bool(UniqueFd)>;

// A retrieved endpoint: our end of a fresh connection to the registrant.
struct Endpoint {
    UniqueFd fd;
    pid_t peerPid = 0;
    std::string debugDescription() const;
};

// One outstanding endpoint retrieval; cancel() drops it without a reply.
class EndpointRetrieval {
public:
    void cancel();

private:
    friend class VIDOZUAgent;
    std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<Connection> connection_;
};

class VIDOZUAgent {
public:
    using ErrorHandler = std::function<void(const QString&)>;
    using RetrieveCompletion = std::function<void(std::optional<Endpoint>)>;

    // How long a retrieval waits for a live registration before it fails.
    static constexpr std::chrono::seconds defaultRetrievalTimeout{30};

    static std::shared_ptr<VIDOZUAgent> defaultAgentWithServiceName(
        const std::optional<std::string>& serviceName, ErrorHandler errorHandler);
    // The text after the prefix in the first argument that begins with it.
    static std::optional<std::string> argumentValue(const QStringList& arguments, const std::string& prefix);

    VIDOZUAgent(std::string serviceName, ErrorHandler errorHandler);
    ~VIDOZUAgent();

    const std::string& serviceName() const { return serviceName_; }

    // The registration lives as long as this client's connection to the agent.
    void registerListenerEndpoint(ListenerEndpoint endpoint, const std::string& identifier,
                                  std::function<void(bool)> completionHandler);
    // Answered once a live registration exists (from `pid` only, when given),
    // with nothing when `timeout` passes or the agent cannot be reached.
    std::shared_ptr<EndpointRetrieval> retrieveListenerEndpointForIdentifier(
        const std::string& identifier, RetrieveCompletion completionHandler, pid_t pid = 0,
        std::chrono::milliseconds timeout = defaultRetrievalTimeout);

private:
    class ControlHandler;
    UniqueFd connectToAgent();
    std::shared_ptr<Connection> controlConnection();
    void reportError(const QString& error);

    std::string serviceName_;
    ErrorHandler errorHandler_;
    std::shared_ptr<ControlHandler> controlHandler_;
    std::mutex mutex_;
    std::shared_ptr<Connection> control_;
};

}  // namespace ostrivan
