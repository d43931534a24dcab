#include "recorder/zezaz/RendezvousHandler.h"

#include <algorithm>

#include "common/MainThread.h"
#include "common/TextHelpers.h"
#include "communicator/CommunicatorLog.h"

namespace mnemix::zezaz {
namespace {

// The entries as the agent's status line lists them, each quoted.
template <class Entry>
std::string listText(const std::vector<std::shared_ptr<Entry>>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ", ";
        out += quotedText(entries[i]->description());
    }
    return out + "]";
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

template <class Entry>
void removeEntry(std::vector<std::shared_ptr<Entry>>& list, const std::shared_ptr<Entry>& entry) {
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
}

}  // namespace

std::string RendezvousHandler::PublishedEndpoint::description() const {
    return clientConnection->description() + ":" + room + (once ? ":once" : "");
}

std::string RendezvousHandler::RetrieveEnpointRequest::description() const {
    return clientConnection->description() + ":" + room + (wait ? ":wait" : "");
}

const std::shared_ptr<RendezvousHandler>& RendezvousHandler::sharedHandler() {
    static const std::shared_ptr<RendezvousHandler>& handler =
        *new std::shared_ptr<RendezvousHandler>(std::make_shared<RendezvousHandler>());
    return handler;
}

RendezvousHandler::RendezvousHandler(Environment environment) : environment_(std::move(environment)) {}

RendezvousHandler::~RendezvousHandler() {
    qCInfo(zezazLog(), "~RendezvousHandler");
}

void RendezvousHandler::setEnvironment(Environment environment) {
    std::lock_guard lock(environmentMutex_);
    environment_ = std::move(environment);
}

RendezvousHandler::Environment RendezvousHandler::environment() const {
    std::lock_guard lock(environmentMutex_);
    return environment_;
}

std::unique_ptr<MainTimer> RendezvousHandler::makeTimer(std::function<void()> fire) const {
    const Environment env = environment();
    return env.timers ? env.timers(std::move(fire)) : makeQtMainTimer(std::move(fire));
}

void RendezvousHandler::publish(std::shared_ptr<ClientConnection> client, ListenerEndpoint endpoint,
                                std::string room, bool once, PublishReply onConnect) {
    auto entry = std::make_shared<PublishedEndpoint>(PublishedEndpoint{
        std::move(client), std::move(endpoint), std::move(room), once, std::move(onConnect)});
    queue_.async([self = shared_from_this(), entry] {
        self->publishedEndpoints_.push_back(entry);
        qCInfo(zezazLog(), "%s",
               ("publish room:" + entry->room + ", once:" + boolText(entry->once) +
                ", client:" + entry->clientConnection->description())
                   .c_str());
        self->matchRequests();
    });
}

void RendezvousHandler::retrieveEnpoint(std::shared_ptr<ClientConnection> client, std::string room, bool wait,
                                        RetrieveReply onConnect) {
    auto entry = std::make_shared<RetrieveEnpointRequest>(
        RetrieveEnpointRequest{std::move(client), std::move(room), wait, std::move(onConnect)});
    queue_.async([self = shared_from_this(), entry] {
        self->retrieveEnpointRequests_.push_back(entry);
        qCInfo(zezazLog(), "%s",
               ("retrieveEnpoint room:" + entry->room + ", wait:" + boolText(entry->wait) +
                ", id:" + entry->clientConnection->description() + ")")
                   .c_str());
        self->matchRequests();
    });
}

void RendezvousHandler::info(InfoReply done) {
    queue_.async([self = shared_from_this(), done = std::move(done)] {
        if (done) done(self->statusText(), std::nullopt);
    });
}

void RendezvousHandler::matchRequests() {
    ++requests_;
    const auto pending = retrieveEnpointRequests_;
    for (const auto& request : pending) {
        auto match = std::find_if(publishedEndpoints_.begin(), publishedEndpoints_.end(),
                                  [&](const auto& p) { return p->room == request->room; });
        if (match == publishedEndpoints_.end()) continue;
        const auto published = *match;
        qCInfo(
            zezazLog(), "RendezvousHandler %s",
            (request->clientConnection->description() + " <-> " + published->clientConnection->description())
                .c_str());
        if (request->onConnect) request->onConnect(published->endpoint, std::nullopt);
        if (published->onConnect) published->onConnect(published->description() + " connected", std::nullopt);
        removeEntry(retrieveEnpointRequests_, request);
        if (published->once) removeEntry(publishedEndpoints_, published);
    }
    const auto unanswered = retrieveEnpointRequests_;
    for (const auto& request : unanswered) {
        if (request->wait) continue;
        if (request->onConnect)
            request->onConnect(std::nullopt, ZEZazError(RendezvousHandlerError::noEndpint));
        removeEntry(retrieveEnpointRequests_, request);
    }
    if (retrieveEnpointRequests_.empty() && publishedEndpoints_.empty()) scheduleEmptyExit();
    qCInfo(zezazLog(), "RendezvousHandler %s", statusText().c_str());
}

void RendezvousHandler::scheduleEmptyExit() {
    // A handler inside another program never ends it.
    if (!environment().exitProcess) return;
    std::weak_ptr<RendezvousHandler> weak = weak_from_this();
    runOnMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->emptyExitTimer_)
            self->emptyExitTimer_ = self->makeTimer([weak] {
                if (auto handler = weak.lock()) handler->emptyExitTimerFired();
            });
        self->emptyExitTimer_->start(emptyExitDelay);
    });
}

void RendezvousHandler::emptyExitTimerFired() {
    // Publications and requests that came since the timer was set keep the
    // agent: they would die with it.
    queue_.async([self = shared_from_this()] {
        if (!self->retrieveEnpointRequests_.empty() || !self->publishedEndpoints_.empty()) return;
        const auto exitProcess = self->environment().exitProcess;
        if (!exitProcess) return;
        qCInfo(zezazLog(), "RendezvousHandler empty : exiting");
        // Ended on the queue, so no step can slip in after the look.
        exitProcess(0);
    });
}

void RendezvousHandler::connectionClosed(const std::shared_ptr<ClientConnection>& client) {
    qCInfo(zezazLog(), "RendezvousHandler %s", ("connectionClosed: " + client->description()).c_str());
    queue_.async([self = shared_from_this(), client] {
        auto& requests = self->retrieveEnpointRequests_;
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [&](const auto& r) { return r->clientConnection == client; }),
                       requests.end());
        auto& endpoints = self->publishedEndpoints_;
        endpoints.erase(std::remove_if(endpoints.begin(), endpoints.end(),
                                       [&](const auto& p) { return p->clientConnection == client; }),
                        endpoints.end());
        qCInfo(zezazLog(), "RendezvousHandler %s", self->statusText().c_str());
    });
}

std::string RendezvousHandler::statusText() const {
    return "status: requests:" + listText(retrieveEnpointRequests_) +
           " endpoints:" + listText(publishedEndpoints_) + " calls:" + std::to_string(requests_);
}

void RendezvousHandler::forceExit(double after) {
    qCInfo(zezazLog(), "RendezvousHandler.forceExit");
    if (!environment().exitProcess) {
        qCInfo(zezazLog(), "RendezvousHandler.forceExit ignored: the agent serves inside this process");
        return;
    }
    std::weak_ptr<RendezvousHandler> weak = weak_from_this();
    runOnMain([weak, after] {
        auto self = weak.lock();
        if (!self) return;
        self->forceExitTimers_.push_back(self->makeTimer([weak] {
            auto handler = weak.lock();
            if (!handler) return;
            qCInfo(zezazLog(), "RendezvousHandler.forceExit - exiting");
            if (const auto exitProcess = handler->environment().exitProcess) exitProcess(0);
        }));
        self->forceExitTimers_.back()->start(after);
    });
}

// ClientConnection

ClientConnection::ClientConnection(std::shared_ptr<RendezvousHandler> handler)
    : id(QUuid::createUuid()), handler(std::move(handler)) {}

ClientConnection::~ClientConnection() {
    ostrivan::printLine("~ClientConnection " + description());
}

std::string ClientConnection::description() const {
    return id.toString(QUuid::WithoutBraces).toUpper().left(8).toStdString();
}

void ClientConnection::setConnection(std::shared_ptr<ConnectionCore> connection) {
    std::lock_guard lock(mutex_);
    connection_ = std::move(connection);
}

void ClientConnection::publish(ListenerEndpoint endpoint, const std::string& room, bool once,
                               PublishReply onConnect) {
    handler->publish(shared_from_this(), std::move(endpoint), room, once, std::move(onConnect));
}

void ClientConnection::retrieveEnpoint(const std::string& room, bool wait, RetrieveReply onConnect) {
    handler->retrieveEnpoint(shared_from_this(), room, wait, std::move(onConnect));
}

void ClientConnection::info(InfoReply done) {
    handler->info(std::move(done));
}

void ClientConnection::ping(const std::string& msg, Pong pong) {
    qCInfo(zezazLog(), "RendezvousHandler.ping %s", (msg + " client:" + description()).c_str());
    if (pong) pong("RendezvousHandler.pong");
}

void ClientConnection::forceExit(double after) {
    handler->forceExit(after);
}

}  // namespace mnemix::zezaz
