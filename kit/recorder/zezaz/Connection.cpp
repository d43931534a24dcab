#include "recorder/zezaz/Connection.h"

#include <condition_variable>

#include "common/Failure.h"
#include "communicator/CommunicatorLog.h"
#include "communicator/IOLoop.h"

namespace mnemix::zezaz {
namespace {

// The exported side of a wrapper with a remote protocol: the other side's
// calls of our reply blocks, and the exported object's requests.
class ExportRouter : public ostrivan::ExportedObject {
public:
    ExportRouter(std::shared_ptr<ReplyBlocks> blocks, std::shared_ptr<ostrivan::ExportedObject> exported)
        : blocks_(std::move(blocks)), exported_(std::move(exported)) {}

    void handleRequest(ostrivan::Request request) override {
        if (request.method == ReplyBlocks::method)
            blocks_->call(std::move(request));
        else if (exported_)
            exported_->handleRequest(std::move(request));
        else
            request.responder.fail(QStringLiteral("Nothing exported."));
    }

private:
    std::shared_ptr<ReplyBlocks> blocks_;
    std::shared_ptr<ostrivan::ExportedObject> exported_;
};

}  // namespace

// ReplyBlocks

std::int64_t ReplyBlocks::add(std::function<void(const QCborArray&)> block) {
    std::lock_guard lock(mutex_);
    const std::int64_t id = next_++;
    blocks_.emplace(id, std::move(block));
    return id;
}

void ReplyBlocks::call(ostrivan::Request request) {
    const QCborArray args = request.args.toArray();
    std::function<void(const QCborArray&)> block;
    if (!args.isEmpty() && args.at(0).isInteger()) {
        std::lock_guard lock(mutex_);
        auto it = blocks_.find(args.at(0).toInteger());
        if (it != blocks_.end()) block = it->second;
    }
    if (!block) {
        request.responder.fail(QStringLiteral("No such reply block."));
        return;
    }
    request.responder.reply();
    block(args.at(1).toArray());
}

void ReplyBlocks::send(const std::weak_ptr<ostrivan::Connection>& connection, std::int64_t block,
                       const QCborArray& arguments) {
    if (auto c = connection.lock())
        c->send(method, QCborArray{static_cast<qint64>(block), arguments}, {}, nullptr);
}

void sendRequest(const ProxyContext& context, const QString& method, const QCborArray& arguments,
                 std::vector<ostrivan::UniqueFd> fds,
                 std::function<void(const QCborValue&, std::vector<ostrivan::UniqueFd>)> reply,
                 std::function<void(const ZEZazError&)> failed) {
    const bool wait = context.synchronous && !ostrivan::IOLoop::shared().isLoopThread();
    if (shouldNeverHappen(context.synchronous && !wait, "synchronous ZEZaz call on the I/O thread")) {
        const ZEZazError error = ZEZazError::link("synchronous call on the I/O thread");
        if (context.onError) context.onError(error);
        if (failed) failed(error);
        return;
    }
    // A mutex and condition rather than a future: the race detector sees
    // the hand-over from the I/O thread through them.
    struct Done {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    context.connection->send(
        method, arguments, std::move(fds),
        [onError = context.onError, reply = std::move(reply), failed = std::move(failed),
         done](ostrivan::Reply r) {
            if (r.error) {
                const ZEZazError error = ZEZazError::link(r.error->toStdString());
                if (onError) onError(error);
                if (failed) failed(error);
            } else if (reply) {
                reply(r.value, std::move(r.fds));
            }
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->signal.notify_all();
        },
        wait ? std::chrono::milliseconds(synchronousCallLimit) : std::chrono::milliseconds::zero());
    if (!wait) return;
    std::unique_lock lock(done->mutex);
    done->signal.wait(lock, [&] { return done->done; });
}

// ConnectionCore

ConnectionCore::ConnectionCore(std::shared_ptr<ostrivan::Connection> connection)
    : id_(QUuid::createUuid()), connection_(std::move(connection)) {}

ConnectionCore::~ConnectionCore() {
    ostrivan::printLine("~XPC3Connection");
    // A failed connection has ended already; nothing is queued for it.
    if (connection_->isValid()) connection_->invalidate();
}

void ConnectionCore::setOnError(ErrorHandler onError) {
    std::lock_guard lock(mutex_);
    onError_ = std::move(onError);
}

void ConnectionCore::handleError(const ZEZazError& error) {
    connection_->invalidate();
    ErrorHandler onError;
    {
        std::lock_guard lock(mutex_);
        onError = onError_;
    }
    if (onError) onError(error);
}

std::string ConnectionCore::description() const {
    return "XPC3Connection(" + id_.toString(QUuid::WithoutBraces).toUpper().toStdString() + ")";
}

void ConnectionCore::setUp(std::shared_ptr<ostrivan::ExportedObject> exported,
                           std::optional<ostrivan::InterfaceDescription> exportedInterface, bool withRemote) {
    if (withRemote) {
        blocks_ = std::make_shared<ReplyBlocks>();
        ostrivan::InterfaceDescription interface =
            exportedInterface.value_or(ostrivan::InterfaceDescription{});
        interface.methods.insert(ReplyBlocks::method);
        connection_->setExportedInterface(std::move(interface));
        connection_->setExportedObject(std::make_shared<ExportRouter>(blocks_, std::move(exported)));
    } else if (exported) {
        connection_->setExportedInterface(std::move(exportedInterface));
        connection_->setExportedObject(std::move(exported));
    }
    std::weak_ptr<ConnectionCore> weak = weak_from_this();
    connection_->setInterruptionHandler([weak] {
        if (auto self = weak.lock()) self->handleError(ZEZazError(XPC3ConnectionError::interrupted));
    });
    connection_->setInvalidationHandler([weak] {
        if (auto self = weak.lock()) self->handleError(ZEZazError(XPC3ConnectionError::invalidated));
    });
    connection_->resume();
}

ProxyContext ConnectionCore::proxyContext(bool synchronous, ErrorHandler onError) const {
    if (!onError) {
        std::weak_ptr<ConnectionCore> weak = std::const_pointer_cast<ConnectionCore>(shared_from_this());
        onError = [weak](const ZEZazError& error) {
            if (auto self = weak.lock()) self->handleError(error);
        };
    }
    return ProxyContext{connection_, blocks_, std::move(onError), synchronous};
}

// ListenHandler

ListenHandler::ListenHandler(std::unique_ptr<ostrivan::SocketListener> listener, OnConnect onConnect)
    : listener_(std::move(listener)), onConnect_(std::move(onConnect)) {}

std::shared_ptr<ListenHandler> ListenHandler::make(std::unique_ptr<ostrivan::SocketListener> listener,
                                                   OnConnect onConnect) {
    if (!listener) return nullptr;
    std::shared_ptr<ListenHandler> handler(new ListenHandler(std::move(listener), std::move(onConnect)));
    std::weak_ptr<ListenHandler> weak = handler;
    handler->listener_->setAcceptor([weak](ostrivan::UniqueFd fd) {
        if (auto self = weak.lock())
            self->shouldAcceptNewConnection(ostrivan::Connection::make(std::move(fd)));
    });
    handler->listener_->resume();
    return handler;
}

ListenHandler::~ListenHandler() {
    ostrivan::printLine("~ListenHandler");
    listener_->close();
}

ListenerEndpoint ListenHandler::endpoint() const {
    return listener_->endpoint();
}

bool ListenHandler::shouldAcceptNewConnection(std::shared_ptr<ostrivan::Connection> connection) {
    try {
        if (onConnect_) onConnect_(std::move(connection));
    } catch (const std::exception& error) {
        // The refused connection is never resumed; it closes as it goes.
        ostrivan::printLine(std::string("Listener.onConnect ") + error.what());
        return false;
    }
    return true;
}

std::string ListenHandler::description() const {
    return "<ListenHandler " + listener_->description() + ">";
}

std::string connectionDescription(const ostrivan::Connection& connection) {
    const auto peer = connection.peerCredentials();
    if (!peer) return "<connection closed>";
    return "<connection pid " + std::to_string(peer->pid) + " uid " + std::to_string(peer->uid) + ">";
}

}  // namespace mnemix::zezaz
