#pragma once

#include <map>
#include <optional>
#include <string>

namespace tavrinox::extensions {

// Version texts in numeric order: runs of digits compare by their value,
// everything else character by character, no locale (1.10 > 1.9,
// 2.0 > 1.99.9, 1.01 == 1.1). Negative, zero or positive.
int compareVersions(const std::string& a, const std::string& b);

// The highest version whose required app version is not above `appVersion`;
// none when no version qualifies. `versions` maps an extension version to
// the app version it needs.
std::optional<std::string> latestCompatibleVersion(const std::map<std::string, std::string>& versions,
                                                   const std::string& appVersion);

// What blocks publishing `version` over the published `latest`: the exact
// message when it is not above it, none when it may go.
std::optional<std::string> publishVersionProblem(const std::string& version, const std::string& latest);

}  // namespace tavrinox::extensions
