#pragma once

#include <QByteArray>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"

namespace tavrinox {

// One exported picture, as "frames.json" lists it.
struct ExportFrame {
    mnemix::Date time;
    std::optional<std::string> title;
    std::optional<std::string> app;
    std::int64_t id = 0;

    bool operator==(const ExportFrame&) const = default;
};

// The compact JSON array of "frames.json": per frame "time" (seconds since
// 2001-01-01 00:00 UTC), "title" and "app" when known, "id".
std::string encodeExportFrames(const std::vector<ExportFrame>& frames);

// The files of one frame export in a folder the user chose: "1.png",
// "2.png" ... and at the end "frames.json". The folder must be empty when
// the export starts, and every file is only ever created, never replaced,
// so an export cannot destroy what the folder held. Main thread.
class FrameExport {
public:
    // Why the folder cannot take an export ("... is not empty"); none when
    // it can.
    static std::optional<std::string> unusableFolderReason(const std::filesystem::path& folder);

    explicit FrameExport(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The number of the last picture written.
    std::int64_t lastScreenshotID() const { return lastScreenshotID_; }

    // Writes the PNG as "<last id + 1>.png" and records it; on a failure
    // the error is printed, nothing is recorded and the number stays free
    // for the next picture.
    bool add(const QByteArray& png, mnemix::Date time, std::optional<std::string> title,
             std::optional<std::string> app);
    // Writes "frames.json"; the error text when it could not.
    std::optional<std::string> finish() const;

private:
    std::filesystem::path folder_;
    std::vector<ExportFrame> frames_;
    std::int64_t lastScreenshotID_ = 0;
};

}  // namespace tavrinox
