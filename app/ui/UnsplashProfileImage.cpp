#include "ui/UnsplashProfileImage.h"

namespace tavrinox {

std::map<ProfileImageSize, QUrl> decodeProfileImage(const nlohmann::json& author) {
    if (!author.is_object() || !author.contains("profile_image"))
        throw ProfileImageDecodingError("profile_image: missing");
    const auto& links = author.at("profile_image");
    if (!links.is_object()) throw ProfileImageDecodingError("profile_image: not an object of texts");
    for (const auto& [key, value] : links.items())
        if (!value.is_string()) throw ProfileImageDecodingError("profile_image." + key + ": not a text");
    std::map<ProfileImageSize, QUrl> result;
    for (const auto& [key, value] : links.items()) {
        const auto size = fromRawValue<ProfileImageSize>(key);
        if (!size) continue;
        const QUrl url(QString::fromStdString(value.get<std::string>()), QUrl::StrictMode);
        if (!url.isValid() || url.isEmpty()) continue;
        result[*size] = url;
    }
    return result;
}

}  // namespace tavrinox
