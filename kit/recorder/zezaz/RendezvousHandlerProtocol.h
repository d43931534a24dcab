#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recorder/zezaz/Connection.h"
#include "recorder/zezaz/ZEZazError.h"

namespace mnemix::zezaz {

// The agent's interface. A reply that carries an error slot is also told
// when its request fails on the way (the connection ends first), so a
// lookup always ends.
class RendezvousHandlerProtocol {
public:
    using PublishReply = std::function<void(std::optional<std::string>, std::optional<ZEZazError>)>;
    using RetrieveReply = std::function<void(std::optional<ListenerEndpoint>, std::optional<ZEZazError>)>;
    using InfoReply = std::function<void(std::optional<std::string>, std::optional<ZEZazError>)>;
    using Pong = std::function<void(const std::string&)>;

    virtual ~RendezvousHandlerProtocol() = default;

    // `onConnect` is called once for every seeker the endpoint is handed to.
    virtual void publish(ListenerEndpoint endpoint, const std::string& room, bool once,
                         PublishReply onConnect) = 0;
    virtual void retrieveEnpoint(const std::string& room, bool wait, RetrieveReply onConnect) = 0;
    virtual void info(InfoReply done) = 0;
    virtual void ping(const std::string& msg, Pong pong) = 0;
    virtual void forceExit(double after) = 0;
};

template <>
struct ProtocolCoding<RendezvousHandlerProtocol> {
    static inline const QString publishSelector = QStringLiteral("publishWithEndpoint:in:once:onConnect:");
    static inline const QString retrieveSelector = QStringLiteral("retrieveEnpointFrom:wait:onConnect:");
    static inline const QString infoSelector = QStringLiteral("infoWithDone:");
    static inline const QString pingSelector = QStringLiteral("pingWithMsg:pong:");
    static inline const QString forceExitSelector = QStringLiteral("forceExitAfter:");

    static ostrivan::InterfaceDescription interface();
    static std::shared_ptr<RendezvousHandlerProtocol> makeProxy(ProxyContext context);
    // Requests that do not have their declared shape are refused.
    static std::shared_ptr<ostrivan::ExportedObject> makeExporter(
        std::shared_ptr<RendezvousHandlerProtocol> object, std::weak_ptr<ostrivan::Connection> connection);
};

}  // namespace mnemix::zezaz
