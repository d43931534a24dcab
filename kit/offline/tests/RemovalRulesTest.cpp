#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>

#include "EndlessPipe.h"
#include "common/Failure.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RemovalRules.h"
#include "storage/LocalStorage.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace mnemix::offline {
namespace {

constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

Date localTime(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    return Date::fromTimeIntervalSince1970(static_cast<double>(std::mktime(&t)));
}

class RemovalRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "America/New_York", 1);
        ::tzset();
    }
    void TearDown() override {
        MovieOfflineManager::retentionPeriod = 10;
        MovieOfflineManager::cacheTimeToLive = 1;
        ::unsetenv("TZ");
        ::tzset();
    }
};

TEST_F(RemovalRulesTest, RetentionAndCacheTable) {
    // "Today" is 20 March; folder names read as UTC midnight, so in New York
    // "2024.03.11-" is the local 10 March, ten days before today.
    const Date now = localTime(2024, 3, 20, 12);
    const Date fiveDaysAgo = localTime(2024, 3, 15, 12);
    const Date twoHoursAgo = localTime(2024, 3, 20, 10);
    struct Case {
        const char* what;
        const char* folder;
        std::optional<Date> created;
        std::int64_t retentionSwitch, cacheSwitch, retention, cacheDays;
        bool removable;
    };
    const Case cases[] = {
        {"9 days old, pass", "2024.03.12-a", fiveDaysAgo, 10, 1, 10, 1, false},
        {"10 days old, pass", "2024.03.11-a", fiveDaysAgo, 10, 1, 10, 1, true},
        {"10 days old, restored 2 h ago, pass", "2024.03.11-a", twoHoursAgo, 10, 1, 10, 1, false},
        {"10 days old, restored 2 h ago, clearCached", "2024.03.11-a", twoHoursAgo, 10, 1, 10, 0, true},
        {"9 days old, clearCached", "2024.03.12-a", twoHoursAgo, 10, 1, 10, 0, false},
        {"today, clearRetained", "2024.03.21-a", twoHoursAgo, 10, 1, 0, 0, true},
        {"no day in the path counts as today, clearRetained", "misc", twoHoursAgo, 10, 1, 0, 0, true},
        {"tomorrow's folder, clearRetained", "2024.03.22-a", twoHoursAgo, 10, 1, 0, 0, false},
        {"retention MAX, clearRetained", "2020.01.01-a", fiveDaysAgo, noLimit, 1, 0, 0, false},
        {"cache MAX, old", "2020.01.01-a", fiveDaysAgo, 10, noLimit, 10, 1, false},
        {"cache 0 ignores creation date", "2024.03.11-a", twoHoursAgo, 10, 0, 10, 1, true},
        {"cache 0 ignores a missing creation date", "2024.03.11-a", std::nullopt, 10, 0, 10, 1, true},
        {"no creation date, pass", "2020.01.01-a", std::nullopt, 10, 1, 10, 1, false},
        {"no creation date, clearRetained", "2020.01.01-a", std::nullopt, 10, 1, 0, 0, false},
        {"retention 0 switch: today's old file goes", "2024.03.21-a", fiveDaysAgo, 0, 1, 0, 1, true},
    };
    for (const Case& c : cases) {
        MovieOfflineManager::retentionPeriod = c.retentionSwitch;
        MovieOfflineManager::cacheTimeToLive = c.cacheSwitch;
        RemovalEnvironment environment;
        environment.now = [&] { return now; };
        environment.creationDate = [&](const Path&) { return c.created; };
        const Path file("/rec/" + std::string(c.folder) + "/_segs_/movie-high-1-2/seg-1.m4s");
        EXPECT_EQ(removableAfterRules(file, c.retention, c.cacheDays, environment), c.removable) << c.what;
    }
}

TEST_F(RemovalRulesTest, CachedForUsage) {
    const Date now = localTime(2024, 3, 20, 12);
    struct Case {
        std::optional<Date> day;
        std::int64_t retention;
        bool cached;
    };
    const Case cases[] = {
        {localTime(2024, 3, 10, 0), 10, true},      {localTime(2024, 3, 11, 0), 10, false},
        {localTime(2024, 3, 20, 0), 0, true},       {localTime(2024, 3, 20, 0), -1, true},
        {localTime(2000, 1, 1, 0), noLimit, false}, {std::nullopt, 10, false},
        {localTime(2024, 3, 19, 0), 1, true},       {localTime(2024, 3, 20, 0), 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countsAsCached(c.day, c.retention, now), c.cached)
            << (c.day ? c.day->timeIntervalSince1970() : -1) << " R=" << c.retention;
}

TEST(StoredAtDestinationTest, OnlyWhatTheDestinationHolds) {
    QTemporaryDir dir;
    const std::filesystem::path root = std::filesystem::path(dir.path().toStdString()) / "rec";
    const std::filesystem::path segs = root / "2024.03.11-a/_segs_/movie-high-1-2";
    std::filesystem::create_directories(segs);
    std::filesystem::create_directories(root.parent_path() / "dest");
    std::ofstream(segs / "seg-1.m4s") << "one";
    std::ofstream(segs / "seg-2.m4s") << "two";
    auto storage = std::make_shared<LocalStorage>("D", (root.parent_path() / "dest").string());
    auto view = storage->subdir("hlsNoEnc");
    StorageManager manager(view, Path(root.string()));
    const Path stored((segs / "seg-1.m4s").string());
    const Path notStored((segs / "seg-2.m4s").string());
    const SingleFileHeader header = manager.store(stored, false);

    EXPECT_TRUE(storedAtDestination(stored, *view));
    EXPECT_FALSE(storedAtDestination(notStored, *view));
    // Another destination never saw it.
    auto other = std::make_shared<LocalStorage>("E", (root.parent_path() / "dest").string());
    EXPECT_FALSE(storedAtDestination(stored, *other));
    // Another destination over the same objects (a folder reconnected): the
    // header names the first one, so nothing counts as stored there.
    EXPECT_FALSE(storedAtDestination(stored, *other->subdir("hlsNoEnc")));

    view->setOnline(false);
    EXPECT_THROW(storedAtDestination(stored, *view), TextError);
    view->setOnline(true);
    // The object went (a destroyed bucket): the header alone is not enough.
    view->remove(header.dataPath());
    EXPECT_FALSE(storedAtDestination(stored, *view));
}

// A copy that is there but not whole never lets the local file go, with
// the digest of its upload or, for a header written before digests were
// recorded, against the local file.
TEST(StoredAtDestinationTest, OnlyAnIntactCopy) {
    QTemporaryDir dir;
    const std::filesystem::path root = std::filesystem::path(dir.path().toStdString()) / "rec";
    const std::filesystem::path segs = root / "2024.03.11-a/_segs_/movie-high-1-2";
    std::filesystem::create_directories(segs);
    std::filesystem::create_directories(root.parent_path() / "dest");
    auto view =
        std::make_shared<LocalStorage>("D", (root.parent_path() / "dest").string())->subdir("hlsNoEnc");
    StorageManager manager(view, Path(root.string()));
    const std::string content = "segment bytes";
    struct Case {
        const char* name;
        bool oldHeader;
        std::string remote;  // what the bucket holds afterwards
        bool stored;
        const char* why;
    };
    std::string flipped = content;
    flipped[3] ^= 0x20;
    const Case cases[] = {
        {"intact", false, content, true, ""},
        {"cut to nothing", false, "", false, "holds 0 bytes"},
        {"bytes flipped", false, flipped, false, "differs from the content stored"},
        {"longer", false, content + " and more", false, "holds"},
        {"old header, intact", true, content, true, ""},
        {"old header, cut", true, "seg", false, "holds 3 bytes"},
        {"old header, bytes flipped", true, flipped, false, "differs from the local file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = segs / ("seg-" + std::to_string(n++) + ".m4s");
        std::ofstream(file) << content;
        SingleFileHeader header = manager.store(Path(file.string()), false);
        ASSERT_TRUE(header.sha256);
        if (c.oldHeader) {
            header.sha256.reset();
            manager.writeOfflineFile(header);
        }
        view->write(Data(c.remote.begin(), c.remote.end()), header.dataPath(), false, {});
        const StoredCheck check = storedAtDestination(Path(file.string()), *view);
        EXPECT_EQ(bool(check), c.stored);
        EXPECT_NE(check.why.find(c.why), std::string::npos) << check.why;
    }
}

// The copy is read no further than its header's size: an object that runs
// on (a pipe fed without end in its place) is not read to its end, and
// its file stays.
TEST(StoredAtDestinationTest, AnObjectThatRunsOnIsNotReadToItsEnd) {
    QTemporaryDir dir;
    const std::filesystem::path root = std::filesystem::path(dir.path().toStdString()) / "rec";
    const std::filesystem::path segs = root / "2024.03.11-a/_segs_/movie-high-1-2";
    const std::filesystem::path dest = root.parent_path() / "dest";
    std::filesystem::create_directories(segs);
    std::filesystem::create_directories(dest);
    auto view = std::make_shared<LocalStorage>("D", dest.string())->subdir("hlsNoEnc");
    StorageManager manager(view, Path(root.string()));
    const std::filesystem::path file = segs / "seg-1.m4s";
    std::ofstream(file) << "segment bytes";
    const SingleFileHeader header = manager.store(Path(file.string()), false);
    const std::filesystem::path object = dest / "hlsNoEnc" / header.dataPath();
    std::filesystem::remove(object);
    testsupport::EndlessPipe pipe(object);
    ASSERT_TRUE(pipe.made());
    bool stored = true;
    try {
        stored = bool(storedAtDestination(Path(file.string()), *view));
    } catch (const TextError&) {
        stored = false;
    }
    pipe.stop();
    EXPECT_FALSE(stored);
    EXPECT_LT(pipe.written(), std::size_t(1) << 20) << "read on past the header's 13 bytes";
}

}  // namespace
}  // namespace mnemix::offline
