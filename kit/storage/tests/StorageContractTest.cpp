// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "StorageTestHelpers.h"
#include "storage/LocalStorage.h"
#include "storage/StorageConfig.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix {
namespace {

std::vector<std::string> keysOf(std::vector<StorageObjectInfo> objects) {
    std::vector<std::string> keys;
    for (const auto& o : objects) keys.push_back(o.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(StorageContract, EveryKindKeepsTheContract) {
    for (const auto& kind : storageKinds()) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        const fs::path outside = dir.path().toStdString();
        const fs::path root = outside / "root";
        fs::create_directories(root);
        const auto built = kind.make(root.string());
        Storage& storage = *built.storage;
        const fs::path inner = root / built.innerPrefix;

        // A nested key makes its folders.
        storage.write(bytesOf("deep"), "x/y/z", kind.sealed, {});
        EXPECT_TRUE(fs::is_directory(inner / "x/y"));
        EXPECT_EQ(fs::file_size(inner / "x/y/z"), 4 + kind.overhead);
        EXPECT_EQ(storage.read("x/y/z", kind.sealed), bytesOf("deep"));
        EXPECT_TRUE(storage.exists("x/y/z"));
        EXPECT_TRUE(storage.exists("x")) << "a folder exists";
        EXPECT_FALSE(storage.exists("x/nothing"));
        storage.write(bytesOf("again"), "x/y/z", kind.sealed, {});
        EXPECT_EQ(storage.read("x/y/z", kind.sealed), bytesOf("again")) << "a write replaces";
        storage.remove("x");

        storage.write(bytesOf("abc"), "a/b/c", kind.sealed, {});
        storage.write(bytesOf("hidden"), "a/.hidden", kind.sealed, {});
        storage.write(bytesOf("top"), "top.txt", kind.sealed, {});
        // Links inside are no objects of the storage.
        fs::create_symlink(inner / "top.txt", inner / "a/link");
        fs::create_directories(outside / "elsewhere");
        std::ofstream(outside / "elsewhere/f") << "f";
        fs::create_directory_symlink(outside / "elsewhere", inner / "a/dirlink");

        struct Listing {
            std::string prefix;
            std::vector<std::string> keys;
        };
        const std::vector<Listing> listings = {
            {"", {"a/.hidden", "a/b/c", "top.txt"}},
            {"a", {".hidden", "b/c"}},
            {"a/", {".hidden", "b/c"}},
            {"missing", {}},
            {"top.txt", {}},
        };
        for (const auto& l : listings) {
            SCOPED_TRACE("prefix '" + l.prefix + "'");
            EXPECT_EQ(keysOf(storage.list(l.prefix)), l.keys);
            std::vector<StorageObjectInfo> oneByOne;
            storage.list(l.prefix, [&](const StorageObjectInfo& o) { oneByOne.push_back(o); });
            EXPECT_EQ(oneByOne, storage.list(l.prefix)) << "both forms yield the same, in the same order";
        }
        for (const auto& o : storage.list("a"))
            EXPECT_EQ(o.size, (o.key == "b/c" ? 3u : 6u) + kind.overhead) << o.key;

        EXPECT_THROW(storage.remove("missing"), std::exception) << "removing nothing fails";
        storage.remove("a/b/c");
        EXPECT_FALSE(storage.exists("a/b/c"));

        try {
            storage.read("nope", kind.sealed);
            ADD_FAILURE() << "a missing object is read";
        } catch (const StorageError& e) {
            EXPECT_EQ(e.code(), StorageError::Code::notFound);
            EXPECT_EQ(e.key(), built.innerPrefix + "nope") << "the full inner key";
        }

        // Keys that would leave the folder are refused (a view's "/etc/x"
        // stays inside it).
        for (const std::string bad : {"../x", "/etc/x", "a/../../../b"}) {
            try {
                storage.write(bytesOf("x"), bad, kind.sealed, {});
            } catch (const std::exception&) {
            }
        }
        EXPECT_FALSE(existsAt(outside / "x"));
        EXPECT_FALSE(existsAt(outside / "b"));
        EXPECT_FALSE(existsAt("/etc/x"));
    }
}

// Folders removed while a listing runs (as the clean-up does) are left out;
// the listing goes on and fails for none of them.
TEST(LocalStorage, FoldersRemovedDuringAListingAreLeftOut) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    LocalStorage storage("s", root.string());
    for (int i = 0; i < 20; ++i) storage.write(bytesOf("x"), "d" + std::to_string(i) + "/f", false, {});
    std::vector<std::string> keys;
    ASSERT_NO_THROW(storage.list("", [&](const StorageObjectInfo& object) {
        if (keys.empty())
            for (int i = 0; i < 20; ++i)
                if (object.key != "d" + std::to_string(i) + "/f")
                    fs::remove_all(root / ("d" + std::to_string(i)));
        keys.push_back(object.key);
    }));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(fs::exists(root / keys.front()));
}

TEST(LocalStorage, FolderGivenThroughALinkListsTheSameKeys) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "link");
    LocalStorage real("r", (root / "real").string());
    real.write(bytesOf("1"), "a/one", false, {});
    real.write(bytesOf("2"), "two", false, {});
    LocalStorage linked("l", (root / "link").string());
    EXPECT_EQ(keysOf(linked.list("")), keysOf(real.list("")));
    EXPECT_EQ(keysOf(linked.list("a")), std::vector<std::string>{"one"});
    for (const std::string bad : {"../x", "/etc/x", "a/../../b"})
        EXPECT_THROW(real.write(bytesOf("x"), bad, false, {}), TextError) << bad;
}

// Lists two objects, then fails, or lists nothing.
class FailingListStorage : public Storage {
public:
    explicit FailingListStorage(int objects, bool fail) : objects_(objects), fail_(fail) {}
    std::string id() const override { return "failing"; }
    bool isOnline() const override { return true; }
    void setOnline(bool) override {}
    std::shared_ptr<StorageConfig> config() const override { return nullptr; }
    void write(const Data&, const std::string&, bool, const StorageProgress&) override {}
    Data read(const std::string& key, bool) override { throw StorageError::notFound(key); }
    void readToFile(const std::string& key, bool, const Path&, std::optional<std::uint64_t>) override {
        throw StorageError::notFound(key);
    }
    void remove(const std::string&) override {}
    using Storage::list;
    void list(const std::string&, const StorageListCallback& callback) override {
        for (int i = 0; i < objects_; ++i) callback({"k" + std::to_string(i), 10});
        if (fail_) throw std::runtime_error("listing broke");
    }
    bool exists(const std::string&) override { return false; }
    std::string className() const override { return "FailingListStorage"; }

private:
    int objects_;
    bool fail_;
};

TEST(StorageStats, CallbackGivesPartialCountsThenOneFinalOne) {
    struct Case {
        const char* name;
        int objects;
        bool fail;
        std::vector<std::tuple<std::int64_t, std::uint64_t, bool>> calls;
    };
    const std::vector<Case> cases = {
        {"listing fails after two", 2, true, {{1, 10, false}, {2, 20, false}, {2, 20, true}}},
        {"empty storage", 0, false, {{0, 0, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto storage = std::make_shared<FailingListStorage>(c.objects, c.fail);
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::tuple<std::int64_t, std::uint64_t, bool>> calls;
        storage->calcStats([&](const StorageStats& s, bool finished) {
            std::lock_guard lock(mutex);
            calls.emplace_back(s.count, s.size, finished);
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, testsupport::hangGuard,
                                  [&] { return !calls.empty() && std::get<2>(calls.back()); }));
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing may follow the final call
        lock.lock();
        EXPECT_EQ(calls, c.calls);
    }

    auto failing = std::make_shared<FailingListStorage>(2, true);
    EXPECT_THROW(failing->calcStats().get(), std::runtime_error);
    auto two = std::make_shared<FailingListStorage>(2, false);
    EXPECT_EQ(two->calcStats().get(), (StorageStats{2, 20}));
    EXPECT_EQ(two->listAsync("").get().size(), 2u);
    EXPECT_EQ((StorageStats{3, 1500}).description(), "3 objects using 2 KB");
}

TEST(StorageViews, ChainWalkAndSharedOnlineFlag) {
    QTemporaryDir dir;
    auto local = std::make_shared<LocalStorage>("X", dir.path().toStdString());
    EXPECT_EQ(local->description(), "LocalStorage#X");
    EXPECT_EQ(local->subdirs(), "");
    auto a = local->subdir("a");
    auto b = a->subdir("b");
    EXPECT_EQ(b->subdirs(), "b/a");
    EXPECT_EQ(b->description(), "LocalStorage#X/a/b");
    EXPECT_EQ(b->localPath(Path("/r")).string(), "/r/.storage/X/a/b");
    auto hls = local->subdir("hlsNoEnc");
    EXPECT_EQ(hls->id(), "hlsNoEnc");
    EXPECT_EQ(hls->prefix(), "hlsNoEnc");

    auto prefixed = std::make_shared<PrefixedStorage>("P-id", local, "P");
    auto inPrefixed = prefixed->subdir("s");
    EXPECT_EQ(inPrefixed->description(), "PrefixedStorage#P-id/s") << "a prefixed storage ends the walk";
    inPrefixed->write(bytesOf("k"), "k", false, {});
    EXPECT_EQ(local->read("P/s/k", false), bytesOf("k"));
    EXPECT_EQ(keysOf(prefixed->list("")), keysOf(local->list("P/")));

    b->setOnline(false);
    EXPECT_FALSE(local->isOnline());
    EXPECT_FALSE(prefixed->isOnline());
    EXPECT_FALSE(hls->isOnline());
    prefixed->setOnline(true);
    EXPECT_TRUE(b->isOnline());
}

}  // namespace
}  // namespace mnemix
