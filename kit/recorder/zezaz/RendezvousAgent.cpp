#include "recorder/zezaz/RendezvousAgent.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "communicator/CommunicatorLog.h"
#include "platform/LogFile.h"
#include "platform/Logging.h"
#include "recorder/zezaz/LaunchCtl.h"
#include "recorder/zezaz/RendezvousHandler.h"

namespace mnemix::zezaz {
namespace {

using Coding = ProtocolCoding<RendezvousHandlerProtocol>;

// The agent's clients, touched on the "sync" queue only. Lives as long as
// the process: clients may fail while it exits.
struct AgentClients {
    DispatchQueue sync{"sync"};
    std::vector<std::shared_ptr<ClientConnection>> liveClients;
};

AgentClients& agentClients() {
    static AgentClients& clients = *new AgentClients;
    return clients;
}

// Every connection is accepted and served by the shared handler. The
// in-process agent only reports differently.
void setUpClient(std::shared_ptr<ostrivan::Connection> connection, bool inProcess) {
    const auto& handler = RendezvousHandler::sharedHandler();
    auto client = std::make_shared<ClientConnection>(handler);
    const std::string id = client->description();
    ostrivan::printLine("ClientConnection.init " + id);
    connection->setExportedInterface(Coding::interface());
    connection->setExportedObject(Coding::makeExporter(client, connection));
    auto wrapper = Connection<>::make(connection);
    client->setConnection(wrapper);
    if (inProcess)
        ostrivan::printLine("RendezvousHandlerAgent new connection to fake Agent " + id);
    else
        qCInfo(zezazLog(), "%s",
               ("runService new client:" + id + " connection:" + connectionDescription(*connection)).c_str());
    std::weak_ptr<ClientConnection> weakClient = client;
    wrapper->setOnError([weakClient, inProcess, id](const ZEZazError& error) {
        auto client = weakClient.lock();
        if (!client) return;
        if (!inProcess) qCInfo(zezazLog(), "%s", ("con.onError " + id + " error:" + error.what()).c_str());
        client->handler->connectionClosed(client);
        agentClients().sync.async([client, inProcess, id, text = std::string(error.what())] {
            if (inProcess) ostrivan::printLine("clientConnection?.onError " + text + " " + id);
            auto& live = agentClients().liveClients;
            live.erase(std::remove(live.begin(), live.end(), client), live.end());
        });
    });
    agentClients().sync.async([client] { agentClients().liveClients.push_back(client); });
}

struct AgentProgram {
    std::mutex mutex;
    std::optional<std::string> path;
};

AgentProgram& agentProgramSetting() {
    static AgentProgram program;
    return program;
}

}  // namespace

std::shared_ptr<AgentConnection> RendezvousAgent::open(const std::string& serviceName, int attempt) {
    for (;; ++attempt) {
        if (attempt > 2) throw ZEZazError::failedToConnect(serviceName);
        auto agent =
            AgentConnection::make(ostrivan::Connection::make(ostrivan::connectToService(serviceName)));
        std::optional<ZEZazError> kept;
        bool answered = false;
        agent
            ->syncRemote([&kept](const ZEZazError& error) {
                if (!kept) kept = error;
            })
            ->ping("Hi!", [&answered](const std::string&) { answered = true; });
        if (kept) ostrivan::printLine(std::string("huh! ") + kept->what());
        if (answered) return agent;
        ostrivan::printLine("launching Agent for " + serviceName);
        LaunchCtl(serviceName, agentProgram()).loadIfMissing();
    }
}

std::shared_ptr<AgentConnection> RendezvousAgent::local() {
    static const std::shared_ptr<ListenHandler>& listener =
        *new std::shared_ptr<ListenHandler>(ListenHandler::make(
            ostrivan::SocketListener::anonymous(), [](std::shared_ptr<ostrivan::Connection> connection) {
                setUpClient(std::move(connection), true);
            }));
    return AgentConnection::make(
        ostrivan::Connection::make(listener ? listener->endpoint().connect() : ostrivan::UniqueFd()));
}

void RendezvousAgent::runService(const std::string& serviceName) {
    static int argc = 1;
    static char name[] = "ZEZaz";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::installLogHandler();
    // Into the one log file too, with what it prints when nobody reads it.
    platform::openLogFile("room-agent", platform::StandardStreams::captureWhenDiscarded);
    qCInfo(zezazLog(), "runService(%s) starting to serve request.", serviceName.c_str());
    RendezvousHandler::sharedHandler()->setEnvironment(
        RendezvousHandler::Environment{nullptr, [](int status) { exitProcess(status); }});
    agentClients();
    bool servedElsewhere = false;
    auto listener = ostrivan::SocketListener::forService(serviceName, servedElsewhere);
    if (!listener) {
        // Two installations raced: the first agent serves.
        qCInfo(zezazLog(), "runService(%s) %s", serviceName.c_str(),
               servedElsewhere ? "is served by another agent." : "cannot listen.");
        exitProcess(servedElsewhere ? 0 : 1);
    }
    const auto handler = ListenHandler::make(
        std::move(listener),
        [](std::shared_ptr<ostrivan::Connection> connection) { setUpClient(std::move(connection), false); });
    qCInfo(zezazLog(), "start %s", handler->description().c_str());
    QCoreApplication::exec();
    exitProcess(255);
}

std::string RendezvousAgent::agentProgram() {
    {
        std::lock_guard lock(agentProgramSetting().mutex);
        if (agentProgramSetting().path) return *agentProgramSetting().path;
    }
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

void RendezvousAgent::setAgentProgram(std::optional<std::string> path) {
    std::lock_guard lock(agentProgramSetting().mutex);
    agentProgramSetting().path = std::move(path);
}

void RendezvousAgent::exitProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

// AgentManager

AgentManager::AgentManager(std::shared_ptr<AgentConnection> agent)
    : agent_(std::move(agent)), served_(std::make_shared<Served>()) {
    agent_->setOnError([](const ZEZazError& error) {
        ostrivan::printLine(std::string("AgentManager onError ") + error.what());
    });
}

std::size_t AgentManager::connectionCount() const {
    std::size_t count = 0;
    served_->sycnQueue.sync([&] { count = served_->connections.size(); });
    return count;
}

void AgentManager::Served::add(const std::shared_ptr<ConnectionCore>& wrapper) {
    std::weak_ptr<Served> weak = weak_from_this();
    wrapper->setOnError([weak, id = wrapper->id(), text = wrapper->description()](const ZEZazError& error) {
        ostrivan::printLine("remote.onError " + std::string(error.what()) + " " + text);
        auto served = weak.lock();
        if (!served) return;
        served->sycnQueue.sync([&] {
            auto& list = served->connections;
            list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& c) { return c->id() == id; }),
                       list.end());
            ostrivan::printLine("AgentManager " + std::to_string(list.size()));
        });
    });
    sycnQueue.sync([&] {
        connections.push_back(wrapper);
        ostrivan::printLine("AgentManager " + std::to_string(connections.size()));
    });
}

}  // namespace mnemix::zezaz
