#include "recorder/RecorderToAppProtocol.h"

#include "db/UpdatePublisher.h"

namespace mnemix {
namespace {

using D = RecorderIPCDispatcher<RecorderToAppProtocol>;
using P = RecorderToAppProtocol;

const D::Table& table() {
    static const D::Table t = {
        D::bind("updateStatistics:", &P::updateStatistics),
        D::bind("permissionsDidChange", &P::permissionsDidChange),
        D::bind("imAlive:", &P::imAlive),
        D::bind("updateHardwareAcceleratedEncodingWithIsEnabled:",
                &P::updateHardwareAcceleratedEncodingWithIsEnabled),
        D::bind("didRaiseException::", &P::didRaiseException),
        D::bind("extensionsAreConnected:", &P::extensionsAreConnected),
        D::bind("callMonitorNotificationWithName:callId:", &P::callMonitorNotificationWithName),
        D::bind("XPCUpdatePublisherMessageWithRoom:action:payload:data:",
                &P::XPCUpdatePublisherMessageWithRoom),
        D::bind("publishExtensionMessageWithChannel:event:data:", &P::publishExtensionMessageWithChannel),
        D::bind("didCaptureOCRWithId:position:title:appName:bundleID:url:text:", &P::didCaptureOCRWithId),
        D::bind("didCloseWritersWithBrackets:", &P::didCloseWritersWithBrackets),
        D::bind("storageDidUpdate:", &P::storageDidUpdate),
    };
    return t;
}

// Requests are served in arrival order, one at a time, off the I/O thread.
const std::shared_ptr<DispatchQueue>& receiveQueue() {
    static const auto queue = std::make_shared<DispatchQueue>("RecorderToApp.receive");
    return queue;
}

QString sel(const char* selector) {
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
        for (const auto& [selector, handler] : table()) s.push_back(selector);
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
    : RecorderIPCDispatcher(std::move(target), table(), receiveQueue()) {}

// MARK: proxy

void RecorderToAppProxy::handshakeWithCompletionHandler(std::function<void()> reply) {
    request(ostrivan::handshakeMethod, std::move(reply), {});
}
void RecorderToAppProxy::updateStatistics(RecorderStatistics statistics) {
    send(sel("updateStatistics:"), statistics);
}
void RecorderToAppProxy::permissionsDidChange() {
    send(sel("permissionsDidChange"));
}
void RecorderToAppProxy::imAlive(std::int32_t pid) {
    send(sel("imAlive:"), pid);
}
void RecorderToAppProxy::updateHardwareAcceleratedEncodingWithIsEnabled(bool isEnabled) {
    send(sel("updateHardwareAcceleratedEncodingWithIsEnabled:"), isEnabled);
}
void RecorderToAppProxy::didRaiseException(std::int64_t code, std::optional<Data> details) {
    send(sel("didRaiseException::"), code, details);
}
void RecorderToAppProxy::extensionsAreConnected(bool connected) {
    send(sel("extensionsAreConnected:"), connected);
}
void RecorderToAppProxy::callMonitorNotificationWithName(std::int64_t name, std::int64_t callId) {
    send(sel("callMonitorNotificationWithName:callId:"), name, callId);
}
void RecorderToAppProxy::XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,
                                                           std::optional<Data> data) {
    send(sel("XPCUpdatePublisherMessageWithRoom:action:payload:data:"), room, action, payload, data);
}
void RecorderToAppProxy::publishExtensionMessageWithChannel(std::string channel, std::string event,
                                                            std::optional<Data> data) {
    send(sel("publishExtensionMessageWithChannel:event:data:"), channel, event, data);
}
void RecorderToAppProxy::didCaptureOCRWithId(std::int64_t id, CMTime position, std::string title,
                                             std::string appName, std::string bundleID, std::string url,
                                             std::string text) {
    send(sel("didCaptureOCRWithId:position:title:appName:bundleID:url:text:"), id, position, title, appName,
         bundleID, url, text);
}
void RecorderToAppProxy::didCloseWritersWithBrackets(std::vector<std::string> brackets) {
    send(sel("didCloseWritersWithBrackets:"), brackets);
}
void RecorderToAppProxy::storageDidUpdate(Data storage) {
    send(sel("storageDidUpdate:"), storage);
}

}  // namespace mnemix
