#include "db/FileInfo.h"

#include <utility>

#include "common/DateFormatting.h"
#include "common/JSONCoding.h"

namespace mnemix {

FileInfo::FileInfo(std::optional<std::string> fileName, std::int32_t framesWritten, CMTime firstFrameCMTime,
                   CMTime lastFrameCMTime, std::map<std::string, std::string> movieFiles,
                   std::string dataPoints, std::optional<Date> lastCheckedAt,
                   std::optional<std::int64_t> rowID)
    : fileName(std::move(fileName)),
      framesWritten(framesWritten),
      firstFrameCMTime(firstFrameCMTime),
      lastFrameCMTime(lastFrameCMTime),
      movieFiles(std::move(movieFiles)),
      dataPoints(std::move(dataPoints)),
      lastCheckedAt(lastCheckedAt),
      rowID(rowID) {}

std::string FileInfo::description() const {
    return "FileInfo: " + fileName.value_or("") + ": " + firstFrameCMTime.asDate() + " - " +
           lastFrameCMTime.asDate() + " frames:" + std::to_string(framesWritten) +
           ", lastCheckedAt:" + (lastCheckedAt ? asDate(*lastCheckedAt) : std::string("never"));
}

namespace {

// A media time whole: value, timescale, flags and epoch, so that invalid
// and infinite times come back as they went.
nlohmann::json mediaTimeJSON(const CMTime& time) {
    return {{"value", time.value}, {"timescale", time.timescale}, {"flags", time.flags}, {"epoch", time.epoch}};
}

CMTime mediaTimeFrom(const nlohmann::json& j) {
    CMTime time;
    time.value = j.at("value").get<std::int64_t>();
    time.timescale = j.at("timescale").get<std::int32_t>();
    time.flags = j.at("flags").get<std::uint32_t>();
    time.epoch = j.at("epoch").get<std::int64_t>();
    return time;
}

}  // namespace

void to_json(nlohmann::json& j, const FileInfo& info) {
    j = nlohmann::json::object();
    if (info.fileName) j["fileName"] = *info.fileName;
    j["framesWritten"] = info.framesWritten;
    j["firstFrameCMTime"] = mediaTimeJSON(info.firstFrameCMTime);
    j["lastFrameCMTime"] = mediaTimeJSON(info.lastFrameCMTime);
    j["movieFiles"] = info.movieFiles;
    j["dataPoints"] = info.dataPoints;
    if (info.lastCheckedAt) j["lastCheckedAt"] = *info.lastCheckedAt;
    if (info.rowID) j["rowID"] = *info.rowID;
}

namespace {

std::int32_t int32At(const nlohmann::json& j, const char* key) {
    const nlohmann::json& v = j.at(key);
    if (!v.is_number_integer())
        throw nlohmann::json::type_error::create(
            302, std::string("type must be an integer, but is ") + v.type_name(), &v);
    const std::int64_t wide = v.get<std::int64_t>();
    if (!std::in_range<std::int32_t>(wide) || (v.is_number_unsigned() && v.get<std::uint64_t>() > INT32_MAX))
        throw nlohmann::json::out_of_range::create(406, std::string(key) + " does not fit Int32", &v);
    return static_cast<std::int32_t>(wide);
}

}  // namespace

FileInfo fileInfoFromJSON(const nlohmann::json& j) {
    std::optional<std::string> fileName;
    if (j.contains("fileName")) fileName = j.at("fileName").get<std::string>();
    std::optional<Date> lastCheckedAt;
    if (j.contains("lastCheckedAt")) lastCheckedAt = j.at("lastCheckedAt").get<Date>();
    std::optional<std::int64_t> rowID;
    if (j.contains("rowID")) rowID = j.at("rowID").get<std::int64_t>();
    return FileInfo(std::move(fileName), int32At(j, "framesWritten"), mediaTimeFrom(j.at("firstFrameCMTime")),
                    mediaTimeFrom(j.at("lastFrameCMTime")),
                    j.at("movieFiles").get<std::map<std::string, std::string>>(),
                    j.at("dataPoints").get<std::string>(), lastCheckedAt, rowID);
}

}  // namespace mnemix
