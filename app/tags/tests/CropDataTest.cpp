// test-labels:
// The crop record read back from a tagged moment's stored data, and the
// crop mapped into an image of all screens.

#include <gtest/gtest.h>

#include "tags/CropData.h"

namespace {

using tavrinox::CropData;
using Info = CropData::Info;

Info cropKeys(const char* x, const char* y, const char* width, const char* height) {
    return {{"cropRectX", x}, {"cropRectY", y}, {"cropRectWidth", width}, {"cropRectHeight", height}};
}

const std::vector<QRectF> twoScreens{{0, 0, 1000, 500}, {1000, 0, 1000, 500}};

TEST(CropDataRead, RebuildsAndRewritesTheStoredValues) {
    Info data = cropKeys("10", "20", "300", "200");
    data["screens"] = "[[[5,5],[10,10]]]";
    data["window"] = "W";
    const auto crop = CropData::fromData(data, twoScreens);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->screen, 0);
    EXPECT_EQ(crop->rect, QRectF(10, 20, 300, 200));
    EXPECT_EQ(crop->info.at("cropRectX"), "10.0");
    EXPECT_EQ(crop->info.at("cropRectHeight"), "200.0");
    EXPECT_EQ(crop->info.at("screen"), "0");
    // The given screens win over the stored ones.
    EXPECT_EQ(crop->screens, twoScreens);
    EXPECT_EQ(crop->info.at("screens"), "[[[0,0],[1000,500]],[[1000,0],[1000,500]]]");
    EXPECT_EQ(crop->info.at("window"), "W");
    EXPECT_TRUE(crop->tags.empty());
    EXPECT_EQ(crop->notes, "");

    // A value a 32-bit float cannot hold reads back changed.
    const auto rounded = CropData::fromData(cropKeys("100.3", "-35.5", "1", "2"), twoScreens);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->info.at("cropRectX"), "100.30000305175781");
    EXPECT_EQ(rounded->info.at("cropRectY"), "-35.5");
}

TEST(CropDataRead, UnusableDataGivesNoRecord) {
    struct Case {
        const char* name;
        Info data;
    };
    auto withScreen = [](const char* screen) {
        Info data = cropKeys("10", "20", "300", "200");
        data["screen"] = screen;
        return data;
    };
    Info noHeight = cropKeys("10", "20", "300", "200");
    noHeight.erase("cropRectHeight");
    const Case cases[] = {
        {"empty", {}},
        {"no height", noHeight},
        {"width not a number", cropKeys("10", "20", "abc", "200")},
        {"blank before a value", cropKeys(" 10", "20", "300", "200")},
        {"screen past the screens", withScreen("2")},
        {"screen below 0", withScreen("-1")},
        {"screen with a blank", withScreen(" 1")},
        {"screen not a number", withScreen("one")},
        {"screen past 64 bits", withScreen("99999999999999999999")},
    };
    for (const auto& c : cases) EXPECT_FALSE(CropData::fromData(c.data, twoScreens)) << c.name;
    EXPECT_TRUE(CropData::fromData(withScreen("+1"), twoScreens));
}

TEST(CropDataRead, TagsAndNotes) {
    Info data = cropKeys("1", "2", "3", "4");
    data["tags"] = "[\n  \"work\",\n  \"trip\"\n]";
    data["notes"] = "remember";
    auto crop = CropData::fromData(data, twoScreens);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->tags, (std::vector<std::string>{"work", "trip"}));
    EXPECT_EQ(crop->notes, "remember");
    // Unreadable tags are skipped, the stored text kept.
    data["tags"] = "[\"work\", 3]";
    crop = CropData::fromData(data, twoScreens);
    ASSERT_TRUE(crop);
    EXPECT_TRUE(crop->tags.empty());
    EXPECT_EQ(crop->info.at("tags"), "[\"work\", 3]");
}

TEST(CropDataImage, CropInAnImageOfAllScreens) {
    Info data = cropKeys("100", "50", "200", "100");
    data["screen"] = "1";
    const auto crop = CropData::fromData(data, twoScreens);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->imageRect(2000, 500, false), QRectF(1100, 50, 200, 100));
    EXPECT_EQ(crop->imageRect(2000, 500, true), QRectF(1100, 350, 200, 100));
    EXPECT_EQ(crop->imageRect(1000, 250, false), QRectF(550, 25, 100, 50));
    EXPECT_EQ(crop->imageRect(0, 250, false), QRectF());

    // A screen left of and below the main one: the box starts there.
    const std::vector<QRectF> leftScreen{{0, 0, 1000, 500}, {-800, -100, 800, 600}};
    const auto left = CropData::fromData(data, leftScreen);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->imageRect(1800, 600, false), QRectF(100, 50, 200, 100));

    auto outside = *crop;
    outside.screen = -1;
    EXPECT_EQ(outside.imageRect(2000, 500, false), QRectF());
}

}  // namespace
