// test-labels: s3 slow
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "EventLoop.h"
#include "RecordingsFixture.h"
#include "S3Rig.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mnemix::offline {
namespace {

using testsupport::s3RigControl;
using testsupport::spinUntil;

// The destination goes away for a minute while the side files of a checked
// folder wait to go: the manager tries again by itself, stores each pack
// once when the bucket is back, and a folder checked later is taken when
// its marker appears, without anyone asking for a scan.
TEST(OfflineResume, SyncResumesAfterAnOutageAndTakesAFolderWhenItIsChecked) {
    ASSERT_FALSE(testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "rec";
    for (const char* name : {"2024.03.10-a", "2024.03.10-b"}) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "frames.pts") << "frame times of " << name;
    }
    std::ofstream(root / "2024.03.10-a" / "mouseLocations.dat") << "mouse";
    std::ofstream(root / "2024.03.10-a" / "checked") << "OK";
    const std::string prefix = "resume-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto bucket = testsupport::s3RigBucket();
    auto destination = std::make_shared<PrefixedStorage>("dest", bucket, prefix);
    platform::UserDefaults defaults{"resume-test", dir.path().toStdString() + "/defaults"};
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), destination, defaults);
    MovieOfflineConfig config;
    config.zip = true;
    manager->setConfig(config);

    // Data objects per pack stored in the bucket, and the packs made here. A
    // listing the busy proxy lets time out counts as none yet: it is asked again.
    const auto storedData = [&] {
        int n = 0;
        try {
            for (const auto& info : bucket->list(prefix + "/"))
                n += info.key.find("/fileData/") != std::string::npos;
        } catch (const std::exception&) {
            return -1;
        }
        return n;
    };
    const auto packs = [&] {
        int n = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root / ".packs"))
            n += entry.path().extension() == ".zip" &&
                 entry.path().parent_path().parent_path() == root / ".packs";
        return n;
    };
    const auto dropped = [] {
        int n = 0;
        for (const auto& request : offlinefixture::proxyRequests()) n += request.value("dropped", false);
        return n;
    };

    const int droppedBefore = dropped();
    s3RigControl(R"({"refuse": true})");
    manager->scan([] {});
    ASSERT_TRUE(spinUntil([&] { return dropped() > droppedBefore; }, 120s)) << "the uploads tried";
    // A cycle tries each pack five times at most: more is a cycle that began
    // by itself after the first failed, however long the first took.
    EXPECT_TRUE(spinUntil([&] { return dropped() - droppedBefore > 2 * 5; }, 300s))
        << "a second cycle during the outage";
    s3RigControl(R"({"refuse": false})");
    ASSERT_EQ(packs(), 2);
    // Back-offs of 15, 30, 60 s after each failed cycle: well inside this.
    EXPECT_TRUE(spinUntil([&] { return storedData() == 2 && !manager->workInProgress(); }, 400s))
        << storedData() << " of 2 packs stored";
    EXPECT_EQ(storedData(), 2) << "each pack stored once";

    std::ofstream(root / "2024.03.10-b" / "checked") << "OK";
    EXPECT_TRUE(spinUntil([&] { return storedData() == 3 && !manager->workInProgress(); }, 120s))
        << "the folder checked now is packed and stored by itself";
    EXPECT_EQ(packs(), 3);
}

}  // namespace
}  // namespace mnemix::offline
