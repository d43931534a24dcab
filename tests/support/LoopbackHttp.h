#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// One plain HTTP/1.1 exchange with a server on this machine, written by
// hand so tests control every byte (method, target, Host header).
struct HttpReply {
    int status = 0;  // 0: no answer
    std::string headers;
    std::string body;

    // A header's value (names compared without case); none when absent.
    std::optional<std::string> header(const std::string& name) const {
        std::size_t at = 0;
        while ((at = headers.find("\r\n", at)) != std::string::npos) {
            at += 2;
            const std::size_t colon = headers.find(':', at);
            const std::size_t end = headers.find("\r\n", at);
            if (colon == std::string::npos || colon > end) continue;
            if (strcasecmp(headers.substr(at, colon - at).c_str(), name.c_str()) != 0) continue;
            std::size_t value = colon + 1;
            while (value < end && headers[value] == ' ') ++value;
            return headers.substr(value, end - value);
        }
        return std::nullopt;
    }
};

// Sends `method target` with the given Host header (none when empty) and
// "Connection: close", reads to the end and splits the answer. IPv4 or IPv6
// loopback by `address`.
inline HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                             std::optional<std::string> host = std::nullopt,
                             const std::string& address = "127.0.0.1") {
    HttpReply reply;
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    int connected = -1;
    if (v6) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &to.sin6_addr);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    if (connected != 0) {
        ::close(fd);
        return reply;
    }
    if (!host) host = (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    if (!host->empty()) request += "Host: " + *host + "\r\n";
    request += "Connection: close\r\n";
    if (method == "POST") request += "Content-Length: 0\r\n";
    request += "\r\n";
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    std::string raw;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, std::size_t(n));
    ::close(fd);

    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    reply.headers = raw.substr(0, headEnd + 2);
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

}  // namespace testsupport
