#include "storage/SingleFileHeader.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "common/JSONCoding.h"
#include "common/SizeData.h"
#include "storage/S3Signer.h"
#include "storage/Storage.h"

namespace mnemix {

std::string SingleFileHeader::description() const {
    return key + ": '" + path + "' size:" + std::to_string(size) +
           " number:" + std::to_string(number.value_or(0));
}

namespace {

std::string mismatchOf(const SingleFileHeader& header, std::uint64_t size,
                       const std::function<std::string()>& digest) {
    if (size != header.size)
        return "fileData/" + header.key + " holds " + std::to_string(size) + " bytes, " +
               std::to_string(header.size) + " were stored";
    if (header.sha256 && digest() != *header.sha256)
        return "fileData/" + header.key + " differs from the content stored (SHA-256)";
    return {};
}

}  // namespace

std::string SingleFileHeader::copyMismatch(std::span<const std::uint8_t> data) const {
    return mismatchOf(*this, data.size(), [&] {
        return sha256Hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    });
}

std::string SingleFileHeader::copyMismatch(const Path& file) const {
    std::error_code error;
    const std::uintmax_t held = std::filesystem::file_size(file.string(), error);
    if (error) throw std::system_error(error, "cannot read " + file.string());
    return mismatchOf(*this, held, [&] { return sha256HexOfFile(file.string()); });
}

Data SingleFileHeader::encoded() const {
    return encodeJSON(*this);
}

SingleFileHeader SingleFileHeader::decoded(std::span<const std::uint8_t> json) {
    return mnemix::decoded<SingleFileHeader>(json);
}

SingleFileHeader SingleFileHeader::fromFile(const Path& file) {
    return decoded(contentOf(file.string()));
}

void to_json(nlohmann::json& json, const SingleFileHeader& h) {
    json = {{"version", h.version},
            {"key", h.key},
            {"path", h.path},
            {"dir", h.dir},
            {"ctime", h.ctime},
            {"mtime", h.mtime},
            {"size", h.size},
            {"permissions", h.permissions},
            {"uploadStartedAt", h.uploadStartedAt}};
    if (h.uploadFinishedAt) json["uploadFinishedAt"] = *h.uploadFinishedAt;
    if (h.number) json["number"] = *h.number;
    if (h.parentKey) json["parentKey"] = *h.parentKey;
    if (h.sha256) json["sha256"] = *h.sha256;
}

void from_json(const nlohmann::json& json, SingleFileHeader& h) {
    h.version = json.at("version").get<std::int64_t>();
    h.key = json.at("key").get<std::string>();
    h.path = json.at("path").get<std::string>();
    h.dir = json.at("dir").get<std::string>();
    h.ctime = json.at("ctime").get<Date>();
    h.mtime = json.at("mtime").get<Date>();
    h.size = json.at("size").get<std::uint64_t>();
    h.permissions = json.at("permissions").get<std::uint16_t>();
    h.uploadStartedAt = json.at("uploadStartedAt").get<Date>();
    h.uploadFinishedAt = optionalKey<Date>(json, "uploadFinishedAt");
    h.number = optionalKey<std::int64_t>(json, "number");
    h.parentKey = optionalKey<std::string>(json, "parentKey");
    h.sha256 = optionalKey<std::string>(json, "sha256");
}

namespace {

nlohmann::json offlineHeaderJSON(const SingleFileHeader& header, const std::string& storageId) {
    nlohmann::json json = header;
    json["storageId"] = storageId;
    return json;
}

constexpr char heldAtMember[] = "heldAt";

// An offline header file's members; null for a file that is not regular or
// holds no JSON object.
nlohmann::json offlineMembers(const Path& offlineFile) {
    struct stat info {};
    if (::lstat(offlineFile.string().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    try {
        const Data bytes = contentOf(offlineFile.string());
        nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (json.is_object()) return json;
    } catch (const std::exception&) {
    }
    return nullptr;
}

}  // namespace

Data offlineHeaderBytes(const SingleFileHeader& header, const std::string& storageId) {
    return encodeJSON(offlineHeaderJSON(header, storageId));
}

Data replacingOfflineHeaderBytes(const Path& offlineFile, const SingleFileHeader& header,
                                 const std::string& storageId) {
    nlohmann::json held = nlohmann::json::object();
    const nlohmann::json before = offlineMembers(offlineFile);
    if (before.is_object()) {
        if (const auto kept = before.find(heldAtMember); kept != before.end() && kept->is_object())
            held = *kept;
        const auto replaced = before.find("storageId");
        if (replaced != before.end() && replaced->is_string() && *replaced != storageId) {
            try {
                held[replaced->get<std::string>()] = before.get<SingleFileHeader>();
            } catch (const std::exception&) {
                // a damaged header names no copy
            }
        }
    }
    held.erase(storageId);
    if (held.empty()) return offlineHeaderBytes(header, storageId);
    nlohmann::json json = offlineHeaderJSON(header, storageId);
    json[heldAtMember] = std::move(held);
    return encodeJSON(json);
}

std::map<std::string, SingleFileHeader> heldOfflineHeaders(const Path& offlineFile) {
    std::map<std::string, SingleFileHeader> copies;
    const nlohmann::json json = offlineMembers(offlineFile);
    if (!json.is_object()) return copies;
    const auto held = json.find(heldAtMember);
    if (held == json.end() || !held->is_object()) return copies;
    for (const auto& [storageId, copy] : held->items()) {
        try {
            copies.emplace(storageId, copy.get<SingleFileHeader>());
        } catch (const std::exception&) {
            // a damaged copy names nothing
        }
    }
    return copies;
}

std::optional<SingleFileHeader> heldOfflineHeader(const Path& offlineFile, const std::string& storageId) {
    auto copies = heldOfflineHeaders(offlineFile);
    const auto copy = copies.find(storageId);
    if (copy == copies.end()) return std::nullopt;
    return std::move(copy->second);
}

std::optional<std::string> offlineHeaderStorageId(const Path& offlineFile) {
    try {
        const Data bytes = contentOf(offlineFile.string());
        const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end());
        return optionalKey<std::string>(json, "storageId");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

Path markerPath(const Path& file, const std::string& folder) {
    return file.dirname() / folder / file.filename().string();
}

}  // namespace

Path offlinePath(const Path& file, const std::string& id) {
    return markerPath(file, ".offline-" + id);
}

Path offlinePath(const Path& file, const Storage& storage) {
    return offlinePath(file, storage.id());
}

Path packPath(const Path& file, const std::string& id) {
    return markerPath(file, ".pack-" + id);
}

}  // namespace mnemix
