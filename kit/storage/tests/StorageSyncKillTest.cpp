// test-labels: s3
// Not under ThreadSanitizer: it starts itself as a child process.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "EventLoop.h"
#include "S3Rig.h"
#include "StorageTestHelpers.h"
#include "SyncTestSupport.h"
#include "common/SizeData.h"
#include "storage/StorageViews.h"
#include "storage/WrappingStorage.h"

namespace fs = std::filesystem;

namespace mnemix {
namespace {

using namespace synctest;
using testsupport::s3RigEnv;

// The child of the kill test: syncs the bucket prefix into the root and
// stops for good at every data read after the fifth; the parent kills it
// once the first five files are back.
constexpr char syncKillVariable[] = "PILVAR_SYNC_KILL_CHILD";

class HoldingStorage : public WrappingStorage {
public:
    HoldingStorage(std::shared_ptr<Storage> inner, fs::path held)
        : WrappingStorage(inner->id(), inner), held_(std::move(held)) {}
    std::shared_ptr<StorageConfig> config() const override { return storage()->config(); }
    std::string className() const override { return "HoldingStorage"; }
    void readToFile(const std::string& key, bool encrypted, const Path& file,
                    std::optional<std::uint64_t> size) override {
        if (key.rfind("fileData/", 0) == 0 && ++dataReads_ > 5) {
            std::ofstream{held_};
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        WrappingStorage::readToFile(key, encrypted, file, size);
    }

private:
    const fs::path held_;
    std::atomic<int> dataReads_ = 0;
};

TEST(StorageSyncKillChild, Run) {
    const char* setting = std::getenv(syncKillVariable);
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
        syncKillVariable,
        QString::fromStdString(
            nlohmann::json{{"prefix", prefix}, {"root", root.string()}, {"held", held.string()}}.dump()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StorageSyncKillChild.Run"});
    ASSERT_TRUE(child.waitForStarted(testsupport::hangGuardMs));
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
    ASSERT_TRUE(testsupport::spinUntil([&] { return recordedCount() >= 5; }, testsupport::hangGuard));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(testsupport::hangGuardMs));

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
