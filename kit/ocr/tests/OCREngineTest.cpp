#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "OCRTestSupport.h"
#include "common/MainThread.h"
#include "db/DBStorage.h"
#include "db/FrameOCR.h"
#include "recorder/OCREngine.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;
using ocrtest::CountingRecognizer;
using ocrtest::linesOf;

namespace {

constexpr double epoch = 1700000000.0;
const QSize screen(1000, 800);

struct Report {
    std::int64_t id;
    double position;
    std::optional<std::string> title, appName, bundleID, url;
    std::string text;
    bool onMain;
};

class RecordingDelegate : public OCRCaptureDelegate {
public:
    void didCaptureOCR(std::int64_t id, CMTime position, const std::optional<std::string>& title,
                       const std::optional<std::string>& appName, const std::optional<std::string>& bundleID,
                       const std::optional<std::string>& url, const std::string& text) override {
        reports.push_back({id, position.seconds(), title, appName, bundleID, url, text, isMainThread()});
    }
    std::vector<Report> reports;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
        makeEngine();
    }
    void TearDown() override { engine.reset(); }

    void makeEngine(std::function<QRectF(const QRectF&)> imageRect = {}) {
        engine.reset();
        recognizer = std::make_shared<CountingRecognizer::State>();
        OCREngine::Services s;
        s.database = [this] { return noDatabase ? nullptr : pool; };
        s.application = [](std::int64_t run)
            -> std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> {
            if (run == 11)
                return std::make_pair(std::optional<std::string>("Editor"),
                                      std::optional<std::string>("org.example.editor"));
            return std::nullopt;
        };
        s.activeTabURL = [](std::uint32_t number) -> std::optional<std::string> {
            if (number == 0x400001) return "https://example.org/page";
            return std::nullopt;
        };
        s.imageRect = imageRect ? imageRect : [](const QRectF& r) { return r; };
        // Reports of a test may still be queued for the main thread when the
        // next test runs: they find the slot of their own test.
        s.delegate = [slot = delegateSlot]() -> std::shared_ptr<OCRCaptureDelegate> { return *slot; };
        engine = std::make_unique<OCREngine>(s, std::make_unique<CountingRecognizer>(recognizer));
    }

    // One frame at `seconds` after the epoch showing `window` with the top
    // `changed` fraction blackened; the recogniser answers `lines`.
    void frame(double seconds, const OCRWindow& window, double changed, const std::vector<std::string>& lines,
               std::optional<QRect> paintedAt = std::nullopt) {
        {
            std::lock_guard lock(recognizer->mutex);
            recognizer->lines = linesOf(lines);
        }
        Frame f;
        f.cgImage = ocrtest::frameImage(screen, paintedAt.value_or(window.bounds.toRect()), changed);
        f.absoluteTime = CMTime::withSeconds(epoch + seconds);
        engine->recognize(std::move(f), window);
        engine->sync([] {});
    }

    OCRWindow window(std::int64_t id = 5, QRectF bounds = QRectF(100, 100, 400, 300)) {
        return OCRWindow{id, 11, 0x400001, "Notes", bounds};
    }

    std::vector<FrameOCR> frames() {
        return pool->read(
            [](sql::Database& db) { return FrameOCR::fetchAll(db, "SELECT * FROM FrameOCR ORDER BY id"); });
    }
    std::vector<OCRText> lines(std::int64_t frameID) {
        return pool->read([&](sql::Database& db) {
            return OCRText::fetchAll(db, "SELECT * FROM OCRText WHERE frameID = ? ORDER BY id", {frameID});
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
    std::shared_ptr<CountingRecognizer::State> recognizer;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<std::shared_ptr<RecordingDelegate>> delegateSlot =
        std::make_shared<std::shared_ptr<RecordingDelegate>>(delegate);
    bool noDatabase = false;
    std::unique_ptr<OCREngine> engine;
};

}  // namespace

// One window seen frame after frame: the revisit limit, the pixel check and
// the text check, in that order, with the recogniser's calls counted.
TEST_F(EngineTest, ReadsAWindowOnlyWhenTimePassedPixelsAndTextChanged) {
    struct Step {
        const char* name;
        double seconds;
        double changed;
        std::vector<std::string> text;
        QRectF bounds;
        int calls;  // so far
        int rows;   // so far
    };
    const QRectF normal(100, 100, 400, 300);
    const std::vector<Step> steps = {
        {"first sight is stored", 0, 0.0, {"Quarterly report", "Revenue grew"}, normal, 1, 1},
        {"4 s later is not looked at", 4, 0.5, {"Something else entirely"}, normal, 1, 1},
        {"9 s later with 3 % changed is not read", 9, 0.03, {"Something else entirely"}, normal, 1, 1},
        {"a few characters changed is not stored",
         18,
         0.5,
         {"Quarterly report!", "Revenue grew"},
         normal,
         2,
         1},
        {"unchanged from the stored crop is not read", 27, 0.0, {"Something else entirely"}, normal, 2, 1},
        {"half changed with new text is stored", 36, 0.5, {"Meeting notes", "Agenda: hiring"}, normal, 3, 2},
        {"a resized window is always read",
         45,
         0.5,
         {"Meeting notes", "Agenda: hiring"},
         QRectF(100, 100, 420, 300),
         4,
         2},
    };
    for (const auto& s : steps) {
        frame(s.seconds, window(5, s.bounds), s.changed, s.text);
        EXPECT_EQ(recognizer->calls.load(), s.calls) << s.name;
        EXPECT_EQ(static_cast<int>(frames().size()), s.rows) << s.name;
    }

    const auto stored = frames();
    ASSERT_EQ(stored.size(), 2u);
    const FrameOCR& first = stored[0];
    EXPECT_EQ(first.applicationWindowID, 5);
    EXPECT_EQ(first.date, Date::fromTimeIntervalSince1970(epoch));
    EXPECT_EQ(first.text, "Quarterly report\nRevenue grew");
    EXPECT_EQ(first.title, "Notes");
    EXPECT_EQ(first.appName, "Editor");
    EXPECT_EQ(first.bundleID, "org.example.editor");
    EXPECT_EQ(first.url, "https://example.org/page");
    EXPECT_EQ(first.bounds, normal);
    const auto firstLines = lines(*first.id);
    ASSERT_EQ(firstLines.size(), 2u);
    EXPECT_EQ(firstLines[0].text, "Quarterly report");
    EXPECT_EQ(firstLines[0].bounds, linesOf({"x"})[0].bounds);
    EXPECT_EQ(stored[1].text, "Meeting notes\nAgenda: hiring");
    // The crop given to the recogniser is the window's rectangle.
    EXPECT_EQ(recognizer->images.front().size(), QSize(400, 300));
}

// The comparison setting lowers both content limits to "any change"; the
// revisit limit stays. Without it the same frames leave the usual rows.
TEST_F(EngineTest, EveryChangeSettingReadsSmallChangesAndStoresAnyNewText) {
    struct Step {
        double seconds;
        double changed;
        std::vector<std::string> text;
    };
    const std::vector<Step> steps = {
        {0, 0.0, {"Quarterly report", "Revenue grew"}},
        {4, 0.5, {"Something else entirely"}},              // within 8 s: never looked at
        {9, 0.03, {"Quarterly report!", "Revenue grew"}},   // 3 % changed, a few characters new
        {18, 0.03, {"Quarterly report!", "Revenue grew"}},  // nothing changed since
        {27, 0.5, {"Quarterly report!", "Revenue grew"}},   // new pixels, the same text
    };
    struct Case {
        bool everyChange;
        int calls;
        int rows;
    };
    for (const Case& c : {Case{false, 2, 1}, Case{true, 3, 2}}) {
        SCOPED_TRACE(c.everyChange ? "every change" : "standard limits");
        if (c.everyChange) setenv("OCRReadEveryChange", "true", 1);
        makeEngine();
        unsetenv("OCRReadEveryChange");
        pool->write([](sql::Database& db) { db.execute("DELETE FROM FrameOCR"); });
        for (const auto& s : steps) frame(s.seconds, window(), s.changed, s.text);
        EXPECT_EQ(recognizer->calls.load(), c.calls);
        const auto stored = frames();
        ASSERT_EQ(static_cast<int>(stored.size()), c.rows);
        EXPECT_EQ(stored.back().text,
                  c.everyChange ? "Quarterly report!\nRevenue grew" : "Quarterly report\nRevenue grew");
    }
}

// After the clock is set back the window is read again 8 s into the new
// time, not only once the old time comes round again.
TEST_F(EngineTest, ClockSetBackSkipsThatFrameAndRestartsTheRevisitClock) {
    frame(100, window(), 0.0, {"before"});
    frame(50, window(), 0.5, {"clock went back"});
    EXPECT_EQ(recognizer->calls.load(), 1);
    frame(55, window(), 0.5, {"clock went back"});
    EXPECT_EQ(recognizer->calls.load(), 1);
    frame(58.5, window(), 0.5, {"clock went back"});
    EXPECT_EQ(recognizer->calls.load(), 2);
    ASSERT_EQ(frames().size(), 2u);
    EXPECT_EQ(frames()[1].date, Date::fromTimeIntervalSince1970(epoch + 58.5));
}

TEST_F(EngineTest, WindowsTooSmallOffImageOrWithoutIdAreNotRead) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> id;
        QRectF bounds;
        std::optional<QSize> crop;  // none: not read
    };
    const std::vector<Case> cases = {
        {"99.9 points high", 1, QRectF(10, 10, 300, 99.9), std::nullopt},
        {"100 points high", 2, QRectF(10, 10, 300, 100), QSize(300, 100)},
        {"partly right of the image", 3, QRectF(900, 10, 300, 200), QSize(100, 200)},
        {"fractional edges rounded out", 4, QRectF(10.5, 10.5, 200, 150), QSize(201, 151)},
        {"wholly outside", 5, QRectF(1200, 10, 300, 200), std::nullopt},
        {"left of the image", 6, QRectF(-400, 10, 300, 200), std::nullopt},
        {"no row id", std::nullopt, QRectF(10, 10, 300, 200), std::nullopt},
    };
    for (const auto& c : cases) {
        const int before = recognizer->calls.load();
        frame(0, OCRWindow{c.id, 11, 1, "w", c.bounds}, 0.0, {"text"});
        if (c.crop) {
            EXPECT_EQ(recognizer->calls.load(), before + 1) << c.name;
            EXPECT_EQ(recognizer->images.back().size(), *c.crop) << c.name;
        } else {
            EXPECT_EQ(recognizer->calls.load(), before) << c.name;
        }
    }
}

TEST_F(EngineTest, CropFollowsTheCapturesMappingOfBoundsToPixels) {
    // A screen left of the main one puts the main screen's origin at x=300
    // of the image.
    makeEngine([](const QRectF& r) { return r.translated(300, 0); });
    frame(0, window(5, QRectF(0, 100, 200, 150)), 0.0, {"text"}, QRect(300, 100, 200, 150));
    ASSERT_EQ(recognizer->calls.load(), 1);
    const QImage& crop = recognizer->images.back();
    EXPECT_EQ(crop.size(), QSize(200, 150));
    EXPECT_EQ(QColor(crop.pixel(0, 0)), QColor(200, 200, 200));
    EXPECT_EQ(QColor(crop.pixel(199, 149)), QColor(200, 200, 200));
    // The stored bounds stay in screen points.
    EXPECT_EQ(frames().at(0).bounds, QRectF(0, 100, 200, 150));
}

TEST_F(EngineTest, ReportsStoredReadingsOnTheMainThreadAndStoresNullsForUnknowns) {
    frame(0, OCRWindow{7, 99, 0x500000, "", QRectF(0, 0, 300, 200)}, 0.0, {"alpha beta"});
    ASSERT_TRUE(ocrtest::spinUntil([&] { return delegate->reports.size() == 1; }));
    const auto stored = frames();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].title);
    EXPECT_FALSE(stored[0].appName);
    EXPECT_FALSE(stored[0].bundleID);
    EXPECT_FALSE(stored[0].url);
    const Report& r = delegate->reports[0];
    EXPECT_EQ(r.id, *stored[0].id);
    EXPECT_DOUBLE_EQ(r.position, CMTime::withSeconds(epoch).seconds());
    EXPECT_FALSE(r.title || r.appName || r.bundleID || r.url);
    EXPECT_EQ(r.text, "alpha beta");
    EXPECT_TRUE(r.onMain);

    // Without anyone to tell, the reading is still stored.
    delegateSlot->reset();
    frame(10, OCRWindow{7, 99, 0x500000, "", QRectF(0, 0, 300, 200)}, 0.5, {"gamma delta epsilon"});
    // The main queue runs in order: once a marker posted now has run, so
    // has any report.
    auto marker = std::make_shared<bool>(false);
    runOnMain([marker] { *marker = true; });
    ASSERT_TRUE(ocrtest::spinUntil([&] { return *marker; }));
    EXPECT_EQ(delegate->reports.size(), 1u);
    EXPECT_EQ(frames().size(), 2u);
}

TEST_F(EngineTest, EmptyTextIsStoredOnceAndNotAgain) {
    frame(0, window(), 0.0, {});
    frame(10, window(), 0.5, {});
    EXPECT_EQ(recognizer->calls.load(), 2);
    const auto stored = frames();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text, "");
    EXPECT_TRUE(lines(*stored[0].id).empty());
}

TEST_F(EngineTest, FailuresAreLoggedAndKeepTheStateSetBeforeThem) {
    testsupport::LogCapture log;
    recognizer->fail = true;
    frame(0, window(), 0.0, {"text"});
    EXPECT_TRUE(frames().empty());
    bool logged = false;
    for (const auto& r : log.records())
        if (r.category == "OCR.OCR" && r.type == QtCriticalMsg && r.message == "OCR error: recogniser broke")
            logged = true;
    EXPECT_TRUE(logged);
    // The visit was recorded before the failure.
    recognizer->fail = false;
    frame(4, window(), 0.5, {"text"});
    EXPECT_EQ(recognizer->calls.load(), 1);
    frame(8, window(), 0.5, {"text"});
    EXPECT_EQ(recognizer->calls.load(), 2);
    EXPECT_EQ(frames().size(), 1u);

    // A failed write keeps the history: the same picture is not read again.
    log.clear();
    noDatabase = true;
    frame(16, window(), 0.0, {"completely different words"});
    EXPECT_EQ(recognizer->calls.load(), 3);
    EXPECT_TRUE(log.contains("OCR error: no open app.db to store the text in"));
    noDatabase = false;
    frame(24, window(), 0.0, {"completely different words"});
    EXPECT_EQ(recognizer->calls.load(), 3);
    EXPECT_EQ(frames().size(), 1u);
}
