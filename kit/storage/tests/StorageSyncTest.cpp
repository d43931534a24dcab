// test-labels: s3 threads
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "EventLoop.h"
#include "LogCapture.h"
#include "S3Rig.h"
#include "StorageTestHelpers.h"
#include "common/FileCopy.h"
#include "common/MainThread.h"
#include "common/SizeData.h"
#include "storage/LocalStorage.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix {
namespace {

using Mode = StorageManager::SyncMode;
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

// What one sync printed and reported, once its queue has drained and the
// main thread has handled the counters.
struct SyncRun {
    std::string output;
    std::vector<std::string> progress;
    std::vector<std::string> reports;
    int queued = 0;
};

SyncRun runSync(StorageManager& manager, std::uint64_t mode, const std::vector<std::string>& prefixes = {}) {
    SyncRun run;
    testsupport::LogCapture capture;
    testing::internal::CaptureStdout();
    manager.sync(Mode{mode}, prefixes, [&](const std::string& text) { run.progress.push_back(text); });
    run.queued = manager.queue().operationCount();
    manager.wait();
    bool drained = false;
    runOnMain([&] { drained = true; });
    EXPECT_TRUE(testsupport::spinUntil([&] { return drained; }));
    run.output = testing::internal::GetCapturedStdout();
    for (const std::string& message : capture.messages())
        if (message.rfind("breakpoint: ", 0) == 0) run.reports.push_back(message);
    return run;
}

bool mentions(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string readText(const fs::path& file) {
    return textOf(contentOf(file));
}

// The files below `root` by their paths below it, without the manager's
// log, the mirror and temporaries of atomic writes.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    if (!fs::exists(root)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".storage") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().filename() != "storageManager.log")
            files.insert(fs::relative(it->path(), root).string());
    }
    return files;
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
    for (const Destination& destination : destinations) {
        SCOPED_TRACE(destination.name);
        if (std::string(destination.name) == "S3 bucket" && s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty())
            FAIL() << "runs under the rig's s3 label";
        QTemporaryDir dir;
        const fs::path top = dir.path().toStdString();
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
    }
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
        {"UP", "../x", 5, "names a path outside"},         {"ABS", "/etc/x", 5, "names a path outside"},
        {"CLIMB", "a/../../b", 5, "names a path outside"}, {"LINK", "link/x", 5, "passes a link"},
        {"CUT", "cut.txt", 50, "holds 5 bytes"},           {"GOOD", "good/ok.txt", 5, ""},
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
                                     "root/.offline-dest/cut.txt"}));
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

// The child of the kill test: syncs the bucket prefix into the root and
// stops for good at every data read after the fifth; the parent kills it
// once the first five files are back.
constexpr char childVariable[] = "PILVAR_SYNC_KILL_CHILD";

class HoldingStorage : public WrappingStorage {
public:
    HoldingStorage(std::shared_ptr<Storage> inner, fs::path held)
        : WrappingStorage(inner->id(), inner), held_(std::move(held)) {}
    std::shared_ptr<StorageConfig> config() const override { return storage()->config(); }
    std::string className() const override { return "HoldingStorage"; }
    Data read(const std::string& key, bool encrypted) override {
        if (key.rfind("fileData/", 0) == 0 && ++dataReads_ > 5) {
            std::ofstream{held_};
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return WrappingStorage::read(key, encrypted);
    }

private:
    const fs::path held_;
    std::atomic<int> dataReads_ = 0;
};

TEST(StorageSyncKillChild, Run) {
    const char* setting = std::getenv(childVariable);
    if (!setting) GTEST_SKIP() << "only runs as a child process";
    const auto child = nlohmann::json::parse(setting);
    auto storage = std::make_shared<HoldingStorage>(
        std::make_shared<PrefixedStorage>("bucket", testsupport::s3RigBucket(), child.at("prefix")),
        child.at("held").get<std::string>());
    StorageManager manager(storage, Path(child.at("root").get<std::string>()));
    manager.sync(Mode{Mode::headerAndData}, {}, [](const std::string&) {});
    manager.wait();
    std::_Exit(3);  // never reached: the holding read never returns
}

std::vector<nlohmann::json> proxyRequests() {
    std::ifstream in(s3RigEnv("PILVAR_TEST_S3_REQUEST_LOG"));
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

// A sync killed with SIGKILL while fetches are in flight leaves no cut file
// under a final name, and the next sync fetches only the files still
// missing.
TEST(StorageSync, ASyncKilledMidwayResumesWithWhatIsMissing) {
    ASSERT_FALSE(s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const std::string prefix = "kill-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const auto storage = std::make_shared<PrefixedStorage>("bucket", testsupport::s3RigBucket(), prefix);
    const fs::path source = top / "source";
    std::map<std::string, Data> contents;
    fs::create_directories(source / "d");
    {
        StorageManager manager(storage, Path(source.string()));
        for (int i = 0; i < 30; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            Data data(200 * 1024 + i);
            for (std::size_t b = 0; b < data.size(); ++b) data[b] = static_cast<std::uint8_t>(b * 7 + i);
            writeText(source / "d" / name, textOf(data));
            contents["d/" + name] = data;
            manager.store(Path((source / "d" / name).string()), true);
        }
    }
    const fs::path root = top / "root";
    fs::create_directories(root);
    const fs::path held = top / "held";

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(
        childVariable,
        QString::fromStdString(
            nlohmann::json{{"prefix", prefix}, {"root", root.string()}, {"held", held.string()}}.dump()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StorageSyncKillChild.Run"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(held); }, std::chrono::minutes(2)));
    // The five reads before the held ones finish their files; the rest stand.
    const auto recordedCount = [&] {
        std::error_code error;
        std::size_t n = 0;
        for (fs::directory_iterator it(root / ".storage" / "fileHeader", error), end; !error && it != end;
             it.increment(error))
            ++n;
        return n;
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return recordedCount() >= 5; }, std::chrono::minutes(1)));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());

    // Every file under its final name is whole.
    std::size_t whole = 0;
    for (const std::string& file : filesBelow(root)) {
        if (!contents.count(file)) continue;
        EXPECT_EQ(contentOf(root / file), contents[file]) << file;
        ++whole;
    }
    EXPECT_GE(whole, 5u);
    std::set<std::string> recorded, all;
    for (const auto& entry : fs::directory_iterator(root / ".storage" / "fileHeader"))
        recorded.insert(entry.path().filename().string());
    for (const StorageObjectInfo& info : storage->list("fileHeader")) all.insert(info.key);
    EXPECT_LT(recorded.size(), all.size());

    std::ofstream(s3RigEnv("PILVAR_TEST_S3_REQUEST_LOG"), std::ios::trunc);
    StorageManager manager(storage, Path(root.string()));
    manager.wait();
    const SyncRun run = runSync(manager, Mode::headerAndData);
    std::set<std::string> fetched;
    for (const auto& request : proxyRequests()) {
        const std::string path = request["path"];
        const auto at = path.find("/fileData/");
        if (request["method"] == "GET" && at != std::string::npos) fetched.insert(path.substr(at + 10));
    }
    // Exactly the files the killed sync had not finished were fetched.
    std::set<std::string> missing;
    std::set_difference(all.begin(), all.end(), recorded.begin(), recorded.end(),
                        std::inserter(missing, missing.end()));
    EXPECT_EQ(fetched, missing) << run.output;
    for (const auto& [file, data] : contents) EXPECT_EQ(contentOf(root / file), data) << file;
}

}  // namespace
}  // namespace mnemix
