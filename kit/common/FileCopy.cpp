#include "common/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/Failure.h"

namespace mnemix {

void transferAllAt(bool reading, int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset,
                   const std::string& failure, const std::string& ended) {
    while (size > 0) {
        const auto at = static_cast<off_t>(offset);
        const ssize_t done = reading ? ::pread(fd, data, size, at) : ::pwrite(fd, data, size, at);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) throw std::system_error(errno, std::generic_category(), failure);
        if (done == 0) throw TextError(ended);
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += static_cast<std::uint64_t>(done);
    }
}

TemporaryFolder::TemporaryFolder(const std::string& base, const std::string& prefix)
    : path_(base + "/" + prefix + "-XXXXXX") {
    if (!::mkdtemp(path_.data()))
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder in " + base);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

std::string urlText(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

// Writes all of `data`; 0 or the errno.
int writeAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

void syncFolder(const std::filesystem::path& folder) {
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Closes and, unless kept, removes the temporary.
class Temporary {
public:
    explicit Temporary(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~Temporary() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void keep() { kept_ = true; }

private:
    std::string path_;
    int fd_;
    bool kept_ = false;
};

// The copy proper; returns 0 or the errno of the first failure.
int copyThroughTemporary(const std::filesystem::path& source, const std::filesystem::path& target,
                         const FileCopyFaults& faults) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeIn{in};
    struct stat info {};
    if (::fstat(in, &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;

    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    Temporary temporary(pattern, fd);

    std::vector<char> buffer(1 << 20);
    std::uint64_t written = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        if (const int error =
                writeAll(temporary.fd(), std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                                   static_cast<std::size_t>(got))))
            return error;
        written += static_cast<std::uint64_t>(got);
        if (faults.afterWrite)
            if (const int error = faults.afterWrite(written)) return error;
    }
    if (::fchmod(temporary.fd(), info.st_mode & 07777) != 0) return errno;
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(temporary.fd(), times);
    if (::fsync(temporary.fd()) != 0) return errno;
    if (temporary.close() != 0) return errno;
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) return errno;
    temporary.keep();
    // The new name itself must survive a crash too.
    syncFolder(folder);
    return 0;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path file, unsigned mode)
    : file_(std::move(file)), mode_(mode) {
    const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : ".";
    temporary_ = (folder / ("." + file_.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) fail(errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
}

void AtomicFileWriter::fail(int error) const {
    throw std::system_error(error, std::generic_category(), "cannot write " + file_.string());
}

void AtomicFileWriter::write(std::span<const std::uint8_t> data) {
    if (const int error = writeAll(fd_, data)) fail(error);
    written_ += data.size();
}

void AtomicFileWriter::restart() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) fail(errno);
    written_ = 0;
}

void AtomicFileWriter::commit() {
    Temporary temporary(temporary_, std::exchange(fd_, -1));
    if (::fchmod(temporary.fd(), mode_ & 07777) != 0 || ::fsync(temporary.fd()) != 0) fail(errno);
    if (temporary.close() != 0) fail(errno);
    if (::rename(temporary.path().c_str(), file_.c_str()) != 0) fail(errno);
    temporary.keep();
    syncFolder(file_.has_parent_path() ? file_.parent_path() : ".");
}

void writeFileAtomically(const std::filesystem::path& file, const AtomicWriteBlocks& nextBlock, unsigned mode,
                         const FileCopyFaults& faults) {
    AtomicFileWriter writer(file, mode);
    for (std::span<const std::uint8_t> block; !(block = nextBlock()).empty();) {
        writer.write(block);
        if (faults.afterWrite)
            if (const int error = faults.afterWrite(writer.written()))
                throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
    }
    writer.commit();
}

void writeFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> data, unsigned mode,
                         const FileCopyFaults& faults) {
    constexpr std::size_t chunk = 1 << 20;
    std::size_t done = 0;
    writeFileAtomically(
        file,
        [&]() -> std::span<const std::uint8_t> {
            const std::span<const std::uint8_t> block =
                data.subspan(done, std::min(chunk, data.size() - done));
            done += block.size();
            return block;
        },
        mode, faults);
}

bool copyItemReplacingExisting(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const FileCopyFaults& faults) {
    std::error_code ignored;
    if (std::filesystem::is_directory(source, ignored)) return false;
    std::filesystem::path target = destination;
    if (std::filesystem::is_directory(destination, ignored)) target = destination / source.filename();
    int error = 0;
    // A folder of the same name is the user's, not something to replace.
    if (target != destination && std::filesystem::is_directory(target, ignored))
        error = EISDIR;
    else
        error = copyThroughTemporary(source, target, faults);
    if (error == 0) return true;
    std::printf("Cannot copy item at %s to %s: %s\n", urlText(source).c_str(), urlText(destination).c_str(),
                std::error_code(error, std::generic_category()).message().c_str());
    std::fflush(stdout);
    return false;
}

}  // namespace mnemix
