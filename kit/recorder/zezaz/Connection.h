#pragma once

#include <QCborArray>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "communicator/Connection.h"
#include "communicator/SocketListener.h"
#include "recorder/zezaz/ZEZazError.h"

// Every ZEZaz connection goes through a `Connection` wrapper over the
// communicator's socket connection; listeners are served by a
// `ListenHandler`.

namespace mnemix::zezaz {

// A listener's handle that can be published and handed to other processes.
using ListenerEndpoint = ostrivan::AnonymousEndpoint;
using ErrorHandler = std::function<void(const ZEZazError&)>;

// Reply blocks the other side may call more than once (a publisher hears
// of every hand-out): each is kept under the number sent with its request
// until the connection ends, and the other side's "zezaz.replyBlock"
// requests call it.
class ReplyBlocks {
public:
    static inline const QString method = QStringLiteral("zezaz.replyBlock");

    std::int64_t add(std::function<void(const QCborArray&)> block);
    // Answers a "zezaz.replyBlock" request by calling its block.
    void call(ostrivan::Request request);
    // From the side that holds the block's number: calls it over there.
    static void send(const std::weak_ptr<ostrivan::Connection>& connection, std::int64_t block,
                     const QCborArray& arguments);

private:
    std::mutex mutex_;
    std::int64_t next_ = 1;
    std::map<std::int64_t, std::function<void(const QCborArray&)>> blocks_;
};

// What a remote proxy sends through.
struct ProxyContext {
    std::shared_ptr<ostrivan::Connection> connection;
    std::shared_ptr<ReplyBlocks> blocks;
    ErrorHandler onError;
    // Calls block the caller until their reply or failure.
    bool synchronous = false;
};

// A synchronous call waits this long for its reply before it fails.
inline constexpr std::chrono::seconds synchronousCallLimit{10};

// Sends one request for a proxy: the reply goes to `reply`, a failure to
// the context's error handler (and, given, to `failed`).
void sendRequest(const ProxyContext& context, const QString& method, const QCborArray& arguments,
                 std::vector<ostrivan::UniqueFd> fds,
                 std::function<void(const QCborValue&, std::vector<ostrivan::UniqueFd>)> reply,
                 std::function<void(const ZEZazError&)> failed = {});

// How the calls of protocol P travel. Each protocol specialises it with
//   static ostrivan::InterfaceDescription interface();
//   static std::shared_ptr<P> makeProxy(ProxyContext context);
//   static std::shared_ptr<ostrivan::ExportedObject> makeExporter(
//       std::shared_ptr<P> object, std::weak_ptr<ostrivan::Connection> connection);
template <class P>
struct ProtocolCoding;

// The part of a connection wrapper that does not depend on its remote
// protocol. A wrapper owns its connection: it is usable until the
// connection fails and never reconnects, and releasing the wrapper ends the
// connection.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    virtual ~ConnectionCore();
    ConnectionCore(const ConnectionCore&) = delete;
    ConnectionCore& operator=(const ConnectionCore&) = delete;

    const QUuid& id() const { return id_; }
    const std::shared_ptr<ostrivan::Connection>& connection() const { return connection_; }
    // Told about every failure of the connection; called on the
    // communicator's I/O thread.
    void setOnError(ErrorHandler onError);
    // The common failure path: ends the connection, then tells onError. An
    // interruption and the invalidation that follows tell it twice.
    void handleError(const ZEZazError& error);
    std::string description() const;

protected:
    explicit ConnectionCore(std::shared_ptr<ostrivan::Connection> connection);
    // Sets the exported side (with the reply blocks when the wrapper has a
    // remote protocol), the failure handlers, and resumes the connection.
    void setUp(std::shared_ptr<ostrivan::ExportedObject> exported,
               std::optional<ostrivan::InterfaceDescription> exportedInterface, bool withRemote);
    ProxyContext proxyContext(bool synchronous, ErrorHandler onError) const;

private:
    const QUuid id_;
    std::shared_ptr<ostrivan::Connection> connection_;
    std::shared_ptr<ReplyBlocks> blocks_;
    mutable std::mutex mutex_;
    ErrorHandler onError_;
};

// A connection wrapper whose remote side speaks `Remote` (void: none).
template <class Remote = void>
class Connection final : public ConnectionCore {
    struct Token {};

public:
    // Without exported object. Without a remote protocol the caller sets
    // the exported side on `connection` before wrapping it.
    static std::shared_ptr<Connection> make(std::shared_ptr<ostrivan::Connection> connection) {
        auto wrapper = std::make_shared<Connection>(Token{}, std::move(connection));
        wrapper->setUp(nullptr, std::nullopt, !std::is_void_v<Remote>);
        wrapper->establishConnection();
        return wrapper;
    }

    // Exports `exportedObject` under the protocol named as the template
    // argument: make<SomeProtocol>(connection, object).
    template <class ExportedProtocol>
    static std::shared_ptr<Connection> make(
        std::shared_ptr<ostrivan::Connection> connection,
        std::type_identity_t<std::shared_ptr<ExportedProtocol>> exportedObject) {
        auto wrapper = std::make_shared<Connection>(Token{}, connection);
        wrapper->setUp(ProtocolCoding<ExportedProtocol>::makeExporter(std::move(exportedObject), connection),
                       ProtocolCoding<ExportedProtocol>::interface(), !std::is_void_v<Remote>);
        wrapper->establishConnection();
        return wrapper;
    }

    Connection(Token, std::shared_ptr<ostrivan::Connection> connection)
        : ConnectionCore(std::move(connection)) {}

    // The asynchronous proxy, made with the wrapper; its failures go to
    // handleError.
    std::shared_ptr<Remote> remote() const requires(!std::is_void_v<Remote>) { return remote_; }

    // A new synchronous proxy on each call: calls block until their reply
    // or failure (never call it on the communicator's I/O thread). Failures
    // go to handleError, or only to `onError` when one is given.
    std::shared_ptr<Remote> syncRemote(ErrorHandler onError = {}) const requires(!std::is_void_v<Remote>) {
        return ProtocolCoding<Remote>::makeProxy(proxyContext(true, std::move(onError)));
    }

private:
    void establishConnection() {
        if constexpr (!std::is_void_v<Remote>) {
            remote_ = ProtocolCoding<Remote>::makeProxy(proxyContext(false, {}));
            if (!remote_) qFatal("establishConnection remote == nil");
        }
    }

    using RemotePointer =
        std::conditional_t<std::is_void_v<Remote>, std::shared_ptr<void>, std::shared_ptr<Remote>>;
    RemotePointer remote_;
};

// Serves one listener: each new connection goes to onConnect, which sets
// it up through a Connection wrapper; a throwing onConnect refuses it. The
// listener serves while the handler exists.
class ListenHandler : public std::enable_shared_from_this<ListenHandler> {
public:
    using OnConnect = std::function<void(std::shared_ptr<ostrivan::Connection>)>;

    // Becomes the listener's delegate and resumes it.
    static std::shared_ptr<ListenHandler> make(std::unique_ptr<ostrivan::SocketListener> listener,
                                               OnConnect onConnect);
    ~ListenHandler();
    ListenHandler(const ListenHandler&) = delete;
    ListenHandler& operator=(const ListenHandler&) = delete;

    ListenerEndpoint endpoint() const;
    bool shouldAcceptNewConnection(std::shared_ptr<ostrivan::Connection> connection);
    std::string description() const;

private:
    ListenHandler(std::unique_ptr<ostrivan::SocketListener> listener, OnConnect onConnect);

    std::unique_ptr<ostrivan::SocketListener> listener_;
    OnConnect onConnect_;
};

// "<pid N uid U>" of the process on the other end.
std::string connectionDescription(const ostrivan::Connection& connection);

}  // namespace mnemix::zezaz
