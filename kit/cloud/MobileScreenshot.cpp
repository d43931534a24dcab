#include "cloud/MobileScreenshot.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <cmath>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <system_error>

#include "common/DateFormatting.h"
#include "common/FileCopy.h"
#include "common/JSONCoding.h"

namespace mnemix::cloud {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char metadataFileName[] = "metadata.json";
// Far more than any phone screenshot; a bigger file is not read as one.
constexpr std::uintmax_t maxMetadataBytes = 64 * 1024;

// "2024-03-01T12:05:09Z": UTC, whole seconds.
std::string wholeSecondsISO8601(Date date) {
    const auto seconds = static_cast<qint64>(std::floor(date.timeIntervalSince1970()));
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"))
        .toStdString();
}

std::optional<Date> fromWholeSecondsISO8601(const std::string& text) {
    if (text.find('.') != std::string::npos) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime) return std::nullopt;
    return Date::fromTimeIntervalSince1970(static_cast<double>(parsed.toSecsSinceEpoch()));
}

std::optional<QByteArray> readFile(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    return in.readAll();
}

void writeBytes(const fs::path& file, const QByteArray& bytes) {
    writeFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size())));
}

}  // namespace

std::optional<MobileScreenshot::DeviceType> MobileScreenshot::deviceType(const std::string& raw) {
    if (raw == "iPhone") return DeviceType::iPhone;
    if (raw == "iPad") return DeviceType::iPad;
    if (raw == "unknown") return DeviceType::unknown;
    return std::nullopt;
}

std::string MobileScreenshot::rawValue(DeviceType type) {
    switch (type) {
        case DeviceType::iPhone:
            return "iPhone";
        case DeviceType::iPad:
            return "iPad";
        case DeviceType::unknown:
            break;
    }
    return "unknown";
}

MobileScreenshot::MobileScreenshot(Date creationDate, std::string originDeviceName,
                                   std::optional<DeviceType> originDeviceType, ImageFileFormat imageFormat,
                                   QByteArray imageData)
    : creationDate_(creationDate),
      originDeviceName_(std::move(originDeviceName)),
      originDeviceType_(originDeviceType.value_or(DeviceType::unknown)),
      imageFormat_(imageFormat),
      imageDataCache_(std::move(imageData)) {}

std::shared_ptr<MobileScreenshot> MobileScreenshot::fromFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return nullptr;
    std::optional<fs::path> image;
    std::optional<fs::path> metadata;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        const std::string extension = entry.extension().string();
        if (!image && (extension == ".jpg" || extension == ".jpeg" || extension == ".png")) image = entry;
        if (!metadata && entry.filename() == metadataFileName) metadata = entry;
    }
    if (error || !image || !metadata) return nullptr;
    if (fs::file_size(*metadata, error) > maxMetadataBytes || error) return nullptr;
    const auto bytes = readFile(*metadata);
    if (!bytes) return nullptr;
    const json record = parseBoundedJSONOrDiscarded(bytes->toStdString());
    if (!record.is_object()) return nullptr;
    const json& created = jsonMember(record, "date-created");
    const json& name = jsonMember(record, "origin-device-name");
    const json& type = jsonMember(record, "origin-device-type");
    if (!created.is_string() || !name.is_string() || !(type.is_null() || type.is_string())) return nullptr;
    const auto date = fromWholeSecondsISO8601(created.get<std::string>());
    if (!date) return nullptr;
    const auto format = image->extension() == ".png" ? ImageFileFormat::png : ImageFileFormat::jpeg;
    const auto device = type.is_string() ? deviceType(type.get<std::string>()) : std::nullopt;
    auto screenshot =
        std::make_shared<MobileScreenshot>(*date, name.get<std::string>(), device, format, QByteArray());
    screenshot->imageDataCache_.reset();
    screenshot->imageLocalURL_ = *image;
    return screenshot;
}

const std::optional<QByteArray>& MobileScreenshot::imageData() {
    if (!imageDataCache_ && imageLocalURL_) imageDataCache_ = readFile(*imageLocalURL_);
    return imageDataCache_;
}

void MobileScreenshot::write(const fs::path& folder) {
    const json record = {{"date-created", wholeSecondsISO8601(creationDate_)},
                         {"origin-device-name", originDeviceName_},
                         {"origin-device-type", rawValue(originDeviceType_)}};
    const QByteArray metadata = QByteArray::fromStdString(record.dump());

    // Two screenshots of the same tenth of a millisecond both stay.
    const std::string base = fileCompatibleString(creationDate_);
    std::string name = base;
    fs::path sub;
    std::error_code error;
    for (int suffix = 1;; ++suffix) {
        sub = folder / name;
        if (fs::create_directories(sub, error)) break;
        if (error)
            throw std::runtime_error("Cannot create the folder " + sub.string() + ": " + error.message());
        name = base + "-" + std::to_string(suffix);
    }
    const fs::path image = sub / (name + (imageFormat_ == ImageFileFormat::png ? ".png" : ".jpg"));
    try {
        if (const auto& bytes = imageData(); bytes && !bytes->isEmpty()) writeBytes(image, *bytes);
        writeBytes(sub / metadataFileName, metadata);
    } catch (const std::exception&) {
        fs::remove_all(sub, error);
        throw;
    }
    imageLocalURL_ = image;
}

}  // namespace mnemix::cloud
