#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "common/Data.h"
#include "common/SizeData.h"

namespace testsupport {

// Builds expected blobs from the byte layout of the stored formats:
// little-endian 64-bit values and size-prefixed segments padded to 8 bytes.
struct Bytes {
    mnemix::Data data;

    Bytes& i64(std::int64_t v) {
        for (int i = 0; i < 8; ++i)
            data.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
        return *this;
    }
    Bytes& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return i64(static_cast<std::int64_t>(bits));
    }
    // A Boolean in its 8-byte slot.
    Bytes& flag(bool v) {
        data.push_back(v ? 1 : 0);
        data.insert(data.end(), 7, 0);
        return *this;
    }
    Bytes& raw(std::initializer_list<int> values) {
        for (int v : values) data.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Bytes& text(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& fill(int byte, int count) {
        data.insert(data.end(), count, static_cast<std::uint8_t>(byte));
        return *this;
    }
    Bytes& segment(const Bytes& payload) {
        mnemix::appendSizeDataAndPadding(data, payload.data);
        return *this;
    }
};

}  // namespace testsupport
