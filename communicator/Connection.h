#pragma once

#include <sys/types.h>

#include <QCborMap>
#include <QCborValue>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "communicator/Framing.h"
#include "platform/UniqueFd.h"

namespace ostrivan {

using UniqueFd = platform::UniqueFd;

class Connection;

// The one request every interface of a rendezvous carries; its reply has no
// arguments.
inline const QString handshakeMethod = QStringLiteral("handshake");

// Who is on the other end of a Unix-domain socket, as the kernel recorded it.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
std::optional<PeerCredentials> peerCredentials(int fd);

// The methods one side offers: requests for other methods are refused.
struct InterfaceDescription {
    QString name;
    std::set<QString> methods;
    bool contains(const QString& method) const { return methods.count(method) > 0; }
};

// Answers one request exactly once: a responder dropped unanswered sends an
// error, so the caller's reply never waits on a forgotten branch.
class Responder {
public:
    Responder() = default;
    Responder(std::weak_ptr<Connection> connection, std::uint64_t id);
    ~Responder();
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void reply(const QCborValue& value = {}, std::vector<UniqueFd> fds = {});
    void fail(const QString& error);

private:
    std::weak_ptr<Connection> connection_;
    std::uint64_t id_ = 0;
    bool answered_ = true;
};

struct Request {
    QString method;
    QCborValue args;
    std::vector<UniqueFd> fds;
    Responder responder;
    std::optional<PeerCredentials> peer;
};

struct Reply {
    std::optional<QString> error;  // set when the call failed
    QCborValue value;
    std::vector<UniqueFd> fds;
};

// The object one side exports on a connection.
class ExportedObject {
public:
    virtual ~ExportedObject() = default;
    // Runs on the communicator's I/O thread; the responder may be answered
    // later from any thread.
    virtual void handleRequest(Request request) = 0;
};

// One end of a stream socket carrying length-prefixed CBOR maps with request
// ids; file descriptors travel with a message as SCM_RIGHTS. A resumed
// connection keeps itself alive until it is invalidated or the other end
// goes; then every outstanding reply fails once and the handlers run.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using ReplyHandler = std::function<void(Reply)>;
    using Handler = std::function<void()>;

    static inline const QString lostError = QStringLiteral("Connection lost.");
    static inline const QString invalidError = QStringLiteral("Connection invalid.");
    static inline const QString timeoutError = QStringLiteral("Timed out.");
    static inline const QString noReplyError = QStringLiteral("No reply.");
    static inline const QString tooLargeError = QStringLiteral("Message too large.");

    // The largest encoded message either end accepts: a longer frame ends
    // the connection; a sender refuses to send one.
    static constexpr std::size_t maxMessageSize = framing::maxBody;
    // Deeper CBOR than any message carries ends the connection before it is
    // decoded into a tree.
    static constexpr int maxNesting = 64;

    static std::shared_ptr<Connection> make(UniqueFd fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Set before resume().
    void setExportedInterface(std::optional<InterfaceDescription> interface);
    void setExportedObject(std::shared_ptr<ExportedObject> object);
    // Called once when the other end goes (interruption, then invalidation).
    void setInterruptionHandler(Handler handler);
    // Called once when the connection ends for any reason.
    void setInvalidationHandler(Handler handler);

    void resume();
    void invalidate();

    // Sends a request; the reply handler runs once on the I/O thread, with an
    // error when the connection is lost, the time-out (if any) passes or the
    // request is over maxMessageSize (tooLargeError; nothing is sent).
    void send(const QString& method, const QCborValue& args, std::vector<UniqueFd> fds, ReplyHandler reply,
              std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());

    std::optional<PeerCredentials> peerCredentials() const;
    bool isValid() const;

private:
    friend class Responder;
    struct Outgoing {
        QByteArray bytes;
        std::vector<UniqueFd> fds;
        std::size_t written = 0;
    };
    struct Pending {
        ReplyHandler handler;
        std::uint64_t timer = 0;
    };

    explicit Connection(UniqueFd fd);
    // False, sending nothing, when the encoded message is over maxMessageSize.
    bool enqueue(QCborMap message, std::vector<UniqueFd> fds);
    void sendReply(std::uint64_t id, const QCborValue& value, std::vector<UniqueFd> fds,
                   std::optional<QString> error);
    void onEvents(short revents);
    bool readAvailable();
    bool flush();
    void close(bool lost);
    void updateEvents();

    UniqueFd fd_;
    mutable std::mutex mutex_;
    std::uint64_t watch_ = 0;
    bool resumed_ = false;
    bool closed_ = false;
    std::uint64_t nextId_ = 1;
    std::optional<InterfaceDescription> exportedInterface_;
    std::shared_ptr<ExportedObject> exported_;
    Handler onInterrupt_;
    Handler onInvalidate_;
    std::map<std::uint64_t, Pending> pending_;
    std::deque<Outgoing> outgoing_;
    framing::Reader input_;
    std::deque<UniqueFd> inputFds_;
    std::shared_ptr<Connection> self_;  // kept while resumed and open
};

// A remote object: calls go out on the connection, and a failed call goes to
// the error handler instead of the reply.
class RemoteProxy {
public:
    using ErrorHandler = std::function<void(const QString&)>;
    RemoteProxy(std::shared_ptr<Connection> connection, InterfaceDescription interface, ErrorHandler onError);

    void call(const QString& method, const QCborValue& args,
              std::function<void(const QCborValue&, std::vector<UniqueFd>)> reply,
              std::vector<UniqueFd> fds = {});
    void handshake(std::function<void()> reply);

    const InterfaceDescription& interface() const { return interface_; }
    const std::shared_ptr<Connection>& connection() const { return connection_; }

private:
    std::shared_ptr<Connection> connection_;
    InterfaceDescription interface_;
    ErrorHandler onError_;
};

// Whether the encoded CBOR nests containers at most `maxDepth` deep; walked
// without recursion and without building a tree. Malformed input is false.
bool cborNestingWithin(const QByteArray& cbor, int maxDepth);

// Blocking helpers over the same wire format, for short synchronous
// exchanges outside the I/O thread.
UniqueFd connectUnixSocket(const std::string& path);

}  // namespace ostrivan
