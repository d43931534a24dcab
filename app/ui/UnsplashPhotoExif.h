#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "ui/RawValues.h"

namespace tavrinox {

// The camera settings a photo of the photo-search service may carry, read
// from and written to its JSON. Values are the texts the JSON holds.
struct UnsplashPhotoExif {
    enum class CodingKeys { aperture, exposureTime, focalLength, iso, make, model };

    // Why a settings object could not be read: the key and what was wrong.
    struct DecodingError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    std::string aperture;
    std::string exposureTime;
    std::string focalLength;
    std::string iso;
    std::string make;
    std::string model;

    // Takes the six keys as strings, in order; throws DecodingError at the
    // first that is missing, null or not a string, and when `json` is not
    // an object. Other keys are ignored.
    static UnsplashPhotoExif decode(const nlohmann::json& json);
    // An object of the six keys in order.
    nlohmann::ordered_json encode() const;

    bool operator==(const UnsplashPhotoExif&) const = default;
};

template <>
struct RawValues<UnsplashPhotoExif::CodingKeys> {
    static constexpr std::string_view values[] = {"aperture", "exposure_time", "focal_length",
                                                  "iso",      "make",          "model"};
};

}  // namespace tavrinox
