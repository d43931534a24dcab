#include "communicator/VIDOZUAgent.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "communicator/CommunicatorLog.h"
#include "communicator/IOLoop.h"
#include "communicator/RuntimeDirectory.h"
#include "communicator/SocketListener.h"

extern char** environ;

namespace ostrivan {
namespace {

struct AgentProgram {
    std::mutex mutex;
    std::optional<std::string> path;
    std::vector<std::string> roleArguments{VIDOZUAgentRunArgument};
    std::shared_ptr<AgentLaunchControl> control;
};

AgentProgram& agentProgram() {
    static AgentProgram program;
    return program;
}

std::string ownExecutable() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

struct Shared {
    std::mutex mutex;
    std::shared_ptr<VIDOZUAgentConfiguration> configuration;
    std::shared_ptr<VIDOZUAgent> agent;
};

// Never destroyed: an agent's connection posts to the I/O loop when it goes,
// and at exit the loop may be gone first.
Shared& shared() {
    static auto* s = new Shared;
    return *s;
}

std::optional<QJsonObject> readPlist(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

// Starts argv in a session of its own, as a grandchild so that nobody has to
// reap it; its standard streams go to the null device. Returns its pid, or 0.
pid_t spawnDetached(const std::vector<std::string>& args) {
    if (args.empty()) return 0;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pidPipe[2];
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        return 0;
    }
    if (pid == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild > 0) (void)!::write(pidPipe[1], &grandchild, sizeof grandchild);
            ::_exit(0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(pidPipe[1]);
    pid_t grandchild = 0;
    while (::read(pidPipe[0], &grandchild, sizeof grandchild) < 0 && errno == EINTR) {
    }
    ::close(pidPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return grandchild;
}

// Whether `pid` still runs: an ended child whose new parent has not reaped
// it yet is a zombie.
bool stillRuns(pid_t pid) {
    if (pid <= 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

// DetachedAgentLaunchControl

void DetachedAgentLaunchControl::load(const std::string& plistPath) {
    const auto plist = readPlist(plistPath);
    if (!plist) return;
    std::vector<std::string> args;
    for (const auto& v : plist->value("ProgramArguments").toArray())
        args.push_back(v.toString().toStdString());
    const std::string socket = agentSocketPath(plist->value("Label").toString().toStdString());
    if (args.empty() || socket.empty()) return;
    const pid_t agent = spawnDetached(args);
    // Like launchd, return once the service can be reached. A busy machine
    // can take many seconds to start the agent: while it runs it is waited
    // for (given up on early, a second one was started beside it); the
    // limit only guards a hang. One that ended gets the usual 10 s.
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < started + std::chrono::minutes(2)) {
        UniqueFd fd = connectUnixSocket(socket);
        if (fd) return;
        if (std::chrono::steady_clock::now() > started + std::chrono::seconds(10) && !stillRuns(agent)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    qCWarning(xpcLog, "Agent %s did not come up.", socket.c_str());
}

void DetachedAgentLaunchControl::unload(const std::string& plistPath) {
    const auto plist = readPlist(plistPath);
    if (!plist) return;
    const std::string socket = agentSocketPath(plist->value("Label").toString().toStdString());
    if (socket.empty()) return;
    UniqueFd fd = connectUnixSocket(socket);
    if (!fd || !peerIsSameUser(fd.get())) return;
    auto connection = Connection::make(std::move(fd));
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    connection->resume();
    connection->send(
        QStringLiteral("shutdown"), {}, {}, [done](Reply) { done->set_value(); }, std::chrono::seconds(5));
    future.wait();
    connection->invalidate();
}

// VIDOZUAgentConfiguration

std::shared_ptr<VIDOZUAgentConfiguration> VIDOZUAgentConfiguration::defaultConfigurationWithName(
    const std::optional<std::string>& name, const std::string& applicationSupportDirectory) {
    std::lock_guard lock(shared().mutex);
    if (!shared().configuration)
        shared().configuration = std::make_shared<VIDOZUAgentConfiguration>(
            name.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()),
            applicationSupportDirectory);
    return shared().configuration;
}

std::shared_ptr<VIDOZUAgentConfiguration> VIDOZUAgentConfiguration::currentConfiguration() {
    std::lock_guard lock(shared().mutex);
    return shared().configuration;
}

void VIDOZUAgentConfiguration::setAgentProgram(std::string path, std::vector<std::string> roleArguments) {
    std::lock_guard lock(agentProgram().mutex);
    agentProgram().path = std::move(path);
    agentProgram().roleArguments = std::move(roleArguments);
}

void VIDOZUAgentConfiguration::setLaunchControl(std::shared_ptr<AgentLaunchControl> control) {
    std::lock_guard lock(agentProgram().mutex);
    agentProgram().control = std::move(control);
}

VIDOZUAgentConfiguration::VIDOZUAgentConfiguration(const std::string& name,
                                                   const std::string& applicationSupportDirectory,
                                                   std::shared_ptr<AgentLaunchControl> control)
    : control_(std::move(control)) {
    serviceName_ = VIDOZUAgentServiceNamePrefix + name;
    serviceNameArgument_ = VIDOZUAgentServiceNameArgumentPrefix + serviceName_;
    {
        std::lock_guard lock(agentProgram().mutex);
        agentProcessPath_ = agentProgram().path.value_or(ownExecutable());
        agentRoleArguments_ = agentProgram().roleArguments;
        if (!control_) control_ = agentProgram().control;
    }
    if (!control_) control_ = std::make_shared<DetachedAgentLaunchControl>();
    agentPlistPath_ = QDir(QString::fromStdString(applicationSupportDirectory))
                          .filePath(QString::fromStdString(serviceName_) + QStringLiteral(".plist"))
                          .toStdString();
    setUpAgent();
}

std::string VIDOZUAgentConfiguration::processIdentifierArgumentForIdentifier(
    const std::string& identifier) const {
    return VIDOZUAgentProcessIdentifierArgumentPrefix + identifier;
}

QJsonObject VIDOZUAgentConfiguration::propertyListForAgent() const {
    QJsonArray program{QString::fromStdString(agentProcessPath_)};
    for (auto& a : agentRoleArguments_) program.append(QString::fromStdString(a));
    program.append(QString::fromStdString(serviceName_));
    QJsonObject services;
    services.insert(QString::fromStdString(serviceName_), QJsonObject());
    QJsonObject plist;
    plist.insert("Label", QString::fromStdString(serviceName_));
    plist.insert("ProgramArguments", program);
    plist.insert("MachServices", services);
    return plist;
}

void VIDOZUAgentConfiguration::writePropertyList() const {
    QSaveFile file(QString::fromStdString(agentPlistPath_));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(propertyListForAgent()).toJson());
        file.commit();
    }
}

void VIDOZUAgentConfiguration::setUpAgent() {
    tearDownAgent();
    tornDown_ = false;
    writePropertyList();
    control_->load(agentPlistPath_);
}

void VIDOZUAgentConfiguration::tearDownAgent() {
    tornDown_ = true;
    control_->unload(agentPlistPath_);
    QFile::remove(QString::fromStdString(agentPlistPath_));
}

bool VIDOZUAgentConfiguration::agentIsRunning() const {
    const std::string socket = agentSocketPath(serviceName_);
    if (socket.empty()) return false;
    UniqueFd fd = connectUnixSocket(socket);
    return fd && peerIsSameUser(fd.get());
}

bool VIDOZUAgentConfiguration::ensureAgentRunning() {
    if (tornDown_) return false;
    if (agentIsRunning()) return true;
    // One start at a time; a second caller finds the first one's agent.
    std::lock_guard lock(startMutex_);
    if (tornDown_) return false;
    if (agentIsRunning()) return true;
    qCWarning(xpcLog, "Agent %s is not running; starting it again.", serviceName_.c_str());
    writePropertyList();
    control_->load(agentPlistPath_);
    const bool answers = agentIsRunning();
    if (!answers) qCWarning(xpcLog, "Agent %s could not be started.", serviceName_.c_str());
    return answers;
}

// Endpoint

std::string Endpoint::debugDescription() const {
    return "Optional(<Endpoint fd " + std::to_string(fd.get()) + " pid " + std::to_string(peerPid) + ">)";
}

void EndpointRetrieval::cancel() {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        connection = std::move(connection_);
    }
    if (connection) connection->invalidate();
}

// VIDOZUAgent

// Serves the agent's requests on the control connection: it hands over the
// connections that seekers asked for.
class VIDOZUAgent::ControlHandler : public ExportedObject {
public:
    void add(const std::string& identifier, ListenerEndpoint endpoint) {
        std::lock_guard lock(mutex_);
        endpoints_[identifier] = std::move(endpoint);
    }
    void handleRequest(Request request) override {
        if (request.method != QLatin1String("connect") || request.fds.size() != 1) {
            request.responder.fail(QStringLiteral("Bad request."));
            return;
        }
        const std::string identifier =
            request.args.toMap().value(QStringLiteral("identifier")).toString().toStdString();
        ListenerEndpoint endpoint;
        {
            std::lock_guard lock(mutex_);
            auto it = endpoints_.find(identifier);
            if (it != endpoints_.end()) endpoint = it->second;
        }
        const bool accepted = endpoint && endpoint(std::move(request.fds.front()));
        request.responder.reply(accepted);
    }

private:
    std::mutex mutex_;
    std::map<std::string, ListenerEndpoint> endpoints_;
};

std::shared_ptr<VIDOZUAgent> VIDOZUAgent::defaultAgentWithServiceName(
    const std::optional<std::string>& serviceName, ErrorHandler errorHandler) {
    {
        std::lock_guard lock(shared().mutex);
        if (shared().agent) return shared().agent;
    }
    std::optional<std::string> name = serviceName;
    if (!name) name = argumentValue(processArguments(), VIDOZUAgentServiceNameArgumentPrefix);
    if (!name)
        if (auto configuration = VIDOZUAgentConfiguration::currentConfiguration())
            name = configuration->serviceName();
    std::lock_guard lock(shared().mutex);
    if (!shared().agent)
        shared().agent = std::make_shared<VIDOZUAgent>(name.value_or(std::string()), std::move(errorHandler));
    return shared().agent;
}

std::optional<std::string> VIDOZUAgent::argumentValue(const QStringList& arguments,
                                                      const std::string& prefix) {
    const QString p = QString::fromStdString(prefix);
    for (const QString& a : arguments)
        if (a.startsWith(p)) return a.mid(p.size()).toStdString();
    return std::nullopt;
}

VIDOZUAgent::VIDOZUAgent(std::string serviceName, ErrorHandler errorHandler)
    : serviceName_(std::move(serviceName)),
      errorHandler_(std::move(errorHandler)),
      controlHandler_(std::make_shared<ControlHandler>()) {
    qInfo("initWithMachServiceName: %s", serviceName_.c_str());
}

VIDOZUAgent::~VIDOZUAgent() {
    if (control_) control_->invalidate();
}

void VIDOZUAgent::reportError(const QString& error) {
    qCWarning(xpcLog, "Agent %s: %s", serviceName_.c_str(), qUtf8Printable(error));
    if (errorHandler_) errorHandler_(error);
}

UniqueFd VIDOZUAgent::connectToAgent() {
    const std::string path = agentSocketPath(serviceName_);
    if (path.empty()) return {};
    // A just-loaded agent may still be binding its socket.
    const bool mayWait = !IOLoop::shared().isLoopThread();
    for (int attempt = 0;; ++attempt) {
        UniqueFd fd = connectUnixSocket(path);
        if (fd) {
            if (peerIsSameUser(fd.get())) return fd;
            qCWarning(xpcLog, "Agent socket %s belongs to another user.", path.c_str());
            return {};
        }
        if (!mayWait || attempt >= 20) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::shared_ptr<Connection> VIDOZUAgent::controlConnection() {
    std::lock_guard lock(mutex_);
    if (control_ && control_->isValid()) return control_;
    UniqueFd fd = connectToAgent();
    if (!fd) return nullptr;
    control_ = Connection::make(std::move(fd));
    control_->setExportedInterface(
        InterfaceDescription{QStringLiteral("VIDOZUListener"), {QStringLiteral("connect")}});
    control_->setExportedObject(controlHandler_);
    control_->resume();
    return control_;
}

void VIDOZUAgent::registerListenerEndpoint(ListenerEndpoint endpoint, const std::string& identifier,
                                           std::function<void(bool)> completionHandler) {
    auto connection = controlConnection();
    if (!connection) {
        reportError(QStringLiteral("Agent not reachable."));
        return;
    }
    controlHandler_->add(identifier, std::move(endpoint));
    QCborMap args;
    args.insert(QStringLiteral("identifier"), QString::fromStdString(identifier));
    connection->send(QStringLiteral("register"), args, {},
                     [name = serviceName_, onError = errorHandler_,
                      completionHandler = std::move(completionHandler)](Reply reply) {
                         if (reply.error) {
                             qCWarning(xpcLog, "Agent %s: %s", name.c_str(), qUtf8Printable(*reply.error));
                             if (onError) onError(*reply.error);
                             return;
                         }
                         if (completionHandler) completionHandler(reply.value.toBool());
                     });
}

std::shared_ptr<EndpointRetrieval> VIDOZUAgent::retrieveListenerEndpointForIdentifier(
    const std::string& identifier, RetrieveCompletion completionHandler, pid_t pid,
    std::chrono::milliseconds timeout) {
    auto retrieval = std::make_shared<EndpointRetrieval>();
    UniqueFd fd = connectToAgent();
    int pair[2];
    if (!fd || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        reportError(QStringLiteral("Agent not reachable."));
        IOLoop::shared().post([completionHandler] {
            if (completionHandler) completionHandler(std::nullopt);
        });
        return retrieval;
    }
    // We make the pair, so the registrant sees our credentials on its end.
    auto ours = std::make_shared<UniqueFd>(pair[0]);
    std::vector<UniqueFd> fds;
    fds.emplace_back(pair[1]);
    auto connection = Connection::make(std::move(fd));
    {
        std::lock_guard lock(retrieval->mutex_);
        retrieval->connection_ = connection;
    }
    connection->resume();
    QCborMap args;
    args.insert(QStringLiteral("identifier"), QString::fromStdString(identifier));
    if (pid > 0) args.insert(QStringLiteral("pid"), static_cast<qint64>(pid));
    std::weak_ptr<EndpointRetrieval> weak = retrieval;
    connection->send(
        QStringLiteral("retrieve"), args, std::move(fds),
        [weak, ours, connection, identifier, timeout, completionHandler](Reply reply) {
            connection->invalidate();
            auto retrieval = weak.lock();
            if (retrieval) {
                std::lock_guard lock(retrieval->mutex_);
                if (retrieval->cancelled_) return;
                retrieval->connection_.reset();
            }
            if (reply.error) {
                if (*reply.error == Connection::timeoutError)
                    qCWarning(xpcLog, "No endpoint was registered under \"%s\" within %lld s.",
                              identifier.c_str(), static_cast<long long>(timeout.count() / 1000));
                else
                    qCWarning(xpcLog, "Endpoint retrieval for \"%s\" failed: %s", identifier.c_str(),
                              qUtf8Printable(*reply.error));
                if (completionHandler) completionHandler(std::nullopt);
                return;
            }
            Endpoint endpoint;
            endpoint.fd = std::move(*ours);
            endpoint.peerPid =
                static_cast<pid_t>(reply.value.toMap().value(QStringLiteral("pid")).toInteger());
            if (completionHandler) completionHandler(std::move(endpoint));
        },
        timeout);
    return retrieval;
}

}  // namespace ostrivan
