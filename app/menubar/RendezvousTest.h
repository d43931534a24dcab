#pragma once

#include <functional>
#include <memory>
#include <string>

#include "recorder/zezaz/RendezvousAgent.h"

// The debug menu's rendezvous test: another process publishes a ServerProto
// object in the room "test" of the test service's agent, and the app asks
// it for one ping through the agent.

namespace tavrinox {

class ServerProto {
public:
    using Complete = std::function<void(const std::string& reply)>;
    virtual ~ServerProto() = default;
    virtual void pingWithMsg(const std::string& msg, Complete complete) = 0;
};

inline const std::string rendezvousTestServiceName = "ai.t52.Tavrinox.rendezvous-test";

// Opens the test service's agent (starting it when needed), waits for the
// object of the room "test" and prints its answer to "App" on standard
// output. Returns at once: the work runs on threads of its own; a failure
// is printed too.
void runRendezvousTest();

// Sends the message on a thread of its own and prints the reply.
void pingTestServer(std::shared_ptr<mnemix::zezaz::Connection<ServerProto>> server,
                    const std::string& message);

}  // namespace tavrinox

template <>
struct mnemix::zezaz::ProtocolCoding<tavrinox::ServerProto> {
    static inline const QString pingSelector = QStringLiteral("pingWithMsg:complete:");

    static ostrivan::InterfaceDescription interface();
    static std::shared_ptr<tavrinox::ServerProto> makeProxy(ProxyContext context);
    static std::shared_ptr<ostrivan::ExportedObject> makeExporter(
        std::shared_ptr<tavrinox::ServerProto> object, std::weak_ptr<ostrivan::Connection> connection);
};
