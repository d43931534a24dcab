#include "extensions/WebWindowsCoding.h"

using nlohmann::json;

namespace tavrinox::extensions {

json transcriptJSON(const std::vector<mnemix::TranscriptionSegment>& segments) {
    json list = json::array();
    for (const auto& segment : segments)
        list.push_back({{"start", segment.startTimestamp.timeIntervalSince1970()},
                        {"end", segment.endTimestamp.timeIntervalSince1970()},
                        {"text", segment.text},
                        {"speaker", segment.speaker ? json(*segment.speaker) : json(nullptr)}});
    return list;
}

std::optional<std::vector<mnemix::TranscriptionSegment>> transcriptFrom(const json& list,
                                                                        std::int64_t callID) {
    if (!list.is_array()) return std::nullopt;
    std::vector<mnemix::TranscriptionSegment> segments;
    try {
        for (const auto& segment : list) {
            const auto& speaker = segment.at("speaker");
            segments.emplace_back(
                callID, mnemix::Date::fromTimeIntervalSince1970(segment.at("start").get<double>()),
                mnemix::Date::fromTimeIntervalSince1970(segment.at("end").get<double>()),
                segment.at("text").get<std::string>(),
                speaker.is_null() ? std::nullopt : std::optional<std::string>(speaker.get<std::string>()));
        }
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return segments;
}

json windowEventData(std::int64_t windowID, const std::optional<std::string>& tag) {
    json data{{"windowID", windowID}};
    if (tag) data["windowTag"] = *tag;
    return data;
}

}  // namespace tavrinox::extensions
