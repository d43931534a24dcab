#include "menubar/RendezvousTest.h"

#include <QCborArray>
#include <cstdio>
#include <thread>

#include "communicator/CommunicatorLog.h"

namespace tavrinox {
namespace {

using Coding = mnemix::zezaz::ProtocolCoding<ServerProto>;
using mnemix::zezaz::ZEZazError;

class ServerProtoProxy final : public ServerProto {
public:
    explicit ServerProtoProxy(mnemix::zezaz::ProxyContext context) : context_(std::move(context)) {}

    void pingWithMsg(const std::string& msg, Complete complete) override {
        mnemix::zezaz::sendRequest(
            context_, Coding::pingSelector, QCborArray{QString::fromStdString(msg)}, {},
            [complete, onError = context_.onError](const QCborValue& value, std::vector<ostrivan::UniqueFd>) {
                const QCborValue text = value.toArray().at(0);
                if (!text.isString()) {
                    if (onError) onError(ZEZazError::link("Malformed reply."));
                    return;
                }
                if (complete) complete(text.toString().toStdString());
            });
    }

private:
    mnemix::zezaz::ProxyContext context_;
};

class ServerProtoExporter final : public ostrivan::ExportedObject {
public:
    explicit ServerProtoExporter(std::shared_ptr<ServerProto> object) : object_(std::move(object)) {}

    void handleRequest(ostrivan::Request request) override {
        const QCborArray args = request.args.toArray();
        if (request.method != Coding::pingSelector || !args.at(0).isString() || !request.fds.empty()) {
            request.responder.fail(QStringLiteral("Bad request."));
            return;
        }
        auto responder = std::make_shared<ostrivan::Responder>(std::move(request.responder));
        object_->pingWithMsg(args.at(0).toString().toStdString(), [responder](const std::string& reply) {
            responder->reply(QCborArray{QString::fromStdString(reply)});
        });
    }

private:
    std::shared_ptr<ServerProto> object_;
};

}  // namespace

void pingTestServer(std::shared_ptr<mnemix::zezaz::Connection<ServerProto>> server,
                    const std::string& message) {
    std::thread([server = std::move(server), message] {
        std::string reply = "<no reply>";
        server
            ->syncRemote(
                [&reply](const ZEZazError& error) { reply = std::string("<failed: ") + error.what() + ">"; })
            ->pingWithMsg(message, [&reply](const std::string& text) { reply = text; });
        ostrivan::printLine(reply);
    }).detach();
}

void runRendezvousTest() {
    std::thread([] {
        try {
            // The manager lives until its lookup has answered.
            auto manager = std::make_shared<mnemix::zezaz::AgentManager>(
                mnemix::zezaz::RendezvousAgent::open(rendezvousTestServiceName, 1));
            manager->remoteObject<ServerProto>(
                "test", true,
                [manager](std::shared_ptr<mnemix::zezaz::Connection<ServerProto>> server,
                          std::optional<ZEZazError> error) {
                    if (server)
                        pingTestServer(std::move(server), "App");
                    else
                        ostrivan::printLine(std::string("rendezvous test: ") +
                                            (error ? error->what() : "no object"));
                });
        } catch (const std::exception& error) {
            ostrivan::printLine(std::string("rendezvous test: ") + error.what());
        }
    }).detach();
}

}  // namespace tavrinox

ostrivan::InterfaceDescription mnemix::zezaz::ProtocolCoding<tavrinox::ServerProto>::interface() {
    return ostrivan::InterfaceDescription{QStringLiteral("ServerProto"), {pingSelector}};
}

std::shared_ptr<tavrinox::ServerProto> mnemix::zezaz::ProtocolCoding<tavrinox::ServerProto>::makeProxy(
    ProxyContext context) {
    return std::make_shared<tavrinox::ServerProtoProxy>(std::move(context));
}

std::shared_ptr<ostrivan::ExportedObject> mnemix::zezaz::ProtocolCoding<tavrinox::ServerProto>::makeExporter(
    std::shared_ptr<tavrinox::ServerProto> object, std::weak_ptr<ostrivan::Connection>) {
    return std::make_shared<tavrinox::ServerProtoExporter>(std::move(object));
}
