// A photo author's picture links: which sizes are kept and which values
// fail the whole record.
#include <gtest/gtest.h>

#include "ui/UnsplashProfileImage.h"

using namespace tavrinox;
using nlohmann::json;

TEST(ProfileImage, KeepsTheThreeSizesAndFailsOnMalformedValues) {
    struct Case {
        const char* name;
        json author;
        std::optional<std::size_t> entries;  // none: the record fails
    };
    const Case cases[] = {
        {"three sizes and an extra key",
         {{"profile_image",
           {{"small", "https://a/s"}, {"medium", "https://a/m"}, {"large", "https://a/l"}, {"huge", "https://a/h"}}}},
         3},
        {"a capitalised key is dropped", {{"profile_image", {{"Small", "https://a/s"}, {"large", "https://a/l"}}}}, 1},
        {"an empty text makes no URL", {{"profile_image", {{"small", ""}, {"medium", "https://a/m"}}}}, 1},
        {"an empty object", {{"profile_image", json::object()}}, 0},
        {"null", {{"profile_image", nullptr}}, std::nullopt},
        {"a numeric value", {{"profile_image", {{"small", 3}}}}, std::nullopt},
        {"missing", json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        if (!c.entries) {
            EXPECT_THROW(decodeProfileImage(c.author), ProfileImageDecodingError) << c.name;
            continue;
        }
        const auto links = decodeProfileImage(c.author);
        EXPECT_EQ(links.size(), *c.entries) << c.name;
    }
    const auto links = decodeProfileImage({{"profile_image", {{"medium", "https://a/m"}}}});
    EXPECT_EQ(links.at(ProfileImageSize::medium), QUrl("https://a/m"));
}
