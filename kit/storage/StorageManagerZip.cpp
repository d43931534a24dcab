#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QUuid>
#include <filesystem>
#include <memory>

#include "common/FileCopy.h"
#include "common/JSONCoding.h"
#include "storage/ContainedPath.h"
#include "storage/StorageManager.h"

namespace fs = std::filesystem;

namespace mnemix {

void to_json(nlohmann::json& json, const StorageManager::ZippedFiles& files) {
    json = {{"paths", files.paths}};
}

void to_json(nlohmann::json& json, const StorageManager::ZipInfo& info) {
    json = {{"path", info.path}};
}

namespace {

constexpr std::size_t bufferSize = 0x4000;

std::string zipErrorText(zip_error_t* error) {
    return zip_error_strerror(error);
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// libzip writes nothing for an archive without entries; this is the empty
// archive other readers expect: only the end-of-central-directory record.
void writeEmptyArchive(const std::string& path) {
    const Data end = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    writeFileAtomically(path, end);
}

bool isLinkEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

}  // namespace

Path StorageManager::zipFiles(const std::vector<Path>& files, ZipCompression method) {
    const std::string folder = localPath_.string() + "/.packs/" + storage_->subdirs() + "/";
    std::string uuid = newUuid();
    while (existsAt(folder + uuid + ".tmp")) uuid = newUuid();
    const std::string temporary = folder + uuid + ".tmp";
    const Path archivePath(folder + uuid + ".zip");
    const std::string listPath = folder + uuid + ".list";
    fs::create_directories(folder);

    int error = 0;
    Archive archive(zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &error));
    if (!archive) throw StorageManagerZipError(StorageManagerZipError::Code::misc, temporary);
    ZippedFiles zipped;
    for (const Path& file : files) {
        const std::string relative = file.withoutPrefix(localPath_).string();
        const std::string source = (localPath_ / relative).string();
        std::error_code ignored;
        if (!fs::is_regular_file(source, ignored)) throw TextError("cannot read " + source + " for a pack");
        zip_source_t* data = zip_source_file_create(source.c_str(), 0, -1, nullptr);
        if (!data) throw TextError("cannot read " + source + " for the pack " + archivePath.string());
        const zip_int64_t index = zip_file_add(archive.get(), relative.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            throw TextError("cannot add " + relative + ": " + zipErrorText(zip_get_error(archive.get())));
        }
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                 method == ZipCompression::stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        zipped.paths.push_back(relative);
    }
    if (files.empty()) {
        writeEmptyArchive(temporary);
    } else if (zip_close(archive.get()) != 0) {
        throw TextError("cannot write " + temporary + ": " + zipErrorText(zip_get_error(archive.get())));
    } else {
        (void)archive.release();  // closed
    }
    // libzip makes the archive by the umask; it holds the user's files.
    ::chmod(temporary.c_str(), 0600);

    writeFileAtomically(listPath, encodeJSON(zipped));
    const Data info = encodeJSON(ZipInfo{archivePath.withoutPrefix(localPath_).string()});
    for (const Path& file : files) {
        const Path marker =
            packPath(localPath_ / file.withoutPrefix(localPath_).string(), storage_->subdirs());
        fs::create_directories(marker.dirname().string());
        writeFileAtomically(marker.string(), info);
        if (hooks_.reached && &file == &files.front()) hooks_.reached(StoreStep::packMarked, file);
    }
    fs::rename(temporary, archivePath.string());
    return archivePath;
}

namespace {

// Unpacks every entry of an open archive into `target`.
StorageManager::UnzipResult unzipEntries(zip_t* archive, const Path& target) {
    StorageManager::UnzipResult result;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(entries); ++i) {
        zip_stat_t info;
        if (zip_stat_index(archive, i, 0, &info) != 0 || !(info.valid & ZIP_STAT_NAME))
            throw TextError("cannot read entry " + std::to_string(i) + " of the archive");
        const std::string name = info.name;
        if (!isContainedPath(name))
            throw TextError("the archive entry '" + name + "' leads outside " + target.string());
        if (isLinkEntry(archive, i)) throw TextError("the archive entry '" + name + "' is a link");
        const bool isFolder = name.back() == '/';
        const auto slash = name.find_last_of('/', isFolder ? name.size() - 2 : std::string::npos);
        const std::string folderName = slash == std::string::npos ? "" : name.substr(0, slash);
        const UniqueFd folder = openContainedFolder(target.string(), isFolder ? name : folderName);
        if (!isFolder) {
            const std::string fileName = name.substr(slash == std::string::npos ? 0 : slash + 1);
            ::unlinkat(folder.get(), fileName.c_str(), 0);
            std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, i, 0));
            if (!entry) throw TextError("cannot open the archive entry '" + name + "'");
            // Streamed: a large movie must not cost its size in memory.
            std::uint8_t buffer[bufferSize];
            writeFileAtomically(
                folderPathOf(folder) + "/" + fileName, [&]() -> std::span<const std::uint8_t> {
                    const zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
                    if (got < 0)
                        throw TextError("cannot extract '" + name +
                                        "': " + zipErrorText(zip_file_get_error(entry.get())));
                    return {buffer, static_cast<std::size_t>(got)};
                });
        }
        result.count += 1;
        result.compressedSize += static_cast<std::int64_t>(info.comp_size);
        result.uncompressedSize += static_cast<std::int64_t>(info.size);
    }
    return result;
}

}  // namespace

StorageManager::UnzipResult StorageManager::unzipArchive(const Data& bytes, const Path& target) {
    // libzip takes no bytes at all for an archive without entries.
    if (bytes.empty()) throw StorageManagerZipError(StorageManagerZipError::Code::unzip, "Archive == nil");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    Archive archive(source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr);
    zip_error_fini(&error);
    if (!archive) {
        if (source) zip_source_free(source);
        throw StorageManagerZipError(StorageManagerZipError::Code::unzip, "Archive == nil");
    }
    return unzipEntries(archive.get(), target);
}

StorageManager::UnzipResult StorageManager::unzipArchive(const Path& file, const Path& target) {
    std::error_code sizeError;
    // As from bytes: an empty file is no archive.
    if (fs::file_size(file.string(), sizeError) == 0 || sizeError)
        throw StorageManagerZipError(StorageManagerZipError::Code::unzip, "Archive == nil");
    int error = 0;
    Archive archive(zip_open(file.string().c_str(), ZIP_RDONLY, &error));
    if (!archive) throw StorageManagerZipError(StorageManagerZipError::Code::unzip, "Archive == nil");
    return unzipEntries(archive.get(), target);
}

}  // namespace mnemix
