#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/URLExtensions.h"

namespace mnemix {

// No frame-time file at either candidate place; carries the location asked
// for (the "url" of the error's user information).
class NoPtsFileError : public DomainError {
public:
    static constexpr const char* domainName = "no pts file found";

    explicit NoPtsFileError(std::filesystem::path url);
    const std::filesystem::path& url() const { return url_; }

private:
    std::filesystem::path url_;
};

// Reads a plain frame-time list (8-byte native signed frame times at 1/600 s,
// no header) into the records the frames checker holds it in.
class FramePtsFile {
public:
    struct FramePts {
        std::int64_t pts = 0;
        bool operator==(const FramePts&) const = default;
    };
    // A list file maps onto an array of these directly.
    static_assert(sizeof(FramePts) == sizeof(std::int64_t));

    struct PosPts {
        std::int64_t pos = 0;
        FramePts pts;
        bool operator==(const PosPts&) const = default;
    };

    FramePtsFile() = delete;

    // Reads `location` with ".pts" appended when that exists, else the file
    // named `fallbackName` beside `location`. Throws NoPtsFileError when
    // neither exists and FileReadError when the chosen file cannot be read.
    static std::vector<FramePts> read(const std::filesystem::path& location, const std::string& fallbackName);
};

}  // namespace mnemix
