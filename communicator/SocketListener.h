#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/UniqueFd.h"

namespace ostrivan {

using UniqueFd = platform::UniqueFd;

// Whether the other end of a Unix-domain socket runs as our user.
bool peerIsSameUser(int fd);

// Our end of a connection to the service socket of `serviceName` in the
// private socket folder; invalid when nobody serves it or the socket is
// another user's.
UniqueFd connectToService(const std::string& serviceName);

// A handle on an anonymous listener that travels to other processes as a
// descriptor. Connecting makes a socket pair and passes one end to the
// listener, so the listener sees the connecting process as the pair's
// maker. Copies share one descriptor.
class AnonymousEndpoint {
public:
    AnonymousEndpoint() = default;
    explicit AnonymousEndpoint(UniqueFd door);

    bool valid() const { return door_ && door_->valid(); }
    // Our end of a new connection; invalid when the listener is gone.
    UniqueFd connect() const;
    // A descriptor of the same endpoint, to send along with a message.
    UniqueFd duplicate() const;
    std::string description() const;

private:
    std::shared_ptr<const UniqueFd> door_;
};

// Accepts connections of this user only, on a named service socket in the
// private socket folder or through the endpoints of an anonymous listener.
// Accepted descriptors go to the acceptor on the communicator's I/O thread;
// other users' connections are closed at once and logged.
class SocketListener {
public:
    using Acceptor = std::function<void(UniqueFd)>;

    // One process serves a name: nullptr with `servedElsewhere` set when
    // another holds it, nullptr alone when the socket cannot be made.
    static std::unique_ptr<SocketListener> forService(const std::string& serviceName, bool& servedElsewhere);
    static std::unique_ptr<SocketListener> anonymous();

    ~SocketListener();
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    // Set before resume().
    void setAcceptor(Acceptor acceptor);
    void resume();
    // Stops accepting and frees the service name; from any thread. After it
    // returns on the I/O thread the acceptor is not called again.
    void close();

    // For an anonymous listener; invalid for a service.
    AnonymousEndpoint endpoint() const;
    std::string description() const;

private:
    struct State;
    SocketListener();
    std::shared_ptr<State> state_;
};

}  // namespace ostrivan
