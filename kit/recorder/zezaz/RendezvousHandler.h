#pragma once

#include <QUuid>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/DispatchQueue.h"
#include "common/MainTimer.h"
#include "recorder/zezaz/Connection.h"
#include "recorder/zezaz/RendezvousHandlerProtocol.h"

namespace mnemix::zezaz {

class ClientConnection;

// The rooms: endpoints published under a room text and the requests that
// wait for one. Every change of the two lists happens on its queue, where
// all replies of a matching step are called too.
class RendezvousHandler : public std::enable_shared_from_this<RendezvousHandler> {
public:
    using PublishReply = RendezvousHandlerProtocol::PublishReply;
    using RetrieveReply = RendezvousHandlerProtocol::RetrieveReply;
    using InfoReply = RendezvousHandlerProtocol::InfoReply;

    // Seconds after a step that left both lists empty before the agent
    // process ends, if they are still empty then.
    static constexpr double emptyExitDelay = 30.0;

    struct Environment {
        // Main-thread timers of the two exits; the Qt ones when empty.
        MainTimerFactory timers;
        // Ends the process. Empty where the handler serves inside another
        // program (the in-process agent): it never ends its host.
        std::function<void(int status)> exitProcess;
    };

    class PublishedEndpoint {
    public:
        std::shared_ptr<ClientConnection> clientConnection;
        ListenerEndpoint endpoint;
        std::string room;
        bool once = false;
        PublishReply onConnect;
        std::string description() const;
    };

    class RetrieveEnpointRequest {
    public:
        std::shared_ptr<ClientConnection> clientConnection;
        std::string room;
        bool wait = false;
        RetrieveReply onConnect;
        std::string description() const;
    };

    // The process's handler, made on first use and never released.
    static const std::shared_ptr<RendezvousHandler>& sharedHandler();

    explicit RendezvousHandler(Environment environment = {});
    ~RendezvousHandler();
    RendezvousHandler(const RendezvousHandler&) = delete;
    RendezvousHandler& operator=(const RendezvousHandler&) = delete;

    // Before the first client: the agent process's handler ends it.
    void setEnvironment(Environment environment);

    // Both return at once; the step runs on the queue and ends with a match.
    void publish(std::shared_ptr<ClientConnection> client, ListenerEndpoint endpoint, std::string room,
                 bool once, PublishReply onConnect);
    void retrieveEnpoint(std::shared_ptr<ClientConnection> client, std::string room, bool wait,
                         RetrieveReply onConnect);
    void info(InfoReply done);
    // Forgets the client's requests (unanswered) and endpoints.
    void connectionClosed(const std::shared_ptr<ClientConnection>& client);
    // Ends the process `after` seconds from now, on the main thread.
    void forceExit(double after);

private:
    // On the queue.
    void matchRequests();
    std::string statusText() const;
    void scheduleEmptyExit();
    void emptyExitTimerFired();
    Environment environment() const;
    std::unique_ptr<MainTimer> makeTimer(std::function<void()> fire) const;

    DispatchQueue queue_{"ai.52.RendezvousHandler"};
    std::vector<std::shared_ptr<PublishedEndpoint>> publishedEndpoints_;
    std::vector<std::shared_ptr<RetrieveEnpointRequest>> retrieveEnpointRequests_;
    const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
    std::int64_t requests_ = 0;

    mutable std::mutex environmentMutex_;
    Environment environment_;
    // Main thread only.
    std::unique_ptr<MainTimer> emptyExitTimer_;
    std::vector<std::unique_ptr<MainTimer>> forceExitTimers_;
};

// One client of the agent: the object exported on its connection.
class ClientConnection final : public RendezvousHandlerProtocol,
                               public std::enable_shared_from_this<ClientConnection> {
public:
    explicit ClientConnection(std::shared_ptr<RendezvousHandler> handler);
    ~ClientConnection() override;

    // The first 8 characters of the upper-case id.
    std::string description() const;
    // Keeps the client's connection for as long as the client is served.
    void setConnection(std::shared_ptr<ConnectionCore> connection);

    void publish(ListenerEndpoint endpoint, const std::string& room, bool once,
                 PublishReply onConnect) override;
    void retrieveEnpoint(const std::string& room, bool wait, RetrieveReply onConnect) override;
    void info(InfoReply done) override;
    void ping(const std::string& msg, Pong pong) override;
    void forceExit(double after) override;

    const QUuid id;
    const std::shared_ptr<RendezvousHandler> handler;

private:
    std::mutex mutex_;
    std::shared_ptr<ConnectionCore> connection_;
};

}  // namespace mnemix::zezaz
