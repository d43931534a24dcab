#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "common/Date.h"
#include "common/MediaTime.h"

namespace mnemix {

// Bookkeeping of one movie file as the older recording-data store kept it:
// its name, frames, first and last frame times, the movie file per
// rendition, its data-points file and when it was last checked.
class FileInfo {
public:
    FileInfo(std::optional<std::string> fileName, std::int32_t framesWritten, CMTime firstFrameCMTime,
             CMTime lastFrameCMTime, std::map<std::string, std::string> movieFiles, std::string dataPoints,
             std::optional<Date> lastCheckedAt = std::nullopt,
             std::optional<std::int64_t> rowID = std::nullopt);

    std::optional<std::string> fileName;
    std::int32_t framesWritten = 0;
    CMTime firstFrameCMTime;
    CMTime lastFrameCMTime;
    std::map<std::string, std::string> movieFiles;
    std::string dataPoints;
    std::optional<Date> lastCheckedAt;
    std::optional<std::int64_t> rowID;

    // "FileInfo: <name>: <first> - <last> frames:<n>, lastCheckedAt:<date or never>"
    std::string description() const;
};

// Keyed form: "fileName", "lastCheckedAt" and "rowID" only when present; the
// other keys are required (nlohmann's out_of_range or type_error otherwise).
// A media time is {"value", "timescale", "flags", "epoch"}.
void to_json(nlohmann::json& j, const FileInfo& info);
FileInfo fileInfoFromJSON(const nlohmann::json& j);

}  // namespace mnemix
