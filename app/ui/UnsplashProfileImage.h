#pragma once

#include <QUrl>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ui/RawValues.h"

namespace tavrinox {

// The picture sizes of a photo author's links.
enum class ProfileImageSize { small, medium, large };

template <>
struct RawValues<ProfileImageSize> {
    static constexpr std::string_view values[] = {"small", "medium", "large"};
};

struct ProfileImageDecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads "profile_image" of a photo author's JSON: an object of texts is
// required (missing, null, not an object or a non-text value throws, which
// fails the author record); keys other than "small", "medium" and "large"
// (letter case counts) and texts that are no valid URL are dropped.
std::map<ProfileImageSize, QUrl> decodeProfileImage(const nlohmann::json& author);

}  // namespace tavrinox
