#include "communicator/OstrivanRunningProcess.h"

#include "communicator/CommunicatorLog.h"
#include "communicator/OstrivanProcess.h"
#include "communicator/OstrivanProcessCommunicator.h"
#include "communicator/VIDOZUAgent.h"

namespace ostrivan {

std::shared_ptr<OstrivanRunningProcess> OstrivanRunningProcess::make(
    InterfaceDescription localProtocol, InterfaceDescription remoteProtocol,
    std::shared_ptr<ExportedObject> handler, const std::string& remoteContextIdentifier) {
    auto handle = std::shared_ptr<OstrivanRunningProcess>(new OstrivanRunningProcess());
    handle->localProtocol_ = std::move(localProtocol);
    handle->remoteProtocol_ = std::move(remoteProtocol);
    handle->handler_ = std::move(handler);
    handle->remoteContextIdentifier_ = remoteContextIdentifier;
    return handle;
}

void OstrivanRunningProcess::setOnConnect(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(mutex_);
    onConnect_ = std::move(callback);
}
void OstrivanRunningProcess::setOnHandshake(Callback callback) {
    std::lock_guard lock(mutex_);
    onHandshake_ = std::move(callback);
}
void OstrivanRunningProcess::setOnInvalidate(Callback callback) {
    std::lock_guard lock(mutex_);
    onInvalidate_ = std::move(callback);
}
std::shared_ptr<RemoteProxy> OstrivanRunningProcess::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}
std::shared_ptr<Connection> OstrivanRunningProcess::processConnection() const {
    std::lock_guard lock(mutex_);
    return processConnection_;
}

void OstrivanRunningProcess::connect() {
    const std::string fullServiceName = OstrivanProcessConstants::fullServiceName();
    qCInfo(xpcLog, "Connecting to OstrivanRunningProcess. fullServiceName: %s. Via: %s",
           fullServiceName.c_str(), remoteContextIdentifier_.c_str());
    auto agent = VIDOZUAgent::defaultAgentWithServiceName(fullServiceName, nullptr);
    if (!agent) return;
    std::weak_ptr<OstrivanRunningProcess> weak = weak_from_this();
    agent->retrieveListenerEndpointForIdentifier(
        remoteContextIdentifier_, [weak](std::optional<Endpoint> endpoint) {
            auto self = weak.lock();
            if (!self || !endpoint) {
                printLine("Endpoint `" + (endpoint ? endpoint->debugDescription() : std::string("nil")) +
                          "` is not available.");
                return;
            }
            std::function<void(const std::string&)> onConnect;
            Callback onInterrupt, onInvalidate;
            {
                std::lock_guard lock(self->mutex_);
                onConnect = self->onConnect_;
                onInterrupt = self->onInterrupt_;
                onInvalidate = self->onInvalidate_;
            }
            if (onConnect) onConnect(self->remoteContextIdentifier_);
            auto configured =
                connectToEndpoint(std::move(*endpoint), self->localProtocol_, self->remoteProtocol_,
                                  self->handler_, std::move(onInterrupt), std::move(onInvalidate));
            std::shared_ptr<Connection> previous;
            {
                std::lock_guard lock(self->mutex_);
                previous = std::exchange(self->processConnection_, configured.connection);
                self->service_ = configured.service;
            }
            if (previous) previous->invalidate();
            if (!configured.service) return;
            configured.service->handshake([self] {
                Callback onHandshake;
                {
                    std::lock_guard lock(self->mutex_);
                    onHandshake = self->onHandshake_;
                }
                if (onHandshake) onHandshake();
            });
        });
}

}  // namespace ostrivan
