#include "ui/UnsplashPhoto.h"

#include "common/CollectionHelpers.h"
#include "ui/ColorHex.h"

namespace tavrinox {

namespace {

const nlohmann::json& required(const nlohmann::json& json, const char* key) {
    if (!json.is_object() || !json.contains(key)) throw UnsplashDecodingError(std::string(key) + ": missing");
    return json.at(key);
}
std::string text(const nlohmann::json& json, const char* key) {
    const auto& value = required(json, key);
    if (!value.is_string()) throw UnsplashDecodingError(std::string(key) + ": not a text");
    return value.get<std::string>();
}
std::int64_t integer(const nlohmann::json& json, const char* key) {
    const auto& value = required(json, key);
    if (!value.is_number_integer()) throw UnsplashDecodingError(std::string(key) + ": not an integer");
    return value.get<std::int64_t>();
}
std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
std::optional<std::int64_t> optionalInteger(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}
std::optional<QUrl> address(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}
template <class Kind>
std::map<Kind, QUrl> addresses(const nlohmann::json& json, const char* key) {
    const auto& object = required(json, key);
    if (!object.is_object()) throw UnsplashDecodingError(std::string(key) + ": not an object of texts");
    std::map<Kind, QUrl> out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string name = it.key();
        if (!it->is_string()) throw UnsplashDecodingError(std::string(key) + "." + name + ": not a text");
        const std::optional<Kind> kind = tavrinox::fromRawValue<Kind>(std::string_view(name));
        const auto url = address(it->template get<std::string>());
        if (kind && url) out[*kind] = *url;
    }
    return out;
}

// Kind names to address texts; the kinds' names are distinct, so no entry
// is lost.
template <class Kind>
std::map<std::string, std::string> addressTexts(const std::map<Kind, QUrl>& from) {
    return mnemix::mapEntries(from, [](Kind kind, const QUrl& url) {
        return std::pair(std::string(rawValue(kind)), url.toString(QUrl::FullyEncoded).toStdString());
    });
}

template <class Value>
void putOptional(nlohmann::ordered_json& json, const char* key, const std::optional<Value>& value) {
    if (value) json[key] = *value;
}

}  // namespace

std::map<std::string, std::string> UnsplashUser::profileImageMap(
    const std::map<ProfileImageSize, QUrl>& from) {
    return addressTexts(from);
}

std::map<std::string, std::string> UnsplashPhoto::urlMap(const std::map<URLKind, QUrl>& from) {
    return addressTexts(from);
}

std::map<std::string, std::string> UnsplashPhoto::linkMap(const std::map<LinkKind, QUrl>& from) {
    return addressTexts(from);
}

nlohmann::ordered_json UnsplashUser::encode() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = identifier;
    json["username"] = username;
    putOptional(json, "first_name", firstName);
    putOptional(json, "last_name", lastName);
    putOptional(json, "name", name);
    json["profile_image"] = profileImageMap(profileImage);
    putOptional(json, "bio", bio);
    putOptional(json, "location", location);
    if (portfolioURL) json["portfolio_url"] = portfolioURL->toString(QUrl::FullyEncoded).toStdString();
    json["total_collections"] = totalCollections;
    json["total_likes"] = totalLikes;
    json["total_photos"] = totalPhotos;
    return json;
}

nlohmann::ordered_json UnsplashPhoto::encode() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = identifier;
    json["height"] = height;
    json["width"] = width;
    // The service's own form: "#" and six digits for an opaque colour.
    if (color) {
        const std::string hex = hexString(*color);
        json["color"] = "#" + (color->alpha() == 255 ? hex.substr(0, 6) : hex);
    }
    if (exif) json["exif"] = exif->encode();
    json["user"] = user.encode();
    json["urls"] = urlMap(urls);
    json["links"] = linkMap(links);
    json["likes"] = likesCount;
    putOptional(json, "downloads", downloadsCount);
    putOptional(json, "views", viewsCount);
    return json;
}

UnsplashUser UnsplashUser::decode(const nlohmann::json& json) {
    UnsplashUser user;
    user.identifier = text(json, "id");
    user.username = text(json, "username");
    user.firstName = optionalText(json, "first_name");
    user.lastName = optionalText(json, "last_name");
    user.name = optionalText(json, "name");
    user.profileImage = decodeProfileImage(json);
    user.bio = optionalText(json, "bio");
    user.location = optionalText(json, "location");
    if (const auto portfolio = optionalText(json, "portfolio_url")) user.portfolioURL = address(*portfolio);
    user.totalCollections = integer(json, "total_collections");
    user.totalLikes = integer(json, "total_likes");
    user.totalPhotos = integer(json, "total_photos");
    return user;
}

UnsplashPhoto UnsplashPhoto::decode(const nlohmann::json& json) {
    UnsplashPhoto photo;
    photo.identifier = text(json, "id");
    photo.height = integer(json, "height");
    photo.width = integer(json, "width");
    photo.color = colorFromHexString(text(json, "color"));
    if (json.contains("exif")) {
        try {
            photo.exif = UnsplashPhotoExif::decode(json.at("exif"));
        } catch (const UnsplashPhotoExif::DecodingError&) {
        }
    }
    photo.user = UnsplashUser::decode(required(json, "user"));
    photo.urls = addresses<URLKind>(json, "urls");
    photo.links = addresses<LinkKind>(json, "links");
    photo.likesCount = integer(json, "likes");
    photo.downloadsCount = optionalInteger(json, "downloads");
    photo.viewsCount = optionalInteger(json, "views");
    return photo;
}

}  // namespace tavrinox
