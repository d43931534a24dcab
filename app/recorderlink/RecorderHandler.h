#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "alerts/Alert.h"
#include "common/Data.h"
#include "common/Date.h"
#include "recorder/RecorderToAppProtocol.h"
#include "recorderlink/StatusMenuWarnings.h"
#include "recorderlink/StorageDialogs.h"

namespace tavrinox {

class AppConfig;
class RecorderCommunicator;

// The text of one captured frame as the extensions get it.
struct OCRBroadcastInfo {
    std::int64_t id = 0;
    mnemix::Date timestamp;  // JSON: seconds since 1970
    std::int64_t position = 0;
    std::optional<std::string> title;
    std::optional<std::string> appName;
    std::optional<std::string> bundleID;
    std::optional<mnemix::Data> appIcon;  // PNG; JSON: Base64
    std::optional<std::string> url;
    std::string text;
};
// Absent optionals are left out.
nlohmann::json toJSON(const OCRBroadcastInfo& info);

// A call event for the extensions: "callID" with the call's own keys beside
// it, or "callID" alone without a call.
struct CallDidUpdateMessage {
    std::int64_t callID = 0;
    std::optional<nlohmann::json> call;  // the call record as it encodes itself
};
nlohmann::json toJSON(const CallDidUpdateMessage& message);
// Throws nlohmann's errors when "callID" is missing or mistyped; the call is
// the rest of the object.
CallDidUpdateMessage callDidUpdateMessageFromJSON(const nlohmann::json& json);

// {"event": …, "origin": "app", "data": …} for the extension bus, or none
// when the data is not a JSON object or array.
std::optional<mnemix::Data> extensionRelayMessage(const std::string& event, const mnemix::Data& data);

// One line of the local log.
struct LogEntry {
    mnemix::Date date;
    std::string message;
};

// What the callbacks reach in parts of the app that are built elsewhere.
// Each hook may be absent: its step is then skipped.
struct RecorderHandlerHooks {
    // The extension bus: publishes the bytes on the channel. Absent, nothing
    // reaches the extensions.
    std::function<void(const std::string& channel, const mnemix::Data& message)> publish;
    // The menu bar's warnings.
    std::shared_ptr<StatusMenuWarnings> statusMenu;
    // Screen capture possible; absent = the window monitor's check.
    std::function<bool()> screenRecordingPermitted;
    // The app's quit path (the dialogs of codes 2 and 5 and stray codes).
    std::function<void()> quit;
    // The application's icon as PNG, or none; absent = the installed
    // application's icon, once it has been rendered on the main thread.
    std::function<std::optional<mnemix::Data>(const std::string& bundleID)> appIconPNG;

    // Calls. The call record travels as its own JSON object; absent = the
    // app's read-only view of the recorder's call database.
    std::function<std::optional<nlohmann::json>(std::int64_t callId)> getCall;
    // Stores the call in the desktop-space database; throws on failure.
    std::function<void(const nlohmann::json& call)> storeCall;
    // The floating button's status popup.
    std::function<void(const std::string& text, double seconds)> showStatus;
    // The call details popup: close the open one, show one for a call, the
    // id of the call the open one shows.
    std::function<void()> closeCallDetailsPopup;
    std::function<void(const nlohmann::json& call)> showCallDetailsPopup;
    std::function<std::optional<std::int64_t>()> openCallDetailsPopupCallId;
    std::function<void(const nlohmann::json& call)> showSilencePrompt;
    // The signed-in user may debug calls; absent = no.
    std::function<bool()> chatDebugAllowed;
    // The local log's lines of a subsystem since a date; none when the log
    // cannot be read.
    std::function<std::optional<std::vector<LogEntry>>(const std::string& subsystem, mnemix::Date since)>
        readLog;
    // Where exported logs go; absent = the desktop folder.
    std::function<std::filesystem::path()> desktopFolder;
    // Shows the floating alert panel; absent = the real one.
    std::function<void(const std::string& title, const std::string& info, std::vector<Alert::Button> buttons)>
        showAlert;
    // An active cloud session rescans its offline movies.
    std::function<void()> rescanOfflineMovies;
    // The recorder stored a reading of screen text; on the main thread.
    std::function<void()> readingStored;

    // The settings: the recorder preferences and the call choice; absent =
    // AppConfig::shared().
    AppConfig* config = nullptr;
    // Main queue, then the delay; absent = a main-thread timer.
    std::function<void(double seconds, std::function<void()>)> afterDelay;
};

// The app's receiver of the recorder's callbacks, exported on the
// connection. Callbacks arrive on the connection's queue; state, the status
// menu, popups, alerts and settings change on the main thread only.
class RecorderHandler : public mnemix::RecorderToAppProtocol,
                        public std::enable_shared_from_this<RecorderHandler> {
public:
    RecorderHandler(std::weak_ptr<RecorderCommunicator> communicator, RecorderHandlerHooks hooks);

    // For the link's makeHandler hook.
    static std::function<std::shared_ptr<mnemix::RecorderToAppProtocol>(std::weak_ptr<RecorderCommunicator>)>
    maker(RecorderHandlerHooks hooks);

    // The process id the recorder last reported; main thread.
    std::optional<std::int32_t> recorderPid() const;

    void updateStatistics(mnemix::RecorderStatistics statistics) override;
    void permissionsDidChange() override;
    void imAlive(std::int32_t pid) override;
    void updateHardwareAcceleratedEncodingWithIsEnabled(bool isEnabled) override;
    void didRaiseException(std::int64_t code, std::optional<mnemix::Data> details) override;
    void extensionsAreConnected(bool connected) override;
    void callMonitorNotificationWithName(std::int64_t name, std::int64_t callId) override;
    void XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, mnemix::Data payload,
                                           std::optional<mnemix::Data> data) override;
    void publishExtensionMessageWithChannel(std::string channel, std::string event,
                                            std::optional<mnemix::Data> data) override;
    void didCaptureOCRWithId(std::int64_t id, mnemix::CMTime position, std::string title, std::string appName,
                             std::string bundleID, std::string url, std::string text) override;
    void didCloseWritersWithBrackets(std::vector<std::string> brackets) override;
    void storageDidUpdate(mnemix::Data storage) override;

    // The "Export Log" action: the last hour of the call monitor's log to
    // "audio-<id>.log" in the desktop folder.
    void exportCallLog(std::int64_t callId) const;

private:
    std::optional<nlohmann::json> callRecord(std::int64_t callId) const;
    void publishCallEvent(const std::string& event, std::int64_t callId,
                          const std::optional<nlohmann::json>& call) const;
    void relay(const std::string& channel, const std::string& event, const mnemix::Data& data) const;
    void recordingStarted();
    void recordingStopped();
    void showInvalidAudioAlert(std::int64_t callId);
    void afterDelay(double seconds, std::function<void()> task) const;
    AppConfig& config() const;

    const std::weak_ptr<RecorderCommunicator> communicator_;
    const RecorderHandlerHooks hooks_;
    std::optional<std::int32_t> recorderPid_;  // main thread
};

}  // namespace tavrinox
