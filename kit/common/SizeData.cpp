#include "common/SizeData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace mnemix {
namespace {

constexpr std::int64_t kLengthSize = 8;
constexpr std::uint8_t kPad = 0x20;

std::int64_t readInt64LE(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

}  // namespace

void appendSizeDataAndPadding(Data& buffer, std::span<const std::uint8_t> data) {
    const auto length = static_cast<std::uint64_t>(data.size());
    for (int i = 0; i < 8; ++i) buffer.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    buffer.insert(buffer.end(), data.begin(), data.end());
    if (const auto rest = buffer.size() % 8; rest != 0) buffer.insert(buffer.end(), 8 - rest, kPad);
}

std::optional<Data> nextSizeDataSegment(std::span<const std::uint8_t> buffer, std::int64_t& offset) {
    const auto size = static_cast<std::int64_t>(buffer.size());
    if (offset < 0 || offset >= size) return std::nullopt;
    if (size - offset < kLengthSize) return std::nullopt;
    const std::int64_t length = readInt64LE(buffer.data() + offset);
    const std::int64_t start = offset + kLengthSize;
    // Compared against what is left, so a huge length cannot overflow.
    if (length < 0 || length > size - start) return std::nullopt;
    Data payload(buffer.begin() + start, buffer.begin() + start + length);
    const std::int64_t end = start + length;
    offset = end % 8 == 0 ? end : end + (8 - end % 8);
    return payload;
}

FileReadError::FileReadError(std::error_code code, const std::filesystem::path& path)
    : std::system_error(code, path.string()), path_(path) {}

Data contentOf(const std::filesystem::path& url, ReadingOptions options) {
    platform::UniqueFd fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw FileReadError(std::error_code(errno, std::system_category()), url);

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw FileReadError(std::error_code(errno, std::system_category()), url);
    if (S_ISDIR(info.st_mode)) throw FileReadError(std::make_error_code(std::errc::is_a_directory), url);

    // Reads straight into the buffer. The size is a hint only: files under
    // /proc report 0 and others grow while they are read.
    Data out(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
    std::size_t filled = 0;
    std::uint8_t spill[64 * 1024];
    for (;;) {
        const bool full = filled == out.size();
        std::uint8_t* target = full ? spill : out.data() + filled;
        const std::size_t room = full ? sizeof spill : out.size() - filled;
        const ssize_t n = ::read(fd.get(), target, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileReadError(std::error_code(errno, std::system_category()), url);
        }
        if (n == 0) break;
        if (full) out.insert(out.end(), spill, spill + n);
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    if (hasOption(options, ReadingOptions::uncached)) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    return out;
}

}  // namespace mnemix
