#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "EventLoop.h"
#include "RecordingsFixture.h"
#include "common/SizeData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/StorageUsage.h"
#include "platform/UserDefaults.h"
#include "storage/LocalStorage.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

using offlinefixture::utc;
using testsupport::spinUntil;

constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();

// "Today" is 20 March 2024 at noon; birth times come from `created`, else
// five days ago.
class CleanupManager : public MovieOfflineManager {
public:
    CleanupManager(Path root, std::shared_ptr<Storage> storage, platform::UserDefaults& defaults)
        : MovieOfflineManager(std::move(root), std::move(storage), defaults) {
        removalEnvironment_.now = [] { return utc(2024, 3, 20, 12); };
        removalEnvironment_.creationDate = [this](const Path& file) -> std::optional<Date> {
            std::lock_guard lock(createdMutex);
            if (auto it = created.find(file.filename().string()); it != created.end()) return it->second;
            return utc(2024, 3, 15, 12);
        };
    }
    using MovieOfflineManager::clearTasks;
    std::mutex createdMutex;
    std::map<std::string, std::optional<Date>> created;  // by file name
};

class MovieOfflineCleanupTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString()) / "rec";
    platform::UserDefaults defaults{"cleanup-test", dir.path().toStdString() + "/defaults"};
    std::shared_ptr<LocalStorage> destination =
        std::make_shared<LocalStorage>("dest", dir.path().toStdString() + "/dest");
    std::shared_ptr<CleanupManager> manager;
    std::mutex eventsMutex;
    std::vector<std::string> willRemove;

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        fs::create_directories(root);
        fs::create_directories(dir.path().toStdString() + "/dest");
        // a: ten days old and converted; b: eight days old; c: today and
        // converted; d: not checked; e: unreadable.
        for (const char* name : {"2024.03.10-a", "2024.03.12-b", "2024.03.20-c", "2024.03.05-e-unreadable"})
            write(std::string(name) + "/checked", 0);
        for (const char* name : {"2024.03.10-a", "2024.03.20-c"}) {
            write(std::string(name) + "/converted_to_hls", 0);
            write(std::string(name) + "/hls_checked", 0);
        }
        write("2024.03.10-a/movie-high-1-2.mov", 100);
        write("2024.03.12-b/movie-high-1-2.mov", 100);
        write("2024.03.20-c/movie-high-1-2.mov", 100);
        write("2024.03.05-d/movie-high-1-2.mov", 100);

        auto hls = destination->subdir("hlsNoEnc");
        StorageManager uploader(hls, Path(root.string()));
        const auto uploaded = [&](const std::string& relative, std::uint64_t size) {
            write(relative, size);
            uploader.store(Path((root / relative).string()), false);
        };
        uploaded("2024.03.10-a/_segs_/movie-high-1/seg-1.m4s", 1000);
        write("2024.03.10-a/_segs_/movie-high-1/seg-2.m4s", 2000);     // not uploaded
        uploaded("2024.03.10-a/_segs_/movie-high-1/seg-3.m4s", 3000);  // restored 2 h ago
        uploaded("2024.03.10-a/_segs_/movie-half-1/half-1.m4s", 400);
        uploaded("2024.03.10-a/_segs_/movie-small-1/small-1.m4s", 50);
        uploaded("2024.03.10-a/_segs_/enc.key", 44);
        uploaded("2024.03.12-b/_segs_/movie-high-1/seg-b.m4s", 10000);
        uploaded("2024.03.20-c/_segs_/movie-high-1/seg-c.m4s", 20000);
        uploaded("2024.03.05-d/_segs_/movie-high-1/seg-d.m4s", 7);
        uploaded("2024.03.05-e-unreadable/_segs_/movie-high-1/seg-e.m4s", 9);
        // A marker that is a folder counts as nothing.
        write("2024.03.12-b/_segs_/movie-half-1/odd.m4s", 600);
        fs::create_directories(root / "2024.03.12-b/_segs_/movie-half-1/.offline-hlsNoEnc/odd.m4s");

        manager = std::make_shared<CleanupManager>(Path(root.string()), destination, defaults);
        manager->created["seg-3.m4s"] = utc(2024, 3, 20, 10);
        QObject::connect(manager.get(), &MovieOfflineManager::willRemoveChunked,
                         [this](const std::string& path) {
                             std::lock_guard lock(eventsMutex);
                             willRemove.push_back(path);
                         });
        MovieOfflineConfig config;
        config.removeOriginalMovAfterHls = config.clearUploadedHigh = config.clearUploadedHalf =
            config.clearUploadedKeys = true;
        manager->setConfig(config);
    }
    void TearDown() override {
        MovieOfflineManager::retentionPeriod = 10;
        MovieOfflineManager::cacheTimeToLive = 1;
        ::unsetenv("TZ");
        ::tzset();
    }

    void write(const std::string& relative, std::uint64_t size) {
        const fs::path file = root / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << std::string(size, 'x');
    }

    // The recording files, the markers and logs left out.
    std::set<std::string> files() const {
        std::set<std::string> found;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
             ++it) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(".")) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file() && !name.ends_with(".log") && name != "checked" &&
                name != "converted_to_hls" && name != "hls_checked")
                found.insert(fs::relative(it->path(), root).string());
        }
        return found;
    }

    // What `run` removed.
    std::set<std::string> removedBy(const std::function<void()>& run) {
        const std::set<std::string> before = files();
        run();
        const std::set<std::string> after = files();
        std::set<std::string> removed;
        for (const std::string& file : before)
            if (!after.contains(file)) removed.insert(file);
        return removed;
    }
    std::string log() const {
        const Data bytes = contentOf(root / "movieOfflineManager.log");
        return std::string(bytes.begin(), bytes.end());
    }

    void scanAndWait() {
        bool done = false;
        manager->scan([&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }
    // Clearing prints when done; its batch is on the remove queue before then.
    void clearAndWait(const std::function<void()>& clear, const std::string& expectGone) {
        clear();
        ASSERT_TRUE(spinUntil([&] { return !fs::exists(root / expectGone); })) << expectGone;
        ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }));
    }
};

TEST_F(MovieOfflineCleanupTest, PassAndClearingRemoveWhatTheRulesLetGo) {
    const std::set<std::string> removed = removedBy([&] { scanAndWait(); });
    // Original movies of converted folders go at any age; stored segments
    // and keys only past the retention and the cache time.
    EXPECT_EQ(removed, (std::set<std::string>{
                           "2024.03.10-a/movie-high-1-2.mov", "2024.03.20-c/movie-high-1-2.mov",
                           "2024.03.10-a/_segs_/movie-high-1/seg-1.m4s",
                           "2024.03.10-a/_segs_/movie-half-1/half-1.m4s", "2024.03.10-a/_segs_/enc.key"}));
    {
        std::lock_guard lock(eventsMutex);
        std::sort(willRemove.begin(), willRemove.end());
        EXPECT_EQ(willRemove,
                  (std::vector<std::string>{(root / "2024.03.10-a/movie-high-1-2.mov").string(),
                                            (root / "2024.03.20-c/movie-high-1-2.mov").string()}));
    }
    // The offline headers stay, so a restored file is known again.
    EXPECT_TRUE(fs::is_regular_file(root / "2024.03.10-a/_segs_/movie-high-1/.offline-hlsNoEnc/seg-1.m4s"));

    // Restored two hours ago: kept by the pass, gone with clearCached.
    std::set<std::string> before = files();
    clearAndWait([&] { manager->clearCached(); }, "2024.03.10-a/_segs_/movie-high-1/seg-3.m4s");
    std::set<std::string> now = files();
    before.erase("2024.03.10-a/_segs_/movie-high-1/seg-3.m4s");
    EXPECT_EQ(now, before);

    // clearRetained takes today's stored segments too, never what is not
    // stored, the small rendition (switch off) or unchecked folders.
    clearAndWait([&] { manager->clearRetained(); }, "2024.03.20-c/_segs_/movie-high-1/seg-c.m4s");
    EXPECT_EQ(
        files(),
        (std::set<std::string>{
            "2024.03.05-d/movie-high-1-2.mov", "2024.03.12-b/movie-high-1-2.mov",
            "2024.03.10-a/_segs_/movie-high-1/seg-2.m4s", "2024.03.10-a/_segs_/movie-small-1/small-1.m4s",
            "2024.03.12-b/_segs_/movie-half-1/odd.m4s", "2024.03.05-d/_segs_/movie-high-1/seg-d.m4s",
            "2024.03.05-e-unreadable/_segs_/movie-high-1/seg-e.m4s"}));
    EXPECT_EQ(manager->status(), "Idle");
}

TEST_F(MovieOfflineCleanupTest, SwitchesThatKeepEverything) {
    struct Case {
        const char* what;
        std::int64_t retention, cache;
        std::optional<Date> birth;
        std::set<std::string> removedSegments;
    };
    const Case cases[] = {
        {"retention MAX", max, 1, utc(2024, 3, 1, 0), {}},
        {"no birth time", 10, 1, std::nullopt, {}},
        {"cache 0 ignores the birth time",
         10,
         0,
         std::nullopt,
         {"2024.03.10-a/_segs_/movie-high-1/seg-1.m4s", "2024.03.10-a/_segs_/movie-high-1/seg-3.m4s"}},
    };
    MovieOfflineConfig highOnly;
    highOnly.clearUploadedHigh = true;
    manager->setConfig(highOnly);
    for (const Case& c : cases) {
        MovieOfflineManager::retentionPeriod = c.retention;
        MovieOfflineManager::cacheTimeToLive = c.cache;
        {
            std::lock_guard lock(manager->createdMutex);
            manager->created.clear();
            for (const char* name : {"seg-1.m4s", "seg-3.m4s", "seg-b.m4s", "seg-c.m4s"})
                manager->created[name] = c.birth;
        }
        EXPECT_EQ(removedBy([&] { scanAndWait(); }), c.removedSegments) << c.what;
    }
    // Even clearRetained's batch is empty while the retention is MAX.
    MovieOfflineManager::retentionPeriod = max;
    EXPECT_TRUE(manager->clearTasks(0, 0).empty());
}

TEST_F(MovieOfflineCleanupTest, NothingGoesThatTheDestinationDoesNotHold) {
    // The data object of one stored segment is gone from the destination (a
    // deleted bucket): its local copy is the only one and stays.
    const SingleFileHeader lost = SingleFileHeader::fromFile(
        Path((root / "2024.03.20-c/_segs_/movie-high-1/.offline-hlsNoEnc/seg-c.m4s").string()));
    destination->subdir("hlsNoEnc")->remove(lost.dataPath());

    // Offline: no segment or key goes, and the status and log say why.
    destination->setOnline(false);
    clearAndWait([&] { manager->clearRetained(); }, "2024.03.10-a/movie-high-1-2.mov");
    EXPECT_TRUE(fs::exists(root / "2024.03.10-a/_segs_/movie-high-1/seg-1.m4s"));
    EXPECT_TRUE(fs::exists(root / "2024.03.10-a/_segs_/enc.key"));
    EXPECT_EQ(manager->status(), "Idle (destination dest is offline)");
    EXPECT_NE(log().find("MovieOfflineManager removals stopped: destination dest is offline"),
              std::string::npos);

    // Back online, the next clearing goes on by itself, except for the lost one.
    destination->setOnline(true);
    clearAndWait([&] { manager->clearRetained(); }, "2024.03.12-b/_segs_/movie-high-1/seg-b.m4s");
    EXPECT_TRUE(fs::exists(root / "2024.03.20-c/_segs_/movie-high-1/seg-c.m4s"));
    EXPECT_FALSE(fs::exists(root / "2024.03.10-a/_segs_/enc.key"));
    EXPECT_EQ(manager->status(), "Idle");
    // The check of what the destination holds reads it back: its verdict may
    // be logged after the other removals are done.
    EXPECT_TRUE(spinUntil([&] {
        return log().find(
                   "ERROR RemoveTask \u2026/2024.03.20-c/_segs_/movie-high-1/seg-c.m4s is not stored at "
                   "dest") != std::string::npos;
    })) << log();
}

TEST_F(MovieOfflineCleanupTest, AnotherDestinationHoldsNothingOfOurs) {
    // The folder reconnected to a second destination: the offline headers of
    // the first do not count there.
    fs::create_directories(dir.path().toStdString() + "/other");
    auto other = std::make_shared<LocalStorage>("other", dir.path().toStdString() + "/other");
    manager.reset();
    auto second = std::make_shared<CleanupManager>(Path(root.string()), other, defaults);
    MovieOfflineConfig config;
    config.clearUploadedHigh = config.clearUploadedHalf = config.clearUploadedKeys = true;
    second->setConfig(config);
    const std::set<std::string> before = files();
    second->clearRetained();
    ASSERT_TRUE(spinUntil([&] { return log().find("is not stored at other") != std::string::npos; }));
    ASSERT_TRUE(spinUntil([&] { return !second->workInProgress(); }));
    EXPECT_EQ(files(), before);
}

TEST_F(MovieOfflineCleanupTest, UsageFigures) {
    // A checked folder without a date: retained, never cached.
    write("misc/checked", 0);
    write("misc/_segs_/movie-high-1/seg-m.m4s", 70000);
    StorageManager(destination->subdir("hlsNoEnc"), Path(root.string()))
        .store(Path((root / "misc/_segs_/movie-high-1/seg-m.m4s").string()), false);
    const auto usage = manager->storageUsage();
    EXPECT_EQ(usage, manager->storageUsage());
    const auto measure = [&] {
        usage->invalidate();
        usage->refresh();
        EXPECT_TRUE(spinUntil(
            [&] { return usage->lastUpdated().has_value() && usage->state() == StorageUsage::State::idle; }));
    };
    // Stored high and half segments of checked folders; a is ten days old.
    const std::uint64_t high = 1000 + 3000 + 400 + 10000 + 20000 + 70000;
    const std::uint64_t cachedHigh = 1000 + 3000 + 400;
    measure();
    EXPECT_EQ(usage->retainedTotal(), high + 50);
    EXPECT_EQ(usage->retainedLoRes(), 50u);
    EXPECT_EQ(usage->retainedHighRes(), high);
    EXPECT_EQ(usage->cachedHighRes(), cachedHigh);
    EXPECT_EQ(usage->cachedLoRes(), 0u);  // the preset keeps small segments

    MovieOfflineManager::retentionPeriod = 0;
    measure();
    EXPECT_EQ(usage->cachedHighRes(), usage->retainedHighRes());  // the undated one too
    EXPECT_EQ(usage->cachedLoRes(), 0u);

    MovieOfflineManager::retentionPeriod = max;
    measure();
    EXPECT_EQ(usage->cachedTotal(), 0u);
    EXPECT_EQ(usage->retainedTotal(), high + 50);

    usage->invalidate();
    EXPECT_EQ(usage->state(), StorageUsage::State::idle);
    EXPECT_EQ(usage->retainedTotal(), 0u);
    EXPECT_EQ(usage->retainedHighRes(), 0u);
    EXPECT_FALSE(usage->lastUpdated());

    // Without its manager a measurement does not start.
    manager.reset();
    usage->refresh();
    testsupport::spin(200);
    EXPECT_EQ(usage->state(), StorageUsage::State::idle);
    EXPECT_FALSE(usage->lastUpdated());
}

}  // namespace
}  // namespace mnemix::offline
