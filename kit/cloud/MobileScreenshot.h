#pragma once

#include <QByteArray>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/Date.h"

namespace mnemix::cloud {

// One phone screenshot: on disk a sub-folder named by its creation date
// holding the image file and "metadata.json".
class MobileScreenshot {
public:
    enum class DeviceType { iPhone, iPad, unknown };
    enum class ImageFileFormat { jpeg, png };

    // "iPhone", "iPad", "unknown"; none for any other text.
    static std::optional<DeviceType> deviceType(const std::string& raw);
    static std::string rawValue(DeviceType type);

    MobileScreenshot(Date creationDate, std::string originDeviceName,
                     std::optional<DeviceType> originDeviceType, ImageFileFormat imageFormat,
                     QByteArray imageData);

    // The screenshot kept in `folder`; none when the folder holds no image
    // file with a lower-case extension or no readable "metadata.json".
    static std::shared_ptr<MobileScreenshot> fromFolder(const std::filesystem::path& folder);

    // Writes the screenshot's sub-folder into `folder`. A sub-folder of the
    // same name that is there already gets a "-1", "-2" ... suffix rather
    // than being overwritten. Throws std::runtime_error; what it made is
    // removed again on failure.
    void write(const std::filesystem::path& folder);

    Date creationDate() const { return creationDate_; }
    const std::string& originDeviceName() const { return originDeviceName_; }
    DeviceType originDeviceType() const { return originDeviceType_; }
    ImageFileFormat imageFormat() const { return imageFormat_; }
    const std::optional<std::filesystem::path>& imageLocalURL() const { return imageLocalURL_; }

private:
    // The bytes, read from the image file the first time they are needed.
    const std::optional<QByteArray>& imageData();

    Date creationDate_;
    std::string originDeviceName_;
    DeviceType originDeviceType_;
    ImageFileFormat imageFormat_;
    std::optional<std::filesystem::path> imageLocalURL_;
    std::optional<QByteArray> imageDataCache_;
};

}  // namespace mnemix::cloud
