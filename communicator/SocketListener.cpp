#include "communicator/SocketListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "communicator/CommunicatorLog.h"
#include "communicator/Connection.h"
#include "communicator/IOLoop.h"
#include "communicator/RuntimeDirectory.h"

namespace ostrivan {
namespace {

// How long a connect waits for room in a busy listener's door.
constexpr int doorWaitMs = 2000;

bool sendDescriptor(int door, int fd) {
    char byte = 'c';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    for (;;) {
        // The door's flags are shared with every copy in every process, so
        // they stay as they are and each send says it must not block.
        if (::sendmsg(door, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd p{door, POLLOUT, 0};
        if (::poll(&p, 1, doorWaitMs) <= 0) return false;
    }
}

}  // namespace

bool peerIsSameUser(int fd) {
    const auto cred = peerCredentials(fd);
    return cred && cred->uid == ::getuid();
}

UniqueFd connectToService(const std::string& serviceName) {
    const std::string path = agentSocketPath(serviceName);
    if (path.empty()) return {};
    UniqueFd fd = connectUnixSocket(path);
    if (fd && !peerIsSameUser(fd.get())) {
        qCWarning(xpcLog, "Service socket %s belongs to another user.", path.c_str());
        return {};
    }
    return fd;
}

// AnonymousEndpoint

AnonymousEndpoint::AnonymousEndpoint(UniqueFd door)
    : door_(std::make_shared<const UniqueFd>(std::move(door))) {}

UniqueFd AnonymousEndpoint::connect() const {
    if (!valid()) return {};
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    if (!sendDescriptor(door_->get(), theirs.get())) return {};
    return ours;
}

UniqueFd AnonymousEndpoint::duplicate() const {
    if (!valid()) return {};
    return UniqueFd(::fcntl(door_->get(), F_DUPFD_CLOEXEC, 0));
}

std::string AnonymousEndpoint::description() const {
    return "<AnonymousEndpoint fd " + std::to_string(valid() ? door_->get() : -1) + ">";
}

// SocketListener

struct SocketListener::State {
    std::mutex mutex;
    bool anonymous = false;
    bool closed = false;
    std::string path;
    UniqueFd lockFd;
    UniqueFd listenFd;
    AnonymousEndpoint endpoint;
    Acceptor acceptor;
    std::uint64_t watch = 0;

    // Under the mutex: the descriptors waiting now, this user's only.
    std::vector<UniqueFd> takeWaiting() {
        std::vector<UniqueFd> out;
        for (;;) {
            UniqueFd fd;
            if (anonymous) {
                char byte;
                iovec iov{&byte, 1};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                const ssize_t n = ::recvmsg(listenFd.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // Every door is closed: nobody can connect any more.
                    if (n == 0 && watch) {
                        IOLoop::shared().unwatch(watch);
                        watch = 0;
                    }
                    return out;
                }
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (std::size_t i = 0; i < count; ++i) {
                        int received;
                        std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                        if (!fd)
                            fd.reset(received);
                        else
                            ::close(received);
                    }
                }
                if (!fd) continue;
            } else {
                fd.reset(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!fd) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    return out;
                }
            }
            const auto cred = peerCredentials(fd.get());
            if (!cred || cred->uid != ::getuid()) {
                qCWarning(xpcLog, "Refused a connection of pid %d, uid %d.", cred ? int(cred->pid) : -1,
                          cred ? int(cred->uid) : -1);
                continue;
            }
            out.push_back(std::move(fd));
        }
    }

    // Under the mutex.
    void shut() {
        if (closed) return;
        closed = true;
        if (watch) IOLoop::shared().unwatch(watch);
        watch = 0;
        // We hold the name's lock, so the socket file is ours to remove.
        if (!path.empty()) ::unlink(path.c_str());
        listenFd.reset();
        lockFd.reset();
    }
};

SocketListener::SocketListener() : state_(std::make_shared<State>()) {}

SocketListener::~SocketListener() {
    close();
}

std::unique_ptr<SocketListener> SocketListener::forService(const std::string& serviceName,
                                                           bool& servedElsewhere) {
    servedElsewhere = false;
    const std::string path = agentSocketPath(serviceName);
    if (path.empty()) return nullptr;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The lock file is never removed, so every server of the name locks the
    // same file.
    UniqueFd lockFd(::open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    if (!lockFd) return nullptr;
    if (::flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0) {
        servedElsewhere = true;
        return nullptr;
    }
    ::unlink(path.c_str());
    UniqueFd listenFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listenFd || ::bind(listenFd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listenFd.get(), 32) != 0) {
        ::unlink(path.c_str());
        return nullptr;
    }
    std::unique_ptr<SocketListener> listener(new SocketListener());
    listener->state_->path = path;
    listener->state_->lockFd = std::move(lockFd);
    listener->state_->listenFd = std::move(listenFd);
    return listener;
}

std::unique_ptr<SocketListener> SocketListener::anonymous() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    std::unique_ptr<SocketListener> listener(new SocketListener());
    listener->state_->anonymous = true;
    listener->state_->listenFd.reset(pair[0]);
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    listener->state_->endpoint = AnonymousEndpoint(UniqueFd(pair[1]));
    return listener;
}

void SocketListener::setAcceptor(Acceptor acceptor) {
    std::lock_guard lock(state_->mutex);
    state_->acceptor = std::move(acceptor);
}

void SocketListener::resume() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->watch) return;
    std::weak_ptr<State> weak = state_;
    state_->watch = IOLoop::shared().watch(state_->listenFd.get(), POLLIN, [weak](short) {
        auto state = weak.lock();
        if (!state) return;
        std::vector<UniqueFd> accepted;
        Acceptor acceptor;
        {
            std::lock_guard lock(state->mutex);
            if (state->closed) return;
            accepted = state->takeWaiting();
            acceptor = state->acceptor;
        }
        for (auto& fd : accepted)
            if (acceptor) acceptor(std::move(fd));
    });
}

void SocketListener::close() {
    std::lock_guard lock(state_->mutex);
    state_->shut();
}

AnonymousEndpoint SocketListener::endpoint() const {
    std::lock_guard lock(state_->mutex);
    return state_->endpoint;
}

std::string SocketListener::description() const {
    std::lock_guard lock(state_->mutex);
    if (state_->anonymous) return "<SocketListener anonymous " + state_->endpoint.description() + ">";
    return "<SocketListener " + state_->path + ">";
}

}  // namespace ostrivan
