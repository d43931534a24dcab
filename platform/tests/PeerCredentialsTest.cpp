#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "HangGuard.h"
#include "OtherUser.h"
#include "platform/PeerCredentials.h"
#include "platform/UniqueFd.h"

using platform::TcpEndpoint;
using platform::UniqueFd;

namespace {

// A listener on loopback (IPv4 or IPv6); nullopt-like when the family is missing.
struct Listener {
    explicit Listener(int family) : family(family) {
        fd = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return;
        sockaddr_storage address = loopback(0);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd.get(), 4) != 0) {
            fd.reset();
            return;
        }
        port = endpoint(fd.get(), ::getsockname).port;
    }
    sockaddr_storage loopback(std::uint16_t p) const {
        sockaddr_storage s{};
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(p);
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(p);
            v6->sin6_addr = in6addr_loopback;
        }
        return s;
    }
    static TcpEndpoint endpoint(int socket, int (*get)(int, sockaddr*, socklen_t*)) {
        sockaddr_storage s{};
        socklen_t size = sizeof s;
        if (get(socket, reinterpret_cast<sockaddr*>(&s), &size) != 0) return {};
        char text[INET6_ADDRSTRLEN] = {};
        if (s.ss_family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            return {text, ntohs(v4->sin_port)};
        }
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return {text, ntohs(v6->sin6_port)};
    }
    UniqueFd connectToIt() const {
        UniqueFd c(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_storage address = loopback(port);
        if (!c || ::connect(c.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
        return c;
    }
    // Waits a generous while for the connection, then gives up.
    UniqueFd acceptOne() const {
        pollfd waiting{fd.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 20000) != 1) return {};
        return UniqueFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    int family;
    UniqueFd fd;
    std::uint16_t port = 0;
};

TEST(LoopbackPeerUid, OwnConnectionsAreOursAndUnknownPairsAreNobodys) {
    for (int family : {AF_INET, AF_INET6}) {
        Listener listener(family);
        if (!listener.fd) {
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue;  // a host without IPv6
        }
        UniqueFd client = listener.connectToIt();
        ASSERT_TRUE(client);
        UniqueFd accepted = listener.acceptOne();
        ASSERT_TRUE(accepted);
        const TcpEndpoint local = Listener::endpoint(accepted.get(), ::getsockname);
        const TcpEndpoint peer = Listener::endpoint(accepted.get(), ::getpeername);

        struct Case {
            const char* what;
            TcpEndpoint local, peer;
            std::optional<uid_t> owner;
        };
        const Case cases[] = {
            {"the connection we made", local, peer, ::getuid()},
            {"a port nobody uses", local, {peer.address, 1}, std::nullopt},
            {"our side is not a port we listen on", {local.address, 1}, peer, std::nullopt},
            {"not an address", local, {"localhost", peer.port}, std::nullopt},
            {"mixed families", local, {family == AF_INET ? "::1" : "127.0.0.1", peer.port}, std::nullopt},
            {"port zero", local, {peer.address, 0}, std::nullopt},
        };
        for (const Case& c : cases)
            EXPECT_EQ(platform::loopbackPeerUid(c.local, c.peer), c.owner)
                << c.what << (family == AF_INET ? " (IPv4)" : " (IPv6)");
    }
}

// The owner is the connecting program's user, not ours: the accepted socket
// is always ours, so a lookup of the wrong end would pass every other test.
TEST(LoopbackPeerUid, ConnectionOfAnotherUserNamesThatUser) {
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root and runuser";
    Listener listener(AF_INET);
    ASSERT_TRUE(listener.fd);
    // Holds the connection open until we close ours.
    auto client = testsupport::startPythonAsOtherUser(
        "import socket, sys\n"
        "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "s.recv(1)\n",
        {QString::number(listener.port)});
    UniqueFd accepted = listener.acceptOne();
    ASSERT_TRUE(accepted);
    const auto owner = platform::loopbackPeerUid(Listener::endpoint(accepted.get(), ::getsockname),
                                                 Listener::endpoint(accepted.get(), ::getpeername));
    accepted.reset();
    EXPECT_EQ(owner, testsupport::otherUserId);
    EXPECT_TRUE(client->waitForFinished(testsupport::hangGuardMs));
}

}  // namespace
