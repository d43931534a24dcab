#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OCRTestSupport.h"
#include "db/DBStorage.h"
#include "db/FrameOCR.h"
#include "history/ActiveWindow.h"
#include "ocr/SyncOCREngine.h"
#include "sql/DatabasePool.h"

using namespace mnemix;
using ocrtest::CountingRecognizer;
using ocrtest::linesOf;

namespace {

namespace fs = std::filesystem;

class SyncEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
        debug = fs::path(dir.path().toStdString()) / "recordings" / "ocr-debug";
        engine = std::make_unique<OCREngineSync>([this] { return pool; }, debug,
                                                 std::make_unique<CountingRecognizer>(recognizer));
    }

    // Runs one call on the engine's queue and counts its completions.
    int read(const ActiveWindow& window, std::int64_t frameIndex, double seconds, double changed,
             const std::vector<std::string>& text) {
        recognizer->lines = linesOf(text);
        const QRect painted = window.bounds ? window.bounds->toRect() : QRect(0, 0, 10, 10);
        const QImage image = ocrtest::frameImage(QSize(800, 600), painted, changed);
        int completions = 0;
        engine->queue().sync([&] {
            engine->recognize(window, image, frameIndex,
                              Date::fromTimeIntervalSince1970(1700000000 + seconds), [&] { ++completions; });
        });
        return completions;
    }

    static ActiveWindow window(std::optional<QRectF> bounds, std::optional<std::string> title = "Doc") {
        ActiveWindow w;
        w.id = 9;
        w.localizedName = "Viewer";
        w.bundleIdentifier = "org.example.viewer";
        w.title = std::move(title);
        w.bounds = bounds;
        return w;
    }

    std::vector<FrameOCR> frames() {
        return pool->read(
            [](sql::Database& db) { return FrameOCR::fetchAll(db, "SELECT * FROM FrameOCR ORDER BY id"); });
    }

    QTemporaryDir dir;
    fs::path debug;
    std::shared_ptr<sql::DatabasePool> pool;
    std::shared_ptr<CountingRecognizer::State> recognizer = std::make_shared<CountingRecognizer::State>();
    std::unique_ptr<OCREngineSync> engine;
};

}  // namespace

TEST_F(SyncEngineTest, RecordedWindowsAreReadOncePerEightSecondsWithoutUrlOrHeightLimit) {
    struct Step {
        const char* name;
        std::int64_t frameIndex;
        double seconds;
        std::vector<std::string> text;
        int calls;
        int rows;
    };
    // 60 points high: the recorded pass has no minimum.
    const ActiveWindow w = window(QRectF(50, 40, 300, 60), "");
    const std::vector<Step> steps = {
        {"first frame", 1, 0, {"invoice total"}, 1, 1},
        {"5 s later", 2, 5, {"something new"}, 1, 1},
        {"earlier date", 3, -3, {"something new"}, 1, 1},
        {"8 s after the earlier date", 4, 5, {"something new"}, 2, 2},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(read(w, s.frameIndex, s.seconds, s.seconds == 0 ? 0.0 : 0.5, s.text), 1) << s.name;
        EXPECT_EQ(recognizer->calls.load(), s.calls) << s.name;
        EXPECT_EQ(static_cast<int>(frames().size()), s.rows) << s.name;
        // Every crop is written, also those whose text is not stored.
        EXPECT_TRUE(fs::exists(debug / (std::to_string(s.frameIndex) + ".png"))) << s.name;
    }
    const auto stored = frames();
    EXPECT_EQ(stored[0].title, "");  // an empty title is kept as it is
    EXPECT_FALSE(stored[0].url);
    EXPECT_EQ(stored[0].appName, "Viewer");
    EXPECT_EQ(stored[0].bundleID, "org.example.viewer");
    EXPECT_EQ(stored[0].bounds, QRectF(50, 40, 300, 60));
    EXPECT_EQ(stored[0].applicationWindowID, 9);

    struct stat st {};
    ASSERT_EQ(::stat(debug.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((debug / "1.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    QImage written((debug / "1.png").c_str());
    EXPECT_EQ(written.size(), QSize(300, 60));
}

TEST_F(SyncEngineTest, WindowWithoutBoundsCompletesOnceAndWritesNothing) {
    EXPECT_EQ(read(window(std::nullopt), 1, 0, 0, {"text"}), 1);
    EXPECT_EQ(recognizer->calls.load(), 0);
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(fs::is_empty(debug));

    // A failure completes once too.
    recognizer->fail = true;
    EXPECT_EQ(read(window(QRectF(0, 0, 200, 200)), 2, 0, 0, {"text"}), 1);
    EXPECT_TRUE(frames().empty());
}

TEST(SyncEngineDebugImages, AreOffUnlessAskedFor) {
    QTemporaryDir dir;
    auto recognizer = std::make_shared<CountingRecognizer::State>();
    OCREngineSync engine([] { return std::shared_ptr<sql::DatabasePool>(); }, std::nullopt,
                         std::make_unique<CountingRecognizer>(recognizer));
    ActiveWindow w;
    w.id = 1;
    w.bounds = QRectF(0, 0, 100, 100);
    engine.queue().sync([&] {
        engine.recognize(w, ocrtest::frameImage(QSize(200, 200), QRect(0, 0, 100, 100)), 1, Date{}, [] {});
    });
    EXPECT_EQ(recognizer->calls.load(), 1);
    EXPECT_TRUE(fs::is_empty(dir.path().toStdString()));
}
