// The recordings window's values without its window: segment texts, order
// and equality, the tag kinds, the names of custom segments, the chart's
// row limit, where window bounds lie in a recorded picture, and the files of
// a frame export.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/DateFormatting.h"
#include "recordings/FrameExport.h"
#include "recordings/RecordingsViewController.h"
#include "recordings/TimeLineScale.h"
#include "recordings/views/BarChartView.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"
#include "tags/TagTypes.h"
#include "ui/FrameOverlay.h"

using namespace tavrinox;
using mnemix::Date;
using Counts = std::vector<mnemix::ActivityQueries::ActivityCount>;
namespace fs = std::filesystem;

namespace {

// Input buckets as app.db hands them out, one per count, a minute apart.
Counts buckets(const std::vector<std::int64_t>& counts) {
    QTemporaryDir dir;
    auto pool = mnemix::sql::DatabasePool::open(dir.filePath("b.db").toStdString(), {});
    return pool->read([&](mnemix::sql::Database& db) {
        Counts out;
        for (std::size_t i = 0; i < counts.size(); ++i)
            for (const auto& row : mnemix::sql::Row::fetchAll(
                     db, "select datetime(1700000000 + ? * 60, 'unixepoch') as date, ? as count",
                     {static_cast<std::int64_t>(i), counts[i]}))
                out.emplace_back(row);
        return out;
    });
}

std::shared_ptr<TimeLineSegment> segment(std::string name, std::vector<std::int64_t> frames,
                                         Counts counts = {}) {
    auto s = std::make_shared<TimeLineSegment>(std::move(name), std::vector<std::int64_t>{});
    s->frames = std::move(frames);
    s->activityCounts = std::move(counts);
    return s;
}

std::string readExported(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(TimeLineSegmentTest, DescriptionOrderAndEquality) {
    struct Case {
        std::shared_ptr<TimeLineSegment> segment;
        std::string description;
    };
    const Case cases[] = {
        {segment("All", {}), "All      0      0(0)"},
        {segment("12", {1, 2, 3}, buckets({4, 0, 38})), "12      3     42(3)"},
        {segment("4711 'Inbox'", std::vector<std::int64_t>(1234567, 9), buckets({1000000})),
         "4711 'Inbox' 1234567 1000000(1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.segment->description(), c.description);

    // With frames first, by their first frame; the empty ones after.
    std::vector<std::shared_ptr<TimeLineSegment>> list{segment("e1", {}), segment("late", {50, 1}),
                                                       segment("e2", {}), segment("early", {10, 90})};
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return *a < *b; });
    std::vector<std::string> names;
    for (const auto& s : list) names.push_back(s->name);
    EXPECT_EQ(names, (std::vector<std::string>{"early", "late", "e1", "e2"}));
    EXPECT_FALSE(*segment("a", {}) < *segment("b", {}));
    EXPECT_FALSE(*segment("b", {}) < *segment("a", {}));

    EXPECT_EQ(*segment("one", {1, 2}), *segment("other", {1, 2})) << "equal frames, other names";
    EXPECT_FALSE(*segment("one", {1, 2}) == *segment("one", {1, 3}));
    EXPECT_EQ(*segment("one", {1}, buckets({5})), *segment("one", {1}));
}

TEST(TagTypesTest, TextAndKindOfOneMemberOrAll) {
    struct Case {
        TagTypes types;
        int raw;
        std::string text;
        std::optional<mnemix::TagType> kind;
    };
    const Case cases[] = {
        {TagTypes::screenshot, 1, "Screenshot", mnemix::TagType::capture},
        {TagTypes::tag, 2, "Tag", mnemix::TagType::tag},
        {TagTypes::like, 4, "Like", mnemix::TagType::like},
        {TagTypes::interesting, 8, "Interesting", mnemix::TagType::interesting},
        {TagTypes::want, 16, "Want", mnemix::TagType::want},
        {TagTypes::todo, 32, "Todo", mnemix::TagType::todo},
        {TagTypes::purchase, 64, "Purchase", mnemix::TagType::purchase},
        {TagTypes::install, 128, "Install", mnemix::TagType::install},
        {TagTypes::update, 256, "Update", mnemix::TagType::update},
        {TagTypes::all, 511, "All", std::nullopt},
        {TagTypes(511), 511, "All", std::nullopt},
        {{TagTypes::tag, TagTypes::like}, 6, "", std::nullopt},
        {TagTypes(), 0, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.types.rawValue, c.raw);
        EXPECT_EQ(c.types.description(), c.text);
        EXPECT_EQ(c.types.tagType(), c.kind);
    }
    TagTypes nine;
    for (TagTypes t :
         {TagTypes::screenshot, TagTypes::tag, TagTypes::like, TagTypes::interesting, TagTypes::want,
          TagTypes::todo, TagTypes::purchase, TagTypes::install, TagTypes::update})
        nine = nine | t;
    EXPECT_EQ(nine, TagTypes::all);
    EXPECT_TRUE(TagTypes::all.contains(TagTypes::want));
    EXPECT_EQ(std::hash<TagTypes>()(TagTypes::like), std::hash<TagTypes>()(TagTypes(4)));
}

TEST(RecordingsNamesTest, TitlesAndCustomSegmentNames) {
    const Date first = Date::fromTimeIntervalSince1970(1709280000);  // 01.03.2024 08:00 UTC
    const Date last = Date::fromTimeIntervalSince1970(1709314212.5);
    EXPECT_EQ(RecordingsViewController::windowTitle(0, first, last), "nichts");
    EXPECT_EQ(RecordingsViewController::windowTitle(1200, first, last),
              "1200 '01.03.2024 08:00:00.0000'-'01.03.2024 17:30:12.5000'");

    mnemix::ActiveWindow inbox;
    inbox.number = 4711;
    inbox.title = "Inbox";
    EXPECT_EQ(RecordingsViewController::focusSegmentName(inbox), "4711 'Inbox'");
    inbox.title.reset();
    EXPECT_EQ(RecordingsViewController::focusSegmentName(inbox), "4711 '-'");

    const Date t = Date::fromTimeIntervalSince1970(1700000000);
    EXPECT_EQ(RecordingsViewController::intervalsSegmentName(
                  {{t, t.addingTimeInterval(100)},
                   {t.addingTimeInterval(200), t.addingTimeInterval(225)},
                   {t.addingTimeInterval(300), t.addingTimeInterval(300.4)}}),
              "3 125.4sec");
    EXPECT_EQ(RecordingsViewController::intervalsSegmentName({}), "0 0.0sec");
}

TEST(RecordingsChartTest, ChartsUpTo14999Buckets) {
    const auto counts = buckets(std::vector<std::int64_t>(15000, 2));
    auto chart = RecordingsViewController::chartData(Counts(counts.begin(), counts.begin() + 14999));
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->label, "14999");
    ASSERT_EQ(chart->bars.size(), 14999u);
    EXPECT_EQ(chart->bars.back(), QPointF(14998, 2));
    EXPECT_FALSE(RecordingsViewController::chartData(counts)) << "15000 buckets are not charted";
    const auto empty = RecordingsViewController::chartData({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->label, "0");
}

// Window bounds are points of the main screen's top-left space; the frame
// is the pixels of all screens' box, at the screens' scale.
TEST(FrameImageRectTest, WindowBoundsBecomePixelsOfTheScreensBox) {
    struct Case {
        const char* what;
        std::vector<QRectF> screens;
        QSizeF image;
        QRectF bounds;
        QRectF expected;
    };
    const Case cases[] = {
        {"one screen at scale 1", {{0, 0, 1440, 900}}, {1440, 900}, {100, 50, 400, 300}, {100, 50, 400, 300}},
        {"one screen at scale 2",
         {{0, 0, 1440, 900}},
         {2880, 1800},
         {100, 50, 400, 300},
         {200, 100, 800, 600}},
        {"a screen left of the main one",
         {{0, 0, 1440, 900}, {-1920, 0, 1920, 1080}},
         {3360, 1080},
         {100, 50, 400, 300},
         {1920 + 100, 180 + 50, 400, 300}},
        {"a window on the left screen",
         {{0, 0, 1440, 900}, {-1920, 0, 1920, 1080}},
         {3360, 1080},
         {-1900, -100, 200, 100},
         {20, 80, 200, 100}},
        {"a screen above the main one",
         {{0, 0, 1440, 900}, {0, 900, 1440, 900}},
         {1440, 1800},
         {0, 0, 10, 10},
         {0, 900, 10, 10}},
        {"no recorded screens: the bounds as they are", {}, {800, 600}, {10, 20, 30, 40}, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(frameImageRect(c.bounds, c.screens, c.image), c.expected);
    }
}

TEST(FrameExportTest, NumbersTheImagesAndWritesTheIndexWithoutReplacingAnything) {
    QTemporaryDir dir;
    const fs::path folder = dir.filePath("out").toStdString();
    EXPECT_TRUE(FrameExport::unusableFolderReason(folder)) << "no such folder";
    fs::create_directories(folder);
    EXPECT_FALSE(FrameExport::unusableFolderReason(folder));

    FrameExport run(folder);
    const Date t0 = Date::fromTimeIntervalSince1970(1700000000.5);
    EXPECT_TRUE(run.add("first", t0, std::string("Inbox"), std::string("Mail")));
    // Something else took "2.png" meanwhile: nothing is replaced, no record
    // is made and the number is taken by the next picture once it is free.
    { std::ofstream(folder / "2.png") << "theirs"; }
    EXPECT_FALSE(run.add("second", t0.addingTimeInterval(2), std::nullopt, std::string("Editor")));
    EXPECT_EQ(readExported(folder / "2.png"), "theirs");
    EXPECT_EQ(run.lastScreenshotID(), 1);
    fs::remove(folder / "2.png");
    EXPECT_TRUE(run.add("third", t0.addingTimeInterval(4), std::nullopt, std::nullopt));
    EXPECT_EQ(readExported(folder / "1.png"), "first");
    EXPECT_EQ(readExported(folder / "2.png"), "third");
    ASSERT_FALSE(run.finish());

    const std::string json = readExported(folder / "frames.json");
    EXPECT_EQ(json,
              "[{\"time\":721692800.5,\"title\":\"Inbox\",\"app\":\"Mail\",\"id\":1},"
              "{\"time\":721692804.5,\"id\":2}]");
    const auto parsed = nlohmann::json::parse(json);
    EXPECT_DOUBLE_EQ(parsed[0]["time"].get<double>() + Date::referenceSince1970, 1700000000.5);
    EXPECT_FALSE(parsed[1].contains("title")) << "a missing title leaves its key out";

    // The index is never written over, and a folder that holds anything is
    // refused before an export starts.
    EXPECT_TRUE(run.finish());
    EXPECT_EQ(readExported(folder / "frames.json"), json);
    const auto reason = FrameExport::unusableFolderReason(folder);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("is not empty"), std::string::npos);
}

TEST(FrameExportTest, AnEmptyExportWritesAnEmptyList) {
    QTemporaryDir dir;
    FrameExport run(dir.path().toStdString());
    ASSERT_FALSE(run.finish());
    EXPECT_EQ(readExported(fs::path(dir.path().toStdString()) / "frames.json"), "[]");
    EXPECT_EQ(encodeExportFrames({{Date::fromTimeIntervalSinceReferenceDate(0), "bad \xff title", {}, 7}}),
              "[{\"time\":0.0,\"title\":\"bad \xEF\xBF\xBD title\",\"id\":7}]");
}
