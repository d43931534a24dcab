#pragma once

#include <QImage>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/Data.h"
#include "common/Date.h"
#include "communicator/Connection.h"
#include "db/FrameMeta.h"
#include "db/ScreenInfo.h"
#include "recorder/RecorderIPCWire.h"

namespace mnemix {

// The requests the app sends to the recorder process, in declaration order.
// A request with a result takes its reply block last; the receiver calls it
// exactly once, also on failure, which it reports inside the reply's values.
// Calls and replies may come on any thread.
class AppToRecorderProtocol : public GrabFrame2Requester {
public:
    using Empty = std::function<void()>;
    using BoolReply = std::function<void(bool)>;
    using BoolTextReply = std::function<void(bool ok, std::string error)>;
    using OptionalDataReply = std::function<void(std::optional<Data>)>;
    using GrabFrameReply =
        std::function<void(Date date, std::optional<QImage> image, std::optional<ScreenInfo> screenInfo)>;
    using FramesReply =
        std::function<void(std::vector<std::uint32_t> movieFileIds, std::vector<std::int64_t> times,
                           std::vector<std::int64_t> positions, std::map<std::uint32_t, std::string> paths)>;
    using ConnectBrowserReply =
        std::function<void(std::vector<std::int64_t> webSessionIds, std::optional<std::string> error)>;
    using PluginVersionsReply = std::function<void(std::vector<std::map<std::string, std::string>>)>;
    using TabScreenshotReply = std::function<void(std::optional<Data> image, std::optional<Date> date)>;
    using CallRecordingReply = std::function<void(std::optional<std::string> error)>;
    using WindowMappingReply = std::function<void(std::map<std::uint32_t, std::int64_t>)>;
    using AppWindowReply =
        std::function<void(bool found, std::int64_t windowId, bool hasGroup, std::int64_t groupId)>;
    using StatsReply = std::function<void(std::map<std::string, std::uint64_t>)>;
    using TextReply = std::function<void(std::string)>;
    using OCRStatusReply = std::function<void(bool running, bool finished, std::int64_t startFrameIndex,
                                              std::int64_t currentFrameIndex, std::int64_t endFrameIndex,
                                              double estimatedSecondsLeft)>;

    ~AppToRecorderProtocol() override = default;

    // The first message on a new connection; answered at once.
    virtual void handshakeWithCompletionHandler(Empty reply) { reply(); }

    virtual void setEmail(std::string email) = 0;                                       // 1
    virtual void start(BoolReply reply) = 0;                                            // 2
    virtual void stop() = 0;                                                            // 3
    void grabFrame2After(double after, GrabFrame2Requester::Reply reply) override = 0;  // 4
    virtual void grabFrameAfter(double after, GrabFrameReply reply) = 0;                // 5
    virtual void flush(Empty reply) = 0;                                                // 6
    virtual void getFramesSinceFlush(bool flush, bool screenShot, std::int64_t since,   // 7
                                     FramesReply onCompletion) = 0;
    virtual void terminate(Empty reply) = 0;                                                         // 8
    virtual void isRunning(BoolReply reply) = 0;                                                     // 9
    virtual void whitelistWindowID(std::uint32_t windowID) = 0;                                      // 10
    virtual void blockWindowID(std::uint32_t windowID) = 0;                                          // 11
    virtual void whitelistOCRWindowID(std::uint32_t windowID) = 0;                                   // 12
    virtual void getBrowserState(std::function<void(Data)> reply) = 0;                               // 13
    virtual void callJSWithWebSessionId(std::int64_t webSessionId, std::string function, Data args,  // 14
                                        OptionalDataReply completion) = 0;
    virtual void connectBrowserWithBundleId(std::string bundleId, std::optional<std::string> profile,  // 15
                                            double startTimeout, ConnectBrowserReply completion) = 0;
    virtual void getInstalledPluginVersions(PluginVersionsReply reply) = 0;             // 16
    virtual void getTabScreenshotWithTabID(std::int64_t tabID, std::int64_t sessionID,  // 17
                                           TabScreenshotReply completion) = 0;
    virtual void getAllBrowserTabs(OptionalDataReply reply) = 0;                      // 18
    virtual void updateVisitedLocationAliasWithId(std::string id, std::string alias,  // 19
                                                  BoolTextReply completionHandler) = 0;
    virtual void tagMomentWithDate(Date date, std::string type,  // 20
                                   std::optional<std::map<std::string, std::string>> data,
                                   std::optional<QUuid> folderId, BoolTextReply completionHandler) = 0;
    // action "save" or "delete"; the record as JSON.
    virtual void taggedMomentAction(std::string action, Data taggedMoment, BoolReply reply) = 0;  // 21
    virtual void folderAction(std::string action, Data folder, BoolReply reply) = 0;              // 22
    // action "delete", "deleteData", "updateTitle" or "updateShareUrl".
    virtual void videoCallAction(std::string action, Data call, BoolReply reply) = 0;  // 23
    virtual void updateCallRecordingWithSaveAudio(bool saveAudio, bool transcribe,
                                                  BoolReply reply) = 0;                           // 24
    virtual void startAudioCapture(BoolReply reply) = 0;                                          // 25
    virtual void stopAudioCapture(BoolReply reply) = 0;                                           // 26
    virtual void startCallRecordingWithPid(std::int32_t pid, CallRecordingReply completion) = 0;  // 27
    virtual void stopCallRecordingWithPid(std::int32_t pid, Empty completion) = 0;                // 28
    virtual void toggleDictation() = 0;                                                           // 29
    virtual void crash() = 0;                                                                     // 30
    virtual void showDebugPreview() = 0;                                                          // 31
    // An update posted in the app: by default it goes to this process's own
    // subscribers only (theLocalPublisher), so it never travels back.
    virtual void XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,  // 32
                                                   std::optional<Data> data);
    virtual void setStoragePrefsWithMinimumFreeSpace(std::optional<std::string> minimumFreeSpace,  // 33
                                                     std::optional<std::string> requiredFreeSpace,
                                                     std::optional<std::string> maximumUsedSpace) = 0;
    virtual void getCG2AppWindowMappingWithCompletion(WindowMappingReply completion) = 0;  // 34
    virtual void getAppWindowFromCGWithCgWindowId(std::uint32_t cgWindowId,
                                                  AppWindowReply completion) = 0;   // 35
    virtual void getStatsWithCompletion(StatsReply completion) = 0;                 // 36
    virtual void getMovieWritersWithCompletion(TextReply completion) = 0;           // 37
    virtual void getOCRUtilityStatusWithCompletion(OCRStatusReply completion) = 0;  // 38
    virtual void updateOCRUtilityWithRunning(bool running) = 0;                     // 39
    virtual void toggleOCRUtility() = 0;                                            // 40
    // Reserved; the recorder answers nil.
    virtual void handleExtensionMessage(std::string name, Data message,
                                        OptionalDataReply completion) = 0;  // 41
};

// The selectors in declaration order, with the handshake, as the connection
// checks incoming requests against them.
const std::vector<QString>& appToRecorderSelectors();
ostrivan::InterfaceDescription appToRecorderInterface();

// The app's end: sends every request to the recorder over the connection.
// Failed calls reply with: NO / nil / empty values; (NO, -1, NO, -1) for the
// window lookup; the current date and nils for a grab; and the error text
// where the reply carries a text (alias, tag, browser connection, call
// recording).
class AppToRecorderProxy final : public AppToRecorderProtocol, public RecorderIPCProxyBase {
public:
    explicit AppToRecorderProxy(std::shared_ptr<ostrivan::Connection> connection, ErrorHandler onError = {})
        : RecorderIPCProxyBase(std::move(connection), std::move(onError)) {}

    void handshakeWithCompletionHandler(Empty reply) override;
    void setEmail(std::string email) override;
    void start(BoolReply reply) override;
    void stop() override;
    void grabFrame2After(double after, GrabFrame2Requester::Reply reply) override;
    void grabFrameAfter(double after, GrabFrameReply reply) override;
    void flush(Empty reply) override;
    void getFramesSinceFlush(bool flush, bool screenShot, std::int64_t since,
                             FramesReply onCompletion) override;
    void terminate(Empty reply) override;
    void isRunning(BoolReply reply) override;
    void whitelistWindowID(std::uint32_t windowID) override;
    void blockWindowID(std::uint32_t windowID) override;
    void whitelistOCRWindowID(std::uint32_t windowID) override;
    void getBrowserState(std::function<void(Data)> reply) override;
    void callJSWithWebSessionId(std::int64_t webSessionId, std::string function, Data args,
                                OptionalDataReply completion) override;
    void connectBrowserWithBundleId(std::string bundleId, std::optional<std::string> profile,
                                    double startTimeout, ConnectBrowserReply completion) override;
    void getInstalledPluginVersions(PluginVersionsReply reply) override;
    void getTabScreenshotWithTabID(std::int64_t tabID, std::int64_t sessionID,
                                   TabScreenshotReply completion) override;
    void getAllBrowserTabs(OptionalDataReply reply) override;
    void updateVisitedLocationAliasWithId(std::string id, std::string alias,
                                          BoolTextReply completionHandler) override;
    void tagMomentWithDate(Date date, std::string type,
                           std::optional<std::map<std::string, std::string>> data,
                           std::optional<QUuid> folderId, BoolTextReply completionHandler) override;
    void taggedMomentAction(std::string action, Data taggedMoment, BoolReply reply) override;
    void folderAction(std::string action, Data folder, BoolReply reply) override;
    void videoCallAction(std::string action, Data call, BoolReply reply) override;
    void updateCallRecordingWithSaveAudio(bool saveAudio, bool transcribe, BoolReply reply) override;
    void startAudioCapture(BoolReply reply) override;
    void stopAudioCapture(BoolReply reply) override;
    void startCallRecordingWithPid(std::int32_t pid, CallRecordingReply completion) override;
    void stopCallRecordingWithPid(std::int32_t pid, Empty completion) override;
    void toggleDictation() override;
    void crash() override;
    void showDebugPreview() override;
    void XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,
                                           std::optional<Data> data) override;
    void setStoragePrefsWithMinimumFreeSpace(std::optional<std::string> minimumFreeSpace,
                                             std::optional<std::string> requiredFreeSpace,
                                             std::optional<std::string> maximumUsedSpace) override;
    void getCG2AppWindowMappingWithCompletion(WindowMappingReply completion) override;
    void getAppWindowFromCGWithCgWindowId(std::uint32_t cgWindowId, AppWindowReply completion) override;
    void getStatsWithCompletion(StatsReply completion) override;
    void getMovieWritersWithCompletion(TextReply completion) override;
    void getOCRUtilityStatusWithCompletion(OCRStatusReply completion) override;
    void updateOCRUtilityWithRunning(bool running) override;
    void toggleOCRUtility() override;
    void handleExtensionMessage(std::string name, Data message, OptionalDataReply completion) override;
};

// The recorder's end: serves the app's requests on `target`. Export it on
// the connection (OstrivanPeer's handler) with appToRecorderInterface().
class AppToRecorderDispatcher final : public RecorderIPCDispatcher<AppToRecorderProtocol> {
public:
    // Whether the request's sender may end the process or reach the browser.
    using PeerCheck = std::function<bool(const std::optional<ostrivan::PeerCredentials>&)>;

    explicit AppToRecorderDispatcher(std::shared_ptr<AppToRecorderProtocol> target);
    // `crash`, `terminate:` and `callJSWithWebSessionId:...` from a sender
    // `trusted` refuses are answered with refusedError and never run.
    AppToRecorderDispatcher(std::shared_ptr<AppToRecorderProtocol> target, PeerCheck trusted);

    static inline const QString refusedError = QStringLiteral("Request refused: unverified peer.");
    static bool isPrivileged(const QString& selector);

protected:
    void handleOtherRequest(ostrivan::Request request) override;

private:
    PeerCheck trusted_;
};

}  // namespace mnemix
