// test-labels: s3 threads
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "EventLoop.h"
#include "LogCapture.h"
#include "S3Rig.h"
#include "StorageTestHelpers.h"
#include "SyncTestSupport.h"
#include "common/FileCopy.h"
#include "common/MainThread.h"
#include "common/SizeData.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix {
namespace {

using namespace synctest;
using testsupport::s3RigEnv;

// A destination to sync from: a plain folder, or a fresh prefix of the
// rig's bucket (s3rver behind the signing proxy).
struct Destination {
    const char* name;
    std::function<std::shared_ptr<Storage>(const fs::path& top)> make;
};

std::shared_ptr<Storage> freshBucketPrefix() {
    return std::make_shared<PrefixedStorage>(
        "bucket", testsupport::s3RigBucket(),
        "sync-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
}

const Destination destinations[] = {
    {"local folder",
     [](const fs::path& top) {
         return std::make_shared<LocalStorage>("dest", (top / "destination").string());
     }},
    {"S3 bucket", [](const fs::path&) { return freshBucketPrefix(); }},
};

// Runs `check` once for each destination, in a folder of its own; the
// bucket only under the rig's s3 label.
void forEachDestination(const std::function<void(const Destination&, const fs::path& top)>& check) {
    for (const Destination& destination : destinations) {
        SCOPED_TRACE(destination.name);
        if (std::string(destination.name) == "S3 bucket" && s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) {
            ADD_FAILURE() << "runs under the rig's s3 label";
            return;
        }
        QTemporaryDir dir;
        check(destination, dir.path().toStdString());
    }
}

// A source root whose plain file "a/f.txt" and pack of "p/one.txt" and
// "p/two.txt" are stored on `destination`; returns the pack's path below
// the root.
std::string storeSources(const std::shared_ptr<Storage>& destination, const fs::path& source) {
    writeText(source / "a" / "f.txt", "plain file");
    writeText(source / "p" / "one.txt", "first packed");
    writeText(source / "p" / "two.txt", "second packed");
    StorageManager manager(destination, Path(source.string()));
    manager.store(Path((source / "a" / "f.txt").string()), true);
    const Path zip = manager.zipFiles(
        {Path((source / "p" / "one.txt").string()), Path((source / "p" / "two.txt").string())},
        StorageManager::ZipCompression::deflate);
    manager.store(zip, true);
    return zip.withoutPrefix(Path(source.string())).string();
}

// The modes decide what comes back: 10 unpacks packs, 6 writes files, 1
// writes the offline headers, 8 alone nothing; the counters end at zero,
// and a second sync fetches only what the first did not bring back.
TEST(StorageSync, TheModesBringBackWhatTheyNameAndTheCountersEndAtZero) {
    forEachDestination([&](const Destination& destination, const fs::path& top) {
        const auto storage = destination.make(top);

        {
            // Nothing stored yet: the zero line, nothing queued.
            fs::create_directories(top / "empty");
            StorageManager manager(storage, Path((top / "empty").string()));
            manager.wait();
            const SyncRun run = runSync(manager, Mode::headerAndData);
            EXPECT_NE(
                run.output.find("needDownload 'nil' remote:0, local:0, leftFileCount:0, leftFileSize:0"),
                std::string::npos)
                << run.output;
            EXPECT_EQ(run.queued, 0);
            EXPECT_EQ(run.progress, std::vector<std::string>{"/ load remote/local"});
        }

        const std::string pack = storeSources(storage, top / "source");
        struct Case {
            const char* name;
            std::uint64_t mode;
            std::set<std::string> files;
            bool reportsPlainFile;  // unpacking the plain file fails
        } cases[] = {
            {"unzip (10)", Mode::unzip, {"p/one.txt", "p/two.txt"}, true},
            {"data (6)", Mode::data, {"a/f.txt", pack}, false},
            {"unzipData alone (8)", Mode::unzipData, {}, false},
            {"writeHeader (1)",
             Mode::writeHeader,
             {"a/.offline-" + storage->id() + "/f.txt",
              (fs::path(pack).parent_path() / (".offline-" + storage->id()) / fs::path(pack).filename())
                  .string()},
             false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path root = top / (std::string("into-") + std::to_string(c.mode));
            fs::create_directories(root);
            StorageManager manager(storage, Path(root.string()));
            manager.wait();
            const SyncRun run = runSync(manager, c.mode);
            const bool reads = (c.mode & Mode::readData) != 0;
            EXPECT_NE(run.output.find("needDownload 'nil' remote:2, local:0, leftFileCount:" +
                                      std::to_string(reads ? 4 : 2)),
                      std::string::npos)
                << run.output;
            EXPECT_EQ(filesBelow(root), c.files);
            EXPECT_EQ(mentions(run.reports, "dataLoaded: Archive == nil"), c.reportsPlainFile)
                << testing::PrintToString(run.reports);
            ASSERT_FALSE(run.progress.empty());
            EXPECT_EQ(run.progress.back().rfind(
                          "left:0, size:Zero KB, downloaded:" + std::to_string(reads ? 4 : 2), 0),
                      0u)
                << run.progress.back();
            if (c.files.count("a/f.txt")) {
                EXPECT_EQ(readText(root / "a" / "f.txt"), "plain file");
            }
            if (c.mode == Mode::unzip) {
                EXPECT_EQ(readText(root / "p" / "two.txt"), "second packed");
                EXPECT_NE(run.output.find("unzip: " + pack + " 2 "), std::string::npos) << run.output;
            }

            // The files brought back are not fetched again; the others are.
            const SyncRun again = runSync(manager, c.mode);
            const int left = c.mode == Mode::unzip ? 1 : (c.mode == Mode::data ? 0 : 2);
            EXPECT_NE(again.output.find("needDownload 'nil' remote:2, local:" + std::to_string(2 - left) +
                                        ", leftFileCount:" + std::to_string(reads ? 2 * left : left)),
                      std::string::npos)
                << again.output;
        }
    });
}

// A header object planted in a destination cannot write outside the root,
// through a link, or a cut data object under its file's name; each is
// reported and the good file beside them still comes back.
TEST(StorageSync, PlantedHeadersAndCutObjectsWriteNothingAndAreReported) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path root = top / "home" / "root";
    const fs::path outside = top / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    fs::create_symlink(outside, root / "link");
    const auto storage = std::make_shared<LocalStorage>("dest", (top / "destination").string());

    const auto plant = [&](const std::string& key, const std::string& path, const std::string& content,
                           std::uint64_t size) {
        SingleFileHeader header;
        header.key = key;
        header.path = path;
        header.dir = "/elsewhere";
        header.size = size;
        header.permissions = 0644;
        storage->write(header.encoded(), header.headerPath(), true, {});
        storage->write(bytesOf(content), header.dataPath(), true, {});
    };
    struct Planted {
        const char* key;
        const char* path;
        std::uint64_t size;
        const char* report;
    } planted[] = {
        {"UP", "../x", 5, "names a path outside"},
        {"ABS", "/etc/x", 5, "names a path outside"},
        {"CLIMB", "a/../../b", 5, "names a path outside"},
        {"LINK", "link/x", 5, "passes a link"},
        {"CUT", "cut.txt", 50, "holds 5 bytes"},
        {"GOOD", "good/ok.txt", 5, ""},
        // Read no further than the header's size.
        {"LONG", "long.txt", 2, "holds more than the 2 bytes"},
    };
    for (const Planted& p : planted) plant(p.key, p.path, "bytes", p.size);
    storage->write(bytesOf("{not a header"), "fileHeader/BROKEN", true, {});

    StorageManager manager(storage, Path(root.string()));
    manager.wait();
    const SyncRun run = runSync(manager, Mode::headerAndData);
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.key);
        if (*p.report) {
            EXPECT_TRUE(mentions(run.reports, p.report)) << testing::PrintToString(run.reports);
        }
    }
    EXPECT_TRUE(mentions(run.reports, "headerLoaded: ")) << "the broken header is reported";
    EXPECT_EQ(filesBelow(top / "home"),
              (std::set<std::string>{"root/good/ok.txt", "root/good/.offline-dest/ok.txt",
                                     "root/.offline-dest/cut.txt", "root/.offline-dest/long.txt"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(top / "x"));
    EXPECT_FALSE(fs::exists(top / "home" / "b"));
    EXPECT_EQ(readText(root / "good" / "ok.txt"), "bytes");
}

// Keys the mirror holds but the destination lacks are named, and fetched
// for nothing.
TEST(StorageSync, KeysOnlyInTheMirrorAreNamed) {
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const auto storage = std::make_shared<LocalStorage>("dest", (top / "destination").string());
    storeSources(storage, top / "source");
    const fs::path root = top / "root";
    writeText(root / ".storage" / "zip-x" / "fileHeader" / "ONLY-HERE", "{}");
    StorageManager manager(storage, Path(root.string()));
    manager.wait();
    const SyncRun run = runSync(manager, Mode::writeHeader, {"zip-x"});
    EXPECT_NE(run.output.find("FIXME: synced incomplete [\"ONLY-HERE\"]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("needDownload 'zip-x' remote:0, local:1, leftFileCount:0"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.progress.front(), "zip-x load remote/local");
    EXPECT_EQ(run.queued, 0);
}

// Whether two files hold the same bytes, compared a MiB at a time.
bool sameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream one(a, std::ios::binary), two(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (one && two) {
        one.read(x.data(), static_cast<std::streamsize>(x.size()));
        two.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (one.gcount() != two.gcount() || !std::equal(x.begin(), x.begin() + one.gcount(), y.begin()))
            return false;
    }
    return one.eof() && two.eof();
}

// A sealed pack of incompressible bytes is stored and comes back through the
// sync piece by piece: sealed into a file and sent from it, fetched into a
// file, opened there, checked and unpacked from it, the process's peak
// resident memory stays far below the pack's size (holding it whole, sealed
// and opened, would cost twice that), and no fetched copy is left behind.
TEST(StorageSync, ALargeSealedPackIsUnpackedWithoutBeingHeldInMemory) {
    constexpr std::size_t size = std::size_t{128} << 20;
    forEachDestination([&](const Destination& destination, const fs::path& top) {
        const auto storage = std::make_shared<EncryptedStorage>("sealed", destination.make(top),
                                                                EncryptedStorage::generateKey());
        const fs::path source = top / "source", movie = source / "day" / "movie.mov";
        fs::create_directories(movie.parent_path());
        {
            std::ofstream out(movie, std::ios::binary);
            std::mt19937_64 random(5);
            std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
            for (std::size_t done = 0; done < size; done += 1 << 20) {
                for (auto& word : block) word = random();
                out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
            }
        }
        {
            StorageManager manager(storage, Path(source.string()));
            const Path zip =
                manager.zipFiles({Path(movie.string())}, StorageManager::ZipCompression::deflate);
            resetPeakResident();
            const long before = peakResidentKiB();
            manager.store(zip, true);
            // A bucket's upload frees each 5 MiB part it sent, which the
            // sanitizer's quarantine keeps resident: the folder shows it.
            if (std::string(destination.name) != "S3 bucket")
                EXPECT_LT(peakResidentKiB() - before, static_cast<long>(size / 4 / 1024))
                    << "KiB more storing";
        }
        const fs::path root = top / "root";
        fs::create_directories(root);
        StorageManager manager(storage, Path(root.string()));
        manager.wait();
        resetPeakResident();
        const long before = peakResidentKiB();
        const SyncRun run = runSync(manager, Mode::unzip);
        const long grown = peakResidentKiB() - before;
        EXPECT_TRUE(run.reports.empty()) << testing::PrintToString(run.reports);
        ASSERT_TRUE(fs::exists(root / "day" / "movie.mov"));
        EXPECT_TRUE(sameBytes(root / "day" / "movie.mov", movie));
        EXPECT_LT(grown, static_cast<long>(size / 4 / 1024)) << "KiB more at the peak";
        for (const auto& entry : fs::directory_iterator(root / ".storage"))
            EXPECT_TRUE(entry.is_directory()) << "left: " << entry.path();
    });
}

}  // namespace
}  // namespace mnemix
