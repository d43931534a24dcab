#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Data.h"
#include "common/MediaTime.h"
#include "communicator/Connection.h"
#include "db/RecorderException.h"
#include "db/RecorderStatistics.h"
#include "recorder/RecorderIPCWire.h"

namespace mnemix {

// The call id sent with a CallMonitorNotification when the call has none yet.
inline constexpr std::int64_t noCallId = -1;

// The callbacks the recorder process sends to the app, in declaration
// order. None has a reply; they may arrive on any thread.
class RecorderToAppProtocol {
public:
    virtual ~RecorderToAppProtocol() = default;

    // The first message on a new connection; answered at once.
    virtual void handshakeWithCompletionHandler(std::function<void()> reply) { reply(); }

    virtual void updateStatistics(RecorderStatistics statistics) = 0;                 // 1
    virtual void permissionsDidChange() = 0;                                          // 2
    virtual void imAlive(std::int32_t pid) = 0;                                       // 3
    virtual void updateHardwareAcceleratedEncodingWithIsEnabled(bool isEnabled) = 0;  // 4
    // A RecorderException raw value; details are the storage manager's JSON
    // (none for outputFolderLocked).
    virtual void didRaiseException(std::int64_t code, std::optional<Data> details) = 0;  // 5
    virtual void extensionsAreConnected(bool connected) = 0;                             // 6
    // A CallMonitorNotification raw value and the call's id, or noCallId.
    virtual void callMonitorNotificationWithName(std::int64_t name, std::int64_t callId) = 0;  // 7
    // An update posted in the recorder: by default it goes to this process's
    // own subscribers only (theLocalPublisher), so it never travels back.
    virtual void XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,  // 8
                                                   std::optional<Data> data);
    virtual void publishExtensionMessageWithChannel(std::string channel, std::string event,  // 9
                                                    std::optional<Data> data) = 0;
    virtual void didCaptureOCRWithId(std::int64_t id, CMTime position, std::string title,  // 10
                                     std::string appName, std::string bundleID, std::string url,
                                     std::string text) = 0;
    virtual void didCloseWritersWithBrackets(std::vector<std::string> brackets) = 0;  // 11
    // The storage manager's JSON.
    virtual void storageDidUpdate(Data storage) = 0;  // 12
};

const std::vector<QString>& recorderToAppSelectors();
ostrivan::InterfaceDescription recorderToAppInterface();

// The recorder's end: sends every callback to the app over the connection;
// a callback that cannot be delivered goes to the error handler only.
class RecorderToAppProxy final : public RecorderToAppProtocol, public RecorderIPCProxyBase {
public:
    explicit RecorderToAppProxy(std::shared_ptr<ostrivan::Connection> connection, ErrorHandler onError = {})
        : RecorderIPCProxyBase(std::move(connection), std::move(onError)) {}

    void handshakeWithCompletionHandler(std::function<void()> reply) override;
    void updateStatistics(RecorderStatistics statistics) override;
    void permissionsDidChange() override;
    void imAlive(std::int32_t pid) override;
    void updateHardwareAcceleratedEncodingWithIsEnabled(bool isEnabled) override;
    void didRaiseException(std::int64_t code, std::optional<Data> details) override;
    void extensionsAreConnected(bool connected) override;
    void callMonitorNotificationWithName(std::int64_t name, std::int64_t callId) override;
    void XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,
                                           std::optional<Data> data) override;
    void publishExtensionMessageWithChannel(std::string channel, std::string event,
                                            std::optional<Data> data) override;
    void didCaptureOCRWithId(std::int64_t id, CMTime position, std::string title, std::string appName,
                             std::string bundleID, std::string url, std::string text) override;
    void didCloseWritersWithBrackets(std::vector<std::string> brackets) override;
    void storageDidUpdate(Data storage) override;
};

// The app's end: serves the recorder's callbacks on `target`. Export it on
// the connection (OstrivanProcess's handler) with recorderToAppInterface().
class RecorderToAppDispatcher final : public RecorderIPCDispatcher<RecorderToAppProtocol> {
public:
    explicit RecorderToAppDispatcher(std::shared_ptr<RecorderToAppProtocol> target);
};

}  // namespace mnemix
