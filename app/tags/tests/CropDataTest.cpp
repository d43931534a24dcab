// test-labels:
// The crop record read back from a tagged moment's stored data, and the
// crop mapped into an image of all screens.

#include <gtest/gtest.h>

#include <QPainter>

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
    EXPECT_EQ(crop->screen(), 0);
    EXPECT_EQ(crop->rect(), QRectF(10, 20, 300, 200));
    EXPECT_EQ(crop->info().at("cropRectX"), "10.0");
    EXPECT_EQ(crop->info().at("cropRectHeight"), "200.0");
    EXPECT_EQ(crop->info().at("screen"), "0");
    // The given screens win over the stored ones.
    EXPECT_EQ(crop->screens(), twoScreens);
    EXPECT_EQ(crop->info().at("screens"), "[[[0,0],[1000,500]],[[1000,0],[1000,500]]]");
    EXPECT_EQ(crop->info().at("window"), "W");
    EXPECT_TRUE(crop->tags().empty());
    EXPECT_EQ(crop->notes(), "");

    // A value a 32-bit float cannot hold reads back changed.
    const auto rounded = CropData::fromData(cropKeys("100.3", "-35.5", "1", "2"), twoScreens);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->info().at("cropRectX"), "100.30000305175781");
    EXPECT_EQ(rounded->info().at("cropRectY"), "-35.5");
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
    EXPECT_EQ(crop->tags(), (std::vector<std::string>{"work", "trip"}));
    EXPECT_EQ(crop->notes(), "remember");
    // Unreadable tags are skipped, the stored text kept.
    data["tags"] = "[\"work\", 3]";
    crop = CropData::fromData(data, twoScreens);
    ASSERT_TRUE(crop);
    EXPECT_TRUE(crop->tags().empty());
    EXPECT_EQ(crop->info().at("tags"), "[\"work\", 3]");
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
    outside.setScreen(-1);
    EXPECT_EQ(outside.imageRect(2000, 500, false), QRectF());
}

TEST(CropDataWrite, SettersWriteTheStoredTexts) {
    struct Number {
        double value;
        const char* text;
    };
    for (const auto& n : {Number{10, "10.0"}, Number{-35.5, "-35.5"}, Number{1712345678.5, "1712345678.5"},
                          Number{0, "0.0"}, Number{0.1, "0.1"}, Number{1e21, "1e+21"}})
        EXPECT_EQ(tavrinox::cropNumberText(n.value), n.text) << n.value;

    CropData crop;
    crop.setRect(QRectF(10, 20, 300, 200));
    crop.setScreen(1);
    crop.setScreens(twoScreens);
    crop.setTags({"work", "trip"});
    crop.setFileName("");
    crop.setDownloadURL("https://x/y.png");
    EXPECT_EQ(crop.info(), (Info{{"cropRectX", "10.0"},
                                 {"cropRectY", "20.0"},
                                 {"cropRectWidth", "300.0"},
                                 {"cropRectHeight", "200.0"},
                                 {"screen", "1"},
                                 {"screens", "[[[0,0],[1000,500]],[[1000,0],[1000,500]]]"},
                                 {"tags", "[\n    \"work\",\n    \"trip\"\n]"},
                                 {"fileName", ""},
                                 {"downloadURL", "https://x/y.png"}}));

    // An empty text keeps an older entry; existing entries win over data.
    crop.setTitle("B");
    crop.setTitle("");
    crop.setNotes("");
    crop.setData({{"title", "A"}, {"window", "W"}});
    EXPECT_EQ(crop.info().at("title"), "B");
    EXPECT_EQ(crop.info().at("window"), "W");
    EXPECT_FALSE(crop.info().count("notes"));
    // The rect always replaces the four values; a negative size is stored
    // as its length.
    crop.setRect(QRectF(1.5, 2, -3, 4));
    EXPECT_EQ(crop.info().at("cropRectX"), "1.5");
    EXPECT_EQ(crop.info().at("cropRectWidth"), "3.0");
}

TEST(CropDataPath, TheDrawingRoundTripsAndBadTextIsNoDrawing) {
    QPainterPath path;
    path.moveTo(1, 2);
    path.lineTo(3.25, 4);
    path.lineTo(-5, 6e-3);
    path.moveTo(100, 100);
    path.lineTo(101, 99);
    const std::string text = tavrinox::encodePathData(path);
    const auto back = tavrinox::decodePathData(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->elementCount(), path.elementCount());
    for (int i = 0; i < path.elementCount(); ++i) {
        EXPECT_EQ(back->elementAt(i).type, path.elementAt(i).type) << i;
        EXPECT_EQ(QPointF(back->elementAt(i)), QPointF(path.elementAt(i))) << i;
    }
    EXPECT_TRUE(tavrinox::decodePathData(tavrinox::encodePathData(QPainterPath()))->isEmpty());

    const char* corrupt[] = {
        "",                                              // not the encoding
        "not base64!",                                   // bad alphabet
        "YWJj",                                          // "abc"
        "eyJ2ZXJzaW9uIjoyLCJzdWJwYXRocyI6W119",          // version 2
        "eyJ2ZXJzaW9uIjoxLCJzdWJwYXRocyI6W1tbMV1dXX0=",  // a point of one number
        "eyJ2ZXJzaW9uIjoxfQ==",                          // no subpaths
        "YnBsaXN0MDDUAQIDBAUGBwpYJHZlcnNpb24=",          // another platform's archive
    };
    for (const char* bad : corrupt) EXPECT_FALSE(tavrinox::decodePathData(bad)) << bad;

    // Rebuilding reads a good drawing and skips a bad one, keeping its text.
    Info data = cropKeys("1", "2", "30", "40");
    data["pathData"] = text;
    auto crop = CropData::fromData(data, twoScreens);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->path().elementCount(), 5);
    data["pathData"] = "YWJj";
    crop = CropData::fromData(data, twoScreens);
    ASSERT_TRUE(crop);
    EXPECT_TRUE(crop->path().isEmpty());
    EXPECT_EQ(crop->info().at("pathData"), "YWJj");
}

TEST(CropDataImage, CroppedImageIsThePixelsUnderTheCrop) {
    // Two screens side by side, 2000x500 points; crop (100,50,200,100) on
    // screen 1, y up: rows 350 to 450 from the top, columns 1100 to 1300.
    QImage frame(2000, 500, QImage::Format_RGB32);
    frame.fill(Qt::black);
    QPainter(&frame).fillRect(QRect(1100, 350, 200, 100), Qt::red);
    CropData crop;
    crop.setScreens(twoScreens);
    crop.setScreen(1);
    crop.setRect(QRectF(100, 50, 200, 100));
    crop.frame = frame;
    const QImage cut = crop.croppedImage();
    ASSERT_EQ(cut.size(), QSize(200, 100));
    EXPECT_EQ(cut.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(cut.pixelColor(199, 99), QColor(Qt::red));

    crop.setRect(QRectF());
    EXPECT_TRUE(crop.croppedImage().isNull());
    crop.frame = QImage();
    crop.setRect(QRectF(100, 50, 200, 100));
    EXPECT_TRUE(crop.croppedImage().isNull());
}

TEST(TaggedMomentData, ReadAccessorsFallBack) {
    using mnemix::TaggedMoment;
    const auto moment = [](std::string type, std::optional<Info> data) {
        return TaggedMoment(mnemix::Date::now(), std::move(type), std::nullopt, std::move(data));
    };
    struct Kind {
        const char* type;
        const char* name;
    };
    for (const auto& k : {Kind{"tag:todo", "todo"}, Kind{"tag:moment", "screenshot"}, Kind{"", "unknown"},
                          Kind{"tag:", "tag"}, Kind{"::", "unknown"}, Kind{"tag:shopping", "shopping"}})
        EXPECT_EQ(tavrinox::momentKindName(moment(k.type, std::nullopt)), k.name) << k.type;

    const auto remind = [&](std::optional<std::string> text) {
        Info data;
        if (text) data["remindAt"] = *text;
        return tavrinox::momentRemindAt(moment("tag:reminder", data));
    };
    ASSERT_TRUE(remind("1712345678.5"));
    EXPECT_DOUBLE_EQ(remind("1712345678.5")->timeIntervalSince1970(), 1712345678.5);
    for (const char* bad : {"soon", " 12", "12x", ""}) EXPECT_FALSE(remind(bad)) << bad;
    EXPECT_FALSE(remind(std::nullopt));
    EXPECT_FALSE(tavrinox::momentRemindAt(moment("tag:reminder", std::nullopt)));

    Info data = cropKeys("1", "2", "abc", "4");
    data["screens"] = "[]";
    data["screen"] = "x";
    EXPECT_EQ(tavrinox::momentCropRect(moment("tag:tag", data)), QRectF());
    EXPECT_EQ(tavrinox::momentScreens(moment("tag:tag", data)), std::vector<QRectF>{QRectF()});
    EXPECT_EQ(tavrinox::momentScreen(moment("tag:tag", data)), 0);
    data = cropKeys("1", "2", "100.3", "4");
    data["screens"] = "[[[0,0],[1512,982]],[[1512,-258],[2560,1440]]]";
    data["screen"] = "1";
    EXPECT_EQ(tavrinox::momentCropRect(moment("tag:tag", data)), QRectF(1, 2, 100.3f, 4));
    EXPECT_EQ(tavrinox::momentScreens(moment("tag:tag", data)),
              (std::vector<QRectF>{{0, 0, 1512, 982}, {1512, -258, 2560, 1440}}));
    EXPECT_EQ(tavrinox::momentScreen(moment("tag:tag", data)), 1);
}

TEST(TaggedMomentData, OnlyATodoWithDataIsMarkedCompleted) {
    using mnemix::TaggedMoment;
    TaggedMoment like(mnemix::Date::now(), "tag:like", std::nullopt, Info{});
    tavrinox::setTodoCompleted(like, true);
    EXPECT_TRUE(like.data->empty());
    TaggedMoment bare(mnemix::Date::now(), "tag:todo");
    tavrinox::setTodoCompleted(bare, true);
    EXPECT_FALSE(bare.data);
    TaggedMoment todo(mnemix::Date::now(), "tag:todo", std::nullopt, Info{{"title", "T"}});
    tavrinox::setTodoCompleted(todo, true);
    EXPECT_EQ(todo.data->at("completed"), "1");
    tavrinox::setTodoCompleted(todo, false);
    EXPECT_EQ(*todo.data, (Info{{"title", "T"}}));
    EXPECT_FALSE(tavrinox::todoDataCompleted(todo.data));
    // Marked by an older build: read as done, undone for good, marked anew
    // with the one key written today.
    TaggedMoment older(mnemix::Date::now(), "tag:todo", std::nullopt, Info{{"title", "T"}, {"complete", ""}});
    EXPECT_TRUE(tavrinox::todoDataCompleted(older.data));
    tavrinox::setTodoCompleted(older, false);
    EXPECT_FALSE(tavrinox::todoDataCompleted(older.data));
    older.data->emplace("complete", "1");
    tavrinox::setTodoCompleted(older, true);
    EXPECT_EQ(*older.data, (Info{{"title", "T"}, {"completed", "1"}}));
}

TEST(TagTypeLook, IconsAndNames) {
    using T = mnemix::TagType;
    struct Row {
        T type;
        const char* icon;
        const char* name;
    };
    const Row rows[] = {
        {T::capture, "tagging_screenshot", "Screenshot"},
        {T::tag, "tagging_tag1", "Tag"},
        {T::like, "tagging_like1", "Like"},
        {T::interesting, "tagging_interesting1", "Interesting"},
        {T::want, "tagging_want1", "Want"},
        {T::todo, "tagging_todo1", "Todo"},
        {T::purchase, "tagging_shopping1", "Purchase"},
        {T::install, "tagging_install", "Install"},
        {T::update, "tagging_update", "Update"},
        {T::reminder, "tagging_tag1", "Reminder"},
        {T::call, "tagging_video1", "Video Call"},
        {T::audio, "tagging_audio1", "Audio Capture"},
        {T::followUp, "tagging_tag1", "Tag"},
        {T::setMarker, "tagging_tag1", "Tag"},
        {T::readLater, "tagging_tag1", "Tag"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(tavrinox::tagTypeIcon(r.type), r.icon) << r.name;
        EXPECT_EQ(tavrinox::tagTypeDisplayName(r.type), r.name) << r.icon;
    }
}

}  // namespace
