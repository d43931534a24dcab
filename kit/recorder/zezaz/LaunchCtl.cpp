#include "recorder/zezaz/LaunchCtl.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <chrono>
#include <thread>

#include "communicator/CommunicatorLog.h"
#include "communicator/RuntimeDirectory.h"
#include "communicator/SocketListener.h"
#include "communicator/VIDOZUAgent.h"
#include "recorder/zezaz/RendezvousAgent.h"

namespace mnemix::zezaz {
namespace {

const std::string agentArgumentPrefix = "--ZEZaz";

// The configuration sits beside the agent sockets, in the user's private
// runtime folder, where no other user can place or change it.
std::string configPath(const std::string& service) {
    if (ostrivan::agentSocketPath(service).empty()) return {};
    return ostrivan::socketDirectory() + "/ZEZaz-" + service + ".plist";
}

LaunchCtl::Config makeConfig(const std::string& service, const std::string& executable) {
    LaunchCtl::Config config;
    config.Label = service;
    config.ProgramArguments = {executable, "--ZEZazCmd=runService", "--ZEZazService=" + service};
    config.MachServices[service] = {};
    return config;
}

std::shared_ptr<AgentConnection> connectToAgent(const std::string& service) {
    return AgentConnection::make(ostrivan::Connection::make(ostrivan::connectToService(service)));
}

// Prints "info msg:<text|nil>, err:<error|nil>" and ends the process while
// the connection still stands: 0, or 1 when the agent was not reached.
[[noreturn]] void runStatus(const std::string& service) {
    auto agent = connectToAgent(service);
    std::optional<ZEZazError> failure;
    std::optional<std::string> text;
    std::optional<ZEZazError> error;
    agent
        ->syncRemote([&failure](const ZEZazError& e) {
            if (!failure) failure = e;
        })
        ->info([&](std::optional<std::string> t, std::optional<ZEZazError> e) {
            text = std::move(t);
            error = std::move(e);
        });
    ostrivan::printLine("info msg:" + text.value_or("nil") + ", err:" + (error ? error->what() : "nil"));
    RendezvousAgent::exitProcess(failure ? 1 : 0);
}

// Ends the process once the agent has the request, so success is never
// reported for a request that did not leave; 1 when it was not delivered.
[[noreturn]] void runExit(const std::string& service) {
    auto agent = connectToAgent(service);
    std::optional<ZEZazError> failure;
    agent
        ->syncRemote([&failure](const ZEZazError& e) {
            if (!failure) failure = e;
        })
        ->forceExit(0);
    if (failure) ostrivan::printLine("exit " + service + ": " + failure->what());
    RendezvousAgent::exitProcess(failure ? 1 : 0);
}

}  // namespace

QJsonObject LaunchCtl::Config::propertyList() const {
    QJsonArray program;
    for (const auto& argument : ProgramArguments) program.append(QString::fromStdString(argument));
    QJsonObject services;
    for (const auto& [name, values] : MachServices) {
        QJsonObject entry;
        for (const auto& [key, value] : values)
            entry.insert(QString::fromStdString(key), QString::fromStdString(value));
        services.insert(QString::fromStdString(name), entry);
    }
    QJsonObject plist;
    plist.insert("Label", QString::fromStdString(Label));
    plist.insert("ProgramArguments", program);
    plist.insert("MachServices", services);
    return plist;
}

LaunchCtl::LaunchCtl(std::string service, std::string executable)
    : service(std::move(service)),
      executable(std::move(executable)),
      config(makeConfig(this->service, this->executable)),
      plistUrl(configPath(this->service)) {}

bool LaunchCtl::isLoaded() const {
    return ostrivan::connectToService(service).valid();
}

void LaunchCtl::writeConfig() const {
    if (plistUrl.empty()) throw LaunchCtlError("No private folder for the configuration of " + service + ".");
    QSaveFile file(QString::fromStdString(plistUrl));
    if (!file.open(QIODevice::WriteOnly))
        throw LaunchCtlError("Cannot write " + plistUrl + ": " + file.errorString().toStdString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(config.propertyList()).toJson());
    if (!file.commit())
        throw LaunchCtlError("Cannot write " + plistUrl + ": " + file.errorString().toStdString());
}

void LaunchCtl::startAgent() const {
    // Starts the configured program on its own and returns once its socket
    // answers (or a bounded wait passed: the caller's next connection finds
    // out).
    ostrivan::DetachedAgentLaunchControl().load(plistUrl);
}

void LaunchCtl::load() const {
    remove();
    writeConfig();
    startAgent();
    if (!QFile::remove(QString::fromStdString(plistUrl)))
        throw LaunchCtlError("Cannot delete " + plistUrl + ".");
}

void LaunchCtl::remove() const {
    if (!isLoaded()) return;
    connectToAgent(service)->syncRemote([](const ZEZazError&) {})->forceExit(0);
    // The old agent lets go of its socket before a new one may take it;
    // one that does not end in time stays, as with a failed request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (isLoaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void LaunchCtl::loadIfMissing() const {
    if (isLoaded()) return;
    ostrivan::printLine("loading " + service);
    writeConfig();
    startAgent();
}

std::map<std::string, std::string> parseAgentArguments(const std::vector<std::string>& args) {
    std::map<std::string, std::string> values;
    for (const auto& argument : args) {
        if (argument.compare(0, agentArgumentPrefix.size(), agentArgumentPrefix) != 0) continue;
        std::vector<std::string> pieces;
        std::string piece;
        for (std::size_t i = agentArgumentPrefix.size(); i <= argument.size(); ++i) {
            if (i == argument.size() || argument[i] == '=') {
                if (!piece.empty()) pieces.push_back(std::move(piece));
                piece.clear();
            } else {
                piece += argument[i];
            }
        }
        if (pieces.size() >= 2) values.emplace(pieces[0], pieces[1]);
    }
    return values;
}

void ZEZazHandleAgentInvocation(const std::vector<std::string>& args) {
    const auto values = parseAgentArguments(args);
    const auto cmd = values.find("Cmd");
    const auto svc = values.find("Service");
    if (cmd == values.end() || svc == values.end()) return;
    const std::string& command = cmd->second;
    const std::string& service = svc->second;
    if (command == "status") runStatus(service);
    if (command == "exit") runExit(service);
    if (command == "install") {
        try {
            LaunchCtl(service, RendezvousAgent::agentProgram()).loadIfMissing();
        } catch (const std::exception& error) {
            ostrivan::printLine("install " + service + ": " + error.what());
            RendezvousAgent::exitProcess(1);
        }
        RendezvousAgent::exitProcess(0);
    }
    if (command == "runService") RendezvousAgent::runService(service);
    ostrivan::printLine(command + " " + service);
    RendezvousAgent::exitProcess(255);
}

}  // namespace mnemix::zezaz
