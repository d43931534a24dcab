// test-labels:
// The storage figures: the cache in the defaults, the hourly refresh on an
// injected clock, the cloud figures of a session (a stand-in, as the app
// has no cloud session yet) and the folder sizes that `du` measures.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "EventLoop.h"
#include "storage/StorageStatsManager.h"
#include "platform/UserDefaults.h"
#include "settings/tests/CloudSessionStandIn.h"
#include "storage/LocalStorage.h"

namespace tavrinox {
namespace {

using nlohmann::json;
using State = StorageStatsManager::State;
using Status = mnemix::LocalStorageManager::Status;

using settingstest::StandInSession;

class StorageStatsManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<StorageStatsManager> make(CloudStatsSession* session = nullptr) {
        StorageStatsEnvironment env;
        env.defaults = &defaults;
        env.baseFolder = [this] { return base; };
        env.now = [this] { return now; };
        if (session) env.activeSession = [session] { return session; };
        return std::make_unique<StorageStatsManager>(env);
    }
    static bool settled(const StorageStatsManager& m) {
        return m.cloudState() == State::idle && m.dataFolderState() == State::idle &&
               m.backupTreeState() == State::idle;
    }
    void storeCache(const json& cache) {
        const std::string text = cache.dump();
        defaults.set(StorageStatsManager::cacheKey, platform::DefaultsData(text.begin(), text.end()));
    }
    json storedCache() {
        const auto data = defaults.dataValue(StorageStatsManager::cacheKey);
        return data ? json::parse(data->begin(), data->end(), nullptr, false) : json();
    }

    QTemporaryDir dir;
    std::filesystem::path base = dir.path().toStdString() + "/base";
    platform::UserDefaults defaults{"storage.stats.test", dir.path().toStdString() + "/prefs"};
    mnemix::Date now = mnemix::Date::fromTimeIntervalSinceReferenceDate(800'000'000.5);
};

TEST_F(StorageStatsManagerTest, CacheRoundTripAndTable) {
    std::filesystem::create_directories(base);
    {
        auto stats = make();
        stats->updateLocalStats(UINT64_MAX, UINT64_MAX - 1, UINT64_MAX, Status::full);
        ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats); }));
    }
    // Written as integers and a date counted from 2001.
    const json written = storedCache();
    EXPECT_EQ(written.at("localSpaceUsed").get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(written.at("localStatus"), "full");
    EXPECT_EQ(written.at("localLastUpdated").get<double>(), 800'000'000.5);
    EXPECT_FALSE(written.contains("cloudLastUpdated"));
    {
        auto stats = make();
        EXPECT_EQ(stats->localSpaceUsed(), UINT64_MAX);
        EXPECT_EQ(stats->localSpaceFree(), UINT64_MAX - 1);
        EXPECT_EQ(stats->localStatus(), Status::full);
        ASSERT_TRUE(stats->localLastUpdated());
        EXPECT_EQ(stats->localLastUpdated()->sinceReference, 800'000'000.5);
        EXPECT_FALSE(stats->cloudLastUpdated());
    }

    const json full = {{"localSpaceUsed", 7},
                       {"localSpaceFree", 8},
                       {"localSpaceTotal", 9},
                       {"localStatus", "ok"},
                       {"localLastUpdated", 100.25},
                       {"syncedRetainedTotal", 1},
                       {"syncedRetainedLoRes", 2},
                       {"syncedCachedTotal", 3},
                       {"syncedCachedLoRes", 4},
                       {"syncedLastUpdated", 200},
                       {"cloudUsed", -5},
                       {"cloudObjectCount", 6},
                       {"cloudLastUpdated", 300},
                       {"dataFolderSize", 10},
                       {"dataFolderLastUpdated", 400},
                       {"backupTreeSize", 11},
                       {"backupTreeExists", true},
                       {"backupTreeLastUpdated", 500}};
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        bool loads;
        Status status;
    };
    const std::vector<Case> table{
        {"as written", [](json&) {}, true, Status::ok},
        {"no cloud date", [](json& j) { j.erase("cloudLastUpdated"); }, true, Status::ok},
        {"full", [](json& j) { j["localStatus"] = "full"; }, true, Status::full},
        {"zzz", [](json& j) { j["localStatus"] = "zzz"; }, true, Status::unknown},
        {"no backupTreeExists", [](json& j) { j.erase("backupTreeExists"); }, false, Status::unknown},
        {"no localSpaceUsed", [](json& j) { j.erase("localSpaceUsed"); }, false, Status::unknown},
        {"negative size", [](json& j) { j["dataFolderSize"] = -1; }, false, Status::unknown},
        {"size as text", [](json& j) { j["dataFolderSize"] = "10"; }, false, Status::unknown},
        {"date as text", [](json& j) { j["syncedLastUpdated"] = "200"; }, false, Status::unknown},
    };
    for (const auto& c : table) {
        json cache = full;
        c.edit(cache);
        storeCache(cache);
        auto stats = make();
        EXPECT_EQ(stats->localStatus(), c.status) << c.name;
        EXPECT_EQ(stats->localSpaceFree(), c.loads ? 8u : 0u) << c.name;
        EXPECT_EQ(stats->backupTreeExists(), c.loads) << c.name;
        EXPECT_EQ(stats->cloudUsed(), c.loads ? -5 : 0) << c.name;
        EXPECT_EQ(stats->synced().cachedLoRes, c.loads ? 4u : 0u) << c.name;
        EXPECT_EQ(stats->cloudLastUpdated().has_value(), c.loads && cache.contains("cloudLastUpdated"))
            << c.name;
        if (c.loads) {
            EXPECT_EQ(stats->dataFolderLastUpdated()->sinceReference, 400) << c.name;
        }
    }
    // Not JSON at all: the figures stay at their start.
    defaults.set(StorageStatsManager::cacheKey, platform::DefaultsData{'{', 'x'});
    EXPECT_EQ(make()->localSpaceFree(), 0u);
}

TEST_F(StorageStatsManagerTest, HourlyTickOnAnInjectedClock) {
    struct Case {
        double elapsed;
        bool cloud;
        bool synced;
    };
    const std::vector<Case> table{
        {3599, false, false}, {3601, true, false}, {28800, true, false}, {28801, true, true}};
    for (const auto& c : table) {
        now = mnemix::Date::fromTimeIntervalSinceReferenceDate(800'000'000);
        std::filesystem::remove_all(base);
        defaults.remove(StorageStatsManager::cacheKey);
        StandInSession session;
        auto stats = make(&session);
        // At creation: one refresh of each, and the usage's figures taken.
        ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats) && stats->syncedLastUpdated(); }));
        EXPECT_EQ(session.statRequests, 1);
        EXPECT_EQ(session.usage.refreshes, 1);
        EXPECT_EQ(stats->cloudUsed(), 6'000'000'000);
        EXPECT_EQ(stats->synced().retainedLoRes, 2u);
        EXPECT_FALSE(stats->backupTreeExists());

        std::filesystem::create_directories(base / "BackupTree");
        std::ofstream(base / "BackupTree/tree.bin") << std::string(5000, 'b');
        now = now.addingTimeInterval(c.elapsed);
        stats->refreshTick();
        ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats) && stats->backupTreeSize() > 0; }));
        EXPECT_EQ(session.statRequests, c.cloud ? 2 : 1) << c.elapsed;
        EXPECT_EQ(session.usage.refreshes, c.synced ? 2 : 1) << c.elapsed;
        EXPECT_EQ(stats->cloudLastUpdated()->sinceReference, 800'000'000 + (c.cloud ? c.elapsed : 0));
        // The BackupTree every time.
        EXPECT_TRUE(stats->backupTreeExists());
        EXPECT_EQ(stats->backupTreeSize() % 1024, 0u);
    }
}

TEST_F(StorageStatsManagerTest, CloudFiguresBySession) {
    std::filesystem::create_directories(base);
    // No session: the figures and their date stay as cached.
    storeCache({{"localSpaceUsed", 0},
                {"localSpaceFree", 0},
                {"localSpaceTotal", 0},
                {"localStatus", "ok"},
                {"syncedRetainedTotal", 0},
                {"syncedRetainedLoRes", 0},
                {"syncedCachedTotal", 0},
                {"syncedCachedLoRes", 0},
                {"cloudUsed", 77},
                {"cloudObjectCount", 7},
                {"cloudLastUpdated", 300},
                {"dataFolderSize", 0},
                {"backupTreeSize", 0},
                {"backupTreeExists", false}});
    {
        auto stats = make();
        ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats); }));
        EXPECT_EQ(stats->cloudUsed(), 77);
        EXPECT_EQ(stats->cloudLastUpdated()->sinceReference, 300);
        EXPECT_FALSE(stats->syncedLastUpdated());
    }
    // A failed request keeps them too.
    StandInSession session;
    session.fail = true;
    {
        auto stats = make(&session);
        ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats) && stats->syncedLastUpdated(); }));
        EXPECT_EQ(session.statRequests, 1);
        EXPECT_EQ(stats->cloudUsed(), 77);
        // A second request while one runs starts nothing.
        stats->updateCloudStats();
        stats->updateCloudStats();
        ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats); }));
        EXPECT_EQ(session.statRequests, 2);
        // Any change of the usage's counts takes all four, with a date.
        now = now.addingTimeInterval(10);
        session.usage.set({10, 20, 30, 40});
        ASSERT_TRUE(testsupport::spinUntil([&] { return stats->synced().cachedTotal == 30; }));
        EXPECT_EQ(stats->synced().retainedTotal, 10u);
        EXPECT_EQ(stats->syncedLastUpdated()->sinceReference, now.sinceReference);
        EXPECT_EQ(storedCache().at("syncedCachedLoRes"), 40);
    }
    // A custom storage: what its objects count, read from a real folder.
    session.managed = false;
    const std::string folder = dir.path().toStdString() + "/bucket";
    std::filesystem::create_directories(folder + "/a");
    std::ofstream(folder + "/a/one") << std::string(1000, '1');
    std::ofstream(folder + "/two") << std::string(234, '2');
    session.storage = std::make_shared<mnemix::LocalStorage>("bucket", folder);
    {
        auto stats = make(&session);
        ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats) && stats->cloudUsed() == 1234; }));
        EXPECT_EQ(stats->cloudObjectCount(), 2);
        EXPECT_EQ(stats->cloudLastUpdated()->sinceReference, now.sinceReference);
    }
    // A session without a storage: nothing in the cloud, no date, cached.
    session.storage.reset();
    {
        auto stats = make(&session);
        ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats) && stats->cloudUsed() == 0; }));
        EXPECT_FALSE(stats->cloudLastUpdated());
        EXPECT_EQ(storedCache().at("cloudUsed"), 0);
        EXPECT_FALSE(storedCache().contains("cloudLastUpdated"));
    }
}

TEST_F(StorageStatsManagerTest, FolderSizesLocalReportsAndBackupTreeRemoval) {
    std::filesystem::create_directories(base / "BackupTree/deep");
    std::ofstream(base / "movie.bin") << std::string(100'000, 'x');
    std::ofstream(base / "BackupTree/deep/old.bin") << std::string(50'000, 'y');
    auto stats = make();
    // Measured in the background: the loop keeps answering meanwhile.
    EXPECT_EQ(stats->dataFolderState(), State::calculating);
    EXPECT_EQ(stats->backupTreeState(), State::calculating);
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats); }));
    const std::uint64_t size = stats->dataFolderSize();
    EXPECT_GE(size, 150'000u);
    EXPECT_EQ(size % 1024, 0u);
    EXPECT_GE(stats->backupTreeSize(), 50'000u);
    EXPECT_TRUE(stats->backupTreeExists());
    ASSERT_TRUE(stats->dataFolderLastUpdated());

    // A failing du keeps the figures and their date.
    const std::filesystem::path measured = base;
    base = dir.path().toStdString() + "/missing";
    now = now.addingTimeInterval(60);
    stats->updateDataFolderSize();
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats); }));
    EXPECT_EQ(stats->dataFolderSize(), size);
    EXPECT_EQ(stats->dataFolderLastUpdated()->sinceReference, 800'000'000.5);
    base = measured;

    // Asked again while a walk is under way: the walk may have passed the
    // change already, so another one follows it.
    stats->updateBackupTreeSize();
    stats->updateDataFolderSize();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the walks end, unheard
    std::ofstream(base / "BackupTree/deep/new.bin") << std::string(400'000, 'z');
    stats->updateBackupTreeSize();
    stats->updateDataFolderSize();
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled(*stats); }));
    EXPECT_GE(stats->backupTreeSize(), 450'000u);
    EXPECT_GE(stats->dataFolderSize(), 550'000u);

    // A report without the used bytes keeps them.
    stats->updateLocalStats(77, 1, 2, Status::ok);
    stats->updateLocalStats(std::nullopt, 3, 4, Status::critical);
    EXPECT_EQ(stats->localSpaceUsed(), 77u);
    EXPECT_EQ(stats->localSpaceFree(), 3u);
    EXPECT_EQ(stats->localStatus(), Status::critical);

    // The removal: the tree goes, the figures follow, the cache keeps what
    // it had until the next save.
    const json before = storedCache();
    stats->removeBackupTree();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !stats->backupTreeExists(); }));
    EXPECT_FALSE(std::filesystem::exists(base / "BackupTree"));
    EXPECT_TRUE(std::filesystem::exists(base / "movie.bin"));
    EXPECT_EQ(stats->backupTreeSize(), 0u);
    EXPECT_EQ(storedCache(), before);
    EXPECT_TRUE(storedCache().at("backupTreeExists").get<bool>());
}

}  // namespace
}  // namespace tavrinox
