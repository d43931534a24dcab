// test-labels: display
#include <gtest/gtest.h>

#include <memory>

#include "Screenshots.h"
#include "SpeakerTileFixtures.h"
#include "calls/speaker-tile/NameLabelOCR.h"
#include "calls/speaker-tile/TileDetection.h"
#include "ocr/TextRecognizer.h"

using namespace mnemix::GreenBoxCore;
namespace st = speakertile;

namespace {

// A scripted recogniser: answers every strip with the same lines (or an
// error) and keeps what it was given.
struct Script {
    std::vector<mnemix::DetectedText> lines;
    std::optional<std::string> error;
    int recognitions = 0;
    std::vector<QSize> sizes;
    struct Made {
        bool usesCPUOnly;
        std::vector<std::string> languages;
    };
    std::vector<Made> made;
};

class ScriptedRecognizer : public mnemix::TextRecognizer {
public:
    explicit ScriptedRecognizer(Script& script) : script_(script) {}
    std::vector<mnemix::DetectedText> detectText(const QImage& strip) override {
        ++script_.recognitions;
        script_.sizes.push_back(strip.size());
        if (script_.error) throw mnemix::OCRError::recognizer(*script_.error);
        return script_.lines;
    }

private:
    Script& script_;
};

// Installs the script as every thread's recogniser while it lives.
struct ScriptedLabels {
    Script script;
    ScriptedLabels() {
        setLabelRecognizerFactory([this](bool usesCPUOnly, const std::vector<std::string>& languages) {
            script.made.push_back({usesCPUOnly, languages});
            return std::make_unique<ScriptedRecognizer>(script);
        });
    }
    ~ScriptedLabels() { setLabelRecognizerFactory({}); }
};

// A tile of its own pixels (the cache knows strips by their pixels, and
// the cache is the process's): `shade` tells tiles apart.
RGBAImage tilePicture(int shade, QSize size = {400, 300}, QRect tile = {50, 40, 300, 200}) {
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    image.fill(QColor(20, 20, 20));
    QPainter p(&image);
    p.fillRect(tile, QColor(shade % 256, (shade / 256) % 256, 90));
    return st::toRGBA(image);
}

// A line of the given confidence, `height` of the strip high.
mnemix::DetectedText line(std::string text, float confidence, double height = 0.5) {
    return {std::move(text), QRectF(0.0, 0.2, 1.0, height), confidence};
}

Box boxOf(QRect r) {
    return {r.left(), r.top(), r.right(), r.bottom()};
}

Options cached() {
    Options opts;
    opts.ocrCache = true;
    return opts;
}

}  // namespace

TEST(NameLabel, StripIsTheBottomOfTheInnerArea) {
    const RGBAImage img = tilePicture(1);
    using Strip = std::optional<LabelStrip>;
    struct Case {
        const char* name;
        Box box;
        std::int64_t margin;
        Strip expected;
    };
    constexpr std::int64_t big = INT64_MAX;
    const Case cases[] = {
        {"inner height 100: 22 rows", {0, 0, 199, 115}, 8, LabelStrip{8, 86, 184, 22}},
        {"inner height 40: raised to 12 rows", {0, 0, 99, 55}, 8, LabelStrip{8, 36, 84, 12}},
        {"inner height 10: all of it", {0, 0, 99, 25}, 8, LabelStrip{8, 8, 84, 10}},
        {"inner width 2", {10, 10, 27, 100}, 8, LabelStrip{18, 77, 2, 16}},
        {"inner width 1", {10, 10, 26, 100}, 8, std::nullopt},
        {"inner height 1", {10, 10, 100, 26}, 8, std::nullopt},
        {"clamped to the image", {-50, -50, 1000, 1000}, 8, LabelStrip{0, 234, 400, 66}},
        {"left of the image", {-100, 0, -20, 100}, 8, std::nullopt},
        {"right of the image", {500, 0, 600, 100}, 8, std::nullopt},
        {"above the image", {0, -100, 100, -20}, 8, std::nullopt},
        {"corners swapped", {199, 115, 0, 0}, 8, std::nullopt},
        {"margin larger than the box", {0, 0, 199, 115}, 100, std::nullopt},
        {"coordinates at the ends of the range", {-big - 1, -big - 1, big, big}, big, std::nullopt},
        {"negative margin widens, within the image", {20, 20, 119, 119}, -10, LabelStrip{10, 104, 120, 26}},
    };
    for (const Case& c : cases) EXPECT_EQ(labelStrip(img, c.box, c.margin), c.expected) << c.name;
    EXPECT_FALSE(labelStrip(RGBAImage{}, {0, 0, 10, 10}, 0));
    RGBAImage truncated = img;
    truncated.data.resize(16);
    EXPECT_FALSE(labelStrip(truncated, {0, 0, 199, 115}, 8));
}

TEST(NameLabel, ScalesStripsDownNeverUp) {
    struct Case {
        QSize strip;
        std::int64_t targetHeight;  // 0: longest side 640
        QSize expected;
    };
    const Case cases[] = {
        {{500, 22}, 0, {500, 22}},    {{1000, 30}, 0, {640, 19}},  {{640, 640}, 0, {640, 640}},
        {{20000, 5}, 0, {640, 1}},    {{1000, 30}, 10, {333, 10}}, {{1000, 30}, 30, {1000, 30}},
        {{1000, 30}, 60, {1000, 30}},
    };
    for (const Case& c : cases) {
        QImage strip(c.strip, QImage::Format_RGBA8888_Premultiplied);
        strip.fill(Qt::white);
        const auto scaled = c.targetHeight >= 1 ? downscaleToHeight(strip, c.targetHeight)
                                                : downscaleToLongestSide(strip, 640);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->size(), c.expected)
            << c.strip.width() << "x" << c.strip.height() << " " << c.targetHeight;
    }
    QImage any(10, 10, QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(downscaleToHeight(any, 0)->size(), any.size());
    EXPECT_FALSE(downscaleToLongestSide(QImage(), 640));

    // What the recogniser gets: the strip, scaled as the options say.
    ScriptedLabels labels;
    const RGBAImage img = tilePicture(2, {1200, 300}, {0, 0, 1200, 200});
    ocrName(img, {0, 0, 1199, 115}, 8, false, Options());
    Options toHeight;
    toHeight.ocrTargetHeight = 11;
    ocrName(img, {0, 0, 1199, 115}, 8, false, toHeight);
    EXPECT_EQ(labels.script.sizes, (std::vector<QSize>{{640, 11}, {592, 11}}));
}

TEST(NameLabel, TakesTheMostConfidentNonBlankLine) {
    using Lines = std::vector<mnemix::DetectedText>;
    struct Case {
        const char* name;
        Lines lines;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"nothing read", {}, std::nullopt},
        {"only blanks", {line(" \t\n", 99)}, std::nullopt},
        {"trimmed", {line("  Alice Smith\n", 80)}, "Alice Smith"},
        {"equal confidence: the first", {line("Alice", 50), line("Bob", 50)}, "Alice"},
        {"a later, surer line", {line("Alice", 50), line("Bob", 50), line("Carol", 60)}, "Carol"},
        {"blank lines do not count however sure", {line("\u2009 ", 99), line("Dave", 5)}, "Dave"},
        {"a speck lower than 2 % of the strip", {line("Erin", 99, 0.019), line("Frank", 10, 0.02)}, "Frank"},
    };
    ScriptedLabels labels;
    for (const Case& c : cases) {
        labels.script.lines = c.lines;
        EXPECT_EQ(ocrName(tilePicture(3), {50, 40, 349, 239}, 8, false, Options()), c.expected) << c.name;
    }
}

TEST(NameLabel, CacheKnowsStripsByTheirPixels) {
    ScriptedLabels labels;
    labels.script.lines = {line("Alice Smith", 90)};
    const RGBAImage here = tilePicture(10);
    const Box box{50, 40, 349, 239};
    EXPECT_EQ(ocrName(here, box, 8, false, cached()), "Alice Smith");
    // The same label elsewhere in another picture: no second recognition.
    const RGBAImage there = tilePicture(10, {900, 700}, {500, 400, 300, 200});
    EXPECT_EQ(ocrName(there, {500, 400, 799, 599}, 8, false, cached()), "Alice Smith");
    EXPECT_EQ(labels.script.recognitions, 1);
    // Other pixels, or no cache, are read.
    ocrName(tilePicture(11), box, 8, false, cached());
    ocrName(here, box, 8, false, Options());
    EXPECT_EQ(labels.script.recognitions, 3);

    // "No text" is remembered too.
    labels.script.lines = {};
    const RGBAImage blank = tilePicture(12);
    EXPECT_FALSE(ocrName(blank, box, 8, false, cached()));
    labels.script.lines = {line("late text", 90)};
    EXPECT_FALSE(ocrName(blank, box, 8, false, cached()));
    EXPECT_EQ(labels.script.recognitions, 4);

    // An empty inner area is neither read nor stored.
    const std::size_t entries = OCRCacheStore::shared().size();
    EXPECT_FALSE(ocrName(here, {50, 40, 66, 239}, 8, false, cached()));
    EXPECT_EQ(OCRCacheStore::shared().size(), entries);
    EXPECT_EQ(labels.script.recognitions, 4);

    // The hash reads red, green and blue of every fourth pixel of every
    // fourth row, from the standard FNV-1a basis.
    RGBAImage one{1, 1, 4, {1, 2, 3, 4}};
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t byte : {1, 2, 3}) h = (h ^ byte) * 0x100000001b3ull;
    EXPECT_EQ(stripHash(one, {0, 0, 1, 1}), h);
    for (const LabelStrip outside :
         {LabelStrip{0, 0, 2, 1}, LabelStrip{-1, 0, 1, 1}, LabelStrip{0, 0, INT64_MAX, 1}})
        EXPECT_EQ(stripHash(one, outside), 0xcbf29ce484222325ull);
    RGBAImage between = tilePicture(13);
    between.data[std::size_t(200 * between.bytesPerRow + 101 * 4)] ^= 0xff;  // an unsampled pixel
    const LabelStrip strip{100, 200, 40, 12};
    EXPECT_EQ(stripHash(between, strip), stripHash(tilePicture(13), strip));
    between.data[std::size_t(200 * between.bytesPerRow + 104 * 4 + 3)] ^= 0xff;  // alpha
    EXPECT_EQ(stripHash(between, strip), stripHash(tilePicture(13), strip));
    between.data[std::size_t(204 * between.bytesPerRow + 104 * 4)] ^= 0xff;
    EXPECT_NE(stripHash(between, strip), stripHash(tilePicture(13), strip));
}

TEST(NameLabel, CacheDropsTheLeastRecentlyUsed) {
    OCRCacheStore store(2);
    const OCRCacheKey a{1, 10, 12}, b{2, 10, 12}, c{3, 10, 12};
    store.store(a, "Alice");
    store.store(b, std::nullopt);
    EXPECT_EQ(store.find(b), std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
    EXPECT_EQ(store.find(a), std::optional<std::optional<std::string>>("Alice"));
    store.store(c, "Carol");
    EXPECT_EQ(store.size(), 2u);
    EXPECT_FALSE(store.find(b));
    EXPECT_TRUE(store.find(a));
    store.store(a, "Anna");
    EXPECT_EQ(store.find(a), std::optional<std::optional<std::string>>("Anna"));
    // The size is part of the key.
    EXPECT_FALSE(store.find({1, 10, 13}));
    EXPECT_EQ(OCRCacheStore::shared().size() <= OCRCacheStore::defaultCapacity, true);
}

TEST(NameLabel, RecognitionErrorsAreNotRemembered) {
    ScriptedLabels labels;
    labels.script.error = "recogniser broke";
    const RGBAImage img = tilePicture(20);
    const Box box{50, 40, 349, 239};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ocrName(img, box, 8, true, cached()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ocr] error: recogniser broke\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ocrName(img, box, 8, false, cached()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Tried again once it works.
    labels.script.error.reset();
    labels.script.lines = {line("Alice Smith", 90)};
    EXPECT_EQ(ocrName(img, box, 8, false, cached()), "Alice Smith");
    EXPECT_EQ(labels.script.recognitions, 3);
}

TEST(NameLabel, ContextFollowsTheCPUSettingAndLanguages) {
    ScriptedLabels labels;
    labels.script.lines = {line("Alice", 90)};
    const RGBAImage img = tilePicture(30);
    const Box box{50, 40, 349, 239};
    Options gpu;
    gpu.ocrGPU = true;
    Options english;
    english.ocrLang = "en-US";
    for (const Options* opts : {&gpu, &gpu, &english, &english}) ocrName(img, box, 8, false, *opts);
    ocrName(img, box, 8, false, Options());
    ASSERT_EQ(labels.script.made.size(), 3u);
    EXPECT_FALSE(labels.script.made[0].usesCPUOnly);
    EXPECT_TRUE(labels.script.made[0].languages.empty());
    EXPECT_EQ(labels.script.made[1].languages, std::vector<std::string>{"en-US"});
    EXPECT_TRUE(labels.script.made[2].usesCPUOnly);
    EXPECT_TRUE(labels.script.made[2].languages.empty());
    EXPECT_EQ(labels.script.recognitions, 5);

    // ocrWithStats reads the same way and times it.
    const auto [name, stats] = ocrWithStats(img, box, 8, false, Options());
    EXPECT_EQ(name, "Alice");
    EXPECT_GT(stats.wall_ms, 0.0);
    EXPECT_GE(stats.cpu_ms, 0.0);
}

TEST(NameLabel, TesseractLanguageNames) {
    struct Case {
        const char* code;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"en-US", "eng"},       {"en", "eng"},
        {"EN_gb", "eng"},       {"de-DE", "deu"},
        {"pt-BR", "por"},       {"zh-Hans", "chi_sim"},
        {"zh-Hant", "chi_tra"}, {"yue-Hant", "chi_tra"},
        {"zh-TW", "chi_tra"},   {"ja-JP", "jpn"},
        {"ars-SA", "ara"},      {"xx-YY", std::nullopt},
        {"", std::nullopt},     {"../eng", std::nullopt},
        {"eng", std::nullopt},  {"en/../../x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(tesseractLanguage(c.code), c.expected) << c.code;
}

// The whole road with Tesseract: the green-framed tile of a rendered
// meeting grid and the name in its label.
TEST(NameLabel, ReadsTheActiveSpeakersNameFromAMeetingGrid) {
    for (int active = 0; active < 4; ++active) {
        const st::MeetingGrid grid = st::meetingGrid(active);
        if (active == 0) testsupport::saveScreenshot(grid.image, "speaker_tile_meeting_grid");
        const RGBAImage img = st::toRGBA(grid.image);
        const auto box = detect(img, Method::best, Options());
        ASSERT_TRUE(box) << "tile " << active;
        const QRect tile = grid.tiles[std::size_t(active)];
        // The box ends on the last sampled pixel of the frame.
        EXPECT_NEAR(double(box->x0), tile.left(), 3);
        EXPECT_NEAR(double(box->y0), tile.top(), 3);
        EXPECT_NEAR(double(box->x1), tile.right(), 3);
        EXPECT_NEAR(double(box->y1), tile.bottom(), 3);
        EXPECT_EQ(ocrName(img, *box, 8, true, Options()), grid.names[std::size_t(active)])
            << "tile " << active;
    }
    // No tile framed: nothing to read.
    EXPECT_FALSE(detect(st::toRGBA(st::meetingGrid(-1).image), Method::best, Options()));
}

TEST(NameLabel, TesseractReadsInTheWantedLanguage) {
    const st::MeetingGrid grid = st::meetingGrid(0);
    const RGBAImage img = st::toRGBA(grid.image);
    const Box box = boxOf(grid.tiles[0]);
    for (const char* language : {"en-US", "de-DE"}) {
        Options opts;
        opts.ocrLang = language;
        EXPECT_EQ(ocrName(img, box, 8, false, opts), "Alice Smith") << language;
    }
    // A language Tesseract has no name for fails the reading, every time.
    Options unknown;
    unknown.ocrLang = "xx-YY";
    unknown.ocrCache = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ocrName(img, box, 8, true, unknown));
    EXPECT_FALSE(ocrName(img, box, 8, true, unknown));
    const std::string line = "[ocr] error: no recognition data for the language \"xx-YY\"\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
}
