// test-labels: display slow threads
#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "OfflineRecorder.h"
#include "db/ApplicationWindowDB.h"
#include "db/DBStorage.h"
#include "framekit/tests/CodedMovies.h"
#include "history/tests/ActiveWindowFixture.h"
#include "monitor/SystemMonitor.h"
#include "ocr/FrameOCR.h"
#include "ocr/SearchScreenText.h"
#include "ocr/SyncOCREngine.h"
#include "platform/UserDefaults.h"
#include "recorder/CommunicationHandler.h"
#include "recorder/OCRUtility.h"
#include "recorder/Recorder.h"
#include "sql/DatabasePool.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

// 2025-12-06 12:00 UTC: the whole recording lies inside one calendar day in
// every time zone the rig may have.
constexpr std::int64_t kFirst = 1'765'022'400LL * 600;
constexpr std::int64_t kStep = 10 * 600;  // past the engine's 8 s revisit limit

Date frameDate(int index) {
    return Date::fromTimeIntervalSince1970(static_cast<double>(kFirst + index * kStep) / 600.0);
}

// The index each decoded picture shows, in the order the engine read them;
// the text of each reading differs so that every one is stored.
class IndexRecognizer : public TextRecognizer {
public:
    struct State {
        std::mutex mutex;
        std::vector<int> indices;
        std::vector<int> read() {
            std::lock_guard lock(mutex);
            return indices;
        }
    };
    explicit IndexRecognizer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::vector<DetectedText> detectText(const QImage& image) override {
        const int index = codedmovies::decodedIndex(image);
        {
            std::lock_guard lock(state_->mutex);
            state_->indices.push_back(index);
        }
        std::string word;
        std::uint32_t v = static_cast<std::uint32_t>(index) * 7919u + 13u;
        for (int k = 0; k < 10; ++k, v = v * 31u + 7u) word += static_cast<char>('a' + v % 26u);
        return {{word, QRectF(0.1, 0.4, 0.8, 0.2)}};
    }

private:
    std::shared_ptr<State> state_;
};

// Application, run and window rows as the window tracker writes them.
struct WindowRows {
    std::shared_ptr<sql::DatabasePool> pool;
    std::int64_t nextApp = 1;

    // A window of `bundleId`, on screen and focused from frame `from` up to
    // (not including) frame `to`, covering `bounds`.
    void add(std::int64_t id, const std::string& bundleId, int from, int to, QRectF bounds) {
        const std::int64_t app = nextApp++;
        pool->write([&](sql::Database& db) {
            db.execute("insert into Application (id, localizedName, bundleIdentifier) values (?, ?, ?)",
                       {app, bundleId, bundleId});
            db.execute("insert into ApplicationRun (id, applicationId, processIdentifier) values (?, ?, ?)",
                       {app, app, 100 + app});
            db.execute(
                "insert into ApplicationWindow (id, applicationRunId, number, firstSeenAt, lastSeenAt, "
                "historyUpdatedAt, isOnscreen, `order`, name, bounds, focus, focusHistory, state) values "
                "(?, ?, ?, ?, ?, ?, 1, 0, ?, ?, 1, ?, 2)",
                {id, app, 1000 + id, frameDate(from).addingTimeInterval(-1),
                 frameDate(to).addingTimeInterval(-1), frameDate(to).addingTimeInterval(-1),
                 "Window " + std::to_string(id), boundsJSON(bounds),
                 databaseValue(fixture::focusStore({{frameDate(from).addingTimeInterval(-1), true}}))});
        });
    }
};

class OCRUtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = fs::path(dir.path().toStdString()) / "Recordings";
        fs::create_directories(folder);
        defaults.removePersistentDomain();
        pool = DBStorage::open(folder / "app.db", false);
        ASSERT_TRUE(pool);
        windows.pool = pool;
    }

    void TearDown() override {
        utility.reset();
        defaults.removePersistentDomain();
    }

    // A recording made without OCR: `count` coded frames, 10 s apart.
    void record(int count) {
        codedmovies::writeRecording(folder / "2025.12.06-12.00.00.0000-384x216", count,
                                    codedmovies::threeRenditions(), kFirst, kStep);
    }

    void makeUtility(double pauseSeconds = 0.5) {
        OCRUtilityServices s;
        s.db = pool;
        s.recordingsFolder = folder.string();
        s.defaults = &defaults;
        s.engine = std::make_unique<OCREngineSync>([p = pool] { return p; }, std::nullopt,
                                                   std::make_unique<IndexRecognizer>(recognized));
        s.now = [this] { return now; };
        s.pauseSeconds = pauseSeconds;
        utility = OCRUtility::create(std::move(s));
    }

    bool finished() {
        return testsupport::spinUntil([&] { return utility->status().didFinish; }, testsupport::hangGuard);
    }

    std::optional<Date> defaultDate(const char* key) {
        auto value = defaults.dateValue(key);
        return value ? std::optional<Date>(Date{value->sinceReference}) : std::nullopt;
    }

    std::vector<FrameOCR> readings() {
        return pool->read(
            [](sql::Database& db) { return FrameOCR::fetchAll(db, "SELECT * FROM FrameOCR ORDER BY date"); });
    }

    QTemporaryDir dir;
    fs::path folder;
    platform::UserDefaults& defaults = platform::UserDefaults::forDomain("pilvar.test.ocrutility");
    std::shared_ptr<sql::DatabasePool> pool;
    WindowRows windows;
    Date now = frameDate(100);
    std::shared_ptr<IndexRecognizer::State> recognized = std::make_shared<IndexRecognizer::State>();
    std::shared_ptr<OCRUtility> utility;
};

// Where a pass starts and ends, from the two defaults and the oldest text.
TEST_F(OCRUtilityTest, RangeFollowsResumePointEndDateAndOldestText) {
    record(6);
    windows.add(1, "org.example.editor", 0, 6, QRectF(0, 0, 384, 216));
    struct Case {
        const char* name;
        std::optional<double> last;  // "lastOCRUtilFrame", frame index (fractions between frames)
        std::optional<double> end;   // "endOCRUtilFrame"
        std::optional<double> text;  // an earlier live reading at this frame
        bool starts;
        std::int64_t start = 0, endIndex = 0;
        double storedEnd = 0;  // the end date kept afterwards, frame index; <0: now
    };
    const std::vector<Case> cases{
        {"first run without text covers every frame and keeps now as its end", {}, {}, {}, true, 0, 5, -1},
        {"oldest text ends the range and is kept", {}, {}, 4, true, 0, 3, 4},
        {"a kept end wins over the oldest text", {}, 2.5, 1, true, 0, 2, 2.5},
        {"resume after the last frame handled", 1, {}, {}, true, 2, 5, -1},
        {"nothing after the resume point does not start over", 9, {}, {}, false, 0, 0, -1},
        {"a range of one frame does not start", {}, 0.5, {}, false, 0, 0, 0.5},
        {"no frame before the end does not start", {}, -1, {}, false, 0, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.removePersistentDomain();
        pool->write([](sql::Database& db) { db.execute("DELETE FROM FrameOCR"); });
        auto at = [](double index) {
            return Date::fromTimeIntervalSince1970((static_cast<double>(kFirst) + index * kStep) / 600.0);
        };
        if (c.last)
            defaults.set(OCRUtility::lastFrameKey, platform::DefaultsDate{at(*c.last).sinceReference});
        if (c.end) defaults.set(OCRUtility::endFrameKey, platform::DefaultsDate{at(*c.end).sinceReference});
        if (c.text) {
            FrameOCR row(1, at(*c.text), "t", "editor", "org.example.editor", QRectF(0, 0, 10, 10),
                         std::nullopt, "live text");
            storeReading(*pool, row, {});
        }
        makeUtility();
        utility->run();
        const auto status = utility->status();
        EXPECT_EQ(status.isRunning, c.starts);
        if (c.starts) {
            EXPECT_EQ(status.startFrameIndex, c.start);
            EXPECT_EQ(status.endFrameIndex, c.endIndex);
            EXPECT_EQ(status.currentFrameIndex, c.start);
        }
        const auto storedEnd = defaultDate(OCRUtility::endFrameKey);
        ASSERT_TRUE(storedEnd);
        const double expected = c.storedEnd == -1 && !c.end ? now.sinceReference
                                                            : at(c.end ? *c.end : c.storedEnd).sinceReference;
        EXPECT_NEAR(storedEnd->sinceReference, expected, 1e-3);
        utility->stop();
        // The frame in flight holds the utility until its text is stored,
        // which must be before the next case clears the table.
        const std::weak_ptr<OCRUtility> gone = utility;
        utility.reset();
        ASSERT_TRUE(testsupport::spinUntil([&] { return gone.expired(); }));
    }
}

// The pass decodes exactly each frame from the high movie, reads the focused
// window (never the system's own), stores the text so search finds it, and
// ends with the index past its end.
TEST_F(OCRUtilityTest, ReadsEveryFrameOfTheFocusedWindowAndFinishes) {
    record(8);
    windows.add(1, "org.example.editor", 0, 4, QRectF(0, 0, 384, 216));
    windows.add(2, "tavrinox", 4, 6, QRectF(0, 0, 384, 216));
    windows.add(3, "org.example.viewer", 6, 8, QRectF(0, 0, 384, 216));
    makeUtility();
    utility->run();
    ASSERT_TRUE(finished());

    EXPECT_EQ(recognized->read(), (std::vector<int>{0, 1, 2, 3, 6, 7}));
    const auto rows = readings();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].date, frameDate(0));
    EXPECT_EQ(rows[5].date, frameDate(7));
    EXPECT_EQ(rows[5].bundleID, "org.example.viewer");
    const auto found = pool->read([&](sql::Database& db) {
        return SearchScreenText::find(db, std::nullopt, std::nullopt, std::vector<std::string>{rows[3].text},
                                      std::nullopt, std::nullopt, SearchScreenText::FetchSort::rank, -1);
    });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].date, frameDate(3));

    const auto status = utility->status();
    EXPECT_FALSE(status.isRunning);
    EXPECT_EQ(status.startFrameIndex, 0);
    EXPECT_EQ(status.endFrameIndex, 7);
    EXPECT_EQ(status.currentFrameIndex, 8);
    EXPECT_TRUE(std::isfinite(status.eta));
    EXPECT_EQ(defaultDate(OCRUtility::lastFrameKey), frameDate(7));

    // Finished: nothing is left to read.
    utility->run();
    EXPECT_FALSE(utility->status().isRunning);
    EXPECT_EQ(recognized->read().size(), 6u);
}

// Stopped halfway, a new pass goes on after the last frame handled; the
// frame in flight at the stop is read once, not by both passes.
TEST_F(OCRUtilityTest, StopAndRunAgainResumesWithoutReadingAFrameTwice) {
    record(8);
    windows.add(1, "org.example.editor", 0, 8, QRectF(0, 0, 384, 216));
    makeUtility();
    utility->run();
    ASSERT_TRUE(testsupport::spinUntil([&] { return utility->status().currentFrameIndex >= 2; },
                                       testsupport::hangGuard));
    utility->stop();
    EXPECT_FALSE(utility->status().isRunning);
    const auto resume = defaultDate(OCRUtility::lastFrameKey);
    ASSERT_TRUE(resume);
    const std::int64_t handled = utility->status().currentFrameIndex;
    EXPECT_EQ(*resume, frameDate(static_cast<int>(handled)));

    utility->run();
    EXPECT_EQ(utility->status().startFrameIndex, handled + 1);
    ASSERT_TRUE(finished());
    // Let a step of the first pass that was still pending come and go.
    testsupport::spin(1200);
    const auto indices = recognized->read();
    EXPECT_EQ(std::set<int>(indices.begin(), indices.end()).size(), indices.size()) << "a frame read twice";
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(utility->status().currentFrameIndex, 8);
}

// The recorder's way in: the three requests of the app on a recorder whose
// folder holds a recording made without OCR. Live OCR is off for the pass
// and stays off after it; the user's blocked application and the system's
// own window are not read; the real engine stores text that search finds.
TEST(OCRUtilityRecorderTest, RequestsRunThePassOnTheRecorderAndSearchFindsItsText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = fs::path(dir.path().toStdString()) / "Recordings";
    auto& defaults = platform::UserDefaults::forDomain("pilvar.test.ocrutility.recorder");
    defaults.removePersistentDomain();

    const std::vector<MovieWriter::Config> renditions{
        {1280, 720, "high"}, {640, 360, "half"}, {320, 180, "small"}};
    const std::vector<std::string> texts{"ORCHARD LEDGER", "LANTERN INVOICE", "COBALT HARBOR",
                                         "MEADOW SECRET"};
    codedmovies::writeRecording(
        folder / "2025.12.06-12.00.00.0000-1280x720", 4, renditions, kFirst, kStep, [&](int i) {
            QImage image(1280, 720, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            QFont font = p.font();
            font.setPixelSize(72);
            font.setBold(true);
            p.setFont(font);
            // A band that changes from frame to frame, so
            // each frame passes the engine's change check.
            p.fillRect(QRect(0, 520, 1280, 200), QColor::fromHsv(i * 80, 120, 220));
            p.setPen(Qt::black);
            p.drawText(QRect(40, 200, 1200, 300), Qt::AlignCenter, QString::fromStdString(texts[i]));
            return image;
        });

    // The user excluded one application from recording.
    defaults.set("recorderPreferences",
                 platform::DefaultsValue::Dictionary{
                     {"blockedBundleIds",
                      platform::DefaultsValue::Array{platform::DefaultsValue("org.example.secret")}}});

    SystemMonitor monitor{recordertest::quietMonitorServices()};
    testsupport::ManualTimers timers, grabberTimers;
    RecorderServices services = recordertest::offlineRecorderServices(monitor, grabberTimers, timers,
                                                                      "pilvar.test.ocrutility.recorder");
    auto recorder = Recorder::create(folder, nullptr, 300, 30, 3.0, std::move(services));
    ASSERT_TRUE(recorder);
    WindowRows windows{monitor.db()};
    windows.add(1, "org.example.editor", 0, 2, QRectF(0, 0, 1280, 720));
    windows.add(2, "org.example.secret", 2, 3, QRectF(0, 0, 1280, 720));
    windows.add(3, "Tavrinox", 3, 4, QRectF(0, 0, 1280, 720));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return recorder->frameGrabber()->windowListFilter.blockedBundleIds.contains("org.example.secret");
    }));

    auto handler = std::make_shared<CommunicationHandler>();
    handler->setRecorder(recorder);
    struct Reply {
        bool running = false, finished = false;
        std::int64_t start = -1, current = -1, end = -1;
        double eta = 0;
        int calls = 0;
    };
    auto status = [&] {
        Reply r;
        handler->getOCRUtilityStatusWithCompletion(
            [&](bool running, bool finished, std::int64_t start, std::int64_t current, std::int64_t end,
                double eta) { r = {running, finished, start, current, end, eta, r.calls + 1}; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return r.calls == 1; }));
        return r;
    };

    EXPECT_EQ(status().running, false);
    handler->toggleOCRUtility();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->ocrUtility()->status().isRunning; }));
    EXPECT_FALSE(recorder->ocrEnabled);
    ASSERT_TRUE(testsupport::spinUntil([&] { return status().finished; }, std::chrono::seconds(90)));
    const Reply done = status();
    EXPECT_FALSE(done.running);
    EXPECT_EQ(done.start, 0);
    EXPECT_EQ(done.end, 3);
    EXPECT_EQ(done.current, 4);
    EXPECT_FALSE(recorder->ocrEnabled) << "live OCR stays off after the end";

    auto search = [&](const std::string& word) {
        return monitor.db()->read([&](sql::Database& db) {
            return SearchScreenText::find(db, std::nullopt, std::nullopt, std::vector<std::string>{word},
                                          std::nullopt, std::nullopt, SearchScreenText::FetchSort::rank, -1);
        });
    };
    const auto lantern = search("lantern");
    ASSERT_EQ(lantern.size(), 1u);
    EXPECT_EQ(lantern[0].date, frameDate(1));
    EXPECT_EQ(search("orchard").size(), 1u);
    for (const auto& r : search("cobalt"))
        ADD_FAILURE() << "a blocked application is read: " << r.bundleID.value_or("") << " " << r.text;
    EXPECT_TRUE(search("meadow").empty()) << "the system's own window is read";

    handler->updateOCRUtilityWithRunning(false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->ocrEnabled; }));

    bool closed = false;
    recorder->close([&] { closed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed; }, testsupport::hangGuard));
    handler->setRecorder(nullptr);
    defaults.removePersistentDomain();
}

}  // namespace
