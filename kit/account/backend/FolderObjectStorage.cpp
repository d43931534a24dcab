#include "account/backend/FolderObjectStorage.h"

#include <QFile>
#include <QUrl>

#include "account/backend/TreeDatabase.h"
#include "common/JSONCoding.h"

namespace mnemix::backend {

namespace fs = std::filesystem;

FolderObjectStorage::FolderObjectStorage(fs::path folder) : folder_(std::move(folder)) {}

fs::path FolderObjectStorage::objectFile(const std::string& path) const {
    checkObjectPath(path);
    return folder_ / "objects" / path;
}

fs::path FolderObjectStorage::metadataFile(const std::string& path) const {
    checkObjectPath(path);
    return folder_ / "metadata" / (path + ".json");
}

namespace {
BackendError notFound(const std::string& path) {
    return {BackendError::Code::notFound, "no object at " + path};
}

std::optional<QByteArray> readFile(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    return in.readAll();
}
}  // namespace

Promise<Done> FolderObjectStorage::put(const std::string& path, const QByteArray& bytes,
                                       const ObjectMetadata& metadata) {
    try {
        const nlohmann::json meta = {{"contentType", metadata.contentType},
                                     {"size", bytes.size()},
                                     {"customMetadata", metadata.customMetadata}};
        writePrivateFile(objectFile(path), bytes);
        writePrivateFile(metadataFile(path), QByteArray::fromStdString(meta.dump()));
        return Promise<Done>::fulfilled({});
    } catch (...) {
        return Promise<Done>::rejected(std::current_exception());
    }
}

Promise<QByteArray> FolderObjectStorage::get(const std::string& path) {
    try {
        if (auto bytes = readFile(objectFile(path))) return Promise<QByteArray>::fulfilled(*bytes);
        return Promise<QByteArray>::rejectedWith(notFound(path));
    } catch (...) {
        return Promise<QByteArray>::rejected(std::current_exception());
    }
}

Promise<ObjectMetadata> FolderObjectStorage::metadata(const std::string& path) {
    try {
        const auto text = readFile(metadataFile(path));
        if (!text) return Promise<ObjectMetadata>::rejectedWith(notFound(path));
        const auto meta =
            parseBoundedJSONOrDiscarded(std::string_view(text->constData(), std::size_t(text->size())));
        if (!meta.is_object())
            return Promise<ObjectMetadata>::rejectedWith(
                BackendError(BackendError::Code::malformedAnswer, "unreadable metadata of " + path));
        ObjectMetadata m;
        m.contentType = meta.value("contentType", "");
        m.size = meta.value("size", std::int64_t(0));
        if (meta.contains("customMetadata") && meta["customMetadata"].is_object())
            for (const auto& [key, value] : meta["customMetadata"].items())
                if (value.is_string()) m.customMetadata[key] = value.get<std::string>();
        return Promise<ObjectMetadata>::fulfilled(m);
    } catch (...) {
        return Promise<ObjectMetadata>::rejected(std::current_exception());
    }
}

Promise<Done> FolderObjectStorage::remove(const std::string& path) {
    try {
        std::error_code ec;
        if (!fs::remove(objectFile(path), ec)) return Promise<Done>::rejectedWith(notFound(path));
        fs::remove(metadataFile(path), ec);
        return Promise<Done>::fulfilled({});
    } catch (...) {
        return Promise<Done>::rejected(std::current_exception());
    }
}

Promise<std::string> FolderObjectStorage::downloadURL(const std::string& path) {
    try {
        const auto file = objectFile(path);
        std::error_code ec;
        if (!fs::exists(file, ec)) return Promise<std::string>::rejectedWith(notFound(path));
        return Promise<std::string>::fulfilled(
            QUrl::fromLocalFile(QString::fromStdString(file.string())).toString().toStdString());
    } catch (...) {
        return Promise<std::string>::rejected(std::current_exception());
    }
}

}  // namespace mnemix::backend
