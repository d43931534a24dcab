#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "calls/core/CallDatabase.h"

namespace tavrinox::extensions {

// What the app and its web windows' process both write or read on their
// link, made in one place so the two sides cannot drift apart.

// A call's transcript: the app writes it, the windows read it.
nlohmann::json transcriptJSON(const std::vector<mnemix::TranscriptionSegment>& segments);
// None when it is no list of whole segments.
std::optional<std::vector<mnemix::TranscriptionSegment>> transcriptFrom(const nlohmann::json& list,
                                                                        std::int64_t callID);

// The data of a window's event to its extension ("windowWillClose", ...),
// from the process while it runs, or from the app for the windows of one
// that ended.
nlohmann::json windowEventData(std::int64_t windowID, const std::optional<std::string>& tag);

}  // namespace tavrinox::extensions
