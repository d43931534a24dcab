#include "recorder/RecorderToAppProtocol.h"

#include "db/UpdatePublisher.h"

namespace mnemix {
namespace {

using ToAppDispatcher = RecorderIPCDispatcher<RecorderToAppProtocol>;
using ToApp = RecorderToAppProtocol;

const ToAppDispatcher::Table& toAppTable() {
    static const ToAppDispatcher::Table t = {
        ToAppDispatcher::bind("updateStatistics:", &ToApp::updateStatistics),
        ToAppDispatcher::bind("permissionsDidChange", &ToApp::permissionsDidChange),
        ToAppDispatcher::bind("imAlive:", &ToApp::imAlive),
        ToAppDispatcher::bind("updateHardwareAcceleratedEncodingWithIsEnabled:",
                              &ToApp::updateHardwareAcceleratedEncodingWithIsEnabled),
        ToAppDispatcher::bind("didRaiseException::", &ToApp::didRaiseException),
        ToAppDispatcher::bind("extensionsAreConnected:", &ToApp::extensionsAreConnected),
        ToAppDispatcher::bind("callMonitorNotificationWithName:callId:",
                              &ToApp::callMonitorNotificationWithName),
        ToAppDispatcher::bind("XPCUpdatePublisherMessageWithRoom:action:payload:data:",
                              &ToApp::XPCUpdatePublisherMessageWithRoom),
        ToAppDispatcher::bind("publishExtensionMessageWithChannel:event:data:",
                              &ToApp::publishExtensionMessageWithChannel),
        ToAppDispatcher::bind("didCaptureOCRWithId:position:title:appName:bundleID:url:text:",
                              &ToApp::didCaptureOCRWithId),
        ToAppDispatcher::bind("didCloseWritersWithBrackets:", &ToApp::didCloseWritersWithBrackets),
        ToAppDispatcher::bind("storageDidUpdate:", &ToApp::storageDidUpdate),
    };
    return t;
}

// Requests are served in arrival order, one at a time, off the I/O thread.
const std::shared_ptr<DispatchQueue>& toAppReceiveQueue() {
    static const auto queue = std::make_shared<DispatchQueue>("RecorderToApp.receive");
    return queue;
}

QString toAppSelector(const char* selector) {
    return QString::fromLatin1(selector);
}

}  // namespace

void RecorderToAppProtocol::XPCUpdatePublisherMessageWithRoom(std::string room, std::string action,
                                                              Data payload, std::optional<Data> data) {
    deliverUpdateFromOtherProcess(room, action, payload, data);
}

const std::vector<QString>& recorderToAppSelectors() {
    static const std::vector<QString> selectors = [] {
        std::vector<QString> s;
        for (const auto& [selector, handler] : toAppTable()) s.push_back(selector);
        return s;
    }();
    return selectors;
}

ostrivan::InterfaceDescription recorderToAppInterface() {
    ostrivan::InterfaceDescription description{QStringLiteral("RecorderToAppProtocol"),
                                               {ostrivan::handshakeMethod}};
    for (const auto& selector : recorderToAppSelectors()) description.methods.insert(selector);
    return description;
}

RecorderToAppDispatcher::RecorderToAppDispatcher(std::shared_ptr<RecorderToAppProtocol> target)
    : RecorderIPCDispatcher(std::move(target), toAppTable(), toAppReceiveQueue()) {}

// MARK: proxy

void RecorderToAppProxy::handshakeWithCompletionHandler(std::function<void()> reply) {
    request(ostrivan::handshakeMethod, std::move(reply), {});
}
void RecorderToAppProxy::updateStatistics(RecorderStatistics statistics) {
    send(toAppSelector("updateStatistics:"), statistics);
}
void RecorderToAppProxy::permissionsDidChange() {
    send(toAppSelector("permissionsDidChange"));
}
void RecorderToAppProxy::imAlive(std::int32_t pid) {
    send(toAppSelector("imAlive:"), pid);
}
void RecorderToAppProxy::updateHardwareAcceleratedEncodingWithIsEnabled(bool isEnabled) {
    send(toAppSelector("updateHardwareAcceleratedEncodingWithIsEnabled:"), isEnabled);
}
void RecorderToAppProxy::didRaiseException(std::int64_t code, std::optional<Data> details) {
    send(toAppSelector("didRaiseException::"), code, details);
}
void RecorderToAppProxy::extensionsAreConnected(bool connected) {
    send(toAppSelector("extensionsAreConnected:"), connected);
}
void RecorderToAppProxy::callMonitorNotificationWithName(std::int64_t name, std::int64_t callId) {
    send(toAppSelector("callMonitorNotificationWithName:callId:"), name, callId);
}
void RecorderToAppProxy::XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,
                                                           std::optional<Data> data) {
    send(toAppSelector("XPCUpdatePublisherMessageWithRoom:action:payload:data:"), room, action, payload,
         data);
}
void RecorderToAppProxy::publishExtensionMessageWithChannel(std::string channel, std::string event,
                                                            std::optional<Data> data) {
    send(toAppSelector("publishExtensionMessageWithChannel:event:data:"), channel, event, data);
}
void RecorderToAppProxy::didCaptureOCRWithId(std::int64_t id, CMTime position, std::string title,
                                             std::string appName, std::string bundleID, std::string url,
                                             std::string text) {
    send(toAppSelector("didCaptureOCRWithId:position:title:appName:bundleID:url:text:"), id, position, title,
         appName, bundleID, url, text);
}
void RecorderToAppProxy::didCloseWritersWithBrackets(std::vector<std::string> brackets) {
    send(toAppSelector("didCloseWritersWithBrackets:"), brackets);
}
void RecorderToAppProxy::storageDidUpdate(Data storage) {
    send(toAppSelector("storageDidUpdate:"), storage);
}

}  // namespace mnemix
