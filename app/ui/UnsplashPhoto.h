#pragma once

#include <QColor>
#include <QUrl>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "ui/RawValues.h"
#include "ui/UnsplashPhotoExif.h"
#include "ui/UnsplashProfileImage.h"

namespace tavrinox {

struct UnsplashDecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A photo's author as the photo-search service describes it.
struct UnsplashUser {
    using ProfileImageSize = tavrinox::ProfileImageSize;

    std::string identifier;
    std::string username;
    std::optional<std::string> firstName, lastName, name, bio, location;
    std::map<ProfileImageSize, QUrl> profileImage;
    std::optional<QUrl> portfolioURL;
    std::int64_t totalCollections = 0, totalLikes = 0, totalPhotos = 0;

    // Throws UnsplashDecodingError (or the profile image's error) when a
    // required key is missing or of the wrong kind.
    static UnsplashUser decode(const nlohmann::json& json);
    // Under the keys decode reads; absent optional fields are left out.
    nlohmann::ordered_json encode() const;

    // Size names to address texts, as "profile_image" holds them.
    static std::map<std::string, std::string> profileImageMap(const std::map<ProfileImageSize, QUrl>& from);
};

// One photo of a search answer.
struct UnsplashPhoto {
    enum class URLKind { raw, full, regular, small, thumb };
    enum class LinkKind { own, html, download, downloadLocation };

    std::string identifier;
    std::int64_t height = 0, width = 0;
    std::optional<QColor> color;
    std::optional<UnsplashPhotoExif> exif;
    UnsplashUser user;
    std::map<URLKind, QUrl> urls;
    std::map<LinkKind, QUrl> links;
    std::int64_t likesCount = 0;
    std::optional<std::int64_t> downloadsCount, viewsCount;

    // Unknown keys and texts that are no address are dropped from "urls"
    // and "links". Throws as UnsplashUser::decode does.
    static UnsplashPhoto decode(const nlohmann::json& json);
    // Under the keys decode reads; absent optional fields are left out.
    nlohmann::ordered_json encode() const;

    // Kind names ("self" for the own page) to address texts, as "urls" and
    // "links" hold them.
    static std::map<std::string, std::string> urlMap(const std::map<URLKind, QUrl>& from);
    static std::map<std::string, std::string> linkMap(const std::map<LinkKind, QUrl>& from);
};

template <>
struct RawValues<UnsplashPhoto::URLKind> {
    static constexpr std::string_view values[] = {"raw", "full", "regular", "small", "thumb"};
};
template <>
struct RawValues<UnsplashPhoto::LinkKind> {
    static constexpr std::string_view values[] = {"self", "html", "download", "download_location"};
};

}  // namespace tavrinox
