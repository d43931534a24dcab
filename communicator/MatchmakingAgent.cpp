#include "communicator/MatchmakingAgent.h"

#include <unistd.h>

#include <QCborMap>
#include <condition_variable>
#include <future>

#include "communicator/CommunicatorLog.h"
#include "communicator/IOLoop.h"
#include "communicator/RuntimeDirectory.h"
#include "communicator/SocketListener.h"
#include "communicator/VIDOZUAgent.h"

namespace ostrivan {

class MatchmakingAgent::Handler : public ExportedObject {
public:
    Handler(std::weak_ptr<MatchmakingAgent> agent, std::weak_ptr<Connection> connection)
        : agent_(std::move(agent)), connection_(std::move(connection)) {}
    void handleRequest(Request request) override {
        auto agent = agent_.lock();
        auto connection = connection_.lock();
        if (agent && connection) agent->handle(connection, std::move(request));
    }

private:
    std::weak_ptr<MatchmakingAgent> agent_;
    std::weak_ptr<Connection> connection_;
};

std::shared_ptr<MatchmakingAgent> MatchmakingAgent::make() {
    return std::shared_ptr<MatchmakingAgent>(new MatchmakingAgent());
}

void MatchmakingAgent::setOnShutdown(std::function<void(Responder)> onShutdown) {
    std::lock_guard lock(mutex_);
    onShutdown_ = std::move(onShutdown);
}

std::size_t MatchmakingAgent::clientCount() const {
    std::lock_guard lock(mutex_);
    return clients_;
}

bool MatchmakingAgent::addClient(UniqueFd fd) {
    const auto cred = peerCredentials(fd.get());
    UidCheck check;
    {
        std::lock_guard lock(mutex_);
        check = uidCheck_;
    }
    const bool sameUser = cred && (check ? check(*cred) : cred->uid == ::getuid());
    if (!sameUser) {
        qCWarning(xpcLog, "Refused an agent client of pid %d, uid %d.", cred ? int(cred->pid) : -1,
                  cred ? int(cred->uid) : -1);
        return false;
    }
    auto connection = Connection::make(std::move(fd));
    connection->setExportedInterface(InterfaceDescription{
        QStringLiteral("VIDOZUMatchMaking"),
        {QStringLiteral("register"), QStringLiteral("retrieve"), QStringLiteral("shutdown")}});
    connection->setExportedObject(std::make_shared<Handler>(weak_from_this(), connection));
    const Connection* key = connection.get();
    connection->setInvalidationHandler([weak = weak_from_this(), key] {
        if (auto agent = weak.lock()) agent->clientGone(key);
    });
    {
        std::lock_guard lock(mutex_);
        ++clients_;
    }
    connection->resume();
    return true;
}

void MatchmakingAgent::handle(const std::shared_ptr<Connection>& connection, Request request) {
    const QCborMap args = request.args.toMap();
    const std::string identifier = args.value(QStringLiteral("identifier")).toString().toStdString();
    if (request.method == QLatin1String("register")) {
        {
            std::lock_guard lock(mutex_);
            registrations_.push_back(
                Registration{connection, request.peer ? request.peer->pid : 0, identifier});
        }
        request.responder.reply(true);
        match();
    } else if (request.method == QLatin1String("retrieve")) {
        if (request.fds.size() != 1) {
            request.responder.fail(QStringLiteral("Bad request."));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            retrievals_.push_back(Retrieval{
                connection, identifier, static_cast<pid_t>(args.value(QStringLiteral("pid")).toInteger(0)),
                std::move(request.fds.front()), std::move(request.responder)});
        }
        match();
    } else if (request.method == QLatin1String("shutdown")) {
        std::function<void(Responder)> onShutdown;
        {
            std::lock_guard lock(mutex_);
            onShutdown = onShutdown_;
        }
        if (onShutdown)
            onShutdown(std::move(request.responder));
        else
            request.responder.reply();
    }
}

void MatchmakingAgent::clientGone(const Connection* connection) {
    std::list<Retrieval> dropped;
    std::lock_guard lock(mutex_);
    --clients_;
    registrations_.remove_if([&](const Registration& r) {
        auto c = r.connection.lock();
        return !c || c.get() == connection;
    });
    for (auto it = retrievals_.begin(); it != retrievals_.end();) {
        auto c = it->seeker.lock();
        if (!c || c.get() == connection)
            dropped.splice(dropped.end(), retrievals_, it++);
        else
            ++it;
    }
}

void MatchmakingAgent::match() {
    for (;;) {
        std::shared_ptr<Connection> registrant;
        pid_t registrantPid = 0;
        Retrieval retrieval;
        {
            std::lock_guard lock(mutex_);
            auto it = retrievals_.begin();
            for (; it != retrievals_.end() && !registrant; ++it) {
                for (auto r = registrations_.rbegin(); r != registrations_.rend(); ++r) {
                    if (r->identifier != it->identifier || (it->pid > 0 && r->pid != it->pid)) continue;
                    auto c = r->connection.lock();
                    if (!c || !c->isValid()) continue;
                    registrant = std::move(c);
                    registrantPid = r->pid;
                    break;
                }
                if (registrant) break;
            }
            if (!registrant) return;
            retrieval = std::move(*it);
            retrievals_.erase(it);
        }
        QCborMap args;
        args.insert(QStringLiteral("identifier"), QString::fromStdString(retrieval.identifier));
        std::vector<UniqueFd> fds;
        fds.push_back(std::move(retrieval.fd));
        auto responder = std::make_shared<Responder>(std::move(retrieval.responder));
        registrant->send(QStringLiteral("connect"), args, std::move(fds),
                         [responder, registrantPid](Reply reply) {
                             if (reply.error) {
                                 responder->fail(*reply.error);
                             } else if (!reply.value.toBool()) {
                                 responder->fail(QStringLiteral("Endpoint refused the connection."));
                             } else {
                                 QCborMap value;
                                 value.insert(QStringLiteral("pid"), static_cast<qint64>(registrantPid));
                                 responder->reply(value);
                             }
                         });
    }
}

int runMatchmakingAgent(const std::string& serviceName, std::chrono::seconds idleExit) {
    bool servedElsewhere = false;
    auto listener = SocketListener::forService(serviceName, servedElsewhere);
    if (!listener) return servedElsewhere ? 0 : 1;  // another agent serves
    qCInfo(xpcLog, "Matchmaking agent serving %s.", serviceName.c_str());

    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    auto agent = MatchmakingAgent::make();
    auto& loop = IOLoop::shared();
    listener->setAcceptor([agent](UniqueFd client) { agent->addClient(std::move(client)); });
    listener->resume();
    agent->setOnShutdown([&](Responder responder) {
        // Free the name before answering, so that a new agent can start at once.
        listener->close();
        responder.reply();
        loop.post([&] {
            std::lock_guard lock(mutex);
            stop = true;
            cv.notify_all();
        });
    });
    auto lastBusy = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex);
    while (!stop) {
        cv.wait_for(lock, std::chrono::milliseconds(500));
        const auto now = std::chrono::steady_clock::now();
        if (agent->clientCount() > 0)
            lastBusy = now;
        else if (now - lastBusy > idleExit)
            break;
    }
    lock.unlock();
    if (!stop) {
        std::promise<void> done;
        loop.post([&] {
            listener->close();
            done.set_value();
        });
        done.get_future().wait();
    }
    agent->setOnShutdown(nullptr);
    qCInfo(xpcLog, "Matchmaking agent %s ends.", serviceName.c_str());
    return 0;
}

std::optional<int> runMatchmakingAgentIfRequested(const QStringList& arguments) {
    if (!arguments.contains(QString::fromStdString(VIDOZUAgentRunArgument)) || arguments.size() < 2)
        return std::nullopt;
    return runMatchmakingAgent(arguments.last().toStdString());
}

}  // namespace ostrivan
