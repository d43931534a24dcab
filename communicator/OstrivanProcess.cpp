#include "communicator/OstrivanProcess.h"

#include <signal.h>
#include <unistd.h>

#include <QUrl>
#include <algorithm>

#include "communicator/CommunicatorLog.h"
#include "communicator/IOLoop.h"
#include "communicator/OstrivanProcessCommunicator.h"
#include "communicator/RuntimeDirectory.h"

namespace ostrivan {

std::string absoluteFileUrl(const std::string& path) {
    if (path.empty()) return "[unknown]";
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString();
}

ConfiguredConnection connectToEndpoint(Endpoint endpoint, const InterfaceDescription& localProtocol,
                                       const InterfaceDescription& remoteProtocol,
                                       std::shared_ptr<ExportedObject> handler,
                                       std::function<void()> onInterrupt,
                                       std::function<void()> onInvalidate) {
    ConfiguredConnection out;
    out.connection = Connection::make(std::move(endpoint.fd));
    out.connection->setExportedObject(std::move(handler));
    out.connection->setExportedInterface(localProtocol);
    out.connection->setInterruptionHandler(std::move(onInterrupt));
    out.connection->setInvalidationHandler(std::move(onInvalidate));
    out.connection->resume();
    if (remoteProtocol.contains(handshakeMethod))
        out.service = std::make_shared<RemoteProxy>(out.connection, remoteProtocol, [](const QString& error) {
            printLine("Remote process error: " + error.toStdString());
        });
    return out;
}

std::chrono::milliseconds RelaunchBackoff::delayAfter(int crashes) const {
    auto delay = initialDelay;
    for (int i = 1; i < crashes && delay < maximumDelay; ++i) delay *= 2;
    return std::min(delay, maximumDelay);
}

std::string ChildExit::reason() const {
    return signaled ? signalName(status) : "exit code " + std::to_string(status);
}

std::shared_ptr<OstrivanProcess> OstrivanProcess::make(
    const std::string& launchUrl, const std::vector<std::string>& arguments,
    InterfaceDescription localProtocol, InterfaceDescription remoteProtocol,
    std::shared_ptr<ExportedObject> handler, const std::string& remoteContextIdentifier, bool useStdOutErr) {
    auto configuration = VIDOZUAgentConfiguration::currentConfiguration();
    if (!configuration || configuration->agentServiceNameProcessArgument().empty()) {
        printLine("agentServiceNameProcessArgument not defined.");
        return nullptr;
    }
    // Without a reachable rendezvous socket no child could ever register:
    // fail now rather than after the relaunches.
    if (agentSocketPath(configuration->serviceName()).empty()) {
        printLine("No rendezvous socket for " + configuration->serviceName() + ".");
        return nullptr;
    }
    const std::string serviceArgument = configuration->agentServiceNameProcessArgument();
    const std::string identifierArgument =
        configuration->processIdentifierArgumentForIdentifier(remoteContextIdentifier);
    if (identifierArgument.empty()) {
        printLine("processIdentifier not defined.");
        return nullptr;
    }
    const std::string pidArgument = "--parent_pid=" + std::to_string(::getpid());
    qCInfo(xpcLog, "Launch with arguments. ServiceName: %s. ProcessIdentifier: %s. pidArg: %s",
           serviceArgument.c_str(), identifierArgument.c_str(), pidArgument.c_str());

    auto launcher = std::shared_ptr<OstrivanProcess>(new OstrivanProcess());
    launcher->remoteContextIdentifier_ = remoteContextIdentifier;
    launcher->localProtocol_ = std::move(localProtocol);
    launcher->remoteProtocol_ = std::move(remoteProtocol);
    launcher->handler_ = std::move(handler);
    launcher->launchUrl_ = launchUrl;
    std::vector<std::string> childArguments{serviceArgument, identifierArgument, pidArgument};
    childArguments.insert(childArguments.end(), arguments.begin(), arguments.end());
    launcher->process_ = std::make_shared<ChildTask>(launchUrl, std::move(childArguments), useStdOutErr);
    std::weak_ptr<OstrivanProcess> weak = launcher;
    launcher->process_->setTerminationHandler([weak](ChildTask& task) {
        if (auto self = weak.lock()) self->onTermination(task);
    });
    return launcher;
}

void OstrivanProcess::setOnHandshake(Callback callback) {
    std::lock_guard lock(mutex_);
    onHandshake_ = std::move(callback);
}
void OstrivanProcess::setOnInterrupt(Callback callback) {
    std::lock_guard lock(mutex_);
    onInterrupt_ = std::move(callback);
}
void OstrivanProcess::setOnInvalidate(Callback callback) {
    std::lock_guard lock(mutex_);
    onInvalidate_ = std::move(callback);
}
void OstrivanProcess::setOnLaunchFailure(Callback callback) {
    std::lock_guard lock(mutex_);
    onLaunchFailure_ = std::move(callback);
}
void OstrivanProcess::setOnUnexpectedExit(ExitCallback callback) {
    std::lock_guard lock(mutex_);
    onUnexpectedExit_ = std::move(callback);
}
void OstrivanProcess::setRelaunchBackoff(RelaunchBackoff backoff) {
    std::lock_guard lock(mutex_);
    backoff_ = backoff;
}
void OstrivanProcess::setClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}
std::shared_ptr<RemoteProxy> OstrivanProcess::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}
std::shared_ptr<ChildTask> OstrivanProcess::process() const {
    std::lock_guard lock(mutex_);
    return process_;
}
int OstrivanProcess::currentLaunch() const {
    std::lock_guard lock(mutex_);
    return currentLaunch_;
}
bool OstrivanProcess::shouldTerminate() const {
    std::lock_guard lock(mutex_);
    return shouldTerminate_;
}

void OstrivanProcess::setShouldTerminate() {
    std::lock_guard lock(mutex_);
    shouldTerminate_ = true;
}

void OstrivanProcess::run() {
    std::shared_ptr<ChildTask> task;
    {
        std::unique_lock lock(mutex_);
        if (currentLaunch_ > maxAllowedRelaunches - 1 || crashLimitReached_) {
            Callback onLaunchFailure = onLaunchFailure_;
            const int crashes = crashesInARow_;
            const int launches = quickStreak_;
            const auto span = std::chrono::duration_cast<std::chrono::seconds>(clock_() - quickStreakStart_);
            const bool quickLimit = currentLaunch_ > maxAllowedRelaunches - 1;
            lock.unlock();
            if (quickLimit)
                qCInfo(xpcLog,
                       "The child was launched %d times in %lld s, each run ending within 5 s. Won't try "
                       "anymore.",
                       launches, static_cast<long long>(span.count()));
            else
                qCInfo(xpcLog, "The child ended %d times without a stable run. Won't try anymore.", crashes);
            if (onLaunchFailure) onLaunchFailure();
            return;
        }
    }
    // A child can only register with a running agent: one that quit or was
    // killed is started again, and a launch it cannot serve is held back
    // rather than started and ended unheard.
    auto configuration = VIDOZUAgentConfiguration::currentConfiguration();
    if (configuration && !configuration->ensureAgentRunning()) {
        if (shouldTerminate()) return;
        std::chrono::milliseconds delay;
        int failures = 0;
        Callback onLaunchFailure;
        {
            std::lock_guard lock(mutex_);
            failures = ++agentFailures_;
            delay = backoff_.delayAfter(failures);
            // One that cannot be started is given up on like a child that
            // keeps ending, not tried once a minute for ever.
            if (failures >= backoff_.crashLimit) crashLimitReached_ = true;
            onLaunchFailure = onLaunchFailure_;
        }
        if (failures >= backoff_.crashLimit) {
            qCWarning(xpcLog, "No agent for the launch of %s after %d starts in a row. Won't try anymore.",
                      remoteContextIdentifier_.c_str(), failures);
            if (onLaunchFailure) onLaunchFailure();
            return;
        }
        qCWarning(xpcLog, "No agent for the launch of %s; trying again in %lld ms.",
                  remoteContextIdentifier_.c_str(), static_cast<long long>(delay.count()));
        runAfter(delay);
        return;
    }
    {
        std::unique_lock lock(mutex_);
        agentFailures_ = 0;
        const auto now = clock_();
        const bool quick = lastProcessLaunch_ && now - *lastProcessLaunch_ <= std::chrono::milliseconds(5000);
        if (!lastProcessLaunch_ || quick)
            ++currentLaunch_;
        else
            currentLaunch_ = 0;
        if (quick) {
            ++quickStreak_;
        } else {
            quickStreak_ = 1;
            quickStreakStart_ = now;
        }
        lastProcessLaunch_ = now;
        task = process_;
    }
    if (task) {
        std::string error;
        if (!task->launch(error)) {
            printLine("Can't run subprocess " + absoluteFileUrl(task->executable()) + ". Error: " + error);
            return;
        }
    }
    const std::string fullServiceName = OstrivanProcessConstants::fullServiceName();
    qCInfo(xpcLog, "Starting OstrivanProcess. fullServiceName: %s. Via: %s. launchUrl: %s",
           fullServiceName.c_str(), remoteContextIdentifier_.c_str(), launchUrl_.c_str());
    retrieveEndpoint(task);
}

void OstrivanProcess::runAfter(std::chrono::milliseconds delay) {
    std::weak_ptr<OstrivanProcess> weak = weak_from_this();
    const auto timer = IOLoop::shared().after(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            self->relaunchTimer_ = 0;
            if (self->shouldTerminate_) return;
        }
        self->run();
    });
    std::lock_guard lock(mutex_);
    relaunchTimer_ = timer;
}

void OstrivanProcess::retrieveEndpoint(const std::shared_ptr<ChildTask>& task) {
    std::chrono::milliseconds timeout;
    {
        std::lock_guard lock(mutex_);
        timeout = endpointTimeout_;
        retrieving_ = true;
    }
    const std::string fullServiceName = OstrivanProcessConstants::fullServiceName();
    auto agent = VIDOZUAgent::defaultAgentWithServiceName(fullServiceName, nullptr);
    if (!agent) return;
    std::weak_ptr<OstrivanProcess> weak = weak_from_this();
    // Only the child of this launch may answer, so a dying predecessor's
    // registration is never handed out.
    auto lookup = agent->retrieveListenerEndpointForIdentifier(
        remoteContextIdentifier_,
        [weak, task](std::optional<Endpoint> endpoint) {
            auto self = weak.lock();
            if (!self) {
                printLine("Endpoint `" + (endpoint ? endpoint->debugDescription() : std::string("nil")) +
                          "` is not available.");
                return;
            }
            self->onEndpoint(std::move(endpoint), task);
        },
        task ? task->processIdentifier() : 0, timeout);
    std::lock_guard lock(mutex_);
    lookup_ = std::move(lookup);
}

void OstrivanProcess::onEndpoint(std::optional<Endpoint> endpoint,
                                 const std::shared_ptr<ChildTask>& launched) {
    {
        std::lock_guard lock(mutex_);
        retrieving_ = false;
    }
    if (!endpoint) {
        printLine("Endpoint `nil` is not available.");
        // A child that never registered is of no use; ending it lets the
        // relaunch rule decide what comes next instead of waiting for ever.
        if (launched && launched->isRunning()) {
            // With the agent gone the child could not be heard: not its fault.
            auto configuration = VIDOZUAgentConfiguration::currentConfiguration();
            if (configuration && !configuration->agentIsRunning()) {
                std::lock_guard lock(mutex_);
                endedForAgent_ = launched->processIdentifier();
            }
            qCWarning(xpcLog, "Child %d gave no endpoint; ending it.", int(launched->processIdentifier()));
            launched->sendSignal(SIGKILL);
        }
        return;
    }
    Callback onInterrupt, onInvalidate;
    {
        std::lock_guard lock(mutex_);
        onInterrupt = onInterrupt_;
        onInvalidate = onInvalidate_;
    }
    auto ended = std::make_shared<std::weak_ptr<Connection>>();
    std::weak_ptr<OstrivanProcess> weak = weak_from_this();
    auto configured = connectToEndpoint(std::move(*endpoint), localProtocol_, remoteProtocol_, handler_,
                                        std::move(onInterrupt),
                                        [onInvalidate = std::move(onInvalidate), ended, weak, launched] {
                                            if (onInvalidate) onInvalidate();
                                            if (auto self = weak.lock())
                                                self->onConnectionEnded(*ended, launched);
                                        });
    *ended = configured.connection;
    std::shared_ptr<Connection> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(processConnection_, configured.connection);
        service_ = configured.service;
    }
    if (previous) previous->invalidate();
    if (!configured.service) return;
    configured.service->handshake([self = shared_from_this()] {
        Callback onHandshake;
        {
            std::lock_guard lock(self->mutex_);
            onHandshake = self->onHandshake_;
        }
        if (onHandshake) onHandshake();
    });
}

void OstrivanProcess::onConnectionEnded(const std::weak_ptr<Connection>& ended,
                                        const std::shared_ptr<ChildTask>& task) {
    // A child that died ends its link too; its termination decides then.
    // Given a moment, that end is seen first.
    std::weak_ptr<OstrivanProcess> weak = weak_from_this();
    IOLoop::shared().after(std::chrono::milliseconds(250), [weak, ended, task] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            const auto current = self->processConnection_;
            if (self->shouldTerminate_ || self->process_ != task || !task || !task->isRunning() ||
                current != ended.lock() || self->retrieving_)
                return;
            self->service_.reset();
        }
        // Without its agent the child cannot be asked again: a new one is
        // started instead, and this end counts toward no limit.
        auto configuration = VIDOZUAgentConfiguration::currentConfiguration();
        if (configuration && !configuration->agentIsRunning()) {
            qCWarning(xpcLog, "The link to child %d ended and its agent is gone; ending it.",
                      int(task->processIdentifier()));
            {
                std::lock_guard lock(self->mutex_);
                self->endedForAgent_ = task->processIdentifier();
            }
            task->sendSignal(SIGQUIT);
            return;
        }
        qCWarning(xpcLog, "The link to child %d ended; asking for it again.", int(task->processIdentifier()));
        self->retrieveEndpoint(task);
    });
}

void OstrivanProcess::onTermination(ChildTask& task) {
    std::shared_ptr<EndpointRetrieval> lookup;
    ChildExit exit;
    ExitCallback onUnexpectedExit;
    bool forAgent = false;
    {
        std::lock_guard lock(mutex_);
        if (shouldTerminate_) return;
        // The lookup of the ended launch can never be answered.
        lookup = std::move(lookup_);
        process_ = task.lightCopy();
        exit.processIdentifier = task.processIdentifier();
        exit.signaled = task.terminatedBySignal();
        exit.status = task.terminationStatus();
        if (lastProcessLaunch_)
            exit.ranFor =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - *lastProcessLaunch_);
        if (exit.ranFor >= backoff_.stableRunTime) crashesInARow_ = 0;
        // An end blamed on a lost agent counts like any other: an agent that
        // keeps going would relaunch the child for ever otherwise.
        forAgent = std::exchange(endedForAgent_, 0) == exit.processIdentifier && exit.processIdentifier != 0;
        exit.crashesInARow = ++crashesInARow_;
        if (crashesInARow_ >= backoff_.crashLimit) crashLimitReached_ = true;
        // run() refuses at either limit; it is then called at once to say so.
        if (!crashLimitReached_ && currentLaunch_ <= maxAllowedRelaunches - 1)
            exit.relaunchDelay = backoff_.delayAfter(crashesInARow_);
        onUnexpectedExit = onUnexpectedExit_;
    }
    printLine("Subprocess " + absoluteFileUrl(task.executable()) + " quit unexpectedly [reason " +
              std::to_string(task.terminationStatus()) + "]. Trying to re-run...");
    if (lookup) lookup->cancel();
    task.terminate();
    if (onUnexpectedExit) onUnexpectedExit(exit);
    if (!exit.relaunchDelay) {
        run();
        return;
    }
    const auto delay = *exit.relaunchDelay;
    qCInfo(xpcLog, "Relaunching in %lld ms (%d ends in a row%s).", static_cast<long long>(delay.count()),
           exit.crashesInARow, forAgent ? ", the last with its agent gone" : "");
    std::weak_ptr<OstrivanProcess> weak = weak_from_this();
    const auto timer = IOLoop::shared().after(delay, [weak, delay] {
        if (auto self = weak.lock()) self->relaunchAfter(delay);
    });
    std::lock_guard lock(mutex_);
    relaunchTimer_ = timer;
}

void OstrivanProcess::relaunchAfter(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        relaunchTimer_ = 0;
        if (shouldTerminate_) return;
        // The wait is ours, not the child's: a child that died at once still
        // counts as a quick launch however long we waited.
        if (lastProcessLaunch_) *lastProcessLaunch_ += delay;
    }
    run();
}

void OstrivanProcess::kill() {
    std::shared_ptr<ChildTask> task;
    std::uint64_t timer = 0;
    {
        std::lock_guard lock(mutex_);
        shouldTerminate_ = true;
        task = std::move(process_);
        timer = std::exchange(relaunchTimer_, 0);
    }
    if (timer) IOLoop::shared().cancelTimer(timer);
    if (task) task->terminate();
}

}  // namespace ostrivan
