#include "communicator/OstrivanPeer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "communicator/CommunicatorLog.h"
#include "communicator/IOLoop.h"
#include "communicator/OstrivanProcessCommunicator.h"
#include "communicator/Pidfd.h"
#include "communicator/RuntimeDirectory.h"
#include "communicator/VIDOZUAgent.h"

namespace ostrivan {

std::optional<pid_t> ParentWatch::parentPid(const QStringList& arguments) {
    const auto value = VIDOZUAgent::argumentValue(arguments, "--parent_pid=");
    if (!value) {
        qInfo("No parent_pid set.");
        return std::nullopt;
    }
    // A signed 32-bit decimal: an optional sign, then digits only.
    const std::string& text = *value;
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    bool ok = i < text.size();
    long long number = 0;
    for (; ok && i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || number > 100000000000LL) {
            ok = false;
            break;
        }
        number = number * 10 + (text[i] - '0');
    }
    if (ok && text[0] == '-') number = -number;
    if (!ok || number < INT_MIN || number > INT_MAX) {
        qInfo("Can't cast parent pid.");
        return std::nullopt;
    }
    qInfo("Parent pid: %d", static_cast<int>(number));
    return static_cast<pid_t>(number);
}

void ParentWatch::start(const QStringList& arguments, std::function<void()> onExit) {
    const auto pid = parentPid(arguments);
    if (!pid) return;
    auto& loop = IOLoop::shared();
    auto fire = [pid = *pid, onExit = std::move(onExit)] {
        qInfo("Parent process %d exited.", static_cast<int>(pid));
        if (onExit) onExit();
    };
    auto fd = std::make_shared<UniqueFd>(*pid > 0 ? openPidfd(*pid) : -1);
    if (!*fd) {
        if (*pid <= 0 || errno == ESRCH) {
            loop.post(std::move(fire));
            return;
        }
        // No pidfd (old kernel): look every quarter second.
        auto check = std::make_shared<std::function<void()>>();
        *check = [pid = *pid, fire, check, &loop]() mutable {
            if (::kill(pid, 0) != 0 && errno == ESRCH) {
                fire();
                *check = nullptr;
                return;
            }
            loop.after(std::chrono::milliseconds(250), [check] {
                if (*check) (*check)();
            });
        };
        loop.post([check] { (*check)(); });
        return;
    }
    auto token = std::make_shared<std::uint64_t>(0);
    auto fired = std::make_shared<bool>(false);
    loop.post([fd, token, fired, fire, &loop] {
        *token = loop.watch(fd->get(), POLLIN, [fd, token, fired, fire, &loop](short) {
            if (*fired) return;
            *fired = true;
            loop.unwatch(*token);
            fire();
        });
    });
}

std::shared_ptr<OstrivanPeer> OstrivanPeer::make(std::shared_ptr<ExportedObject> handler,
                                                 InterfaceDescription localProtocol,
                                                 InterfaceDescription remoteProtocol,
                                                 const std::string& currentContextIdentifier) {
    return make(std::move(handler), std::move(localProtocol), std::move(remoteProtocol),
                currentContextIdentifier, processArguments());
}

std::shared_ptr<OstrivanPeer> OstrivanPeer::make(std::shared_ptr<ExportedObject> handler,
                                                 InterfaceDescription localProtocol,
                                                 InterfaceDescription remoteProtocol,
                                                 const std::string& currentContextIdentifier,
                                                 const QStringList& arguments) {
    auto peer = std::shared_ptr<OstrivanPeer>(new OstrivanPeer());
    peer->handler_ = std::move(handler);
    peer->localProtocol_ = std::move(localProtocol);
    peer->remoteProtocol_ = std::move(remoteProtocol);
    peer->currentContextIdentifier_ = currentContextIdentifier;
    peer->startMonitoringParent(arguments);
    return peer;
}

void OstrivanPeer::startMonitoringParent(const QStringList& arguments) {
    // The watch holds the peer until the parent has gone.
    ParentWatch::start(arguments, [self = shared_from_this()] {
        Callback callback;
        {
            std::lock_guard lock(self->mutex_);
            callback = self->onParentProcessTermination_;
        }
        if (callback) callback();
    });
    std::optional<pid_t> parent;
    {
        // Parsed again without logging twice: the first argument decides.
        const auto value = VIDOZUAgent::argumentValue(arguments, "--parent_pid=");
        bool ok = false;
        const int number = value ? QString::fromStdString(*value).toInt(&ok, 10) : 0;
        if (ok && number > 0) parent = number;
    }
    std::lock_guard lock(mutex_);
    parentPid_ = parent;
}

void OstrivanPeer::setOnConnect(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(mutex_);
    onConnect_ = std::move(callback);
}
void OstrivanPeer::setOnHandshake(std::function<void(std::shared_ptr<RemoteProxy>)> callback) {
    std::lock_guard lock(mutex_);
    onHandshake_ = std::move(callback);
}
void OstrivanPeer::setOnParentProcessTermination(Callback callback) {
    std::lock_guard lock(mutex_);
    onParentProcessTermination_ = std::move(callback);
}
void OstrivanPeer::setOnInvalidate(Callback callback) {
    std::lock_guard lock(mutex_);
    onInvalidate_ = std::move(callback);
}
std::shared_ptr<RemoteProxy> OstrivanPeer::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}

void OstrivanPeer::connect() {
    const std::string fullServiceName = OstrivanProcessConstants::fullServiceName();
    qCInfo(xpcLog, "Starting OstrivanPeer.listen(). fullServiceName: %s. Via: %s", fullServiceName.c_str(),
           currentContextIdentifier_.c_str());
    auto agent = VIDOZUAgent::defaultAgentWithServiceName(fullServiceName, nullptr);
    if (!agent) return;
    std::weak_ptr<OstrivanPeer> weak = weak_from_this();
    agent->registerListenerEndpoint(
        [weak](UniqueFd fd) {
            auto self = weak.lock();
            return self && self->shouldAcceptNewConnection(std::move(fd));
        },
        currentContextIdentifier_,
        [weak](bool registered) {
            auto self = weak.lock();
            if (!self) return;
            printLine(std::string("Register VIDOZUAgent handler: ") + (registered ? "true" : "false") +
                      ". [" + self->currentContextIdentifier_ + "]");
            std::function<void(const std::string&)> onConnect;
            {
                std::lock_guard lock(self->mutex_);
                onConnect = self->onConnect_;
            }
            if (onConnect) onConnect(self->currentContextIdentifier_);
        });
}

bool OstrivanPeer::shouldAcceptNewConnection(UniqueFd fd) {
    // The descriptor is one end of a pair its seeker made, so the kernel
    // names the seeker here.
    const auto cred = peerCredentials(fd.get());
    std::optional<pid_t> parent;
    {
        std::lock_guard lock(mutex_);
        parent = parentPid_;
    }
    if (!cred || cred->uid != ::getuid() || (parent && cred->pid != *parent)) {
        qCWarning(xpcLog, "Refused a connection from pid %d, uid %d.", cred ? int(cred->pid) : -1,
                  cred ? int(cred->uid) : -1);
        return false;
    }
    Callback onInterrupt, onInvalidate;
    std::function<void(std::shared_ptr<RemoteProxy>)> onHandshake;
    {
        std::lock_guard lock(mutex_);
        onInterrupt = onInterrupt_;
        onInvalidate = onInvalidate_;
    }
    auto connection = Connection::make(std::move(fd));
    connection->setExportedInterface(localProtocol_);
    connection->setExportedObject(handler_);
    connection->setInterruptionHandler(std::move(onInterrupt));
    connection->setInvalidationHandler(std::move(onInvalidate));
    connection->resume();
    std::shared_ptr<RemoteProxy> service;
    if (remoteProtocol_.contains(handshakeMethod))
        service = std::make_shared<RemoteProxy>(connection, remoteProtocol_, [](const QString& error) {
            printLine("Peer process error: " + error.toStdString());
        });
    {
        std::lock_guard lock(mutex_);
        service_ = service;
        onHandshake = onHandshake_;
    }
    if (service && onHandshake) onHandshake(service);
    return true;
}

}  // namespace ostrivan
