#include "recorderlink/RecorderCommunicator.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "common/JSONCoding.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/Measure.h"
#include "communicator/CommunicatorLog.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "platform/CrashReporting.h"
#include "platform/LogFile.h"

namespace tavrinox {

namespace {

constexpr const char* recorderContextIdentifier = "recorder";

// One request on a fresh proxy whose error handler notes why the call
// failed; the proxy then replies with its failure values, after the note.
struct PendingCall {
    std::shared_ptr<mnemix::AppToRecorderProxy> proxy;
    std::shared_ptr<RequestError> error;
};

std::optional<PendingCall> pendingCall(const std::shared_ptr<mnemix::AppToRecorderProtocol>& service) {
    auto live = std::dynamic_pointer_cast<mnemix::AppToRecorderProxy>(service);
    if (!live) return std::nullopt;
    auto error = std::make_shared<RequestError>();
    auto proxy = std::make_shared<mnemix::AppToRecorderProxy>(
        live->connection(), [error](const QString& selector, const QString& text) {
            ostrivan::printLine("Remote process error: " + selector.toStdString() + ": " +
                                text.toStdString());
            *error = text.toStdString();
        });
    return PendingCall{std::move(proxy), std::move(error)};
}

// Measures one request from now to its reply.
std::function<void()> beginMeasure(const char* name, const std::string& detail = {}) {
    std::function<void()> end;
    mnemix::Measure::async(name, detail, [&](std::function<void()> done) { end = std::move(done); });
    return end;
}

}  // namespace

std::shared_ptr<RecorderCommunicator> RecorderCommunicator::make(RecorderLaunchConfiguration configuration,
                                                                 ConnectedCallback completion,
                                                                 RecorderLinkHooks hooks) {
    std::shared_ptr<RecorderCommunicator> communicator(
        new RecorderCommunicator(std::move(configuration), std::move(completion), std::move(hooks)));
    communicator->launch();
    return communicator;
}

RecorderCommunicator::RecorderCommunicator(RecorderLaunchConfiguration configuration,
                                           ConnectedCallback completion, RecorderLinkHooks hooks)
    : configuration_(std::move(configuration)),
      hooks_(std::move(hooks)),
      connectedCallback_(std::move(completion)) {}

RecorderCommunicator::~RecorderCommunicator() = default;

std::vector<std::string> RecorderCommunicator::recorderArguments(
    const RecorderLaunchConfiguration& configuration) {
    std::vector<std::string> arguments{"-mode=recorder", "-xpc_mode",
                                       "-service=" + configuration.bundleIdentifier};
    if (configuration.requiredFreeSpace)
        arguments.push_back("-required_free_space=" + *configuration.requiredFreeSpace);
    if (configuration.minimumFreeSpace)
        arguments.push_back("-minimum_free_space=" + *configuration.minimumFreeSpace);
    if (configuration.maximumUsedSpace)
        arguments.push_back("-maximum_used_space=" + *configuration.maximumUsedSpace);
    arguments.push_back(configuration.recordingsPath);
    return arguments;
}

void RecorderCommunicator::launch() {
    std::weak_ptr<RecorderCommunicator> weak = weak_from_this();
    if (hooks_.makeHandler) recorderHandler_ = hooks_.makeHandler(weak);

    const bool permitted = hooks_.screenRecordingPermitted
                               ? hooks_.screenRecordingPermitted()
                               : mnemix::WindowMonitor::checkScreenRecordingPermission();
    refreshRecorderWarning(!permitted);

    std::shared_ptr<ostrivan::ExportedObject> exported;
    if (recorderHandler_) exported = std::make_shared<mnemix::RecorderToAppDispatcher>(recorderHandler_);
    recorderProcess_ = ostrivan::OstrivanProcess::make(
        configuration_.executable, recorderArguments(configuration_), mnemix::recorderToAppInterface(),
        mnemix::appToRecorderInterface(), std::move(exported), recorderContextIdentifier, false);
    if (!recorderProcess_) {
        // No rendezvous configuration: there is no recorder to wait for.
        qCCritical(mnemix::OSLog::lifecycle(), "recorderProcess: no process handle; the recorder cannot run");
        givenUp_ = true;
        mnemix::runOnMain([weak] {
            if (auto self = weak.lock()) self->reportFailure();
        });
        return;
    }
    recorderProcess_->setOnHandshake([weak] {
        if (auto self = weak.lock()) {
            self->onHandshake();
        } else {
            qCInfo(mnemix::OSLog::lifecycle(), "recorderProcess.onHandshake");
        }
    });
    recorderProcess_->setOnInterrupt(
        [] { qCInfo(mnemix::OSLog::lifecycle(), "recorderProcess.onInterrupt"); });
    recorderProcess_->setOnInvalidate(
        [] { qCInfo(mnemix::OSLog::lifecycle(), "recorderProcess.onInvalidate"); });
    recorderProcess_->setOnLaunchFailure([weak] {
        if (auto self = weak.lock()) self->onLaunchFailure();
    });
    recorderProcess_->setOnUnexpectedExit([weak](const ostrivan::ChildExit& exit) {
        if (auto self = weak.lock()) self->onUnexpectedExit(exit);
    });
    recorderProcess_->setRelaunchBackoff(configuration_.relaunchBackoff);
    if (configuration_.relaunchClock) recorderProcess_->setClock(configuration_.relaunchClock);

    // A launch that fails outright, or a recorder that never registers,
    // would otherwise leave the app waiting for the first handshake for ever.
    const auto timeout = configuration_.handshakeTimeout;
    mnemix::runOnMain([weak, timeout] {
        QTimer::singleShot(timeout, QCoreApplication::instance(), [weak] {
            if (auto self = weak.lock()) self->onHandshakeTimeout();
        });
    });
    recorderProcess_->run();
}

void RecorderCommunicator::onHandshake() {
    qCInfo(mnemix::OSLog::lifecycle(), "recorderProcess.onHandshake");
    auto proxy = service();
    if (!proxy) return;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = std::exchange(firstStart_, false);
    }
    resendIdentity(proxy);
    if (first) {
        std::weak_ptr<RecorderCommunicator> weak = weak_from_this();
        mnemix::runOnMain([weak] {
            auto self = weak.lock();
            if (!self) return;
            ConnectedCallback callback;
            {
                std::lock_guard lock(self->mutex_);
                callback = std::exchange(self->connectedCallback_, nullptr);
            }
            if (callback) callback();
        });
        return;
    }
    if (!shouldTerminate() && isStarted) start([](bool, RequestError) {});
}

void RecorderCommunicator::resendIdentity(const std::shared_ptr<mnemix::AppToRecorderProtocol>& proxy) {
    std::optional<std::string> email;
    std::optional<StorageLimits> limits;
    std::set<std::uint32_t> blocked, whitelisted;
    {
        std::lock_guard lock(mutex_);
        email = email_;
        limits = storageLimits_;
        blocked = blockedWindows_;
        whitelisted = whitelistedOCRWindows_;
    }
    if (email) proxy->setEmail(*email);
    if (limits)
        proxy->setStoragePrefsWithMinimumFreeSpace(limits->minimumFreeSpace, limits->requiredFreeSpace,
                                                   limits->maximumUsedSpace);
    for (auto id : blocked) proxy->blockWindowID(id);
    for (auto id : whitelisted) proxy->whitelistOCRWindowID(id);
}

void RecorderCommunicator::onUnexpectedExit(const ostrivan::ChildExit& exit) {
    bool tell = false;
    int ends = 0;
    {
        std::lock_guard lock(mutex_);
        lastExit_ = exit;
        // Counted across the relauncher's own resets: a recorder that runs
        // a few minutes each time is relaunched for ever.
        endsInARow_ = exit.ranFor >= healthyRun ? 1 : endsInARow_ + 1;
        ends = endsInARow_;
        // A relaunch follows; the end of the relaunches has an alert of its own.
        tell = exit.relaunchDelay && ends >= endsBeforeNotice && !std::exchange(toldOfEnds_, true);
    }
    if (tell) {
        const std::string text =
            "It stopped unexpectedly " + std::to_string(ends) +
            " times in a row (the last: " + exit.reason() +
            "). Pilvar starts it again each time, but your recording has gaps.\n\nDetails are in the log: " +
            logFile().string();
        qCCritical(mnemix::OSLog::lifecycle(), "%s: %s", endsNoticeTitle.c_str(), text.c_str());
        std::weak_ptr<RecorderCommunicator> weak = weak_from_this();
        mnemix::runOnMain([weak, text] {
            if (auto self = weak.lock(); self && self->hooks_.tellUser)
                self->hooks_.tellUser(endsNoticeTitle, text);
        });
    }
    platform::CrashEventExtras extras{
        {"pid", std::to_string(exit.processIdentifier)},
        {"ranForMs", std::to_string(exit.ranFor.count())},
        {"endsInARow", std::to_string(exit.crashesInARow)},
        {"relaunchInMs", exit.relaunchDelay ? std::to_string(exit.relaunchDelay->count()) : "none"},
    };
    platform::CrashReporter::shared()->event(platform::CrashEventLevel::error,
                                             "Recorder quit unexpectedly: " + exit.reason(), extras);
    // The log file gets it too, next to the recorder's own last lines.
    qCWarning(mnemix::OSLog::lifecycle(), "Recorder %d quit unexpectedly: %s after %lld ms; %s",
              static_cast<int>(exit.processIdentifier), exit.reason().c_str(),
              static_cast<long long>(exit.ranFor.count()),
              exit.relaunchDelay
                  ? ("relaunch in " + std::to_string(exit.relaunchDelay->count()) + " ms").c_str()
                  : "no relaunch");
}

std::filesystem::path RecorderCommunicator::logFile() const {
    return hooks_.logFile.empty() ? platform::defaultLogFilePath() : hooks_.logFile;
}

void RecorderCommunicator::onLaunchFailure() {
    if (!givenUp_) {
        std::optional<ostrivan::ChildExit> last;
        {
            std::lock_guard lock(mutex_);
            last = lastExit_;
        }
        platform::CrashEventExtras extras;
        if (last) extras["endsInARow"] = std::to_string(last->crashesInARow);
        platform::CrashReporter::shared()->event(
            platform::CrashEventLevel::fatal,
            "Recorder not relaunched any more; last end: " + (last ? last->reason() : std::string("none")),
            extras);
    }
    givenUp_ = true;
    std::weak_ptr<RecorderCommunicator> weak = weak_from_this();
    mnemix::runOnMain([weak] {
        if (auto self = weak.lock()) self->reportFailure();
    });
}

void RecorderCommunicator::onHandshakeTimeout() {
    {
        std::lock_guard lock(mutex_);
        if (!firstStart_ || shouldTerminate_) return;
    }
    qCCritical(mnemix::OSLog::lifecycle(), "recorderProcess: no handshake within %lld ms",
               static_cast<long long>(configuration_.handshakeTimeout.count()));
    reportFailure();
}

void RecorderCommunicator::reportFailure() {
    {
        std::lock_guard lock(mutex_);
        if (std::exchange(failureReported_, true)) return;
    }
    refreshRecorderWarning(true);
    // Why (a recorder that kept ending, an agent that cannot start) is in the log.
    const std::string text = launchFailedMessage + "\n\nDetails are in the log: " + logFile().string();
    if (hooks_.runModalAlert) {
        hooks_.runModalAlert(text, {"Ok"});
    } else {
        qCCritical(mnemix::OSLog::lifecycle(), "%s", text.c_str());
    }
}

void RecorderCommunicator::refreshRecorderWarning(bool show) {
    {
        std::lock_guard lock(mutex_);
        if (showRecorderWarning_ == show) return;
        showRecorderWarning_ = show;
    }
    if (hooks_.setRecorderWarning) hooks_.setRecorderWarning(show);
}

std::shared_ptr<mnemix::AppToRecorderProtocol> RecorderCommunicator::service() const {
    if (givenUp_ || !recorderProcess_) return nullptr;
    auto remote = recorderProcess_->service();
    if (!remote) return nullptr;
    return std::make_shared<mnemix::AppToRecorderProxy>(remote->connection(), [](const QString& selector,
                                                                                 const QString& error) {
        ostrivan::printLine("Remote process error: " + selector.toStdString() + ": " + error.toStdString());
    });
}

std::shared_ptr<ostrivan::ChildTask> RecorderCommunicator::process() const {
    if (givenUp_ || !recorderProcess_) return nullptr;
    return recorderProcess_->process();
}

bool RecorderCommunicator::shouldTerminate() const {
    {
        std::lock_guard lock(mutex_);
        if (shouldTerminate_) return true;
    }
    return recorderProcess_ && recorderProcess_->shouldTerminate();
}

void RecorderCommunicator::setShouldTerminate() {
    {
        std::lock_guard lock(mutex_);
        shouldTerminate_ = true;
    }
    if (recorderProcess_) recorderProcess_->setShouldTerminate();
}

void RecorderCommunicator::setStatistics(std::optional<mnemix::RecorderStatistics> statistics) {
    std::lock_guard lock(mutex_);
    statistics_ = std::move(statistics);
}

std::optional<mnemix::RecorderStatistics> RecorderCommunicator::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

// --- Requests ---

void RecorderCommunicator::start(std::function<void(bool, RequestError)> completion) {
    isStarted = true;
    std::puts("recorderProcess.service?.start...");
    std::fflush(stdout);
    auto call = pendingCall(service());
    if (!call) return completion(false, noRecorderError);
    call->proxy->start([completion = std::move(completion), error = call->error](bool started) {
        completion(started, *error);
    });
}

void RecorderCommunicator::stop() {
    isStarted = false;
    if (auto proxy = service()) proxy->stop();
}

void RecorderCommunicator::grabFrame(
    std::function<void(mnemix::Date, std::optional<QImage>, std::optional<mnemix::ScreenInfo>, RequestError)>
        completion) {
    auto call = pendingCall(service());
    if (!call) return completion(mnemix::Date::now(), std::nullopt, std::nullopt, noRecorderError);
    call->proxy->grabFrameAfter(
        0.0,
        [completion = std::move(completion), error = call->error, end = beginMeasure("recorder.grabFrame")](
            mnemix::Date date, std::optional<QImage> image, std::optional<mnemix::ScreenInfo> info) {
            end();
            completion(date, std::move(image), std::move(info), *error);
        });
}

void RecorderCommunicator::grabFrameWithMeta(
    std::function<void(std::optional<QImage>, std::optional<mnemix::FrameMeta>, RequestError)> completion,
    double after) {
    auto call = pendingCall(service());
    if (!call) return completion(std::nullopt, std::nullopt, noRecorderError);
    mnemix::grabFrameWithMeta(*call->proxy, after,
                              [completion = std::move(completion), error = call->error,
                               end = beginMeasure("recorder.grabFrameWithMeta")](
                                  std::optional<QImage> image, std::optional<mnemix::FrameMeta> meta) {
                                  end();
                                  completion(std::move(image), std::move(meta), *error);
                              });
}

void RecorderCommunicator::flush(std::function<void(RequestError)> completion) {
    auto call = pendingCall(service());
    if (!call) return completion(noRecorderError);
    call->proxy->flush(
        [completion = std::move(completion), error = call->error, end = beginMeasure("recorder.flush")] {
            end();
            completion(*error);
        });
}

void RecorderCommunicator::terminate(std::function<void(RequestError)> completion) {
    auto call = pendingCall(service());
    if (!call) return completion(noRecorderError);
    call->proxy->terminate([completion = std::move(completion), error = call->error] { completion(*error); });
}

void RecorderCommunicator::getFramesSinceFlush(
    bool flush, bool screenShot, std::int64_t since,
    std::function<void(std::vector<std::uint32_t>, std::vector<std::int64_t>, std::vector<std::int64_t>,
                       std::map<std::uint32_t, std::string>, RequestError)>
        completion) {
    auto call = pendingCall(service());
    if (!call) return completion({}, {}, {}, {}, noRecorderError);
    call->proxy->getFramesSinceFlush(
        flush, screenShot, since,
        [completion = std::move(completion), error = call->error,
         end = beginMeasure("recorder.getFramesSince")](
            std::vector<std::uint32_t> ids, std::vector<std::int64_t> pts, std::vector<std::int64_t> pos,
            std::map<std::uint32_t, std::string> paths) {
            end();
            completion(std::move(ids), std::move(pts), std::move(pos), std::move(paths), *error);
        });
}

void RecorderCommunicator::getInstalledPluginVersions(
    std::function<void(std::vector<std::map<std::string, std::string>>, RequestError)> completion) {
    auto call = pendingCall(service());
    if (!call) return mnemix::runOnMain([completion] { completion({}, noRecorderError); });
    call->proxy->getInstalledPluginVersions([completion = std::move(completion), error = call->error,
                                             end = beginMeasure("recorder.getInstalledPluginVersions")](
                                                std::vector<std::map<std::string, std::string>> versions) {
        end();
        mnemix::runOnMain([completion, versions = std::move(versions), error = *error]() mutable {
            completion(std::move(versions), std::move(error));
        });
    });
}

void RecorderCommunicator::getBrowserState(std::function<void(mnemix::Data, RequestError)> completion) {
    auto call = pendingCall(service());
    if (!call) return mnemix::runOnMain([completion] { completion({}, noRecorderError); });
    call->proxy->getBrowserState([completion = std::move(completion), error = call->error,
                                  end = beginMeasure("recorder.getBrowserState")](mnemix::Data state) {
        end();
        mnemix::runOnMain([completion, state = std::move(state), error = *error]() mutable {
            completion(std::move(state), std::move(error));
        });
    });
}

void RecorderCommunicator::callJS(
    std::int64_t webSessionId, const std::string& function, const nlohmann::json& args,
    std::function<void(std::optional<nlohmann::json>, RequestError)> completion) {
    auto call = pendingCall(service());
    if (!call) return completion(std::nullopt, recorderNotConnectedError);
    // Compact: the failure text names the arguments' size as encoded so.
    std::string text;
    try {
        text = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error& e) {
        return completion(std::nullopt, std::string("Record encoding failed: ") + e.what());
    }
    mnemix::Data data(text.begin(), text.end());
    const std::size_t argumentSize = data.size();
    call->proxy->callJSWithWebSessionId(
        webSessionId, function, std::move(data),
        [completion = std::move(completion), error = call->error, function, argumentSize,
         end = beginMeasure("recorder.callJS", function + " session:" + std::to_string(webSessionId))](
            std::optional<mnemix::Data> reply) {
            end();
            if (*error) return completion(std::nullopt, *error);
            const std::string text = reply ? std::string(reply->begin(), reply->end()) : std::string();
            const auto answer = mnemix::parseBoundedJSONOrDiscarded(text);
            if (!answer.is_discarded() && answer.is_array() && !answer.empty())
                return completion(answer.front(), std::nullopt);
            completion(std::nullopt, "callJS(" + function + ", " + std::to_string(argumentSize) +
                                         " bytes): result empty or invalid '" + text + "'");
        });
}

void RecorderCommunicator::connectBrowser(std::string bundleID, std::optional<std::string> profile,
                                          double startTimeout,
                                          std::function<void(std::vector<std::int64_t>)> success,
                                          std::function<void(std::string)> failure) {
    auto call = pendingCall(service());
    if (!call) return failure(noRecorderError);
    auto end = beginMeasure("recorder.connectBrowser", bundleID);
    call->proxy->connectBrowserWithBundleId(
        std::move(bundleID), std::move(profile), startTimeout,
        [success = std::move(success), failure = std::move(failure), error = call->error, end](
            std::vector<std::int64_t> ids, std::optional<std::string> text) {
            end();
            if (*error) return failure(**error);
            if (text) return failure(*text);
            success(std::move(ids));
        });
}

void RecorderCommunicator::recordAction(RecordRequest method, const char* selector, const std::string& action,
                                        const nlohmann::json& record, BoolCompletion completion) {
    auto call = pendingCall(service());
    if (!call) return completion(false, noRecorderError);
    mnemix::Data json;
    try {
        json = mnemix::encodeJSON(record);
    } catch (const mnemix::JSONEncodingError& e) {
        qCWarning(mnemix::OSLog::lifecycle(), "%s %s: the record cannot be encoded: %s", selector,
                  action.c_str(), e.what());
        return completion(false, std::string("Record encoding failed: ") + e.what());
    }
    ((*call->proxy).*method)(
        action, std::move(json),
        [completion = std::move(completion), error = call->error](bool ok) { completion(ok, *error); });
}

void RecorderCommunicator::saveTaggedMoment(const nlohmann::json& moment, BoolCompletion completion) {
    recordAction(&mnemix::AppToRecorderProtocol::taggedMomentAction, "taggedMomentAction", "save", moment,
                 std::move(completion));
}
void RecorderCommunicator::deleteTaggedMoment(const nlohmann::json& moment, BoolCompletion completion) {
    recordAction(&mnemix::AppToRecorderProtocol::taggedMomentAction, "taggedMomentAction", "delete", moment,
                 std::move(completion));
}
void RecorderCommunicator::saveFolder(const nlohmann::json& folder, BoolCompletion completion) {
    recordAction(&mnemix::AppToRecorderProtocol::folderAction, "folderAction", "save", folder,
                 std::move(completion));
}
void RecorderCommunicator::videoCallAction(const std::string& action, const nlohmann::json& call,
                                           BoolCompletion completion) {
    recordAction(&mnemix::AppToRecorderProtocol::videoCallAction, "videoCallAction", action, call,
                 std::move(completion));
}
void RecorderCommunicator::deleteCall(const nlohmann::json& call, BoolCompletion completion) {
    videoCallAction("delete", call, std::move(completion));
}
void RecorderCommunicator::deleteCallData(const nlohmann::json& call, BoolCompletion completion) {
    videoCallAction("deleteData", call, std::move(completion));
}
void RecorderCommunicator::updateCallTitle(const nlohmann::json& call, BoolCompletion completion) {
    videoCallAction("updateTitle", call, std::move(completion));
}
void RecorderCommunicator::updateCallShareUrl(const nlohmann::json& call, BoolCompletion completion) {
    videoCallAction("updateShareUrl", call, std::move(completion));
}

void RecorderCommunicator::setEmail(std::string email) {
    {
        std::lock_guard lock(mutex_);
        email_ = email;
    }
    if (auto proxy = service()) proxy->setEmail(std::move(email));
}

void RecorderCommunicator::setStoragePrefs(std::optional<std::string> minimumFreeSpace,
                                           std::optional<std::string> requiredFreeSpace,
                                           std::optional<std::string> maximumUsedSpace) {
    {
        std::lock_guard lock(mutex_);
        storageLimits_ = StorageLimits{minimumFreeSpace, requiredFreeSpace, maximumUsedSpace};
    }
    if (auto proxy = service())
        proxy->setStoragePrefsWithMinimumFreeSpace(std::move(minimumFreeSpace), std::move(requiredFreeSpace),
                                                   std::move(maximumUsedSpace));
}

void RecorderCommunicator::blockWindowID(std::uint32_t windowID) {
    {
        std::lock_guard lock(mutex_);
        blockedWindows_.insert(windowID);
    }
    if (auto proxy = service()) proxy->blockWindowID(windowID);
}

void RecorderCommunicator::whitelistOCRWindowID(std::uint32_t windowID) {
    {
        std::lock_guard lock(mutex_);
        whitelistedOCRWindows_.insert(windowID);
    }
    if (auto proxy = service()) proxy->whitelistOCRWindowID(windowID);
}

}  // namespace tavrinox
