// test-labels: backend keyring
// The phone-screenshot sync against the loopback backend: pending entries
// in its database, images in its object storage, a folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "EventLoop.h"
#include "LoopbackAccount.h"
#include "PngBytes.h"
#include "StdoutCapture.h"
#include "account/backend/LocalBackend.h"
#include "cloud/MobileSyncManager.h"
#include "common/DateFormatting.h"
#include "common/Log.h"
#include "common/NotificationCenter.h"

namespace {

namespace fs = std::filesystem;
using mnemix::Date;
using mnemix::Promise;
using mnemix::backend::Backend;
using mnemix::backend::ObjectMetadata;
using mnemix::cloud::MobileScreenshot;
using mnemix::cloud::MobileSyncManager;
using nlohmann::json;
using testsupport::backendControl;
using testsupport::spinUntil;

template <class T>
T settledValue(const Promise<T>& promise) {
    EXPECT_TRUE(spinUntil([&] { return !promise.isPending(); }, testsupport::hangGuard));
    return promise.get();
}

template <class T>
bool fails(const Promise<T>& promise) {
    EXPECT_TRUE(spinUntil([&] { return !promise.isPending(); }, testsupport::hangGuard));
    return promise.isRejected();
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Root writes into a folder of mode 0500 too; the immutable flag stops it.
void setReadOnly(const fs::path& folder, bool readOnly) {
    if (::geteuid() != 0) {
        fs::permissions(folder, readOnly ? fs::perms(0500) : fs::perms(0700));
        return;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    flags = readOnly ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    ::close(fd);
}

class MobileSync : public testing::Test {
protected:
    void SetUp() override {
        backend = testsupport::signedInLoopbackBackend("pilvar-mobile-sync-test");
        ASSERT_TRUE(backend.account);
        uid = backend.account->currentUser()->uid;
        pending = "imagesPendingSync/users/" + uid + "/";
        entries = "mobileSync/users/" + uid + "/screenshots/";
        folder = fs::path(dir.path().toStdString()) / "MobileScreenshots";
        fs::create_directories(folder);
        observer = mnemix::NotificationCenter::defaultCenter().addObserver(
            mnemix::NotificationName::newMobileScreenshot, [this](const mnemix::Notification&) { ++posted; });
    }
    void TearDown() override {
        if (backend.account) settledValue(backend.account->signOut());
    }

    void putObject(const std::string& path, const QByteArray& bytes, const std::string& type,
                   std::map<std::string, std::string> custom) {
        settledValue(backend.storage->put(path, bytes, ObjectMetadata{type, 0, std::move(custom)}));
    }
    void putEntry(const std::string& key, const json& value) {
        settledValue(backend.database->setValue(entries + key, value));
    }
    json entry(const std::string& key) { return settledValue(backend.database->value(entries + key)); }
    bool objectExists(const std::string& path) { return !fails(backend.storage->metadata(path)); }
    std::vector<fs::path> subFolders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    QTemporaryDir dir;
    Backend backend;
    std::string uid;
    std::string pending;
    std::string entries;
    fs::path folder;
    int posted = 0;
    std::shared_ptr<void> observer;
};

// Standard output is caught while the sync runs, and the test's own
// failures with it: they are shown on standard error at the end.
struct Caught : testsupport::StdoutCapture {
    ~Caught() {
        if (testing::Test::HasFailure()) std::cerr << text();
    }
};

bool sortedByDate(const MobileSyncManager& manager) {
    const auto& all = manager.allScreenshots();
    return std::is_sorted(all.begin(), all.end(),
                          [](const auto& a, const auto& b) { return a->creationDate() < b->creationDate(); });
}

TEST_F(MobileSync, PendingEntriesArriveOnDiskAndOnlyThenLeaveTheCloud) {
    // On disk already: one screenshot, one whose image has an upper-case
    // extension and one with only its metadata.
    MobileScreenshot old(Date::fromTimeIntervalSince1970(1700000000.75), "Old phone",
                         MobileScreenshot::DeviceType::iPad, MobileScreenshot::ImageFileFormat::png,
                         testsupport::pngBytes({4, 4}, Qt::red));
    old.write(folder);
    fs::create_directories(folder / "upper");
    std::ofstream(folder / "upper" / "a.PNG") << "x";
    fs::copy_file(folder / fileCompatibleString(old.creationDate()) / "metadata.json",
                  folder / "upper" / "metadata.json");
    fs::create_directories(folder / "metadataOnly");
    fs::copy_file(folder / "upper" / "metadata.json", folder / "metadataOnly" / "metadata.json");

    const QByteArray png = testsupport::pngBytes({3, 6}, Qt::blue);
    const QByteArray jpeg = "jpeg bytes";
    putObject(pending + "a.png", png, "image/png",
              {{"origin-device-name", "Ada's phone"},
               {"origin-device-type", "iPhone"},
               {"date-created", "2024-03-01T12:05:09.250Z"}});
    // Two within the same tenth of a millisecond.
    putObject(pending + "b.jpg", jpeg, "image/jpeg",
              {{"origin-device-name", "Tab"},
               {"origin-device-type", "iPad"},
               {"date-created", "2024-03-01T12:06:00.12341Z"}});
    putObject(pending + "c.jpg", jpeg + "2", "image/jpeg",
              {{"origin-device-name", "Tab"},
               {"origin-device-type", "iPad"},
               {"date-created", "2024-03-01T12:06:00.12344Z"}});
    // No date, no type, whole seconds only: dated now, ".jpg".
    putObject(pending + "d", jpeg + "3", "", {{"date-created", "2024-03-01T12:07:00Z"}});
    putObject(pending + "e", jpeg + "4", "image/webp", {{"origin-device-type", "Android"}});
    putObject(pending + "huge.png", QByteArray(2001, 'x'), "image/png", {});
    putObject("imagesSharedByUser/" + uid + "/shared.png", png, "image/png", {});
    putObject("imagesPendingSync/users/someoneElse/x.png", png, "image/png", {});

    const std::vector<std::pair<std::string, json>> kept = {
        {"number", 42},
        {"object", {{"url", "gs://b/" + pending + "a.png"}}},
        {"missing", "gs://b/" + pending + "nothing.png"},
        {"shared", "gs://b/imagesSharedByUser/" + uid + "/shared.png"},
        {"otherUser", "gs://b/imagesPendingSync/users/someoneElse/x.png"},
        {"climbsOut", "gs://b/" + pending + "../../../imagesSharedByUser/" + uid + "/shared.png"},
        {"notAStorageURL", pending + "a.png"},
        {"huge", "gs://b/" + pending + "huge.png"},
    };
    for (const auto& [key, value] : kept) putEntry(key, value);
    const std::vector<std::pair<std::string, std::string>> arriving = {
        {"a", pending + "a.png"}, {"b", pending + "b.jpg"}, {"c", pending + "c.jpg"},
        {"d", pending + "d"},     {"e", pending + "e"},
    };
    for (const auto& [key, path] : arriving) putEntry(key, "gs://bucket/" + path);

    Caught out;
    const Date start = Date::now();
    MobileSyncManager manager(backend, 2000);
    manager.startMonitoringScreenshots(folder);
    ASSERT_TRUE(spinUntil([&] { return manager.allScreenshots().size() == 6; }, testsupport::hangGuard));
    ASSERT_TRUE(spinUntil([&] { return !objectExists(pending + "e"); }));
    EXPECT_TRUE(out.contains("1 screenshots loaded")) << out.text();
    EXPECT_EQ(posted, 5);
    EXPECT_TRUE(sortedByDate(manager));
    EXPECT_TRUE(out.contains("Error downloading screenshot metadata: ")) << out.text();
    EXPECT_TRUE(out.contains("Warning: Screenshot metadata does not include origin device name."))
        << out.text();
    EXPECT_TRUE(out.contains("Warning: Screenshot metadata contains empty or invalid device type."))
        << out.text();

    // Gone from the cloud once on disk (each removal in its own time, which
    // a loaded machine runs late); the rest stays as it was.
    for (const auto& [key, path] : arriving) {
        EXPECT_TRUE(spinUntil([&, &key = key] { return entry(key).is_null(); }, testsupport::hangGuard)) << key;
        EXPECT_TRUE(spinUntil([&, &path = path] { return !objectExists(path); }, testsupport::hangGuard)) << path;
    }
    for (const auto& [key, value] : kept) EXPECT_EQ(entry(key), value) << key;
    EXPECT_TRUE(objectExists("imagesSharedByUser/" + uid + "/shared.png"));
    EXPECT_TRUE(objectExists("imagesPendingSync/users/someoneElse/x.png"));
    EXPECT_TRUE(objectExists(pending + "huge.png"));

    // The first one as written: its image as downloaded and its record in
    // whole seconds UTC.
    const Date a = Date::fromTimeIntervalSince1970(1709294709.25);
    const fs::path aFolder = folder / mnemix::fileCompatibleString(a);
    EXPECT_EQ(read(aFolder / (aFolder.filename().string() + ".png")), png.toStdString());
    EXPECT_EQ(json::parse(read(aFolder / "metadata.json")), (json{{"date-created", "2024-03-01T12:05:09Z"},
                                                                  {"origin-device-name", "Ada's phone"},
                                                                  {"origin-device-type", "iPhone"}}));
    // Both of the same tenth of a millisecond are kept.
    const std::string same = mnemix::fileCompatibleString(Date::fromTimeIntervalSince1970(1709294760.12341));
    // Their downloads end in either order, which decides the names.
    EXPECT_EQ((std::set<std::string>{read(folder / same / (same + ".jpg")),
                                     read(folder / (same + "-1") / (same + "-1.jpg"))}),
              (std::set<std::string>{"jpeg bytes", "jpeg bytes2"}));
    // Without a usable date: now; every type but "image/png" is a JPEG.
    int dated = 0;
    for (const auto& s : manager.allScreenshots()) {
        if (s->creationDate() < start) continue;
        ++dated;
        EXPECT_EQ(s->imageFormat(), MobileScreenshot::ImageFileFormat::jpeg);
        EXPECT_EQ(s->imageLocalURL()->extension(), ".jpg");
        EXPECT_EQ(s->originDeviceType(), MobileScreenshot::DeviceType::unknown);
    }
    EXPECT_EQ(dated, 2);

    // Read back: what was written, dates in whole seconds.
    MobileSyncManager again(backend, 2000);
    Caught reread;
    again.startMonitoringScreenshots(folder);
    ASSERT_TRUE(spinUntil([&] { return reread.contains("screenshots loaded"); }));
    EXPECT_TRUE(reread.contains("6 screenshots loaded")) << reread.text();
    ASSERT_EQ(again.allScreenshots().size(), 6u);
    EXPECT_TRUE(sortedByDate(again));
    for (const auto& s : again.allScreenshots()) {
        const double seconds = s->creationDate().timeIntervalSince1970();
        EXPECT_EQ(seconds, std::floor(seconds));
    }
    EXPECT_EQ(again.allScreenshots()[0]->originDeviceName(), "Old phone");
    EXPECT_EQ(again.allScreenshots()[0]->originDeviceType(), MobileScreenshot::DeviceType::iPad);
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(posted, 5);
}

TEST_F(MobileSync, AFolderThatCannotBeWrittenKeepsTheCloudCopy) {
    putObject(pending + "a.png", testsupport::pngBytes({2, 2}, Qt::green), "image/png",
              {{"origin-device-name", "P"},
               {"origin-device-type", "iPhone"},
               {"date-created", "2024-03-01T12:05:09.250Z"}});
    putEntry("a", "gs://b/" + pending + "a.png");
    setReadOnly(folder, true);
    {
        Caught out;
        MobileSyncManager manager(backend);
        manager.startMonitoringScreenshots(folder);
        ASSERT_TRUE(spinUntil([&] { return out.contains("Error saving screenshot to disk: "); },
                              testsupport::hangGuard))
            << out.text();
        spinUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_TRUE(manager.allScreenshots().empty());
        EXPECT_EQ(posted, 0);
        EXPECT_EQ(entry("a"), "gs://b/" + pending + "a.png");
        EXPECT_TRUE(objectExists(pending + "a.png"));
    }
    setReadOnly(folder, false);
    EXPECT_TRUE(subFolders().empty());

    // The next start brings it.
    MobileSyncManager manager(backend);
    manager.startMonitoringScreenshots(folder);
    ASSERT_TRUE(spinUntil([&] { return manager.allScreenshots().size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(posted, 1);
    ASSERT_TRUE(spinUntil([&] { return entry("a").is_null(); }));
}

TEST_F(MobileSync, NothingWithoutAnAccountAndOnlyTheDiskWithTheLocalBackend) {
    MobileScreenshot kept(Date::fromTimeIntervalSince1970(1700000000), "P", std::nullopt,
                          MobileScreenshot::ImageFileFormat::jpeg, "bytes");
    kept.write(folder);
    putObject(pending + "a.png", "png", "image/png", {});
    putEntry("a", "gs://b/" + pending + "a.png");

    // Signed out: no load, no observation.
    settledValue(backend.account->signOut());
    {
        Caught out;
        MobileSyncManager manager(backend);
        manager.startMonitoringScreenshots(folder);
        spinUntil([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_TRUE(manager.allScreenshots().empty());
        EXPECT_FALSE(out.contains("screenshots loaded"));
    }

    QTemporaryDir localFolder;
    Caught out;
    MobileSyncManager local(mnemix::backend::makeLocalBackend(localFolder.path().toStdString()));
    local.startMonitoringScreenshots(folder);
    ASSERT_TRUE(spinUntil([&] { return local.allScreenshots().size() == 1; }));
    EXPECT_TRUE(out.contains(std::string("Phone screenshots: ") + mnemix::backend::cloudAccountNeededText))
        << out.text();
    EXPECT_EQ(posted, 0);
    backend = {};
}

}  // namespace
