#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "HangGuard.h"
#include "StorageTestHelpers.h"
#include "common/FileCopy.h"
#include "common/SizeData.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageManager.h"

namespace fs = std::filesystem;

namespace mnemix {
namespace {

// The test program started again as a store that is killed part-way.
// PILVAR_STORAGE_CRASH_CHILD is "<point>|<root>|<destination>|<key text>";
// the child prints "held" once it stands at the point, and waits there.
constexpr char childVariable[] = "PILVAR_STORAGE_CRASH_CHILD";
constexpr char childTest[] = "--gtest_filter=StorageCrashChild.Run";
constexpr std::size_t bigSize = 20 * 1000 * 1000;

[[noreturn]] void holdHere() {
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    for (;;) ::pause();
}

TEST(StorageCrashChild, Run) {
    const char* setting = std::getenv(childVariable);
    if (!setting) GTEST_SKIP() << "only runs as the second process";
    std::vector<std::string> parts;
    std::string rest = setting;
    for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest = rest.substr(bar + 1))
        parts.push_back(rest.substr(0, bar));
    parts.push_back(rest);
    const std::string point = parts.at(0);

    FileCopyFaults faults;
    // The first MiB of the data object is in its temporary file.
    if (point == "during data")
        faults.afterWrite = [](std::uint64_t written) {
            if (written == (1u << 20)) holdHere();
            return 0;
        };
    auto destination = std::make_shared<LocalStorage>("D", parts.at(2), faults);
    auto sealed = std::make_shared<EncryptedStorage>("D", destination, parts.at(3));
    const std::map<std::string, StoreStep> steps = {{"before data", StoreStep::markerWritten},
                                                    {"between data and header", StoreStep::dataWritten},
                                                    {"before offline header", StoreStep::headerWritten},
                                                    {"after offline header", StoreStep::offlineWritten}};
    StorageManagerHooks hooks;
    if (auto it = steps.find(point); it != steps.end())
        hooks.reached = [step = it->second](StoreStep reached, const Path&) {
            if (reached == step) holdHere();
        };
    StorageManager manager(sealed, Path(parts.at(1)), hooks);
    manager.store(Path(parts.at(1) + "/rec/big.bin"), true);
    std::fputs("stored\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

// Runs the child until it holds at `point`, then kills it with SIGKILL.
void storeAndKill(const std::string& point, const fs::path& root, const fs::path& destination,
                  const std::string& key) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(childVariable,
               QString::fromStdString(point + "|" + root.string() + "|" + destination.string() + "|" + key));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {childTest});
    ASSERT_TRUE(child.waitForStarted(testsupport::hangGuardMs));
    QByteArray out;
    while (!out.contains("held\n") && !out.contains("stored\n") && child.waitForReadyRead(120'000))
        out += child.readAllStandardOutput();
    ASSERT_TRUE(out.contains("held\n")) << out.toStdString() << child.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(testsupport::hangGuardMs));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
}

// The objects under final keys (temporaries begin with ".").
std::vector<StorageObjectInfo> finalObjects(LocalStorage& destination) {
    std::vector<StorageObjectInfo> objects;
    for (const auto& o : destination.list(""))
        if (o.key.find("/.") == std::string::npos) objects.push_back(o);
    return objects;
}

std::vector<fs::path> markers(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().filename().string().rfind("inProgress-", 0) == 0) found.push_back(e.path());
    return found;
}

TEST(StorageCrash, ACutStoreIsRolledBackWholeOrKeptWhole) {
    struct Row {
        const char* point;
        bool stored;  // whether the cut store already counts as done
    };
    const std::vector<Row> rows = {
        {"before data", false},           {"during data", false},         {"between data and header", false},
        {"before offline header", false}, {"after offline header", true},
    };
    Data content(bigSize);
    std::mt19937 random(7);
    for (auto& b : content) b = static_cast<std::uint8_t>(random());
    const std::string key = EncryptedStorage::generateKey();

    for (const auto& row : rows) {
        SCOPED_TRACE(row.point);
        QTemporaryDir dir;
        const fs::path root = fs::path(dir.path().toStdString()) / "root";
        const fs::path dest = fs::path(dir.path().toStdString()) / "dest";
        fs::create_directories(root / "rec");
        fs::create_directories(dest);
        const fs::path file = root / "rec/big.bin";
        writeFileAtomically(file, content);
        const auto mtime = fs::last_write_time(file);
        const fs::path offline = root / "rec/.offline-D/big.bin";

        storeAndKill(row.point, root, dest, key);
        auto local = std::make_shared<LocalStorage>("D", dest.string());
        for (const auto& o : finalObjects(*local)) {
            if (o.key.rfind("fileData/", 0) == 0) {
                EXPECT_EQ(o.size, bigSize + 28) << "no partial object under a final key: " << o.key;
            }
        }
        ASSERT_EQ(markers(root).size(), 1u) << "the cut store left its marker";
        if (std::string(row.point) == "during data") {
            EXPECT_EQ(local->list("").size(), 1u) << "the cut write's temporary";
        }

        // A new manager rolls back.
        auto counting = std::make_shared<CountingStorage>(local);
        auto sealed = std::make_shared<EncryptedStorage>("D", counting, key);
        {
            StorageManager manager(sealed, Path(root.string()));
            manager.wait();
            const auto objects = finalObjects(*local);
            EXPECT_TRUE(markers(root).empty());
            EXPECT_EQ(fs::exists(offline), row.stored);
            EXPECT_EQ(objects.size(), row.stored ? 2u : 0u) << "both objects or none";
            EXPECT_EQ(local->list("").size(), objects.size()) << "no temporary of a cut write is left";
            if (row.stored) {
                const SingleFileHeader header = SingleFileHeader::fromFile(Path(offline.string()));
                EXPECT_EQ(sealed->read(header.dataPath(), true), content);
                EXPECT_EQ(SingleFileHeader::decoded(sealed->read(header.headerPath(), true)).key, header.key);
            }

            // The next store sends a cut file once and a stored one not at all.
            counting->writes = 0;
            manager.store(Path(file.string()), true);
            EXPECT_EQ(counting->writes, row.stored ? 0 : 2);
            EXPECT_EQ(finalObjects(*local).size(), 2u);
        }
        const std::string log = textOf(contentOf(root / "storageManager.log"));
        EXPECT_NE(log.find("'D': cleanup done."), std::string::npos) << log;
        EXPECT_EQ(fs::last_write_time(file), mtime);
        EXPECT_TRUE(contentOf(file) == content) << "the local file is never changed";
    }
}

}  // namespace
}  // namespace mnemix
