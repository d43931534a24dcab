#include "ui/UnsplashPhotoExif.h"

namespace tavrinox {

namespace {

std::string stringAt(const nlohmann::json& json, UnsplashPhotoExif::CodingKeys key) {
    const std::string name(rawValue(key));
    const auto it = json.find(name);
    if (it == json.end()) throw UnsplashPhotoExif::DecodingError("key not found: " + name);
    if (it->is_null()) throw UnsplashPhotoExif::DecodingError("value is null: " + name);
    if (!it->is_string()) throw UnsplashPhotoExif::DecodingError("value is not a string: " + name);
    return it->get<std::string>();
}

}  // namespace

UnsplashPhotoExif UnsplashPhotoExif::decode(const nlohmann::json& json) {
    if (!json.is_object()) throw DecodingError("not an object");
    using K = CodingKeys;
    UnsplashPhotoExif exif;
    exif.aperture = stringAt(json, K::aperture);
    exif.exposureTime = stringAt(json, K::exposureTime);
    exif.focalLength = stringAt(json, K::focalLength);
    exif.iso = stringAt(json, K::iso);
    exif.make = stringAt(json, K::make);
    exif.model = stringAt(json, K::model);
    return exif;
}

nlohmann::ordered_json UnsplashPhotoExif::encode() const {
    using K = CodingKeys;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json[std::string(rawValue(K::aperture))] = aperture;
    json[std::string(rawValue(K::exposureTime))] = exposureTime;
    json[std::string(rawValue(K::focalLength))] = focalLength;
    json[std::string(rawValue(K::iso))] = iso;
    json[std::string(rawValue(K::make))] = make;
    json[std::string(rawValue(K::model))] = model;
    return json;
}

}  // namespace tavrinox
