#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace mnemix {

// Reads (`reading`) or writes all `size` bytes at `offset` of `fd`, again
// after an interruption: an error throws std::system_error with `failure`,
// a file that ends before them TextError with `ended`.
void transferAllAt(bool reading, int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset,
                   const std::string& failure, const std::string& ended);

// A folder of this run that only this user can enter, made with a name
// nobody can foresee below `base` ("<base>/<prefix>-XXXXXX"), removed with
// what it holds once dropped. Throws std::system_error when it cannot be
// made.
class TemporaryFolder {
public:
    TemporaryFolder(const std::string& base, const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Lets a test make a copy fail part-way: called after every chunk written
// to the temporary with the bytes written so far; an errno value other than
// 0 ends the copy there with that error.
struct FileCopyFaults {
    std::function<int(std::uint64_t written)> afterWrite;
};

// Copies the file `source` to `destination`, or into it when it is an
// existing folder (under the source's name), replacing a file already there.
// The copy goes to a temporary beside the target, is synced and then renamed
// over it, so a failed copy leaves the old file as it was; a folder at the
// target is never replaced. A source folder gives false without a word;
// every other failure prints "Cannot copy item at <source> to <destination
// as passed>: <error>" (both as file URLs) and gives false. Mode and
// modification time of the source are kept.
bool copyItemReplacingExisting(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const FileCopyFaults& faults = {});

// Replaces `file` with `data` in one step: a temporary beside it with `mode`,
// synced, then renamed over it, so readers see the old file or the whole new
// one and a failure leaves no partial file. Throws std::system_error naming
// the file. `faults.afterWrite` is called after each MiB written. The mode
// is set as given, whatever the umask: files of the history (headers,
// markers, packs) take the default, readable by the user only.
void writeFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> data,
                         unsigned mode = 0600, const FileCopyFaults& faults = {});
// The same with the content taken block by block, so it need not fit in
// memory: `nextBlock` gives the next bytes (valid until its next call), an
// empty block at the end; what it throws is thrown, and the file stays as
// it was. `faults.afterWrite` is called after each block.
using AtomicWriteBlocks = std::function<std::span<const std::uint8_t>()>;
void writeFileAtomically(const std::filesystem::path& file, const AtomicWriteBlocks& nextBlock,
                         unsigned mode = 0600, const FileCopyFaults& faults = {});

// A file written piece by piece that appears under its name only at
// commit(): the pieces go to a temporary beside it (made with `mode`), which
// commit() syncs and renames over the file. Dropped before that, the
// temporary goes. Throws std::system_error naming the file.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path file, unsigned mode = 0600);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::span<const std::uint8_t> data);
    // Drops what was written, for content that starts again.
    void restart();
    std::uint64_t written() const { return written_; }
    void commit();

private:
    [[noreturn]] void fail(int error) const;

    const std::filesystem::path file_;
    const unsigned mode_;
    std::string temporary_;
    int fd_ = -1;
    std::uint64_t written_ = 0;
};

}  // namespace mnemix
