#include "recorder/AppToRecorderProtocol.h"

#include "db/UpdatePublisher.h"

namespace mnemix {
namespace {

using D = RecorderIPCDispatcher<AppToRecorderProtocol>;
using P = AppToRecorderProtocol;

const D::Table& table() {
    static const D::Table t = {
        D::bind("setEmail:", &P::setEmail),
        D::bind("start:", &P::start),
        D::bind("stop", &P::stop),
        D::bind("grabFrame2After::", &P::grabFrame2After),
        D::bind("grabFrameAfter::", &P::grabFrameAfter),
        D::bind("flush:", &P::flush),
        D::bind("getFramesSinceFlush:screenShot:since:onCompletion:", &P::getFramesSinceFlush),
        D::bind("terminate:", &P::terminate),
        D::bind("isRunning:", &P::isRunning),
        D::bind("whitelistWindowID:", &P::whitelistWindowID),
        D::bind("blockWindowID:", &P::blockWindowID),
        D::bind("whitelistOCRWindowID:", &P::whitelistOCRWindowID),
        D::bind("getBrowserState:", &P::getBrowserState),
        D::bind("callJSWithWebSessionId:function:args:completion:", &P::callJSWithWebSessionId),
        D::bind("connectBrowserWithBundleId:profile:startTimeout:completion:",
                &P::connectBrowserWithBundleId),
        D::bind("getInstalledPluginVersions:", &P::getInstalledPluginVersions),
        D::bind("getTabScreenshotWithTabID:sessionID:completion:", &P::getTabScreenshotWithTabID),
        D::bind("getAllBrowserTabs:", &P::getAllBrowserTabs),
        D::bind("updateVisitedLocationAliasWithId:alias:completionHandler:",
                &P::updateVisitedLocationAliasWithId),
        D::bind("tagMomentWithDate:type:data:folderId:completionHandler:", &P::tagMomentWithDate),
        D::bind("taggedMomentAction:::", &P::taggedMomentAction),
        D::bind("folderAction:::", &P::folderAction),
        D::bind("videoCallAction:::", &P::videoCallAction),
        D::bind("updateCallRecordingWithSaveAudio:transcribe::", &P::updateCallRecordingWithSaveAudio),
        D::bind("startAudioCapture:", &P::startAudioCapture),
        D::bind("stopAudioCapture:", &P::stopAudioCapture),
        D::bind("startCallRecordingWithPid:completion:", &P::startCallRecordingWithPid),
        D::bind("stopCallRecordingWithPid:completion:", &P::stopCallRecordingWithPid),
        D::bind("toggleDictation", &P::toggleDictation),
        D::bind("crash", &P::crash),
        D::bind("showDebugPreview", &P::showDebugPreview),
        D::bind("XPCUpdatePublisherMessageWithRoom:action:payload:data:",
                &P::XPCUpdatePublisherMessageWithRoom),
        D::bind("setStoragePrefsWithMinimumFreeSpace:requiredFreeSpace:maximumUsedSpace:",
                &P::setStoragePrefsWithMinimumFreeSpace),
        D::bind("getCG2AppWindowMappingWithCompletion:", &P::getCG2AppWindowMappingWithCompletion),
        D::bind("getAppWindowFromCGWithCgWindowId:completion:", &P::getAppWindowFromCGWithCgWindowId),
        D::bind("getStatsWithCompletion:", &P::getStatsWithCompletion),
        D::bind("getMovieWritersWithCompletion:", &P::getMovieWritersWithCompletion),
        D::bind("getOCRUtilityStatusWithCompletion:", &P::getOCRUtilityStatusWithCompletion),
        D::bind("updateOCRUtilityWithRunning:", &P::updateOCRUtilityWithRunning),
        D::bind("toggleOCRUtility", &P::toggleOCRUtility),
        D::bind("handleExtensionMessage::completion:", &P::handleExtensionMessage),
    };
    return t;
}

// Requests are served in arrival order, one at a time, off the I/O thread.
const std::shared_ptr<DispatchQueue>& receiveQueue() {
    static const auto queue = std::make_shared<DispatchQueue>("AppToRecorder.receive");
    return queue;
}

QString sel(const char* selector) {
    return QString::fromLatin1(selector);
}

}  // namespace

void AppToRecorderProtocol::XPCUpdatePublisherMessageWithRoom(std::string room, std::string action,
                                                              Data payload, std::optional<Data> data) {
    deliverUpdateFromOtherProcess(room, action, payload, data);
}

const std::vector<QString>& appToRecorderSelectors() {
    static const std::vector<QString> selectors = [] {
        std::vector<QString> s;
        for (const auto& [selector, handler] : table()) s.push_back(selector);
        return s;
    }();
    return selectors;
}

ostrivan::InterfaceDescription appToRecorderInterface() {
    ostrivan::InterfaceDescription description{QStringLiteral("AppToRecorderProtocol"),
                                               {ostrivan::handshakeMethod}};
    for (const auto& selector : appToRecorderSelectors()) description.methods.insert(selector);
    return description;
}

AppToRecorderDispatcher::AppToRecorderDispatcher(std::shared_ptr<AppToRecorderProtocol> target)
    : RecorderIPCDispatcher(std::move(target), table(), receiveQueue()) {}

AppToRecorderDispatcher::AppToRecorderDispatcher(std::shared_ptr<AppToRecorderProtocol> target,
                                                 PeerCheck trusted)
    : RecorderIPCDispatcher(std::move(target), table(), receiveQueue()), trusted_(std::move(trusted)) {}

bool AppToRecorderDispatcher::isPrivileged(const QString& selector) {
    // These end the process or run code in the user's browser.
    return selector == QLatin1String("crash") || selector == QLatin1String("terminate:") ||
           selector == QLatin1String("callJSWithWebSessionId:function:args:completion:");
}

void AppToRecorderDispatcher::handleOtherRequest(ostrivan::Request request) {
    if (trusted_ && isPrivileged(request.method) && !trusted_(request.peer)) {
        qWarning("Refused %s from pid %d, uid %d.", qPrintable(request.method),
                 request.peer ? int(request.peer->pid) : -1, request.peer ? int(request.peer->uid) : -1);
        request.responder.fail(refusedError);
        return;
    }
    RecorderIPCDispatcher::handleOtherRequest(std::move(request));
}

// MARK: proxy

void AppToRecorderProxy::handshakeWithCompletionHandler(Empty reply) {
    request(ostrivan::handshakeMethod, std::move(reply), {});
}
void AppToRecorderProxy::setEmail(std::string email) {
    send(sel("setEmail:"), email);
}
void AppToRecorderProxy::start(BoolReply reply) {
    request(sel("start:"), std::move(reply), {});
}
void AppToRecorderProxy::stop() {
    send(sel("stop"));
}
void AppToRecorderProxy::grabFrame2After(double after, GrabFrame2Requester::Reply reply) {
    request(sel("grabFrame2After::"), std::move(reply), {}, after);
}
void AppToRecorderProxy::grabFrameAfter(double after, GrabFrameReply reply) {
    request(
        sel("grabFrameAfter::"), std::move(reply),
        [](const QString&) {
            return std::tuple<Date, std::optional<QImage>, std::optional<ScreenInfo>>{Date::now(), {}, {}};
        },
        after);
}
void AppToRecorderProxy::flush(Empty reply) {
    request(sel("flush:"), std::move(reply), {});
}
void AppToRecorderProxy::getFramesSinceFlush(bool flush, bool screenShot, std::int64_t since,
                                             FramesReply onCompletion) {
    request(sel("getFramesSinceFlush:screenShot:since:onCompletion:"), std::move(onCompletion), {}, flush,
            screenShot, since);
}
void AppToRecorderProxy::terminate(Empty reply) {
    request(sel("terminate:"), std::move(reply), {});
}
void AppToRecorderProxy::isRunning(BoolReply reply) {
    request(sel("isRunning:"), std::move(reply), {});
}
void AppToRecorderProxy::whitelistWindowID(std::uint32_t windowID) {
    send(sel("whitelistWindowID:"), windowID);
}
void AppToRecorderProxy::blockWindowID(std::uint32_t windowID) {
    send(sel("blockWindowID:"), windowID);
}
void AppToRecorderProxy::whitelistOCRWindowID(std::uint32_t windowID) {
    send(sel("whitelistOCRWindowID:"), windowID);
}
void AppToRecorderProxy::getBrowserState(std::function<void(Data)> reply) {
    request(sel("getBrowserState:"), std::move(reply), {});
}
void AppToRecorderProxy::callJSWithWebSessionId(std::int64_t webSessionId, std::string function, Data args,
                                                OptionalDataReply completion) {
    request(sel("callJSWithWebSessionId:function:args:completion:"), std::move(completion), {}, webSessionId,
            function, args);
}
void AppToRecorderProxy::connectBrowserWithBundleId(std::string bundleId, std::optional<std::string> profile,
                                                    double startTimeout, ConnectBrowserReply completion) {
    request(
        sel("connectBrowserWithBundleId:profile:startTimeout:completion:"), std::move(completion),
        [](const QString& error) {
            return std::tuple<std::vector<std::int64_t>, std::optional<std::string>>{
                std::vector<std::int64_t>{}, error.toStdString()};
        },
        bundleId, profile, startTimeout);
}
void AppToRecorderProxy::getInstalledPluginVersions(PluginVersionsReply reply) {
    request(sel("getInstalledPluginVersions:"), std::move(reply), {});
}
void AppToRecorderProxy::getTabScreenshotWithTabID(std::int64_t tabID, std::int64_t sessionID,
                                                   TabScreenshotReply completion) {
    request(sel("getTabScreenshotWithTabID:sessionID:completion:"), std::move(completion), {}, tabID,
            sessionID);
}
void AppToRecorderProxy::getAllBrowserTabs(OptionalDataReply reply) {
    request(sel("getAllBrowserTabs:"), std::move(reply), {});
}

namespace {
std::tuple<bool, std::string> failedWithText(const QString& error) {
    return {false, error.toStdString()};
}
}  // namespace

void AppToRecorderProxy::updateVisitedLocationAliasWithId(std::string id, std::string alias,
                                                          BoolTextReply completionHandler) {
    request(sel("updateVisitedLocationAliasWithId:alias:completionHandler:"), std::move(completionHandler),
            failedWithText, id, alias);
}
void AppToRecorderProxy::tagMomentWithDate(Date date, std::string type,
                                           std::optional<std::map<std::string, std::string>> data,
                                           std::optional<QUuid> folderId, BoolTextReply completionHandler) {
    request(sel("tagMomentWithDate:type:data:folderId:completionHandler:"), std::move(completionHandler),
            failedWithText, date, type, data, folderId);
}
void AppToRecorderProxy::taggedMomentAction(std::string action, Data taggedMoment, BoolReply reply) {
    request(sel("taggedMomentAction:::"), std::move(reply), {}, action, taggedMoment);
}
void AppToRecorderProxy::folderAction(std::string action, Data folder, BoolReply reply) {
    request(sel("folderAction:::"), std::move(reply), {}, action, folder);
}
void AppToRecorderProxy::videoCallAction(std::string action, Data call, BoolReply reply) {
    request(sel("videoCallAction:::"), std::move(reply), {}, action, call);
}
void AppToRecorderProxy::updateCallRecordingWithSaveAudio(bool saveAudio, bool transcribe, BoolReply reply) {
    request(sel("updateCallRecordingWithSaveAudio:transcribe::"), std::move(reply), {}, saveAudio,
            transcribe);
}
void AppToRecorderProxy::startAudioCapture(BoolReply reply) {
    request(sel("startAudioCapture:"), std::move(reply), {});
}
void AppToRecorderProxy::stopAudioCapture(BoolReply reply) {
    request(sel("stopAudioCapture:"), std::move(reply), {});
}
void AppToRecorderProxy::startCallRecordingWithPid(std::int32_t pid, CallRecordingReply completion) {
    request(
        sel("startCallRecordingWithPid:completion:"), std::move(completion),
        [](const QString& error) { return std::tuple<std::optional<std::string>>{error.toStdString()}; },
        pid);
}
void AppToRecorderProxy::stopCallRecordingWithPid(std::int32_t pid, Empty completion) {
    request(sel("stopCallRecordingWithPid:completion:"), std::move(completion), {}, pid);
}
void AppToRecorderProxy::toggleDictation() {
    send(sel("toggleDictation"));
}
void AppToRecorderProxy::crash() {
    send(sel("crash"));
}
void AppToRecorderProxy::showDebugPreview() {
    send(sel("showDebugPreview"));
}
void AppToRecorderProxy::XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,
                                                           std::optional<Data> data) {
    send(sel("XPCUpdatePublisherMessageWithRoom:action:payload:data:"), room, action, payload, data);
}
void AppToRecorderProxy::setStoragePrefsWithMinimumFreeSpace(std::optional<std::string> minimumFreeSpace,
                                                             std::optional<std::string> requiredFreeSpace,
                                                             std::optional<std::string> maximumUsedSpace) {
    send(sel("setStoragePrefsWithMinimumFreeSpace:requiredFreeSpace:maximumUsedSpace:"), minimumFreeSpace,
         requiredFreeSpace, maximumUsedSpace);
}
void AppToRecorderProxy::getCG2AppWindowMappingWithCompletion(WindowMappingReply completion) {
    request(sel("getCG2AppWindowMappingWithCompletion:"), std::move(completion), {});
}
void AppToRecorderProxy::getAppWindowFromCGWithCgWindowId(std::uint32_t cgWindowId,
                                                          AppWindowReply completion) {
    request(
        sel("getAppWindowFromCGWithCgWindowId:completion:"), std::move(completion),
        [](const QString&) {
            return std::tuple<bool, std::int64_t, bool, std::int64_t>{false, -1, false, -1};
        },
        cgWindowId);
}
void AppToRecorderProxy::getStatsWithCompletion(StatsReply completion) {
    request(sel("getStatsWithCompletion:"), std::move(completion), {});
}
void AppToRecorderProxy::getMovieWritersWithCompletion(TextReply completion) {
    request(sel("getMovieWritersWithCompletion:"), std::move(completion), {});
}
void AppToRecorderProxy::getOCRUtilityStatusWithCompletion(OCRStatusReply completion) {
    request(sel("getOCRUtilityStatusWithCompletion:"), std::move(completion), {});
}
void AppToRecorderProxy::updateOCRUtilityWithRunning(bool running) {
    send(sel("updateOCRUtilityWithRunning:"), running);
}
void AppToRecorderProxy::toggleOCRUtility() {
    send(sel("toggleOCRUtility"));
}
void AppToRecorderProxy::handleExtensionMessage(std::string name, Data message,
                                                OptionalDataReply completion) {
    request(sel("handleExtensionMessage::completion:"), std::move(completion), {}, name, message);
}

}  // namespace mnemix
