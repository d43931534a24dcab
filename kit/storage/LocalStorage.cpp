#include "storage/LocalStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/Failure.h"
#include "common/FileCopy.h"
#include "common/ProcessHelpers.h"
#include "common/SizeData.h"
#include "storage/StorageConfig.h"

namespace fs = std::filesystem;

namespace mnemix {

LocalStorage::LocalStorage(std::string id, std::string path, FileCopyFaults faults)
    : id_(std::move(id)), directory_(std::move(path)), faults_(std::move(faults)) {}

std::shared_ptr<StorageConfig> LocalStorage::config() const {
    return std::make_shared<StorageConfig>("LocalStorage", id_,
                                           StorageConfig::Params{{"directory", directory_}});
}

std::string LocalStorage::pathOf(const std::string& key) const {
    checkStorageKey(key);
    return directory_ + "/" + key;
}

void LocalStorage::write(const Data& data, const std::string& key, bool, const StorageProgress&) {
    const fs::path file = pathOf(key);
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, data, 0600, faults_);
}

void LocalStorage::writeFromFile(const Path& source, const std::string& key, bool, const StorageProgress&) {
    const fs::path file = pathOf(key);
    const UniqueFd in(::open(source.string().c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + source.string());
    fs::create_directories(file.parent_path());
    std::vector<std::uint8_t> buffer(1 << 20);
    writeFileAtomically(
        file,
        [&]() -> std::span<const std::uint8_t> {
            for (;;) {
                const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
                if (got >= 0) return {buffer.data(), static_cast<std::size_t>(got)};
                if (errno != EINTR)
                    throw std::system_error(errno, std::generic_category(), "cannot read " + source.string());
            }
        },
        0600, faults_);
}

Data LocalStorage::read(const std::string& key, bool) {
    const fs::path file = pathOf(key);
    try {
        return contentOf(file);
    } catch (const FileReadError& error) {
        if (error.code() == std::errc::no_such_file_or_directory) throw StorageError::notFound(key);
        throw;
    }
}

void LocalStorage::readToFile(const std::string& key, bool, const Path& file,
                              std::optional<std::uint64_t> size) {
    const std::string source = pathOf(key);
    // Without blocking: a pipe in an object's place must not hold the reader.
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in) {
        if (errno == ENOENT) throw StorageError::notFound(key);
        throw std::system_error(errno, std::generic_category(), "cannot read " + source);
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot read " + source);
    // Objects are regular files; a device or a pipe is none (and never ends).
    if (!S_ISREG(info.st_mode)) throw TextError("the stored object " + key + " is not a regular file");
    if (size && static_cast<std::uint64_t>(info.st_size) > *size) refuseOversizedObject(key, *size);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t copied = 0;
    writeFileAtomically(file.string(), [&]() -> std::span<const std::uint8_t> {
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got >= 0) {
                copied += static_cast<std::uint64_t>(got);
                // Counted as it is read too: the file may grow meanwhile.
                if (size && copied > *size) refuseOversizedObject(key, *size);
                return {buffer.data(), static_cast<std::size_t>(got)};
            }
            if (errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "cannot read " + source);
        }
    });
}

void LocalStorage::remove(const std::string& key) {
    const fs::path path = pathOf(key);
    std::error_code error;
    // A write cut off by a crash left its temporary ".<name>.XXXXXX"
    // beside the key; it goes with the key.
    const std::string temporary = "." + path.filename().string() + ".";
    for (fs::directory_iterator it(path.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() == temporary.size() + 6 && name.compare(0, temporary.size(), temporary) == 0)
            fs::remove(it->path(), error);
    }
    error.clear();
    if (!existsAt(path))
        throw std::system_error(ENOENT, std::generic_category(), "cannot remove " + path.string());
    fs::remove_all(path, error);
    if (error) throw std::system_error(error, "cannot remove " + path.string());
}

void LocalStorage::list(const std::string& prefix, const StorageListCallback& callback) {
    checkStorageKey(prefix);
    const fs::path folder = directory_ + "/" + prefix;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;
    const fs::path canonical = fs::canonical(folder);
    // Depth-first in the file system's order. A folder that cannot be read
    // (or read to its end) leaves out what it holds and never fails the
    // listing.
    std::vector<fs::directory_iterator> open;
    const auto enter = [&open](const fs::path& folder) {
        std::error_code openError;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, openError);
        if (!openError) open.push_back(std::move(it));
    };
    enter(canonical);
    while (!open.empty()) {
        fs::directory_iterator& it = open.back();
        if (it == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        const fs::directory_entry entry = *it;
        std::error_code entryError;
        if (it.increment(entryError); entryError) it = fs::directory_iterator();
        // symlink_status: a link to a file is no object of this folder.
        const fs::file_status status = entry.symlink_status(entryError);
        if (entryError) continue;
        if (fs::is_directory(status)) {
            enter(entry.path());
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        const std::uintmax_t size = entry.file_size(entryError);
        if (entryError) continue;
        callback(StorageObjectInfo{entry.path().lexically_relative(canonical).generic_string(), size});
    }
}

bool LocalStorage::exists(const std::string& key) {
    return existsAt(pathOf(key));
}

}  // namespace mnemix
