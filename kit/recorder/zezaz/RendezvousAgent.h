#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DispatchQueue.h"
#include "common/Promise.h"
#include "recorder/zezaz/Connection.h"
#include "recorder/zezaz/RendezvousHandlerProtocol.h"

namespace mnemix::zezaz {

using AgentConnection = Connection<RendezvousHandlerProtocol>;

// Reaching the agent of a service name: in its own process (started on
// demand) or in this one.
class RendezvousAgent {
public:
    // `attempt` counts the tries already made: 0 allows three. Between
    // tries the agent is installed. Throws ZEZazError "failed to connect to
    // <service>" after the last try, or the installation's error.
    static std::shared_ptr<AgentConnection> open(const std::string& serviceName, int attempt);

    // A connection to the agent served inside this process (no agent
    // process). That agent never ends its host.
    static std::shared_ptr<AgentConnection> local();

    // The agent process: serves `serviceName` until the agent ends the
    // process; never returns.
    [[noreturn]] static void runService(const std::string& serviceName);

    // The program an installation starts: this executable unless set.
    static std::string agentProgram();
    static void setAgentProgram(std::optional<std::string> path);

    // Ends the process at once with its output flushed. Agent commands end
    // this way: the communicator's thread and the queues still run, so
    // nothing static may be torn down under them.
    [[noreturn]] static void exitProcess(int status);
};

// Publishes this process's objects in rooms and turns a room into a
// connection to the object another process published there.
class AgentManager {
    // The incoming connections of the objects this manager serves.
    struct Served : std::enable_shared_from_this<Served> {
        DispatchQueue sycnQueue{"sycnQueue"};
        std::vector<std::shared_ptr<ConnectionCore>> connections;  // on sycnQueue only

        // Keeps the wrapper until its connection fails.
        void add(const std::shared_ptr<ConnectionCore>& wrapper);
    };

public:
    explicit AgentManager(std::shared_ptr<AgentConnection> agent);

    // The completion runs once, on the communicator's I/O thread: with a
    // ready connection, or with the agent's error (noEndpint when nothing
    // is published and `wait` is unset), or the link's error.
    template <class Remote>
    void remoteObject(
        const std::string& room, bool wait,
        std::function<void(std::shared_ptr<Connection<Remote>>, std::optional<ZEZazError>)> completion) {
        agent_->remote()->retrieveEnpoint(
            room, wait,
            [completion = std::move(completion)](std::optional<ListenerEndpoint> endpoint,
                                                 std::optional<ZEZazError> error) {
                if (endpoint) {
                    completion(Connection<Remote>::make(ostrivan::Connection::make(endpoint->connect())),
                               std::nullopt);
                    return;
                }
                completion(nullptr, error ? std::move(error) : std::optional(ZEZazError::generic()));
            });
    }

    template <class Remote>
    Promise<std::shared_ptr<Connection<Remote>>> remoteObject(const std::string& room, bool wait) {
        Promise<std::shared_ptr<Connection<Remote>>> promise;
        remoteObject<Remote>(
            room, wait,
            [promise](std::shared_ptr<Connection<Remote>> connection, std::optional<ZEZazError> error) {
                if (connection)
                    promise.fulfill(std::move(connection));
                else
                    promise.rejectWith(error ? std::move(*error) : ZEZazError::wrapStrong());
            });
        return promise;
    }

    // Blocks until the agent answers; never waits for a publication.
    template <class Remote>
    std::shared_ptr<Connection<Remote>> syncRemoteObject(const std::string& room) {
        std::optional<ListenerEndpoint> endpoint;
        std::optional<ZEZazError> error;
        agent_->syncRemote()->retrieveEnpoint(
            room, false, [&](std::optional<ListenerEndpoint> e, std::optional<ZEZazError> er) {
                endpoint = std::move(e);
                error = std::move(er);
            });
        if (endpoint) return Connection<Remote>::make(ostrivan::Connection::make(endpoint->connect()));
        throw error ? std::move(*error) : ZEZazError::generic();
    }

    // Publishes a new anonymous listener in `room` for every seeker until
    // this process's agent connection ends; each connection gets its own
    // object from `exportedObject`. Keep the handler while the object is
    // to be reachable.
    template <class Exported>
    std::shared_ptr<ListenHandler> manage(const std::string& room,
                                          std::function<std::shared_ptr<Exported>()> exportedObject) {
        auto served = served_;
        auto handler = ListenHandler::make(
            ostrivan::SocketListener::anonymous(), [served, exportedObject = std::move(exportedObject)](
                                                       std::shared_ptr<ostrivan::Connection> connection) {
                auto wrapper = Connection<>::make<Exported>(std::move(connection), exportedObject());
                served->add(wrapper);
            });
        if (!handler) throw ZEZazError::link("no listener could be made");
        agent_->remote()->publish(handler->endpoint(), room, false, [](auto, auto) {});
        return handler;
    }

    std::size_t connectionCount() const;

private:
    std::shared_ptr<AgentConnection> agent_;
    std::shared_ptr<Served> served_;
};

}  // namespace mnemix::zezaz
