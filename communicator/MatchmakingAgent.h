#pragma once

#include <sys/types.h>

#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "communicator/Connection.h"
#include "platform/UniqueFd.h"

namespace ostrivan {

using UniqueFd = platform::UniqueFd;

// The matchmaking agent's state: per identifier the live registrations (a
// registration ends with its registrant's connection), and the retrievals
// that wait for one. Connections of other users are refused.
class MatchmakingAgent : public std::enable_shared_from_this<MatchmakingAgent> {
public:
    using UidCheck = std::function<bool(const PeerCredentials&)>;

    static std::shared_ptr<MatchmakingAgent> make();

    // Accepts a client connection when its peer passes the uid check.
    bool addClient(UniqueFd fd);
    void setOnShutdown(std::function<void(Responder)> onShutdown);
    std::size_t clientCount() const;

private:
    class Handler;
    struct Registration {
        std::weak_ptr<Connection> connection;
        pid_t pid;
        std::string identifier;
    };
    struct Retrieval {
        std::weak_ptr<Connection> seeker;
        std::string identifier;
        pid_t pid;
        UniqueFd fd;
        Responder responder;
    };

    MatchmakingAgent() = default;
    void handle(const std::shared_ptr<Connection>& connection, Request request);
    void clientGone(const Connection* connection);
    void match();

    mutable std::mutex mutex_;
    UidCheck uidCheck_;
    std::function<void(Responder)> onShutdown_;
    std::size_t clients_ = 0;
    std::list<Registration> registrations_;
    std::list<Retrieval> retrievals_;
};

// Runs this process as the agent serving `serviceName` until it is told to
// shut down or has had no client for `idleExit`. One agent per socket: a
// second one finds the lock taken and returns at once. Returns an exit status.
int runMatchmakingAgent(const std::string& serviceName,
                        std::chrono::seconds idleExit = std::chrono::seconds(30));

// For a program's main: runs the agent role when the arguments ask for it.
std::optional<int> runMatchmakingAgentIfRequested(const QStringList& arguments);

}  // namespace ostrivan
