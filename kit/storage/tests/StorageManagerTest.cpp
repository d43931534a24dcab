// test-labels: threads
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "HangGuard.h"
#include "StorageTestHelpers.h"
#include "SyncTestSupport.h"
#include "common/FileCopy.h"
#include "common/SizeData.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageConfig.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"
#include "storage/WrappingStorage.h"

namespace fs = std::filesystem;

namespace mnemix {
namespace {

Data randomBytes(std::size_t size) {
    std::mt19937 random(42);
    Data data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

std::string logOf(const fs::path& root) {
    return textOf(contentOf(root / "storageManager.log"));
}

bool waitForLog(const fs::path& root, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (logOf(root).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return logOf(root).find(text) != std::string::npos;
}

// Reports two progress texts for every write, as a multipart upload does.
class ReportingStorage : public WrappingStorage {
public:
    explicit ReportingStorage(std::shared_ptr<Storage> inner) : WrappingStorage("R", std::move(inner)) {}
    std::shared_ptr<StorageConfig> config() const override { return storage()->config(); }
    std::string className() const override { return "ReportingStorage"; }
    void write(const Data& data, const std::string& key, bool encrypted,
               const StorageProgress& progress) override {
        if (progress) progress("part 1/2");
        if (progress) progress("part 2/2");
        WrappingStorage::write(data, key, encrypted, progress);
    }
};

struct Roots {
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString()) / "root";
    fs::path destination = fs::path(dir.path().toStdString()) / "dest";
    std::shared_ptr<LocalStorage> local;
    std::shared_ptr<CountingStorage> counting;
    std::shared_ptr<EncryptedStorage> sealed;

    Roots() {
        fs::create_directories(root);
        fs::create_directories(destination);
        local = std::make_shared<LocalStorage>("D", destination.string());
        counting = std::make_shared<CountingStorage>(std::make_shared<ReportingStorage>(local));
        sealed = std::make_shared<EncryptedStorage>("D", counting, EncryptedStorage::generateKey());
    }
    fs::path file(const std::string& relative, const Data& content, fs::perms perms) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        writeFileAtomically(path, content, static_cast<unsigned>(perms));
        return path;
    }
};

TEST(StorageManager, StoresRestoresAndStoresOnlyOnce) {
    Roots s;
    const Data content = randomBytes(300'000);
    const fs::path file = s.file("2024/a.bin", content, fs::perms(0640));
    const auto mtime = fs::last_write_time(file) - std::chrono::hours(30);
    fs::last_write_time(file, mtime);

    SingleFileHeader header;
    std::vector<std::string> texts;
    {
        StorageManager manager(s.sealed, Path(s.root.string()));
        manager.wait();
        EXPECT_TRUE(waitForLog(s.root, "'D': cleanup done."));
        header = manager.store(Path(file.string()), true, [&](const std::string& t) { texts.push_back(t); });
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"data part 1/2", "data part 2/2", "write head", "done"}));
    EXPECT_EQ(header.path, "2024/a.bin");
    EXPECT_EQ(header.dir, s.root.string());
    EXPECT_EQ(header.size, content.size());
    EXPECT_EQ(header.permissions, 0640);
    EXPECT_EQ(header.key.size(), 36u);
    EXPECT_TRUE(header.uploadFinishedAt);
    EXPECT_EQ(s.local->read(header.dataPath(), false).size(), content.size() + 28) << "sealed as asked";
    EXPECT_EQ(SingleFileHeader::decoded(s.sealed->read(header.headerPath(), true)), header);
    EXPECT_EQ(SingleFileHeader::fromFile(Path((s.root / "2024/.offline-D/a.bin").string())), header);
    EXPECT_FALSE(fs::exists(s.root / ("inProgress-D-" + header.key)));
    EXPECT_EQ(contentOf(file), content) << "the local file is left as it was";

    // Stored again: nothing reaches the destination.
    {
        StorageManager manager(s.sealed, Path(s.root.string()));
        manager.wait();
        const int before = s.counting->calls();
        testing::internal::CaptureStdout();
        const SingleFileHeader again = manager.store(Path(file.string()), true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(again, header);
        EXPECT_EQ(s.counting->calls(), before);
        EXPECT_NE(out.find("StorageManager.store: 2024/a.bin already exists on D\n"), std::string::npos)
            << out;
    }

    // Brought back into another root by the sync, with its bytes, time and mode.
    const fs::path other = fs::path(s.dir.path().toStdString()) / "other";
    fs::create_directories(other);
    StorageManager restorer(s.sealed, Path(other.string()));
    const synctest::SyncRun run = synctest::runSync(restorer, synctest::Mode::data);
    EXPECT_TRUE(run.reports.empty()) << run.output;
    EXPECT_EQ(contentOf(other / "2024/a.bin"), content);
    EXPECT_EQ(fs::status(other / "2024/a.bin").permissions() & fs::perms::mask, fs::perms(0640));
    // Dates are kept as seconds since 2001 in a double: microseconds survive.
    EXPECT_LT(std::chrono::abs(fs::last_write_time(other / "2024/a.bin") - mtime),
              std::chrono::microseconds(1));
    restorer.writeOfflineFile(header);
    EXPECT_EQ(SingleFileHeader::fromFile(Path((other / "2024/.offline-D/a.bin").string())), header);
}

TEST(StorageManager, HeadersCannotWriteOutsideTheRoot) {
    Roots s;
    const fs::path sentinel = fs::path(s.dir.path().toStdString()) / "sentinel";
    fs::create_directories(sentinel);
    fs::create_directory_symlink(sentinel, s.root / "link");
    s.local->write(bytesOf("payload"), "fileData/K", false, {});
    auto plain = std::make_shared<LocalStorage>("D", s.destination.string());
    StorageManager manager(plain, Path(s.root.string()));
    for (const std::string path : {"../x", "/etc/x", "a/../../b", "link/x", "link/deeper/x"}) {
        SCOPED_TRACE(path);
        SingleFileHeader header;
        header.key = "K";
        header.path = path;
        try {
            manager.writeOfflineFile(header);
            ADD_FAILURE() << "written";
        } catch (const TextError& e) {
            EXPECT_NE(std::string(e.what()).find("K: '" + path + "'"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_empty(sentinel));
    EXPECT_FALSE(existsAt(fs::path(s.dir.path().toStdString()) / "x"));
    EXPECT_FALSE(existsAt(fs::path(s.dir.path().toStdString()) / "b"));
    EXPECT_FALSE(existsAt("/etc/x"));
}

TEST(StorageManager, CleanupRollsBackCutStoresOnly) {
    Roots s;
    auto destination = std::make_shared<LocalStorage>("D", s.destination.string());
    auto marker = [&](const std::string& key, const std::string& path, bool data, bool header) {
        SingleFileHeader h;
        h.key = key;
        h.path = path;
        writeFileAtomically(s.root / ("inProgress-D-" + key), h.encoded());
        if (data) destination->write(bytesOf("d"), h.dataPath(), false, {});
        if (header) destination->write(h.encoded(), h.headerPath(), false, {});
        return h;
    };
    marker("A-never-written", "a", false, false);
    marker("B-data-only", "b", true, false);
    marker("C-both", "c", true, true);
    const SingleFileHeader stored = marker("D-stored", "d/file", true, true);
    fs::create_directories(s.root / "d/.offline-D");
    writeFileAtomically(s.root / "d/.offline-D/file", stored.encoded());
    SingleFileHeader foreign;
    foreign.key = "E";
    writeFileAtomically(s.root / "inProgress-Other-E", foreign.encoded());
    SingleFileHeader longerId;
    longerId.key = "F";
    writeFileAtomically(s.root / "inProgress-D-x-F", longerId.encoded());  // of the destination "D-x"

    // A store begun at once, held until the clean-up has finished.
    const fs::path file = s.file("new.bin", bytesOf("new"), fs::perms(0644));
    StorageManagerHooks hooks;
    hooks.reached = [&](StoreStep step, const Path&) {
        if (step == StoreStep::dataWritten) {
            EXPECT_TRUE(waitForLog(s.root, "cleanup done."));
        }
    };
    StorageManager manager(destination, Path(s.root.string()), hooks);
    const SingleFileHeader fresh = manager.store(Path(file.string()), false);
    manager.wait();
    EXPECT_NE(logOf(s.root).find("'D': cleanup done.\n"), std::string::npos) << logOf(s.root);

    std::vector<std::string> keys;
    for (const auto& o : destination->list("")) keys.push_back(o.key);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected = {"fileData/" + fresh.key, "fileData/D-stored",
                                         "fileHeader/" + fresh.key, "fileHeader/D-stored"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected) << "a stored file keeps its objects, the store under way too";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(s.root))
        if (e.path().filename().string().rfind("inProgress-", 0) == 0) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"inProgress-D-x-F", "inProgress-Other-E"}));
}

std::vector<std::string> objectsOf(Storage& storage) {
    std::vector<std::string> keys;
    for (const auto& object : storage.list("")) keys.push_back(object.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A root stored at A, then at B (whose store replaces the offline header),
// then at A again: what A still holds of the file as it is now is taken
// back, not sent again; a file changed since, or one A no longer holds,
// goes again.
TEST(StorageManager, AFileStoredAtADestinationBeforeIsNotSentThereAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file, Storage& a, const SingleFileHeader& atA)> between;
        bool sentAgain;
    } cases[] = {
        {"the same bytes, still held", [](const fs::path&, Storage&, const SingleFileHeader&) {}, false},
        {"changed on the disk since",
         [](const fs::path& file, Storage&, const SingleFileHeader&) {
             writeFileAtomically(file, bytesOf("converted anew"), 0600);
         },
         true},
        {"no longer held at A",
         [](const fs::path&, Storage& a, const SingleFileHeader& atA) { a.remove(atA.dataPath()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Roots s;
        const fs::path file = s.file("2024/_segs_/seg1.ts", randomBytes(20'000), fs::perms(0600));
        const auto destination = [&](const std::string& id) {
            fs::create_directories(s.destination / id);
            return std::make_shared<LocalStorage>(id, (s.destination / id).string())->subdir("hlsNoEnc");
        };
        const auto a = destination("A"), b = destination("B");
        const auto storeAt = [&](const std::shared_ptr<SubDirStorage>& at) {
            StorageManager manager(at, Path(s.root.string()));
            return manager.store(Path(file.string()), false);
        };
        const SingleFileHeader atA = storeAt(a);
        const SingleFileHeader atB = storeAt(b);
        ASSERT_NE(atB.key, atA.key);
        c.between(file, *a, atA);
        const std::vector<std::string> heldAtA = objectsOf(*a);

        const SingleFileHeader again = storeAt(a);
        const Path offline((s.root / "2024/_segs_/.offline-hlsNoEnc/seg1.ts").string());
        EXPECT_EQ(offlineHeaderStorageId(offline), "A");
        EXPECT_EQ(SingleFileHeader::fromFile(offline), again);
        if (c.sentAgain) {
            EXPECT_NE(again.key, atA.key);
            EXPECT_EQ(objectsOf(*a).size(), heldAtA.size() + 2) << "its data and header object";
            continue;
        }
        EXPECT_EQ(again, atA);
        EXPECT_EQ(objectsOf(*a), heldAtA) << "nothing new at A";
        // And back at B, B's copy counts as well.
        const std::vector<std::string> heldAtB = objectsOf(*b);
        EXPECT_EQ(storeAt(b), atB);
        EXPECT_EQ(objectsOf(*b), heldAtB);
    }
}

TEST(StorageManager, LogLinesAndHead) {
    Roots s;
    StorageManager manager(s.sealed, Path(s.root.string()));
    manager.wait();
    manager.queue().logger()(0, 0.0015, "Task " + s.root.string() + "/a and " + s.root.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(waitForLog(s.root, "2001.01.01-00.00.00.0000 1.500ms Task \u2026/a and \u2026\n"))
        << logOf(s.root);

    const StorageHead fresh = manager.storageHead();
    EXPECT_FALSE(fresh.lastKey);
    EXPECT_EQ(fresh.count, 0);
    EXPECT_LT(std::abs(fresh.date.timeIntervalSince(Date::now())), 60.0);
    s.sealed->write(bytesOf(R"({"lastKey":"K","date":86400,"count":3,"size":12})"), "head", true, {});
    EXPECT_EQ(manager.storageHead(), (StorageHead{"K", std::nullopt, Date{86400}, 3, 12}));
}

}  // namespace
}  // namespace mnemix
