#include "recorder/zezaz/RendezvousHandlerProtocol.h"

#include <QCborArray>
#include <cmath>

#include "communicator/IOLoop.h"

// On the wire each request's arguments are one CBOR array in the order of
// the operation; a reply's values too. An absent text or error is null; an
// endpoint travels as a descriptor beside the message.

namespace mnemix::zezaz {
namespace {

using Coding = ProtocolCoding<RendezvousHandlerProtocol>;

const std::string malformedReply = "Malformed reply.";

QCborValue optionalText(const std::optional<std::string>& text) {
    return text ? QCborValue(QString::fromStdString(*text)) : QCborValue(nullptr);
}

QCborValue optionalError(const std::optional<ZEZazError>& error) {
    return error ? error->encoded() : QCborValue(nullptr);
}

// Null, or a text / an error of the right shape; false for anything else.
bool readText(const QCborValue& value, std::optional<std::string>& out) {
    if (value.isNull()) return true;
    if (!value.isString()) return false;
    out = value.toString().toStdString();
    return true;
}

bool readError(const QCborValue& value, std::optional<ZEZazError>& out) {
    if (value.isNull()) return true;
    out = ZEZazError::decoded(value);
    return out.has_value();
}

class Proxy final : public RendezvousHandlerProtocol {
public:
    explicit Proxy(ProxyContext context) : context_(std::move(context)) {}

    void publish(ListenerEndpoint endpoint, const std::string& room, bool once,
                 PublishReply onConnect) override {
        std::int64_t block = 0;
        if (context_.blocks)
            block = context_.blocks->add([onConnect](const QCborArray& args) {
                std::optional<std::string> text;
                std::optional<ZEZazError> error;
                if (!readText(args.at(0), text) || !readError(args.at(1), error))
                    error = ZEZazError::link(malformedReply);
                if (onConnect) onConnect(text, error);
            });
        std::vector<ostrivan::UniqueFd> fds;
        fds.push_back(endpoint.duplicate());
        if (!fds.back()) fds.clear();  // the agent refuses it
        sendRequest(context_, Coding::publishSelector,
                    QCborArray{QString::fromStdString(room), once, static_cast<qint64>(block)},
                    std::move(fds), {}, [onConnect](const ZEZazError& error) {
                        if (onConnect) onConnect(std::nullopt, error);
                    });
    }

    void retrieveEnpoint(const std::string& room, bool wait, RetrieveReply onConnect) override {
        sendRequest(
            context_, Coding::retrieveSelector, QCborArray{QString::fromStdString(room), wait}, {},
            [onConnect, onError = context_.onError](const QCborValue& value,
                                                    std::vector<ostrivan::UniqueFd> fds) {
                std::optional<ZEZazError> error;
                if (!value.isArray() || !readError(value.toArray().at(0), error) || fds.size() > 1 ||
                    (fds.empty() && !error)) {
                    error = ZEZazError::link(malformedReply);
                    if (onError) onError(*error);
                }
                std::optional<ListenerEndpoint> endpoint;
                if (!error && fds.size() == 1) endpoint = ListenerEndpoint(std::move(fds.front()));
                if (onConnect) onConnect(std::move(endpoint), error);
            },
            [onConnect](const ZEZazError& error) {
                if (onConnect) onConnect(std::nullopt, error);
            });
    }

    void info(InfoReply done) override {
        sendRequest(
            context_, Coding::infoSelector, QCborArray{}, {},
            [done, onError = context_.onError](const QCborValue& value, std::vector<ostrivan::UniqueFd>) {
                std::optional<std::string> text;
                std::optional<ZEZazError> error;
                const QCborArray values = value.toArray();
                if (!value.isArray() || !readText(values.at(0), text) || !readError(values.at(1), error)) {
                    error = ZEZazError::link(malformedReply);
                    if (onError) onError(*error);
                }
                if (done) done(text, error);
            },
            [done](const ZEZazError& error) {
                if (done) done(std::nullopt, error);
            });
    }

    void ping(const std::string& msg, Pong pong) override {
        sendRequest(
            context_, Coding::pingSelector, QCborArray{QString::fromStdString(msg)}, {},
            [pong, onError = context_.onError](const QCborValue& value, std::vector<ostrivan::UniqueFd>) {
                const QCborValue text = value.toArray().at(0);
                if (!text.isString()) {
                    if (onError) onError(ZEZazError::link(malformedReply));
                    return;
                }
                if (pong) pong(text.toString().toStdString());
            });
    }

    // The request is answered when it has arrived, so a synchronous proxy
    // returns once the agent has it.
    void forceExit(double after) override {
        sendRequest(context_, Coding::forceExitSelector, QCborArray{after}, {}, {});
    }

private:
    ProxyContext context_;
};

class Exporter final : public ostrivan::ExportedObject {
public:
    Exporter(std::shared_ptr<RendezvousHandlerProtocol> object,
             std::weak_ptr<ostrivan::Connection> connection)
        : object_(std::move(object)), connection_(std::move(connection)) {}

    void handleRequest(ostrivan::Request request) override {
        const QCborArray args = request.args.toArray();
        const QString& method = request.method;
        if (method == Coding::publishSelector) {
            if (!args.at(0).isString() || !args.at(1).isBool() || !args.at(2).isInteger() ||
                request.fds.size() != 1)
                return refuse(std::move(request));
            ListenerEndpoint endpoint(std::move(request.fds.front()));
            request.responder.reply();
            const std::int64_t block = args.at(2).toInteger();
            object_->publish(std::move(endpoint), args.at(0).toString().toStdString(), args.at(1).toBool(),
                             [connection = connection_, block](std::optional<std::string> text,
                                                               std::optional<ZEZazError> error) {
                                 ReplyBlocks::send(connection, block,
                                                   QCborArray{optionalText(text), optionalError(error)});
                             });
        } else if (method == Coding::retrieveSelector) {
            if (!args.at(0).isString() || !args.at(1).isBool() || !request.fds.empty())
                return refuse(std::move(request));
            auto responder = std::make_shared<ostrivan::Responder>(std::move(request.responder));
            object_->retrieveEnpoint(
                args.at(0).toString().toStdString(), args.at(1).toBool(),
                [responder](std::optional<ListenerEndpoint> endpoint, std::optional<ZEZazError> error) {
                    std::vector<ostrivan::UniqueFd> fds;
                    if (endpoint) fds.push_back(endpoint->duplicate());
                    if (endpoint && !fds.back()) {
                        fds.clear();
                        error = ZEZazError::link("The endpoint could not be handed over.");
                    }
                    responder->reply(QCborArray{optionalError(error)}, std::move(fds));
                });
        } else if (method == Coding::infoSelector) {
            if (!request.fds.empty()) return refuse(std::move(request));
            auto responder = std::make_shared<ostrivan::Responder>(std::move(request.responder));
            object_->info([responder](std::optional<std::string> text, std::optional<ZEZazError> error) {
                responder->reply(QCborArray{optionalText(text), optionalError(error)});
            });
        } else if (method == Coding::pingSelector) {
            if (!args.at(0).isString() || !request.fds.empty()) return refuse(std::move(request));
            auto responder = std::make_shared<ostrivan::Responder>(std::move(request.responder));
            object_->ping(args.at(0).toString().toStdString(), [responder](const std::string& text) {
                responder->reply(QCborArray{QString::fromStdString(text)});
            });
        } else if (method == Coding::forceExitSelector) {
            const QCborValue after = args.at(0);
            if (!(after.isDouble() || after.isInteger()) || !std::isfinite(after.toDouble()) ||
                !request.fds.empty())
                return refuse(std::move(request));
            // The answer is queued first, so it is written before the exit
            // can be scheduled.
            request.responder.reply();
            ostrivan::IOLoop::shared().post([object = object_, seconds = std::max(0.0, after.toDouble())] {
                object->forceExit(seconds);
            });
        } else {
            refuse(std::move(request));
        }
    }

private:
    static void refuse(ostrivan::Request request) { request.responder.fail(QStringLiteral("Bad request.")); }

    std::shared_ptr<RendezvousHandlerProtocol> object_;
    std::weak_ptr<ostrivan::Connection> connection_;
};

}  // namespace

ostrivan::InterfaceDescription ProtocolCoding<RendezvousHandlerProtocol>::interface() {
    return ostrivan::InterfaceDescription{
        QStringLiteral("RendezvousHandlerProtocol"),
        {publishSelector, retrieveSelector, infoSelector, pingSelector, forceExitSelector}};
}

std::shared_ptr<RendezvousHandlerProtocol> ProtocolCoding<RendezvousHandlerProtocol>::makeProxy(
    ProxyContext context) {
    return std::make_shared<Proxy>(std::move(context));
}

std::shared_ptr<ostrivan::ExportedObject> ProtocolCoding<RendezvousHandlerProtocol>::makeExporter(
    std::shared_ptr<RendezvousHandlerProtocol> object, std::weak_ptr<ostrivan::Connection> connection) {
    return std::make_shared<Exporter>(std::move(object), std::move(connection));
}

}  // namespace mnemix::zezaz
