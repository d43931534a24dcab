#include "communicator/Connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QCborMap>
#include <QCborStreamReader>
#include <cerrno>
#include <cstring>

#include "communicator/CommunicatorLog.h"
#include "communicator/Framing.h"
#include "communicator/IOLoop.h"

namespace ostrivan {
namespace {

constexpr std::size_t maxFdsPerRead = 32;

const QString kId = QStringLiteral("id");
const QString kMethod = QStringLiteral("method");
const QString kArgs = QStringLiteral("args");
const QString kReply = QStringLiteral("reply");
const QString kValue = QStringLiteral("value");
const QString kError = QStringLiteral("error");
const QString kFds = QStringLiteral("fds");

}  // namespace

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

UniqueFd connectUnixSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

bool cborNestingWithin(const QByteArray& cbor, int maxDepth) {
    QCborStreamReader reader(cbor);
    int depth = 0;
    for (;;) {
        if (reader.lastError() != QCborError::NoError) return false;
        if (depth > 0 && !reader.hasNext()) {
            if (!reader.leaveContainer()) return false;
            if (--depth == 0) break;
            continue;
        }
        if (reader.type() == QCborStreamReader::Invalid) return false;
        if (reader.isContainer()) {
            if (++depth > maxDepth) return false;
            if (!reader.enterContainer()) return false;
            continue;
        }
        const bool tag = reader.isTag();
        if (!reader.next()) return false;
        // One top-level item is the whole message; a tag's item follows it.
        if (depth == 0 && !tag) break;
    }
    return reader.lastError() == QCborError::NoError;
}

// Responder

Responder::Responder(std::weak_ptr<Connection> connection, std::uint64_t id)
    : connection_(std::move(connection)), id_(id), answered_(false) {}

Responder::~Responder() {
    if (!answered_) fail(Connection::noReplyError);
}

Responder::Responder(Responder&& other) noexcept
    : connection_(std::move(other.connection_)),
      id_(other.id_),
      answered_(std::exchange(other.answered_, true)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (!answered_) fail(Connection::noReplyError);
        connection_ = std::move(other.connection_);
        id_ = other.id_;
        answered_ = std::exchange(other.answered_, true);
    }
    return *this;
}

void Responder::reply(const QCborValue& value, std::vector<UniqueFd> fds) {
    if (answered_) return;
    answered_ = true;
    if (auto c = connection_.lock()) c->sendReply(id_, value, std::move(fds), std::nullopt);
}

void Responder::fail(const QString& error) {
    if (answered_) return;
    answered_ = true;
    if (auto c = connection_.lock()) c->sendReply(id_, {}, {}, error);
}

// Connection

std::shared_ptr<Connection> Connection::make(UniqueFd fd) {
    if (fd) {
        int flags = ::fcntl(fd.get(), F_GETFL);
        ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
        ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    }
    return std::shared_ptr<Connection>(new Connection(std::move(fd)));
}

Connection::Connection(UniqueFd fd) : fd_(std::move(fd)) {
    closed_ = !fd_.valid();
}

Connection::~Connection() {
    std::lock_guard lock(mutex_);
    if (watch_) IOLoop::shared().unwatch(watch_);
    for (auto& [id, p] : pending_)
        if (p.timer) IOLoop::shared().cancelTimer(p.timer);
}

void Connection::setExportedInterface(std::optional<InterfaceDescription> interface) {
    std::lock_guard lock(mutex_);
    exportedInterface_ = std::move(interface);
}

void Connection::setExportedObject(std::shared_ptr<ExportedObject> object) {
    std::lock_guard lock(mutex_);
    exported_ = std::move(object);
}

void Connection::setInterruptionHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    onInterrupt_ = std::move(handler);
}

void Connection::setInvalidationHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    onInvalidate_ = std::move(handler);
}

bool Connection::isValid() const {
    std::lock_guard lock(mutex_);
    return !closed_;
}

std::optional<PeerCredentials> Connection::peerCredentials() const {
    std::lock_guard lock(mutex_);
    if (!fd_) return std::nullopt;
    return ostrivan::peerCredentials(fd_.get());
}

void Connection::resume() {
    std::weak_ptr<Connection> weak = weak_from_this();
    {
        std::lock_guard lock(mutex_);
        if (resumed_) return;
        resumed_ = true;
        if (closed_) {
            IOLoop::shared().post([weak] {
                if (auto c = weak.lock()) c->close(false);
            });
            return;
        }
        self_ = shared_from_this();
        watch_ = IOLoop::shared().watch(fd_.get(), POLLIN, [weak](short revents) {
            if (auto c = weak.lock()) c->onEvents(revents);
        });
    }
    IOLoop::shared().post([weak] {
        if (auto c = weak.lock())
            if (!c->flush()) c->close(true);
    });
}

void Connection::invalidate() {
    IOLoop::shared().post([self = shared_from_this()] { self->close(false); });
}

void Connection::send(const QString& method, const QCborValue& args, std::vector<UniqueFd> fds,
                      ReplyHandler reply, std::chrono::milliseconds timeout) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            IOLoop::shared().post([reply = std::move(reply)] {
                if (reply) reply(Reply{invalidError, {}, {}});
            });
            return;
        }
        id = nextId_++;
        Pending pending{std::move(reply), 0};
        if (timeout.count() > 0) {
            pending.timer = IOLoop::shared().after(timeout, [weak = weak_from_this(), id] {
                auto c = weak.lock();
                if (!c) return;
                ReplyHandler handler;
                {
                    std::lock_guard lock(c->mutex_);
                    auto it = c->pending_.find(id);
                    if (it == c->pending_.end()) return;
                    handler = std::move(it->second.handler);
                    c->pending_.erase(it);
                }
                if (handler) handler(Reply{timeoutError, {}, {}});
            });
        }
        pending_.emplace(id, std::move(pending));
    }
    QCborMap message;
    message.insert(kId, static_cast<qint64>(id));
    message.insert(kMethod, method);
    message.insert(kArgs, args);
    if (enqueue(std::move(message), std::move(fds))) return;
    // The other end would drop the connection over it: the caller hears
    // instead, and the link stays up.
    qCWarning(xpcLog, "request %s over the message size limit; not sent", qUtf8Printable(method));
    ReplyHandler handler;
    std::uint64_t timer = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        handler = std::move(it->second.handler);
        timer = it->second.timer;
        pending_.erase(it);
    }
    if (timer) IOLoop::shared().cancelTimer(timer);
    IOLoop::shared().post([handler = std::move(handler)] {
        if (handler) handler(Reply{tooLargeError, {}, {}});
    });
}

void Connection::sendReply(std::uint64_t id, const QCborValue& value, std::vector<UniqueFd> fds,
                           std::optional<QString> error) {
    QCborMap message;
    message.insert(kReply, static_cast<qint64>(id));
    if (error)
        message.insert(kError, *error);
    else
        message.insert(kValue, value);
    if (enqueue(message, std::move(fds))) return;
    qCWarning(xpcLog, "reply over the message size limit; an error goes instead");
    message.remove(kValue);
    message.insert(kError, tooLargeError);
    enqueue(std::move(message), {});
}

bool Connection::enqueue(QCborMap message, std::vector<UniqueFd> fds) {
    message.insert(kFds, static_cast<qint64>(fds.size()));
    std::optional<QByteArray> frame = framing::frame(message.toCborValue().toCbor());
    if (!frame) return false;
    bool post;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return true;
        outgoing_.push_back(Outgoing{std::move(*frame), std::move(fds), 0});
        post = resumed_;
    }
    if (post)
        IOLoop::shared().post([weak = weak_from_this()] {
            if (auto c = weak.lock())
                if (!c->flush()) c->close(true);
        });
    return true;
}

void Connection::updateEvents() {
    if (watch_) IOLoop::shared().setEvents(watch_, outgoing_.empty() ? POLLIN : POLLIN | POLLOUT);
}

bool Connection::flush() {
    std::lock_guard lock(mutex_);
    if (closed_) return true;
    while (!outgoing_.empty()) {
        Outgoing& out = outgoing_.front();
        iovec iov{out.bytes.data() + out.written, static_cast<std::size_t>(out.bytes.size()) - out.written};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        std::vector<char> control;
        if (!out.fds.empty()) {
            control.assign(CMSG_SPACE(sizeof(int) * out.fds.size()), 0);
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(sizeof(int) * out.fds.size());
            auto* data = reinterpret_cast<int*>(CMSG_DATA(cmsg));
            for (std::size_t i = 0; i < out.fds.size(); ++i) data[i] = out.fds[i].get();
        }
        ssize_t n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        out.fds.clear();  // the kernel holds its own references now
        out.written += static_cast<std::size_t>(n);
        if (out.written == static_cast<std::size_t>(out.bytes.size())) outgoing_.pop_front();
    }
    updateEvents();
    return true;
}

void Connection::onEvents(short revents) {
    bool ok = true;
    if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ok = readAvailable();
    if (ok && (revents & POLLOUT)) ok = flush();
    if (!ok) close(true);
}

bool Connection::readAvailable() {
    bool eof = false;
    const auto frameComplete = [this] {
        std::lock_guard lock(mutex_);
        return input_.holdsFrame();
    };
    for (;;) {
        char buffer[65536];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxFdsPerRead)];
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        int fd;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return true;
            fd = fd_.get();
        }
        ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            eof = true;
            break;
        }
        {
            std::lock_guard lock(mutex_);
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                auto* data = reinterpret_cast<int*>(CMSG_DATA(c));
                for (std::size_t i = 0; i < count; ++i) inputFds_.emplace_back(data[i]);
            }
            if (n > 0) input_.append(buffer, n);
        }
        if (msg.msg_flags & MSG_CTRUNC) return false;
        if (n == 0) {
            eof = true;
            break;
        }
        // Decode what is whole before reading on, so a peer that keeps
        // writing cannot grow the buffer past one frame; poll reports the
        // rest.
        if (frameComplete()) break;
    }
    for (;;) {
        QCborMap message;
        std::vector<UniqueFd> fds;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return true;
            QByteArray body;
            const auto next = input_.next(body);
            if (next == framing::Reader::Next::needMore) break;
            if (next == framing::Reader::Next::tooLong) {
                qCWarning(xpcLog, "frame over the limit; closing");
                return false;
            }
            if (!cborNestingWithin(body, Connection::maxNesting)) {
                qCWarning(xpcLog, "malformed or too deeply nested message; closing");
                return false;
            }
            QCborParserError error;
            QCborValue value = QCborValue::fromCbor(body, &error);
            if (error.error != QCborError::NoError || !value.isMap()) return false;
            message = value.toMap();
            const qint64 count = message.value(kFds).toInteger(0);
            if (count < 0 || static_cast<std::size_t>(count) > inputFds_.size()) return false;
            for (qint64 i = 0; i < count; ++i) {
                fds.push_back(std::move(inputFds_.front()));
                inputFds_.pop_front();
            }
        }
        Request request;
        request.fds = std::move(fds);
        if (message.contains(kMethod)) {
            std::shared_ptr<ExportedObject> exported;
            bool allowed;
            {
                std::lock_guard lock(mutex_);
                exported = exported_;
                allowed =
                    !exportedInterface_ || exportedInterface_->contains(message.value(kMethod).toString());
            }
            request.method = message.value(kMethod).toString();
            request.args = message.value(kArgs);
            request.responder =
                Responder(weak_from_this(), static_cast<std::uint64_t>(message.value(kId).toInteger()));
            request.peer = peerCredentials();
            if (!allowed)
                request.responder.fail(QStringLiteral("Unknown method: ") + request.method);
            else if (!exported)
                request.responder.fail(QStringLiteral("Nothing exported."));
            else
                exported->handleRequest(std::move(request));
        } else if (message.contains(kReply)) {
            const auto id = static_cast<std::uint64_t>(message.value(kReply).toInteger());
            ReplyHandler handler;
            std::uint64_t timer = 0;
            {
                std::lock_guard lock(mutex_);
                auto it = pending_.find(id);
                if (it == pending_.end()) continue;  // timed out already
                handler = std::move(it->second.handler);
                timer = it->second.timer;
                pending_.erase(it);
            }
            if (timer) IOLoop::shared().cancelTimer(timer);
            Reply reply;
            if (message.contains(kError)) reply.error = message.value(kError).toString();
            reply.value = message.value(kValue);
            reply.fds = std::move(request.fds);
            if (handler) handler(std::move(reply));
        } else {
            return false;
        }
    }
    return !eof;
}

void Connection::close(bool lost) {
    std::shared_ptr<Connection> keep;
    std::map<std::uint64_t, Pending> pending;
    Handler onInterrupt, onInvalidate;
    std::shared_ptr<ExportedObject> exported;
    {
        std::lock_guard lock(mutex_);
        if (closed_ && !self_ && !onInvalidate_ && !onInterrupt_ && pending_.empty()) return;
        closed_ = true;
        keep = std::move(self_);
        pending.swap(pending_);
        onInterrupt = std::move(onInterrupt_);
        onInvalidate = std::move(onInvalidate_);
        exported = std::move(exported_);
        outgoing_.clear();
        inputFds_.clear();
        input_.clear();
        if (watch_) IOLoop::shared().unwatch(watch_);
        watch_ = 0;
        fd_.reset();
    }
    for (auto& [id, p] : pending) {
        if (p.timer) IOLoop::shared().cancelTimer(p.timer);
        if (p.handler) p.handler(Reply{lost ? lostError : invalidError, {}, {}});
    }
    if (lost && onInterrupt) onInterrupt();
    if (onInvalidate) onInvalidate();
}

// RemoteProxy

RemoteProxy::RemoteProxy(std::shared_ptr<Connection> connection, InterfaceDescription interface,
                         ErrorHandler onError)
    : connection_(std::move(connection)), interface_(std::move(interface)), onError_(std::move(onError)) {}

void RemoteProxy::call(const QString& method, const QCborValue& args,
                       std::function<void(const QCborValue&, std::vector<UniqueFd>)> reply,
                       std::vector<UniqueFd> fds) {
    if (!interface_.contains(method)) {
        if (onError_) onError_(QStringLiteral("Unknown method: ") + method);
        return;
    }
    connection_->send(method, args, std::move(fds), [onError = onError_, reply = std::move(reply)](Reply r) {
        if (r.error) {
            if (onError) onError(*r.error);
        } else if (reply) {
            reply(r.value, std::move(r.fds));
        }
    });
}

void RemoteProxy::handshake(std::function<void()> reply) {
    call(handshakeMethod, {}, [reply = std::move(reply)](const QCborValue&, std::vector<UniqueFd>) {
        if (reply) reply();
    });
}

}  // namespace ostrivan
