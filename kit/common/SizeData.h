#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>
#include <vector>

#include "common/Data.h"
#include "common/Measure.h"

namespace mnemix {

// --- Size-prefixed segments -------------------------------------------------
// A segment is an 8-byte little-endian signed length L, L payload bytes, then
// 0x20 bytes until the whole buffer (not the segment) is a multiple of 8 long.
// The history blobs are stored in this form, so the layout never changes.

// Appends one segment holding `data` to `buffer`.
void appendSizeDataAndPadding(Data& buffer, std::span<const std::uint8_t> data);

// Reads the segment at `offset` and moves `offset` past it and its padding.
// Returns none, with `offset` untouched, at the end of the buffer and for a
// damaged segment (length cut short, negative, or running past the end); an
// empty payload is an empty buffer, not none.
std::optional<Data> nextSizeDataSegment(std::span<const std::uint8_t> buffer, std::int64_t& offset);

// --- Raw-byte images of plain values ------------------------------------------

// A value whose bytes are its whole content: integers, floats and records of them.
template <class T>
concept PlainValue = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>;

// The value's in-memory bytes (sizeof(T), trailing padding included).
template <PlainValue T>
Data dataFrom(const T& value) {
    Data out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// The elements back to back, sizeof(T) (the stride) each.
template <PlainValue T>
Data dataFromArray(std::span<const T> values) {
    Data out(values.size_bytes());
    if (!values.empty()) std::memcpy(out.data(), values.data(), values.size_bytes());
    return out;
}

template <PlainValue T>
Data dataFromArray(const std::vector<T>& values) {
    return dataFromArray(std::span<const T>(values));
}

// Reads the bytes as an array image; a remainder shorter than one element is
// ignored. One bulk copy, no per-element decoding.
template <PlainValue T>
std::vector<T> toArray(std::span<const std::uint8_t> data) {
    std::vector<T> out(data.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), data.data(), out.size() * sizeof(T));
    return out;
}

// --- Whole-file reading -------------------------------------------------------

// How a whole file is read. The mapped forms exist for the callers that ask
// for them; the bytes end up in an owned buffer either way, so they read like
// the plain form. `uncached` drops the file's pages from the page cache after
// the read, for files read once.
enum class ReadingOptions : unsigned { none = 0, mappedIfSafe = 1, uncached = 2, alwaysMapped = 4 };

constexpr ReadingOptions operator|(ReadingOptions a, ReadingOptions b) {
    return static_cast<ReadingOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasOption(ReadingOptions set, ReadingOptions option) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}

// The operating system's reason a file could not be read (missing, no
// permission, a directory ...), with the file's path.
class FileReadError : public std::system_error {
public:
    FileReadError(std::error_code code, const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole file. Throws FileReadError.
Data contentOf(const std::filesystem::path& url, ReadingOptions options = ReadingOptions::none);

// Reads the file as an array image, timed as "Data.toArray" with the path as
// detail. Throws FileReadError.
template <PlainValue T>
std::vector<T> toArray(const std::filesystem::path& from, ReadingOptions options = ReadingOptions::none) {
    return Measure::sync("Data.toArray", from.string(),
                         [&] { return toArray<T>(std::span<const std::uint8_t>(contentOf(from, options))); });
}

}  // namespace mnemix
