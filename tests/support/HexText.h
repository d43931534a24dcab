#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace testsupport {

// Bytes as hex pairs, grouped by eight, so a failing comparison of binary
// formats shows where the bytes part.
inline std::string hex(std::span<const std::uint8_t> data) {
    std::string out;
    char byte[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        out += (i == 0 ? "" : (i % 8 == 0 ? " | " : " ")) + std::string(byte);
    }
    return out;
}

}  // namespace testsupport
