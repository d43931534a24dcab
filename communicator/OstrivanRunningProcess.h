#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "communicator/Connection.h"

namespace ostrivan {

// Connects to a peer that is already running and registered, without
// launching anything: one lookup, one connection, one handshake per connect().
class OstrivanRunningProcess : public std::enable_shared_from_this<OstrivanRunningProcess> {
public:
    using Callback = std::function<void()>;

    static std::shared_ptr<OstrivanRunningProcess> make(InterfaceDescription localProtocol,
                                                        InterfaceDescription remoteProtocol,
                                                        std::shared_ptr<ExportedObject> handler,
                                                        const std::string& remoteContextIdentifier);

    void setOnConnect(std::function<void(const std::string&)> callback);
    void setOnHandshake(Callback callback);
    void setOnInvalidate(Callback callback);

    void connect();

    std::shared_ptr<RemoteProxy> service() const;
    std::shared_ptr<Connection> processConnection() const;

private:
    OstrivanRunningProcess() = default;

    mutable std::mutex mutex_;
    std::shared_ptr<RemoteProxy> service_;
    std::function<void(const std::string&)> onConnect_;
    Callback onHandshake_, onInterrupt_, onInvalidate_;
    std::shared_ptr<Connection> processConnection_;
    std::string remoteContextIdentifier_;
    InterfaceDescription localProtocol_;
    InterfaceDescription remoteProtocol_;
    std::shared_ptr<ExportedObject> handler_;
};

}  // namespace ostrivan
