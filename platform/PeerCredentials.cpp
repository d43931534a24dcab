#include "platform/PeerCredentials.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

// The kernel's state of a request socket; not in the user-space headers.
constexpr std::uint8_t newSynReceived = 12;

struct Address {
    int family = 0;
    std::array<std::uint32_t, 4> words{};  // network order, as inet_diag keeps them
};

std::optional<Address> parse(const std::string& text) {
    Address a;
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        a.family = AF_INET;
        a.words[0] = v4.s_addr;
        return a;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        a.family = AF_INET6;
        std::memcpy(a.words.data(), &v6, sizeof v6);
        return a;
    }
    return std::nullopt;
}

std::optional<TcpEndpoint> endpointOf(int socket, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length)) != 0)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return std::nullopt;
        return TcpEndpoint{text, ntohs(v4->sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (!::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return std::nullopt;
        return TcpEndpoint{text, ntohs(v6->sin6_port)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopbackPeerUid(int connectedSocket) {
    const auto local = endpointOf(connectedSocket, false);
    const auto peer = endpointOf(connectedSocket, true);
    if (!local || !peer) return std::nullopt;
    return loopbackPeerUid(*local, *peer);
}

std::optional<uid_t> loopbackPeerUid(const TcpEndpoint& local, const TcpEndpoint& peer) {
    const auto ours = parse(local.address);
    const auto theirs = parse(peer.address);
    if (!ours || !theirs || ours->family != theirs->family || local.port == 0 || peer.port == 0)
        return std::nullopt;

    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return std::nullopt;
    // The kernel answers at once; the limit only guards against a lost reply.
    const timeval timeout{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No dump: the kernel looks the one socket up by its exact address pair.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<std::uint8_t>(ours->family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer's socket: its own end is the source, ours the destination.
    message.request.id.idiag_sport = htons(peer.port);
    message.request.id.idiag_dport = htons(local.port);
    std::memcpy(message.request.id.idiag_src, theirs->words.data(), sizeof message.request.id.idiag_src);
    std::memcpy(message.request.id.idiag_dst, ours->words.data(), sizeof message.request.id.idiag_dst);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof message)) return std::nullopt;

    alignas(nlmsghdr) std::array<char, 8192> buffer;
    ssize_t received;
    do {
        received = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) return std::nullopt;

    int left = static_cast<int>(received);
    // NLMSG_OK spelled out: the macro compares the unsigned length with an int.
    auto fits = [&](const nlmsghdr* h) {
        return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
               h->nlmsg_len <= static_cast<unsigned>(left);
    };
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); fits(h); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR: no such socket
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // Time-wait and half-open entries carry no owner (the kernel says 0).
        if (answer->idiag_state == TCP_TIME_WAIT || answer->idiag_state == newSynReceived)
            return std::nullopt;
        // The answer must be the socket asked for.
        if (answer->id.idiag_sport != message.request.id.idiag_sport ||
            answer->id.idiag_dport != message.request.id.idiag_dport ||
            std::memcmp(answer->id.idiag_src, message.request.id.idiag_src, sizeof answer->id.idiag_src) !=
                0 ||
            std::memcmp(answer->id.idiag_dst, message.request.id.idiag_dst, sizeof answer->id.idiag_dst) != 0)
            return std::nullopt;
        return static_cast<uid_t>(answer->idiag_uid);
    }
    return std::nullopt;
}

}  // namespace platform
