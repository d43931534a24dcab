#include "storage/OfflineOperations.h"

#include <filesystem>
#include <system_error>

#include "common/FileCopy.h"
#include "common/SizeData.h"
#include "moviechunks/HLSCheck.h"
#include "moviechunks/HLSConversion.h"
#include "storage/EncryptedStorage.h"

namespace fs = std::filesystem;

namespace mnemix::offline {

namespace {

std::string listText(const std::vector<Path>& paths) {
    std::string text = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) text += ", ";
        text += paths[i].string();
    }
    return text + "]";
}

fs::path keyFileOf(const Path& folder) {
    return fs::path(folder.string()) / "_segs_" / "enc.key";
}

// Written only once the check passed: the converter's own mark is there
// before it, so a process ended during the check leaves that mark alone.
constexpr char checkedMarker[] = "hls_checked";

}  // namespace

SingleFileHeader CloudStoreTask::perform() {
    const CloudStoreParams& in = input();
    updateInfo("path:" + in.path.string());
    const SingleFileHeader header =
        in.manager->store(in.path, in.encrypt, [this](const std::string& text) { updateProgress(text); });
    updateInfo("key:" + in.manager->storage()->subdirs() + "/fileData/" + header.key +
               " size:" + std::to_string(header.size) + " path:" + in.path.string());
    return header;
}

SingleFileHeader SimpleWrite::perform() {
    const SimpleWriteParams& in = input();
    updateInfo("path:" + in.path.string());
    const SingleFileHeader header =
        in.manager->store(in.path, true, [this](const std::string& text) { updateProgress(text); });
    updateInfo("key:" + header.key + " size:" + std::to_string(header.size) + " path:" + in.path.string());
    return header;
}

Path ZipTask::perform() {
    const ZipParams& in = input();
    updateInfo("count:" + std::to_string(in.paths.size()) + " files:" + listText(in.paths));
    const Path zip = in.manager->zipFiles(in.paths, in.compress ? StorageManager::ZipCompression::deflate
                                                                : StorageManager::ZipCompression::stored);
    updateInfo("path:" + zip.string() + " size:" + std::to_string(zip.size()) +
               " files:" + listText(in.paths));
    return zip;
}

Data ReadHeader::perform() {
    const ReadHeaderParams& in = input();
    updateInfo("key:" + in.storage->subdirs() + "/fileHeader/" + in.key);
    return in.storage->read("fileHeader/" + in.key, true);
}

Path ReadData::perform() {
    const ReadDataParams& in = input();
    updateInfo("key:" + in.storage->subdirs() + "/fileData/" + in.header.key + " path:" + in.header.path +
               " size:" + std::to_string(in.header.size));
    // Never more than the header records: a larger answer would fill the disk.
    in.storage->readToFile(in.header.dataPath(), true, in.file, in.header.size);
    return in.file;
}

Data SimpleRead::perform() {
    const SimpleReadParams& in = input();
    const std::string text = "key:" + in.prefix + "/" + in.key;
    updateInfo(text);
    Data data = in.storage->read(in.prefix + "/" + in.key, true);
    updateInfo(text + " size:" + std::to_string(data.size()));
    return data;
}

std::monostate RemoveTask::perform() {
    const RemoveTaskParams& in = input();
    updateInfo("path:" + in.path.string());
    if (in.beforeRemove) in.beforeRemove(in.path);
    const fs::path target(in.path.string());
    std::error_code error;
    const auto status = fs::symlink_status(target, error);
    if (error || !fs::exists(status))
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), in.path.string());
    if (fs::is_directory(status))
        fs::remove_all(target, error);
    else
        fs::remove(target, error);
    if (error) throw std::system_error(error, in.path.string());
    return {};
}

HlsConversionError::HlsConversionError(std::int32_t rc, std::string stdErr)
    : std::runtime_error("mov2hls failed rc:" + std::to_string(rc) + " stderr:" + stdErr),
      rc_(rc),
      stdErr_(std::move(stdErr)) {}

void HlsTask::perform(Done done) {
    const HlsTaskParams& in = input();
    const hls::FFMpeg ffmpeg = in.executableFolder.empty() ? hls::FFMpeg() : hls::FFMpeg(in.executableFolder);
    // The mark of an earlier check goes before the converter marks its new
    // output: ended during this check, the folder must not count as checked.
    std::error_code unchecked;
    fs::remove((in.path / checkedMarker).string(), unchecked);
    if (unchecked) throw std::system_error(unchecked, (in.path / checkedMarker).string());
    // Blocks this queue thread for the conversion; the HLS queue runs one.
    const hls::CmdResult result = ffmpeg.mov2hls(in.path.string());
    const Path marker = in.path / "converted_to_hls";
    if (result.rc != 0 || !marker.exists())
        throw HlsConversionError(result.rc, std::string(result.stdErr.begin(), result.stdErr.end()));
    // The movies go once the folder counts as converted: it does only when
    // every playlist plays every frame of its movie.
    if (const std::string missing = hls::hlsFramesMissing(in.path.string()); !missing.empty()) {
        std::error_code ignored;
        fs::remove((in.path / checkedMarker).string(), ignored);
        fs::remove(marker.string(), ignored);
        throw HlsConversionError(result.rc, "the conversion is incomplete: " + missing);
    }
    writeFileAtomically(fs::path((in.path / checkedMarker).string()), Data{}, 0600);
    if (in.reached) in.reached(PassStep::converted, in.path);
    try {
        packHlsKeyFile(in.path, in.key);
    } catch (...) {
        // Without a packed key the folder must not count as converted: the
        // pass would upload the bare key and remove the movies.
        std::error_code ignored;
        fs::remove((in.path / checkedMarker).string(), ignored);
        fs::remove(marker.string(), ignored);
        throw;
    }
    if (in.reached) in.reached(PassStep::keyPacked, in.path);
    done(OpResult<std::monostate>::success({}));
}

namespace {

PackEncrypt sealingUnder(const std::optional<SymmetricKey>& key) {
    if (!key) return {};
    return [key](const Data& payload) {
        return std::pair{EncryptedStorage::seal(payload, *key), EncryptedStorage::encKeyExtraEncodindKeyId()};
    };
}

}  // namespace

void packHlsKeyFile(const Path& folder, const std::optional<SymmetricKey>& key) {
    const fs::path file = keyFileOf(folder);
    const Data plain = contentOf(file);
    if (DataPackHeader::of(plain)) return;
    writeFileAtomically(file, packed(plain, sealingUnder(key)), 0600);
}

bool resealHlsKeyFile(const Path& folder, const std::optional<SymmetricKey>& current,
                      const std::vector<SymmetricKey>& former) {
    const fs::path file = keyFileOf(folder);
    const Data stored = contentOf(file);
    const auto header = DataPackHeader::of(stored);
    // Bare, or packed unsealed: nothing of a destination's key in it.
    if (!header || header->key != EncryptedStorage::encKeyExtraEncodindKeyId()) return false;
    const auto openedWith = [&](const SymmetricKey& key) -> std::optional<Data> {
        try {
            return unpacked(stored, [&](const Data& payload, const QUuid&) {
                return EncryptedStorage::open(payload, key);
            });
        } catch (const EncryptedStorageError&) {
            return std::nullopt;
        }
    };
    if (current && openedWith(*current)) return false;
    for (const SymmetricKey& key : former) {
        if (const auto plain = openedWith(key)) {
            writeFileAtomically(file, packed(*plain, sealingUnder(current)), 0600);
            return true;
        }
    }
    return false;
}

bool hlsConversionChecked(const Path& folder) {
    return (folder / checkedMarker).exists();
}

bool hlsKeyIsPacked(const Path& folder) {
    try {
        return DataPackHeader::of(contentOf(keyFileOf(folder))).has_value();
    } catch (const FileReadError&) {
        return false;
    }
}

}  // namespace mnemix::offline
