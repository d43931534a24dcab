#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "EventLoop.h"
#include "LogCapture.h"
#include "common/Path.h"
#include "common/Units.h"
#include "db/LocalStorageManager.h"

namespace mnemix {
namespace {

constexpr std::uint64_t GB = 1'000'000'000ULL;

// A volume whose figures the test sets; counts the du runs.
class FakeVolume : public StorageDriver {
public:
    std::uint64_t total = 1000 * GB;
    std::uint64_t free = 500 * GB;
    std::uint64_t used = 5 * GB;
    bool failFree = false;
    bool failUsed = false;
    int freeCalls = 0;
    int usedCalls = 0;
    std::vector<std::string> made;

    std::uint64_t spaceTotal(const std::string&) override { return total; }
    std::uint64_t spaceFree(const std::string&) override {
        ++freeCalls;
        if (failFree) throw std::runtime_error("statvfs failed");
        return free;
    }
    std::uint64_t spaceUsed(const std::string& url) override {
        ++usedCalls;
        if (failUsed) throw StorageInfoError("du failes at " + url + " failed with 1");
        return used;
    }
    std::vector<std::string> allFiles(const std::string&) override { return {}; }
    void mkdir_p(const std::string& url) override { made.push_back(url); }
};

// Writes down every delegate call as "<call>:<status>".
class RecordingDelegate : public LocalStorageManagerDelegate {
public:
    std::vector<std::string> calls;
    void statusDidChange(LocalStorageManager& m) override {
        calls.push_back(std::string("statusDidChange:") + LocalStorageManager::name(m.status()));
    }
    void storageDidUpdate(LocalStorageManager& m) override {
        calls.push_back(std::string("storageDidUpdate:") + LocalStorageManager::name(m.status()));
    }
};

// Shortens the re-check interval for one test.
struct ShortInterval {
    ShortInterval() { LocalStorageManager::setCheckInterval(0.01); }
    ~ShortInterval() { LocalStorageManager::setCheckInterval(60); }
};

void pumpEvents(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::string fixturePath(const std::string& name) {
    return (std::filesystem::path(PILVAR_TEST_FIXTURES) / name).string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string storedText(const Data& data) {
    return std::string(data.begin(), data.end());
}
Data storedBytes(const std::string& text) {
    return Data(text.begin(), text.end());
}

// ---- the check against a fake volume ---------------------------------------

struct CheckCase {
    const char* name;
    std::uint64_t free;  // at the check; the last du ran at 50 GB free with 5 GB used
    std::uint64_t used;  // what du would report now
    const char* status;
    int duRuns;
    std::vector<std::string> calls;
};

// Limits: required 1 GB, minimum 2 GB, quota 10 GB.
TEST(LocalStorageManagerCheck, StatusTableOnAFakeVolume) {
    const std::uint64_t lastFree = 50 * GB;
    const std::vector<CheckCase> cases = {
        {"free equal to required is full, not critical",
         1 * GB,
         5 * GB,
         "full",
         0,
         {"statusDidChange:full", "storageDidUpdate:full"}},
        {"one byte below required is critical",
         1 * GB - 1,
         5 * GB,
         "critical",
         0,
         {"statusDidChange:critical", "storageDidUpdate:critical"}},
        {"free equal to minimum is ok", 2 * GB, 5 * GB, "ok", 1, {"storageDidUpdate:ok"}},
        {"one byte below minimum is full",
         2 * GB - 1,
         5 * GB,
         "full",
         0,
         {"statusDidChange:full", "storageDidUpdate:full"}},
        {"used equal to the quota is ok", lastFree - 10'000'000, 10 * GB, "ok", 1, {"storageDidUpdate:ok"}},
        {"used above the quota is quota",
         lastFree - 10'000'000,
         10 * GB + 1,
         "quota",
         1,
         {"statusDidChange:quota", "storageDidUpdate:quota"}},
        {"a rise of 10,000,000 bytes runs du",
         lastFree + 10'000'000,
         10 * GB + 1,
         "quota",
         1,
         {"statusDidChange:quota", "storageDidUpdate:quota"}},
        {"a drop of 9,999,999 bytes keeps the last du figure",
         lastFree - 9'999'999,
         10 * GB + 1,
         "ok",
         0,
         {"storageDidUpdate:ok"}},
        {"a rise of 9,999,999 bytes keeps the last du figure",
         lastFree + 9'999'999,
         10 * GB + 1,
         "ok",
         0,
         {"storageDidUpdate:ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto volume = std::make_shared<FakeVolume>();
        volume->free = lastFree;
        LocalStorageManager manager("/recordings", "1 GB", volume);
        manager.setMinimumFreeSpace(2 * GB);
        manager.setMaximumUsedSpace(10 * GB);
        ASSERT_EQ(manager.status(), LocalStorageManager::Status::ok);
        ASSERT_EQ(manager.lastSpaceFree(), lastFree);
        auto delegate = std::make_shared<RecordingDelegate>();
        manager.setDelegate(delegate);
        volume->usedCalls = 0;

        volume->free = c.free;
        volume->used = c.used;
        manager.checkStorage();

        EXPECT_STREQ(LocalStorageManager::name(manager.status()), c.status);
        EXPECT_EQ(volume->usedCalls, c.duRuns);
        EXPECT_EQ(delegate->calls, c.calls);
        EXPECT_EQ(manager.spaceFree(), c.free);
        if (c.duRuns > 0) {
            EXPECT_EQ(manager.lastSpaceFree(), c.free);
        }
    }
}

TEST(LocalStorageManagerCheck, DriverFailuresGiveUnknownAndKeepTheLastFigures) {
    auto volume = std::make_shared<FakeVolume>();
    LocalStorageManager manager("/recordings", "1 GB", volume);
    auto delegate = std::make_shared<RecordingDelegate>();
    manager.setDelegate(delegate);
    const auto used = manager.spaceUsed();
    const auto lastFree = manager.lastSpaceFree();

    volume->failFree = true;
    manager.checkStorage();
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::unknown);
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"statusDidChange:unknown", "storageDidUpdate:unknown"}));

    // du fails on a big movement: the status stays unknown, the figures of
    // the last good run are kept.
    volume->failFree = false;
    volume->failUsed = true;
    volume->free -= 20 * GB;
    delegate->calls.clear();
    manager.checkStorage();
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::unknown);
    EXPECT_EQ(manager.spaceUsed(), used);
    EXPECT_EQ(manager.lastSpaceFree(), lastFree);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"storageDidUpdate:unknown"}));

    volume->failUsed = false;
    delegate->calls.clear();
    manager.checkStorage();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"statusDidChange:ok", "storageDidUpdate:ok"}));
}

// A disk that fills up and is cleared again, back to within 10 MB of the
// last du run, must not keep the recorder stopped.
TEST(LocalStorageManagerCheck, RecoveredDiskLeavesCriticalAndFull) {
    for (const std::uint64_t low : {std::uint64_t{500'000'000}, 3 * GB}) {
        SCOPED_TRACE(low);
        auto volume = std::make_shared<FakeVolume>();
        volume->free = 50 * GB;
        LocalStorageManager manager("/recordings", "1 GB", volume);
        manager.setMinimumFreeSpace(5 * GB);
        auto delegate = std::make_shared<RecordingDelegate>();
        manager.setDelegate(delegate);
        volume->usedCalls = 0;

        volume->free = low;
        manager.checkStorage();
        const std::string stopped = low < GB ? "critical" : "full";
        EXPECT_STREQ(LocalStorageManager::name(manager.status()), stopped.c_str());

        volume->free = 50 * GB + 1'000'000;  // freed again
        manager.checkStorage();
        EXPECT_EQ(manager.status(), LocalStorageManager::Status::ok);
        EXPECT_EQ(volume->usedCalls, 0) << "the folder size had not moved: no du run needed";
        EXPECT_EQ(delegate->calls,
                  (std::vector<std::string>{"statusDidChange:" + stopped, "storageDidUpdate:" + stopped,
                                            "statusDidChange:ok", "storageDidUpdate:ok"}));
    }
}

TEST(LocalStorageManagerCheck, SettersRunACheckAndReportOnlyRealChanges) {
    auto volume = std::make_shared<FakeVolume>();
    LocalStorageManager manager("/recordings", std::nullopt, volume);
    auto delegate = std::make_shared<RecordingDelegate>();
    manager.setDelegate(delegate);

    manager.setMinimumFreeSpace(manager.minimumFreeSpace());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"storageDidUpdate:ok"}));

    // An unreadable quota text removes the quota and still makes du run.
    volume->usedCalls = 0;
    delegate->calls.clear();
    manager.setMaximumUsedSpaceString("lots");
    EXPECT_EQ(manager.maximumUsedSpace(), std::nullopt);
    EXPECT_EQ(volume->usedCalls, 1);
    EXPECT_EQ(manager.maximumUsedSpaceString(), "lots");

    delegate->calls.clear();
    volume->used = 5 * GB;
    manager.setMaximumUsedSpaceString("1 GB");
    EXPECT_EQ(manager.maximumUsedSpace(), 1 * GB);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"statusDidChange:quota", "storageDidUpdate:quota"}));

    delegate->calls.clear();
    manager.setRequiredFreeSpaceString("600 GB");  // above the 500 GB free
    EXPECT_EQ(manager.requiredFreeSpace(), 600 * GB);
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"statusDidChange:critical", "storageDidUpdate:critical"}));

    delegate->calls.clear();
    manager.setMinimumFreeSpaceString("10 %");
    EXPECT_EQ(manager.minimumFreeSpace(), 100 * GB);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"storageDidUpdate:critical"}));
}

TEST(LocalStorageManagerCheck, GoneDelegateIsNotCalled) {
    auto volume = std::make_shared<FakeVolume>();
    LocalStorageManager manager("/recordings", std::nullopt, volume);
    {
        auto delegate = std::make_shared<RecordingDelegate>();
        manager.setDelegate(delegate);
    }
    volume->free = 1;
    manager.checkStorage();
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::critical);
}

TEST(LocalStorageManagerCheck, EveryCheckIsLoggedWithTheDescription) {
    testsupport::LogCapture log;
    auto volume = std::make_shared<FakeVolume>();
    LocalStorageManager manager("/recordings", std::nullopt, volume);
    log.clear();
    manager.checkStorage();
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"LocalStorageManager.checkStorage() " + manager.description()}));
}

// All three limits of the settings before the first check: one check, one
// line, the same figures as the constructor and two setters give.
TEST(LocalStorageManagerCheck, LimitsGivenTogetherAreCheckedOnce) {
    auto volume = std::make_shared<FakeVolume>();
    testsupport::LogCapture log;
    const LocalStorageManager::LimitTexts limits{"600 GB", "100 GB", "1 GB"};
    LocalStorageManager together("/recordings", limits, volume);
    EXPECT_EQ(log.messages().size(), 1u) << "one check, one line";
    EXPECT_EQ(volume->usedCalls, 0) << "below the minimum free space du is not run";

    LocalStorageManager stepwise("/recordings", limits.requiredFreeSpace, volume);
    stepwise.setMinimumFreeSpaceString(limits.minimumFreeSpace);
    stepwise.setMaximumUsedSpaceString(limits.maximumUsedSpace);
    EXPECT_EQ(together.description(), stepwise.description());
    EXPECT_EQ(together.status(), LocalStorageManager::Status::full);

    log.clear();
    together.setLimitTexts({std::nullopt, std::nullopt, "1 GB"});
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(together.status(), LocalStorageManager::Status::quota);
    EXPECT_EQ(together.minimumFreeSpace(), LocalStorageManager::defaultMinimumFreeSpace());
}

// A write the disk refused ends recording whatever the free space reads
// (a quota, reserved blocks, space taken between two checks).
TEST(LocalStorageManagerCheck, AFailedWriteMakesTheStatusCritical) {
    auto volume = std::make_shared<FakeVolume>();
    LocalStorageManager manager("/recordings", std::nullopt, volume);
    auto delegate = std::make_shared<RecordingDelegate>();
    manager.setDelegate(delegate);
    ASSERT_EQ(manager.status(), LocalStorageManager::Status::ok);

    manager.writeDidFail("movie.mov: No space left on device");
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::critical);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"storageDidUpdate:ok", "statusDidChange:critical",
                                                         "storageDidUpdate:critical"}));
    // When the check itself finds the disk critical, that is all.
    delegate->calls.clear();
    volume->free = 1;
    manager.writeDidFail("again");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"storageDidUpdate:critical"}));
}

// ---- limits -----------------------------------------------------------------

TEST(LocalStorageManagerLimits, TextsGiveByteCounts) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::uint64_t> bytes;
    };
    const std::uint64_t total = 1'000'000'000'000ULL;
    const std::vector<Case> cases = {
        {"10 %", 100'000'000'000ULL},
        {"10%", 100'000'000'000ULL},
        {"5 GB", 5'000'000'000ULL},
        {"750 MB", 750'000'000ULL},
        {"750mb", 750'000'000ULL},
        {"2 k", 2'000ULL},
        {"1 TB", 1'000'000'000'000ULL},
        {"12345", 12345ULL},
        {"12.9", 12ULL},  // truncated toward zero
        {"-0.5", 0ULL},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"plenty", std::nullopt},
        {"5 XB", std::nullopt},
        {"-5", std::nullopt},
        {"1e30", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        EXPECT_EQ(LocalStorageManager::limit(c.text, total), c.bytes);
    }
}

TEST(LocalStorageManagerLimits, MissingOrUnreadableTextsTakeTheClassDefaults) {
    EXPECT_EQ(LocalStorageManager::defaultMinimumFreeSpace(), 5'000'000'000ULL);
    EXPECT_EQ(LocalStorageManager::defaultRequiredFreeSpace(), 100'000'000ULL);
    auto volume = std::make_shared<FakeVolume>();
    LocalStorageManager manager("/recordings", "many bytes", volume);
    EXPECT_EQ(manager.requiredFreeSpace(), 100'000'000ULL);
    EXPECT_EQ(manager.minimumFreeSpace(), 5'000'000'000ULL);

    LocalStorageManager::setDefaultMinimumFreeSpace(7 * GB);
    manager.setMinimumFreeSpaceString("7 parsecs");
    LocalStorageManager::setDefaultMinimumFreeSpace(5 * GB);
    EXPECT_EQ(manager.minimumFreeSpace(), 7 * GB);
}

// ---- creation ---------------------------------------------------------------

TEST(LocalStorageManagerCreation, RequiredTextIsUsedButNotKept) {
    auto volume = std::make_shared<FakeVolume>();
    LocalStorageManager manager("/recordings/./sub/", "10 %", volume);
    EXPECT_EQ(volume->made, (std::vector<std::string>{"/recordings/sub"}));
    EXPECT_EQ(manager.path(), "/recordings/sub");
    EXPECT_EQ(manager.requiredFreeSpace(), 100 * GB);
    EXPECT_EQ(manager.requiredFreeSpaceString(), std::nullopt);
    EXPECT_FALSE(manager.toJSON().contains("requiredFreeSpaceString"));
    const auto stats = manager.getStats();
    ASSERT_EQ(stats.size(), 9u);
    EXPECT_EQ(stats[8], (std::pair<std::string, std::string>{"ReqFreeConfig", "-"}));
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::ok);
    EXPECT_EQ(manager.spaceUsed(), 5 * GB);
    EXPECT_EQ(manager.lastSpaceFree(), 500 * GB);
}

TEST(LocalStorageManagerCreation, TooLittleFreeSpaceFailsAndSchedulesNothing) {
    ShortInterval shortInterval;
    auto volume = std::make_shared<FakeVolume>();
    volume->free = 40'000'000;
    try {
        LocalStorageManager manager("/recordings", std::nullopt, volume);
        FAIL() << "created on a full drive";
    } catch (const LocalStorageManager::LocalStorageManagerError& error) {
        EXPECT_EQ(error.code(), LocalStorageManager::LocalStorageManagerError::Code::driveFull);
        EXPECT_STREQ(error.what(), "Require 60000000 more bytes in '/recordings' to start.");
    }
    const int calls = volume->freeCalls;
    pumpEvents(60);
    EXPECT_EQ(volume->freeCalls, calls);
}

TEST(LocalStorageManagerCreation, DriverErrorsEndCreation) {
    auto volume = std::make_shared<FakeVolume>();
    volume->failFree = true;
    EXPECT_THROW(LocalStorageManager("/recordings", std::nullopt, volume), std::runtime_error);
}

TEST(LocalStorageManagerTimer, ChecksRepeatOnTheCreatingThreadUntilTheManagerIsGone) {
    auto volume = std::make_shared<FakeVolume>();
    {
        LocalStorageManager manager("/recordings", std::nullopt, volume);
        ASSERT_NE(manager.timer(), nullptr);
        EXPECT_EQ(manager.timer()->interval(), 60'000);
        EXPECT_TRUE(manager.timer()->isActive());
    }
    std::unique_ptr<LocalStorageManager> manager;
    {
        ShortInterval shortInterval;
        manager = std::make_unique<LocalStorageManager>("/recordings", std::nullopt, volume);
    }
    auto delegate = std::make_shared<RecordingDelegate>();
    manager->setDelegate(delegate);
    volume->free = 1;
    ASSERT_TRUE(testsupport::spinUntil([&] { return delegate->calls.size() >= 3; }));
    EXPECT_EQ(delegate->calls[0], "statusDidChange:critical");

    manager.reset();
    const int calls = volume->freeCalls;
    pumpEvents(50);
    EXPECT_EQ(volume->freeCalls, calls);
}

// A report made on a thread without an event loop (the status menu's
// storage rows run on a worker queue) starts no timer there: Qt would refuse
// it with a warning, and it could never fire.
TEST(LocalStorageManagerTimer, AManagerOnAThreadWithoutEventLoopStartsNoTimer) {
    auto volume = std::make_shared<FakeVolume>();
    testsupport::LogCapture log;
    std::map<std::string, std::string> stats;
    bool timed = true;
    std::thread([&] {
        LocalStorageManager manager("/recordings", std::nullopt, volume);
        timed = manager.timer() != nullptr;
        for (const auto& [label, value] : manager.getStats()) stats[label] = value;
    }).join();
    EXPECT_FALSE(timed);
    EXPECT_FALSE(stats.empty());
    for (const auto& record : log.records())
        EXPECT_EQ(record.message.find("Timers"), std::string::npos) << record.message;
}

// ---- texts and JSON ------------------------------------------------------------

// The JSON sent to the app, compared byte for byte with the stored form.
TEST(LocalStorageManagerJSON, MatchesTheGoldenFile) {
    auto volume = std::make_shared<FakeVolume>();
    volume->total = 1'000'000'000'000ULL;
    volume->free = 400'000'000'000ULL;
    volume->used = 123'456'789'000ULL;
    LocalStorageManager manager("/home/ana/Pilvar Recordings", "2 GB", volume);
    manager.setMinimumFreeSpaceString("10 %");
    manager.setMaximumUsedSpaceString("500 GB");

    const std::string golden = readFile(fixturePath("LocalStorageManager.json"));
    ASSERT_FALSE(golden.empty()) << "missing fixture";
    const std::string written = storedText(manager.asData());
    EXPECT_EQ(written, golden.substr(0, golden.find_last_not_of('\n') + 1)) << "written:\n"
                                                                            << written << "\ngolden:\n"
                                                                            << golden;
}

TEST(LocalStorageManagerJSON, DecodesAsASnapshot) {
    const std::string golden = readFile(fixturePath("LocalStorageManager.json"));
    const auto decoded = LocalStorageManager::fromData(storedBytes(golden));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->path(), "/home/ana/Pilvar Recordings");
    EXPECT_EQ(decoded->status(), LocalStorageManager::Status::unknown);
    EXPECT_EQ(decoded->timer(), nullptr);
    EXPECT_EQ(decoded->minimumFreeSpaceString(), "10 %");
    EXPECT_EQ(decoded->requiredFreeSpaceString(), std::nullopt);
    EXPECT_EQ(decoded->maximumUsedSpaceString(), "500 GB");
    EXPECT_EQ(decoded->minimumFreeSpace(), 100'000'000'000ULL);
    EXPECT_EQ(decoded->requiredFreeSpace(), 2'000'000'000ULL);
    EXPECT_EQ(decoded->maximumUsedSpace(), 500'000'000'000ULL);
    EXPECT_EQ(decoded->spaceTotal(), 1'000'000'000'000ULL);
    EXPECT_EQ(decoded->spaceFree(), 400'000'000'000ULL);
    EXPECT_EQ(decoded->spaceUsed(), 123'456'789'000ULL);
    EXPECT_EQ(decoded->lastSpaceFree(), 0u);
    EXPECT_EQ(storedText(decoded->asData()),
              storedText(storedBytes(golden.substr(0, golden.find_last_not_of('\n') + 1))));
}

TEST(LocalStorageManagerJSON, RefusesBytesThatAreNotTheForm) {
    const std::string valid =
        R"("path":"file:///r/","minimumFreeSpace":1,"requiredFreeSpace":2,"spaceTotal":3,"spaceFree":4)";
    const auto minimal = LocalStorageManager::fromData(storedBytes("{" + valid + "}"));
    ASSERT_NE(minimal, nullptr);
    EXPECT_EQ(minimal->spaceUsed(), std::nullopt);
    EXPECT_EQ(minimal->maximumUsedSpace(), std::nullopt);
    EXPECT_EQ(minimal->minimumFreeSpaceString(), std::nullopt);
    EXPECT_EQ(minimal->path(), "/r");

    const std::vector<std::string> refused = {
        "",
        "not json",
        "[]",
        R"({"minimumFreeSpace":1,"requiredFreeSpace":2,"spaceTotal":3,"spaceFree":4})",
        R"({"path":"file:///r/","requiredFreeSpace":2,"spaceTotal":3,"spaceFree":4})",
        "{" + valid + R"(,"spaceUsed":-1})",
        "{" + valid + R"(,"spaceUsed":1.5})",
        "{" + valid + R"(,"maximumUsedSpace":"5"})",
        "{" + valid + R"(,"minimumFreeSpaceString":5})",
        R"({"path":"http://host/r/","minimumFreeSpace":1,"requiredFreeSpace":2,"spaceTotal":3,"spaceFree":4})",
        R"({"path":"/r","minimumFreeSpace":1,"requiredFreeSpace":2,"spaceTotal":3,"spaceFree":4})",
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r);
        EXPECT_EQ(LocalStorageManager::fromData(storedBytes(r)), nullptr);
    }
}

TEST(LocalStorageManagerText, DescriptionAndStats) {
    auto volume = std::make_shared<FakeVolume>();
    volume->total = 1'099'511'627'776ULL;  // 1 TiB
    volume->free = 549'755'813'888ULL;     // 512 GiB
    volume->used = 1'073'741'824ULL;       // 1 GiB
    LocalStorageManager manager("/rec", "1 GB", volume);
    EXPECT_EQ(manager.description(),
              "LocalStorageManager(/rec) status:ok spaceTotal:" +
                  byteCountString(volume->total, CountStyle::memory) +
                  " spaceFree:" + byteCountString(volume->free, CountStyle::memory) +
                  " minimumFreeSpace:" + byteCountString(5 * GB, CountStyle::memory) +
                  " () requiredFreeSpace:" + byteCountString(GB, CountStyle::memory) + " () spaceUsed:" +
                  byteCountString(volume->used, CountStyle::memory) + " maximumUsedSpace:- ()");

    manager.setMaximumUsedSpaceString("2 GB");
    manager.setMinimumFreeSpaceString("6 GB");
    volume->used = 2 * 1'073'741'824ULL;
    const auto stats = manager.getStats();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Path", "/rec"},
        {"Total", byteCountString(volume->total, CountStyle::memory)},
        {"Free", byteCountString(volume->free, CountStyle::memory)},
        {"Used", byteCountString(volume->used, CountStyle::memory)},  // measured afresh
        {"MaxUsedConfig", "2 GB"},
        {"MinFree", byteCountString(6 * GB, CountStyle::memory)},
        {"MinFreeConfig", "6 GB"},
        {"ReqFree", byteCountString(GB, CountStyle::memory)},
        {"ReqFreeConfig", "-"},
    };
    EXPECT_EQ(stats, expected);
    EXPECT_EQ(manager.spaceUsed(), 1'073'741'824ULL) << "getStats does not store its measurement";

    volume->failUsed = true;
    EXPECT_EQ(manager.getStats()[3].second, byteCountString(std::uint64_t{0}, CountStyle::memory));
}

// ---- the real file system and du ---------------------------------------------

std::uint64_t duOfShell(const std::string& path) {
    QProcess du;
    du.start("/usr/bin/du", {"-k", "-s", QString::fromStdString(path)});
    if (!du.waitForFinished(testsupport::hangGuardMs)) ADD_FAILURE() << "du did not finish";
    return QString::fromUtf8(du.readAllStandardOutput()).split(u'\t').front().toULongLong() * 1024;
}

void writeFile(const std::filesystem::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

TEST(FSDriverTest, SpaceUsedRunsDu) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "a b" / "c");
    writeFile(root / "a b" / "one", 100'000);
    writeFile(root / "a b" / "c" / "two", 300'000);
    FSDriver driver;
    const auto used = driver.spaceUsed(root.string());
    EXPECT_EQ(used % 1024, 0u);
    EXPECT_GE(used, 400'000u);
    EXPECT_EQ(used, duOfShell(root.string()));

    // Names are arguments, never shell text or options.
    std::filesystem::create_directories(root / "-s; touch pwned");
    writeFile(root / "-s; touch pwned" / "f", 5000);
    Path here(root.string());
    const auto dashed = here.chdir([&] { return driver.spaceUsed("-s; touch pwned"); });
    EXPECT_GE(dashed, 5000u);
    EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
}

TEST(FSDriverTest, DuFailuresHaveTheirTexts) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = root + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    };
    struct Case {
        std::string du;
        std::string message;
    };
    const std::vector<Case> cases = {
        {script("fails", "echo 'du: cannot read' >&2; exit 3"), "du failes at " + root + " failed with 3"},
        {script("silent", "exit 0"), "du cannot parse output '' for " + root},
        {script("tabs", "printf '\\t\\t'"), "du cannot parse output '\t\t' for " + root},
        {script("words", "printf 'many\\t%s\\n' \"$3\""), "du cannot parse number 'many' for " + root},
        {script("signed", "printf -- '-4\\t%s\\n' \"$3\""), "du cannot parse number '-4' for " + root},
        {script("huge", "printf '99999999999999999999\\tx\\n'"),
         "du cannot parse number '99999999999999999999' for " + root},
        {root + "/missing-du", "du failes at " + root + " failed with -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.du);
        try {
            FSDriver(c.du).spaceUsed(root);
            ADD_FAILURE() << "no error";
        } catch (const StorageInfoError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), StorageInfoError::Code::misc);
        }
    }
    // The arguments du gets, in order.
    const auto echo = script("echo", "printf '7\\t%s|%s|%s\\n' \"$1\" \"$2\" \"$3\"");
    EXPECT_EQ(FSDriver(echo).spaceUsed(root), 7u * 1024);
    EXPECT_EQ(FSDriver("/usr/bin/du").spaceUsed(root), duOfShell(root));
    EXPECT_THROW(FSDriver().spaceUsed(root + "/nowhere"), StorageInfoError);
}

TEST(FSDriverTest, VolumeFiguresAndFolders) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    FSDriver driver;
    const QStorageInfo volume(dir.path());
    EXPECT_EQ(driver.spaceTotal(root), static_cast<std::uint64_t>(volume.bytesTotal()));
    EXPECT_LE(driver.spaceFree(root), driver.spaceTotal(root));
    EXPECT_THROW(driver.spaceFree(root + "/nowhere"), std::system_error);

    driver.mkdir_p(root + "/x/y/z");
    driver.mkdir_p(root + "/x/y/z");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/x/y/z"));
    writeFile(root + "/x/file", 1);
    EXPECT_THROW(driver.mkdir_p(root + "/x/file"), std::filesystem::filesystem_error);

    writeFile(root + "/x/y/z/deep", 1);
    auto files = driver.allFiles(root);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{root + "/x/file", root + "/x/y/z/deep"}));
    try {
        driver.allFiles(root + "/nowhere");
        ADD_FAILURE() << "no error";
    } catch (const StorageInfoError& error) {
        EXPECT_EQ(error.message(), "enumerator at file://" + root + "/nowhere failed");
    }
}

// The status table on the real volume with the real du: the limits are set
// around the volume's actual free space.
TEST(LocalStorageManagerRealVolume, StatusTableWithRealDu) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/recordings";
    auto driver = std::make_shared<FSDriver>();
    LocalStorageManager manager(root, "1 MB", driver);
    writeFile(root + "/chunk.mp4", 200'000);
    const std::uint64_t free = manager.spaceFree();
    ASSERT_GT(free, 100'000'000u) << "the test needs some free space";
    // Below the default minimum on a nearly full disk: start from ok there too.
    manager.setMinimumFreeSpace(free / 4);
    auto delegate = std::make_shared<RecordingDelegate>();
    manager.setDelegate(delegate);

    manager.setMinimumFreeSpace(free / 4);
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::ok);

    manager.setMaximumUsedSpace(100'000);  // forgets the size: du runs again
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::quota);
    EXPECT_EQ(manager.spaceUsed(), duOfShell(root));

    manager.setMaximumUsedSpace(std::nullopt);
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::ok);

    manager.setMinimumFreeSpace(free * 4);
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::full);
    manager.setRequiredFreeSpace(free * 2);
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::critical);

    manager.setRequiredFreeSpace(1'000'000);
    manager.setMinimumFreeSpace(free / 4);
    EXPECT_EQ(manager.status(), LocalStorageManager::Status::ok);
    EXPECT_EQ(delegate->calls.front(), "storageDidUpdate:ok");
    std::vector<std::string> changes;
    for (const auto& c : delegate->calls)
        if (c.rfind("statusDidChange:", 0) == 0) changes.push_back(c);
    EXPECT_EQ(changes, (std::vector<std::string>{"statusDidChange:quota", "statusDidChange:ok",
                                                 "statusDidChange:full", "statusDidChange:critical",
                                                 "statusDidChange:full", "statusDidChange:ok"}));

    manager.setMinimumFreeSpaceString("10 %");
    EXPECT_EQ(manager.minimumFreeSpace(),
              static_cast<std::uint64_t>(static_cast<double>(manager.spaceTotal()) / 100.0 * 10.0));
    EXPECT_EQ(manager.spaceTotal(), driver->spaceTotal(root));
}

TEST(LocalStorageManagerRealVolume, RequiredAboveFreeFails) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    try {
        LocalStorageManager manager(root, "100 %", std::make_shared<FSDriver>());
        FAIL() << "created";
    } catch (const LocalStorageManager::LocalStorageManagerError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("Require ", 0), 0u);
        EXPECT_NE(message.find(" more bytes in '" + root + "' to start."), std::string::npos);
    }
}

}  // namespace
}  // namespace mnemix
