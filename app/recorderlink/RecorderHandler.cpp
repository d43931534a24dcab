#include "recorderlink/RecorderHandler.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "analytics/Analytics.h"
#include "calls/ExtrasData.h"
#include "common/DateFormatting.h"
#include "common/DispatchQueue.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "config/AppConfig.h"
#include "db/LocalStorageManager.h"
#include "db/RecorderException.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "recorder/FrameGrabber.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/RecorderStatus.h"
#include "storage/StorageStatsManager.h"
#include "ui/BundleIdentifier.h"

namespace tavrinox {
namespace {

using mnemix::CallMonitorNotification;
using mnemix::Data;

// The call monitor's logger: its lines are what "Export Log" collects.
const QLoggingCategory& cmLog() {
    static const QLoggingCategory category("CallMonitor.CallMonitor");
    return category;
}
constexpr char callMonitorSubsystem[] = "CallMonitor";

constexpr char screenshotsIntervalKey[] = "screenshotsInterval";

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

Data bytes(const std::string& text) {
    return Data(text.begin(), text.end());
}

// Compact JSON, or none when a text is not UTF-8.
std::optional<Data> serialise(const nlohmann::json& json) {
    try {
        return bytes(json.dump());
    } catch (const nlohmann::json::exception& error) {
        qWarning("RecorderHandler: cannot encode JSON: %s", error.what());
        return std::nullopt;
    }
}

const char* notificationName(CallMonitorNotification notification) {
    switch (notification) {
        case CallMonitorNotification::callStarted:
            return "callStarted";
        case CallMonitorNotification::callEnded:
            return "callEnded";
        case CallMonitorNotification::recordingStarted:
            return "recordingStarted";
        case CallMonitorNotification::recordingStopped:
            return "recordingStopped";
        case CallMonitorNotification::invalidAudioFile:
            return "invalidAudioFile";
        case CallMonitorNotification::silenceWarning:
            return "silenceWarning";
    }
    return "";
}

// Stores of finished calls run off the connection queue, one at a time.
mnemix::DispatchQueue& callStoreQueue() {
    static mnemix::DispatchQueue queue("RecorderHandler.callStore");
    return queue;
}

// Application icons as PNG for the OCR broadcast, which runs for every frame
// off the main thread. Icons are looked up and rendered on the main thread
// only, so a miss asks for the icon there and this frame goes without it;
// later frames of the application carry it.
class AppIconPNGCache {
public:
    static AppIconPNGCache& shared() {
        static AppIconPNGCache cache;
        return cache;
    }

    std::optional<Data> png(const std::string& bundleID) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = icons_.find(bundleID); it != icons_.end()) return it->second;
            if (!pending_.insert(bundleID).second) return std::nullopt;
        }
        mnemix::runOnMain([this, bundleID] {
            std::optional<Data> png;
            if (auto icon = BundleIdentifier(bundleID).icon()) {
                if (auto bytes = mnemix::pngData(icon->pixmap(QSize(64, 64)).toImage()))
                    png = Data(bytes->begin(), bytes->end());
            }
            std::lock_guard lock(mutex_);
            icons_[bundleID] = std::move(png);
            pending_.erase(bundleID);
        });
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::optional<Data>> icons_;
    std::set<std::string> pending_;
};

}  // namespace

nlohmann::json toJSON(const OCRBroadcastInfo& info) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = info.id;
    j["timestamp"] = info.timestamp.timeIntervalSince1970();
    j["position"] = info.position;
    if (info.title) j["title"] = *info.title;
    if (info.appName) j["appName"] = *info.appName;
    if (info.bundleID) j["bundleID"] = *info.bundleID;
    if (info.appIcon) j["appIcon"] = mnemix::base64Encoded(*info.appIcon);
    if (info.url) j["url"] = *info.url;
    j["text"] = info.text;
    return j;
}

nlohmann::json toJSON(const CallDidUpdateMessage& message) {
    nlohmann::json j = message.call && message.call->is_object() ? *message.call : nlohmann::json::object();
    j["callID"] = message.callID;
    return j;
}

CallDidUpdateMessage callDidUpdateMessageFromJSON(const nlohmann::json& json) {
    CallDidUpdateMessage message;
    message.callID = json.at("callID").get<std::int64_t>();
    nlohmann::json call = json;
    call.erase("callID");
    if (!call.empty()) message.call = std::move(call);
    return message;
}

std::optional<Data> extensionRelayMessage(const std::string& event, const Data& data) {
    auto parsed = mnemix::parseBoundedJSONOrDiscarded(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
    return serialise({{"event", event}, {"origin", "app"}, {"data", std::move(parsed)}});
}

RecorderHandler::RecorderHandler(std::weak_ptr<RecorderCommunicator> communicator, RecorderHandlerHooks hooks)
    : communicator_(std::move(communicator)), hooks_(std::move(hooks)) {}

std::function<std::shared_ptr<mnemix::RecorderToAppProtocol>(std::weak_ptr<RecorderCommunicator>)>
RecorderHandler::maker(RecorderHandlerHooks hooks) {
    return [hooks = std::move(hooks)](std::weak_ptr<RecorderCommunicator> communicator) {
        return std::make_shared<RecorderHandler>(std::move(communicator), hooks);
    };
}

std::optional<std::int32_t> RecorderHandler::recorderPid() const {
    mnemix::assertMainThread();
    return recorderPid_;
}

AppConfig& RecorderHandler::config() const {
    return hooks_.config ? *hooks_.config : AppConfig::shared();
}

void RecorderHandler::afterDelay(double seconds, std::function<void()> task) const {
    if (hooks_.afterDelay) return hooks_.afterDelay(seconds, std::move(task));
    mnemix::runOnMain([seconds, task = std::move(task)] {
        QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(), task);
    });
}

// --- Process state ---

void RecorderHandler::imAlive(std::int32_t pid) {
    mnemix::runOnMain([self = shared_from_this(), pid] { self->recorderPid_ = pid; });
}

void RecorderHandler::updateStatistics(mnemix::RecorderStatistics statistics) {
    mnemix::runOnMain([communicator = communicator_, statistics = std::move(statistics)]() mutable {
        if (auto c = communicator.lock()) c->setStatistics(std::move(statistics));
    });
}

void RecorderHandler::updateHardwareAcceleratedEncodingWithIsEnabled(bool isEnabled) {
    mnemix::runOnMain([communicator = communicator_, isEnabled] {
        if (auto c = communicator.lock()) c->isHardwareAcceleratedEncodingEnabled = isEnabled;
    });
}

// --- Menu-bar warnings ---

void RecorderHandler::permissionsDidChange() {
    mnemix::runOnMain([self = shared_from_this()] {
        const auto& menu = self->hooks_.statusMenu;
        if (!menu) return;
        const bool permitted = self->hooks_.screenRecordingPermitted
                                   ? self->hooks_.screenRecordingPermitted()
                                   : mnemix::WindowMonitor::checkScreenRecordingPermission();
        menu->setWarning(&StatusMenuWarnings::showRecorderWarning, !permitted);
    });
}

void RecorderHandler::extensionsAreConnected(bool connected) {
    mnemix::runOnMain([menu = hooks_.statusMenu, connected] {
        std::printf("extensionsAreConnected %s\n", connected ? "true" : "false");
        std::fflush(stdout);
        if (menu) menu->setWarning(&StatusMenuWarnings::showExtensionsWarning, !connected);
    });
}

// --- Storage ---

void RecorderHandler::storageDidUpdate(Data storage) {
    auto manager = mnemix::LocalStorageManager::fromData(storage);
    if (!manager) return;
    mnemix::runOnMain([used = manager->spaceUsed(), free = manager->spaceFree(),
                       total = manager->spaceTotal(), status = manager->status()] {
        StorageStatsManager::shared().updateLocalStats(used, free, total, status);
    });
}

void RecorderHandler::didRaiseException(std::int64_t code, std::optional<Data> details) {
    // The recorder ends itself after these: relaunching it would only raise
    // the same code again, and again, while the dialog waits.
    const auto exception = mnemix::recorderExceptionFromRaw(code);
    if (exception == mnemix::RecorderException::outputFolderLocked ||
        exception == mnemix::RecorderException::storageCritical) {
        if (auto c = communicator_.lock()) c->setShouldTerminate();
    }
    StorageDialogActions actions;
    actions.quit = hooks_.quit;
    actions.statusMenu = hooks_.statusMenu;
    if (!communicator_.expired()) {
        actions.resumeRecording = [communicator = communicator_] {
            if (auto c = communicator.lock()) c->start([](bool, RequestError) {});
        };
    }
    mnemix::runOnMain([code, details = std::move(details), actions = std::move(actions)] {
        showRecorderExceptionDialog(code, details, actions);
    });
}

// --- Relays ---

void RecorderHandler::XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,
                                                        std::optional<Data> data) {
    mnemix::runOnMain([self = shared_from_this(), room = std::move(room), action = std::move(action),
                       payload = std::move(payload), data = std::move(data)]() mutable {
        self->RecorderToAppProtocol::XPCUpdatePublisherMessageWithRoom(std::move(room), std::move(action),
                                                                       std::move(payload), std::move(data));
    });
}

void RecorderHandler::relay(const std::string& channel, const std::string& event, const Data& data) const {
    if (!hooks_.publish) return;
    if (auto message = extensionRelayMessage(event, data)) hooks_.publish(channel, *message);
}

void RecorderHandler::publishExtensionMessageWithChannel(std::string channel, std::string event,
                                                         std::optional<Data> data) {
    if (data) relay(channel, event, *data);
}

void RecorderHandler::didCaptureOCRWithId(std::int64_t id, mnemix::CMTime position, std::string title,
                                          std::string appName, std::string bundleID, std::string url,
                                          std::string text) {
    // The reading is committed before the recorder reports it.
    if (hooks_.readingStored) mnemix::runOnMain(hooks_.readingStored);
    if (!hooks_.publish) return;
    // An invalid or infinite time has no date: the record does not encode.
    if (!std::isfinite(position.seconds())) return;
    OCRBroadcastInfo info;
    info.id = id;
    info.timestamp = mnemix::Date::fromTimeIntervalSince1970(position.seconds());
    info.position = position.value;
    info.title = nonEmpty(std::move(title));
    info.appName = nonEmpty(std::move(appName));
    info.bundleID = nonEmpty(std::move(bundleID));
    if (info.bundleID)
        info.appIcon = hooks_.appIconPNG ? hooks_.appIconPNG(*info.bundleID)
                                         : AppIconPNGCache::shared().png(*info.bundleID);
    info.url = nonEmpty(std::move(url));
    info.text = std::move(text);
    if (auto data = serialise(toJSON(info))) relay("recorder", "didCaptureOCR", *data);
}

void RecorderHandler::didCloseWritersWithBrackets(std::vector<std::string>) {
    if (hooks_.rescanOfflineMovies) hooks_.rescanOfflineMovies();
}

// --- Calls ---

void RecorderHandler::publishCallEvent(const std::string& event, std::int64_t callId,
                                       const std::optional<nlohmann::json>& call) const {
    if (!hooks_.publish) return;
    if (auto data = serialise(toJSON(CallDidUpdateMessage{callId, call}))) relay("calls", event, *data);
}

std::optional<nlohmann::json> RecorderHandler::callRecord(std::int64_t callId) const {
    if (hooks_.getCall) return hooks_.getCall(callId);
    // The recorder wrote the row before it told us about it.
    if (auto call = mnemix::ExtrasData::shared().getCall(callId)) return nlohmann::json(*call);
    return std::nullopt;
}

void RecorderHandler::callMonitorNotificationWithName(std::int64_t name, std::int64_t callId) {
    const std::optional<nlohmann::json> call = callRecord(callId);
    const auto notification = mnemix::callMonitorNotificationFromRaw(name);
    if (!notification) {
        qCWarning(cmLog(), "RecorderHandler.callMonitorNotification: unknown code %lld for callID: %lld",
                  static_cast<long long>(name), static_cast<long long>(callId));
        return;
    }
    if (*notification <= CallMonitorNotification::recordingStopped)
        qCCritical(cmLog(), "RecorderHandler.callMonitorNotification received: %s for callID: %lld",
                   notificationName(*notification), static_cast<long long>(callId));
    auto self = shared_from_this();
    switch (*notification) {
        case CallMonitorNotification::callStarted: {
            const auto allowance = config().callRecordingAllowance();
            if (allowance == AppConfig::CallRecordingSetting::always) {
                if (hooks_.showStatus)
                    mnemix::runOnMain([self] { self->hooks_.showStatus("Call started!", 5.0); });
            } else if (allowance != AppConfig::CallRecordingSetting::never && call) {
                mnemix::runOnMain([self, call = *call, callId] {
                    if (self->hooks_.closeCallDetailsPopup) self->hooks_.closeCallDetailsPopup();
                    if (self->hooks_.showCallDetailsPopup) self->hooks_.showCallDetailsPopup(call);
                    self->afterDelay(30.0, [self, callId] {
                        const auto& hooks = self->hooks_;
                        if (hooks.openCallDetailsPopupCallId &&
                            hooks.openCallDetailsPopupCallId() == callId && hooks.closeCallDetailsPopup)
                            hooks.closeCallDetailsPopup();
                    });
                });
            }
            publishCallEvent("callDidStart", callId, call);
            return;
        }
        case CallMonitorNotification::callEnded:
            mnemix::runOnMain([self, call] {
                if (self->hooks_.closeCallDetailsPopup) self->hooks_.closeCallDetailsPopup();
                if (call && self->hooks_.showStatus) self->hooks_.showStatus("Call ended!", 5.0);
            });
            if (call && hooks_.storeCall) {
                callStoreQueue().async([store = hooks_.storeCall, call = *call] {
                    try {
                        store(call);
                    } catch (const std::exception& error) {
                        qCWarning(cmLog(), "%s", error.what());
                    }
                });
            }
            publishCallEvent("callDidEnd", callId, call);
            return;
        case CallMonitorNotification::recordingStarted:
            mnemix::runOnMain([self] { self->recordingStarted(); });
            trackAnalyticsEvent("Call Recording Started");
            publishCallEvent("callRecordingStarted", callId, call);
            return;
        case CallMonitorNotification::recordingStopped:
            mnemix::runOnMain([self] { self->recordingStopped(); });
            publishCallEvent("callRecordingStopped", callId, call);
            if (!call) {
                qCWarning(cmLog(),
                          "ERROR: RecorderHandler - recordingStopped notification received, but call is nil. "
                          "Check SQLite!");
            } else if (hooks_.storeCall) {
                callStoreQueue().async([store = hooks_.storeCall, call = *call, callId] {
                    try {
                        store(call);
                        qCInfo(cmLog(), "Call successfully stored in EdgeDB with callID: %lld",
                               static_cast<long long>(callId));
                    } catch (const std::exception& error) {
                        qCWarning(cmLog(), "Error storing call in EdgeDB: %s", error.what());
                    }
                });
            }
            return;
        case CallMonitorNotification::invalidAudioFile:
            if (hooks_.chatDebugAllowed && hooks_.chatDebugAllowed())
                mnemix::runOnMain([self, callId] { self->showInvalidAudioAlert(callId); });
            return;
        case CallMonitorNotification::silenceWarning:
            if (call) {
                mnemix::runOnMain([self, call = *call] {
                    if (self->hooks_.closeCallDetailsPopup) self->hooks_.closeCallDetailsPopup();
                    if (self->hooks_.showSilencePrompt) self->hooks_.showSilencePrompt(call);
                });
            }
            return;
    }
}

void RecorderHandler::recordingStarted() {
    auto& settings = config();
    const double interval = settings.screenshotsInterval();
    if (interval > 1) {
        // Remembered first: an app that ends during the call restores it later.
        settings.setLastScreenshotsInterval(interval);
        settings.setScreenshotsInterval(1.0);
        settings.setRecorderPreference(screenshotsIntervalKey, 1.0);
    }
    RecorderStatus::shared().setIsAudioRecording(true);
}

void RecorderHandler::recordingStopped() {
    auto& settings = config();
    const double interval = settings.screenshotsInterval();
    const double last = settings.lastScreenshotsInterval();
    if (last > interval) {
        settings.setScreenshotsInterval(last);
        settings.setRecorderPreference(screenshotsIntervalKey, last);
    }
    // Nothing remembered any more: a later interval below 1 s stays as set.
    settings.setLastScreenshotsInterval(std::nullopt);
    RecorderStatus::shared().setIsAudioRecording(false);
}

void RecorderHandler::showInvalidAudioAlert(std::int64_t callId) {
    const auto id = std::to_string(callId);
    std::vector<Alert::Button> buttons;
    buttons.push_back({"Export Log", true, "\r",
                       [self = shared_from_this(), callId](bool) { self->exportCallLog(callId); }});
    buttons.push_back({"Cancel", true, " ", [](bool) {}});
    const std::string title = "Invalid Audio File Detected";
    const std::string info = "Call ID: " + id + "\nLog will be saved to the desktop as audio-" + id + ".log";
    if (hooks_.showAlert) return hooks_.showAlert(title, info, std::move(buttons));
    std::make_shared<Alert>(title, info, std::nullopt, std::move(buttons), false)->show();
}

void RecorderHandler::exportCallLog(std::int64_t callId) const {
    if (!hooks_.readLog) {
        qWarning("exportCallLog: no local log store");
        return;
    }
    const auto entries = hooks_.readLog(callMonitorSubsystem,
                                        mnemix::Date::fromTimeIntervalSinceReferenceDate(
                                            mnemix::Date::now().timeIntervalSinceReferenceDate() - 3600));
    if (!entries) return;
    std::string text;
    for (const auto& entry : *entries) text += mnemix::asDate(entry.date) + " " + entry.message + "\n";
    const std::filesystem::path folder =
        hooks_.desktopFolder
            ? hooks_.desktopFolder()
            : std::filesystem::path(
                  QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString());
    const auto path = folder / ("audio-" + std::to_string(callId) + ".log");
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit())
        qWarning("exportCallLog: cannot write %s: %s", path.c_str(), qPrintable(file.errorString()));
}

}  // namespace tavrinox
