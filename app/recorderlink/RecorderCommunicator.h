#pragma once

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/AnalyticsRecorder.h"
#include "common/Data.h"
#include "common/Date.h"
#include "communicator/ChildTask.h"
#include "communicator/OstrivanProcess.h"
#include "db/FrameMeta.h"
#include "db/RecorderStatistics.h"
#include "db/ScreenInfo.h"
#include "recorder/AppToRecorderProtocol.h"
#include "recorder/RecorderToAppProtocol.h"

namespace tavrinox {

// Why a request got no answer from the recorder: there was no proxy, the
// connection went before the reply, the recorder refused the request or the
// record could not be encoded. None on success.
using RequestError = std::optional<std::string>;

inline const std::string noRecorderError = "No recorder connection.";
// A browser add-on call without a recorder link: settled with this at once,
// so callers waiting on the answer never hang.
inline const std::string recorderNotConnectedError = "recorder not connected";

// Where and how the recorder is started.
struct RecorderLaunchConfiguration {
    std::string bundleIdentifier = "ai.t52.tavrinox.debug";
    std::string recordingsPath;
    // The user's storage texts (a size or a percentage), passed unchanged.
    std::optional<std::string> requiredFreeSpace;
    std::optional<std::string> minimumFreeSpace;
    std::optional<std::string> maximumUsedSpace;
    // The app's own executable unless a test names another.
    std::string executable = "/proc/self/exe";
    // How long the recorder may take to answer its first handshake before
    // the launch is reported as failed.
    std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(90)};
    // The waits between relaunches of a recorder that keeps ending.
    ostrivan::RelaunchBackoff relaunchBackoff;
    // The clock of the quick-relaunch rule; absent = the steady clock. Tests
    // give their own, since a loaded machine can make any start slow.
    ostrivan::OstrivanProcess::Clock relaunchClock;
};

// What the link needs of the rest of the app. Each hook may be absent: the
// step is then skipped (logged where the user would have seen something).
struct RecorderLinkHooks {
    // Screen capture possible; absent = WindowMonitor's check.
    std::function<bool()> screenRecordingPermitted;
    // The status menu's recorder warning; true shows it. Called on main.
    std::function<void(bool showRecorderWarning)> setRecorderWarning;
    // The modal alert of the launch and quit dialogs: returns the index of
    // the chosen button. Called on main.
    std::function<int(const std::string& message, const std::vector<std::string>& buttons)> runModalAlert;
    // Builds the exported receiver of the recorder's callbacks (the app's
    // RecorderHandler); absent = callbacks are refused.
    std::function<std::shared_ptr<mnemix::RecorderToAppProtocol>(std::weak_ptr<class RecorderCommunicator>)>
        makeHandler;
    // A notice that needs no answer (a desktop notification in the app):
    // the recorder keeps ending but is started again. Called on main.
    std::function<void(const std::string& title, const std::string& text)> tellUser;
    // The log the notice names; empty: the app's log file.
    std::filesystem::path logFile;
};

// The app's handle of the recorder process: launches and supervises it,
// sends it every request and keeps the state the recorder reports.
class RecorderCommunicator : public std::enable_shared_from_this<RecorderCommunicator>,
                             public AnalyticsRecorder {
public:
    using ConnectedCallback = std::function<void()>;

    // The alert's first words; the log's path follows.
    static inline const std::string launchFailedMessage =
        "The Pilvar helper process failed to launch. Please restart the Pilvar.";
    // After this many unexpected ends in a row (none after a run of
    // `healthyRun`) the user is told once, while the relaunches go on.
    static constexpr int endsBeforeNotice = 3;
    static constexpr std::chrono::minutes healthyRun{30};
    static inline const std::string endsNoticeTitle = "Pilvar's recorder keeps stopping";

    // Launches the recorder at once. `completion` runs once, on main, after
    // the first handshake. Without a rendezvous agent configuration there
    // is no process handle: the failure is reported as for a launch that
    // keeps failing, and requests fail with noRecorderError.
    static std::shared_ptr<RecorderCommunicator> make(RecorderLaunchConfiguration configuration,
                                                      ConnectedCallback completion,
                                                      RecorderLinkHooks hooks = {});
    ~RecorderCommunicator();
    RecorderCommunicator(const RecorderCommunicator&) = delete;
    RecorderCommunicator& operator=(const RecorderCommunicator&) = delete;

    // "-mode=recorder", "-xpc_mode", "-service=<bundle id>", the storage
    // settings that are present (required, minimum, maximum), the path.
    static std::vector<std::string> recorderArguments(const RecorderLaunchConfiguration& configuration);

    // --- Supervision ---
    std::shared_ptr<ostrivan::OstrivanProcess> recorderProcess() const { return recorderProcess_; }
    const std::shared_ptr<mnemix::RecorderToAppProtocol>& recorderHandler() const { return recorderHandler_; }
    // The live proxy, or none (before the first connection, after the
    // recorder was given up).
    std::shared_ptr<mnemix::AppToRecorderProtocol> service() const override;
    // The running child, or none after the recorder was given up.
    std::shared_ptr<ostrivan::ChildTask> process() const;
    bool hasGivenUp() const { return givenUp_; }

    // A recorder ended by the app itself is not relaunched, nor started
    // again by a handshake.
    bool shouldTerminate() const;
    void setShouldTerminate();

    // --- State the recorder reports (written on main by the handler) ---
    std::atomic<bool> isHardwareAcceleratedEncodingEnabled{false};
    bool hardwareAcceleratedEncoding() const override { return isHardwareAcceleratedEncodingEnabled; }
    void setStatistics(std::optional<mnemix::RecorderStatistics> statistics);
    std::optional<mnemix::RecorderStatistics> statistics() const override;
    // Capture was asked to run: set by start(), cleared by stop().
    std::atomic<bool> isStarted{false};

    // --- Requests (any thread). Every completion runs exactly once; with
    // an error the values are the empty ones. Completions run on the
    // reply thread, except getInstalledPluginVersions and getBrowserState
    // (main); a completion for a missing proxy runs at once on the caller's
    // thread (main for those two).
    void start(std::function<void(bool started, RequestError error)> completion);
    // Sends `stop` and clears isStarted.
    void stop();
    void grabFrame(std::function<void(mnemix::Date, std::optional<QImage>, std::optional<mnemix::ScreenInfo>,
                                      RequestError)>
                       completion);
    // A frame with the windows and visits on screen, grabbed `after` seconds
    // from now (the recorder's window list follows the frames it takes).
    void grabFrameWithMeta(
        std::function<void(std::optional<QImage>, std::optional<mnemix::FrameMeta>, RequestError)> completion,
        double after = 0);
    void flush(std::function<void(RequestError)> completion);
    // Asks the recorder to close its files and end; the error says when the
    // request did not reach it.
    void terminate(std::function<void(RequestError)> completion);
    void getFramesSinceFlush(bool flush, bool screenShot, std::int64_t since,
                             std::function<void(std::vector<std::uint32_t> movFileIds,
                                                std::vector<std::int64_t> pts, std::vector<std::int64_t> pos,
                                                std::map<std::uint32_t, std::string> paths, RequestError)>
                                 completion);
    void getInstalledPluginVersions(
        std::function<void(std::vector<std::map<std::string, std::string>>, RequestError)> completion)
        override;
    void getBrowserState(std::function<void(mnemix::Data, RequestError)> completion);
    // Calls a browser add-on's function in a web session with the JSON of
    // `args`; the completion gets the first element of the answer's array,
    // or an error whose text begins "callJS(" when the answer is missing,
    // not a JSON array or empty; recorderNotConnectedError without a link.
    void callJS(std::int64_t webSessionId, const std::string& function, const nlohmann::json& args,
                std::function<void(std::optional<nlohmann::json> first, RequestError)> completion);
    // Failure gets the recorder's error text, or the link's.
    void connectBrowser(std::string bundleID, std::optional<std::string> profile, double startTimeout,
                        std::function<void(std::vector<std::int64_t> webSessionIds)> success,
                        std::function<void(std::string error)> failure);

    using BoolCompletion = std::function<void(bool ok, RequestError error)>;
    // Records go as their JSON (to_json of the record type).
    void saveTaggedMoment(const nlohmann::json& moment, BoolCompletion completion);
    void deleteTaggedMoment(const nlohmann::json& moment, BoolCompletion completion);
    void saveFolder(const nlohmann::json& folder, BoolCompletion completion);
    void videoCallAction(const std::string& action, const nlohmann::json& call, BoolCompletion completion);
    void deleteCall(const nlohmann::json& call, BoolCompletion completion);
    void deleteCallData(const nlohmann::json& call, BoolCompletion completion);
    void updateCallTitle(const nlohmann::json& call, BoolCompletion completion);
    void updateCallShareUrl(const nlohmann::json& call, BoolCompletion completion);

    // Sent now and again to every relaunched recorder, which would otherwise
    // capture the windows it was told to leave alone.
    void setEmail(std::string email);
    void blockWindowID(std::uint32_t windowID);
    void whitelistOCRWindowID(std::uint32_t windowID);
    // The storage limits (minimum free, required free, maximum used; none =
    // no limit): sent now when the recorder is connected, and again to
    // every relaunched one, which starts with the launch's arguments.
    void setStoragePrefs(std::optional<std::string> minimumFreeSpace,
                         std::optional<std::string> requiredFreeSpace,
                         std::optional<std::string> maximumUsedSpace);

private:
    RecorderCommunicator(RecorderLaunchConfiguration configuration, ConnectedCallback completion,
                         RecorderLinkHooks hooks);
    void launch();
    void onHandshake();
    void onLaunchFailure();
    void onUnexpectedExit(const ostrivan::ChildExit& exit);
    void onHandshakeTimeout();
    void reportFailure();
    std::filesystem::path logFile() const;
    void refreshRecorderWarning(bool show);
    void resendIdentity(const std::shared_ptr<mnemix::AppToRecorderProtocol>& proxy);
    using RecordRequest = void (mnemix::AppToRecorderProtocol::*)(std::string, mnemix::Data,
                                                                  mnemix::AppToRecorderProtocol::BoolReply);
    void recordAction(RecordRequest method, const char* selector, const std::string& action,
                      const nlohmann::json& record, BoolCompletion completion);

    const RecorderLaunchConfiguration configuration_;
    const RecorderLinkHooks hooks_;
    std::shared_ptr<ostrivan::OstrivanProcess> recorderProcess_;
    std::shared_ptr<mnemix::RecorderToAppProtocol> recorderHandler_;

    mutable std::mutex mutex_;
    ConnectedCallback connectedCallback_;
    bool firstStart_ = true;
    bool shouldTerminate_ = false;
    std::atomic<bool> givenUp_{false};
    bool failureReported_ = false;
    std::optional<bool> showRecorderWarning_;
    std::optional<mnemix::RecorderStatistics> statistics_;
    std::optional<ostrivan::ChildExit> lastExit_;
    int endsInARow_ = 0;
    bool toldOfEnds_ = false;
    std::optional<std::string> email_;
    struct StorageLimits {
        std::optional<std::string> minimumFreeSpace, requiredFreeSpace, maximumUsedSpace;
    };
    std::optional<StorageLimits> storageLimits_;
    std::set<std::uint32_t> blockedWindows_;
    std::set<std::uint32_t> whitelistedOCRWindows_;
};

}  // namespace tavrinox
