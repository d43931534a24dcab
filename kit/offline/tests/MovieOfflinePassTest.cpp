// test-labels: slow threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "EventLoop.h"
#include "RecordingsFixture.h"
#include "common/FileCopy.h"
#include "common/SizeData.h"
#include "moviechunks/HLSConversion.h"
#include "moviechunks/PackedData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/MovieOfflinePass.h"
#include "offline/RecordingFiles.h"
#include "offline/RemovalRules.h"
#include "platform/UserDefaults.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

using namespace offlinefixture;
using testsupport::spinUntil;

std::size_t lineCount(const fs::path& file) {
    const Data d = contentOf(file);
    return static_cast<std::size_t>(std::count(d.begin(), d.end(), '\n'));
}

std::vector<fs::path> hlsFilesOf(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::exists(folder / "_segs_")) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder / "_segs_")) {
        const std::string rel = fs::relative(e.path(), folder / "_segs_").string();
        if (e.is_regular_file() && rel.find(".offline-") == std::string::npos &&
            (e.path().extension() == ".m4s" || e.path().filename() == "enc.key"))
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Events {
    std::mutex mutex;
    std::vector<std::string> converted, created, uploaded, available;

    void follow(MovieOfflineManager& manager) {
        auto keep = [this](std::vector<std::string>& into, const QString& text) {
            std::lock_guard lock(mutex);
            into.push_back(text.toStdString());
        };
        QObject::connect(
            &manager, &MovieOfflineManager::replaceMovWithHls, &manager,
            [=, this](const QString& f) { keep(converted, f); }, Qt::DirectConnection);
        QObject::connect(
            &manager, &MovieOfflineManager::fileCreated, &manager,
            [=, this](const QString& f) { keep(created, f); }, Qt::DirectConnection);
        QObject::connect(
            &manager, &MovieOfflineManager::fileUploaded, &manager,
            [=, this](const QString& f) { keep(uploaded, f); }, Qt::DirectConnection);
        QObject::connect(
            &manager, &MovieOfflineManager::nowAvailableOffline, &manager,
            [=, this](const QString&, const QString& storage, const QString&) { keep(available, storage); },
            Qt::DirectConnection);
    }
};

class MovieOfflinePassTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path top = dir.path().toStdString();
    fs::path root = top / "data" / "recordings";
    platform::UserDefaults defaults{"pass-test", (top / "defaults").string()};

    std::shared_ptr<LocalStorage> destination(const std::string& id) {
        fs::create_directories(top / ("dest-" + id));
        return std::make_shared<LocalStorage>(id, (top / ("dest-" + id)).string());
    }

    // One scan cycle to its end.
    void scanOnce(MovieOfflineManager& manager) {
        bool done = false;
        manager.scan([&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }, std::chrono::minutes(5)));
    }
};

TEST_F(MovieOfflinePassTest, APassConvertsPacksAndUploadsOnce) {
    makeRecordings(root, standardFolders());
    const Data originalHigh = contentOf(root / "2024.03.11-10.00.00.0000-a/movie-high-320x240.mov");
    auto plain = destination("D");
    auto sealed = std::make_shared<EncryptedStorage>("D", plain, EncryptedStorage::generateKey());
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), sealed, defaults);
    MovieOfflineConfig config = MovieOfflineConfig::defaultConfig();
    config.zip = config.uploadAux = true;
    manager->setConfig(config);
    Events events;
    events.follow(*manager);
    scanOnce(*manager);

    std::size_t hlsFiles = 0;
    for (const char* name :
         {"2024.03.11-10.00.00.0000-a", "2024.03.12-10.00.00.0000-b", "2024.03.13-10.00.00.0000-c"}) {
        SCOPED_TRACE(name);
        const fs::path folder = root / name;
        EXPECT_TRUE(fs::exists(folder / "converted_to_hls"));
        EXPECT_TRUE(hlsKeyIsPacked(Path(folder.string())));
        EXPECT_FALSE(fs::exists(folder / "movie-high-320x240.mov")) << "removed after the conversion";
        EXPECT_TRUE(fs::exists(folder / "movie-high-320x240.m3u8"));
        EXPECT_TRUE(fs::exists(top / "data/BackupTree/recordings" / name / "movie-half-160x120.mov"));
        // Every segment and the key: an offline header naming the destination, and
        // the bytes unsealed in "hlsNoEnc".
        const auto files = hlsFilesOf(folder);
        EXPECT_EQ(files.size(), 3u);
        for (const fs::path& file : files) {
            const Path offline = offlinePath(Path(file.string()), "hlsNoEnc");
            ASSERT_TRUE(fs::is_regular_file(offline.string())) << file;
            EXPECT_EQ(offlineHeaderStorageId(offline), "D");
            const SingleFileHeader header = SingleFileHeader::fromFile(offline);
            EXPECT_EQ(plain->read("hlsNoEnc/" + header.dataPath(), false), contentOf(file)) << file;
            ++hlsFiles;
        }
        const Data storedKey = contentOf(folder / "_segs_/enc.key");
        EXPECT_TRUE(DataPackHeader::of(storedKey)) << "no bare key leaves the disk";
        for (const char* side :
             {".pack-framesPts/frames.pts", ".pack-mouseLocations/mouseLocations.dat",
              ".pack-compressorInfo/encoderList", ".pack-compressorInfo/h264.compressorInfo"})
            EXPECT_TRUE(fs::is_regular_file(folder / side)) << side;
    }
    EXPECT_EQ(contentOf(top / "data/BackupTree/recordings/2024.03.11-10.00.00.0000-a/movie-high-320x240.mov"),
              originalHigh);
    for (const char* name : {"2024.03.14-10.00.00.0000-d", "2024.03.15-10.00.00.0000-e-unreadable"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(root / name / "_segs_"));
        EXPECT_FALSE(fs::exists(root / name / ".pack-framesPts"));
        EXPECT_TRUE(fs::exists(root / name / "movie-high-320x240.mov"));
    }

    // One header and one data object per stored file.
    EXPECT_EQ(plain->list("hlsNoEnc/fileData").size(), hlsFiles);
    EXPECT_EQ(plain->list("hlsNoEnc/fileHeader").size(), hlsFiles);
    std::size_t archives = 0;
    for (const char* prefix : {"framesPts", "mouseLocations", "compressorInfo"}) {
        SCOPED_TRACE(prefix);
        for (const Path& zip : globBelow(Path(root.string()), std::string("/.packs/") + prefix + "/*.zip")) {
            ++archives;
            const Path offline = offlinePath(zip, std::string("zip-") + prefix);
            const SingleFileHeader header = SingleFileHeader::fromFile(offline);
            const std::string key = std::string("zip-") + prefix + "/" + header.dataPath();
            EXPECT_EQ(plain->read(key, false).size(), zip.size() + 28) << "sealed";
            EXPECT_EQ(sealed->read(key, true), contentOf(zip.string()));
        }
        EXPECT_EQ(plain->list(std::string("zip-") + prefix + "/fileData").size(), 1u);
    }
    EXPECT_EQ(archives, 3u);

    {
        std::lock_guard lock(events.mutex);
        std::sort(events.converted.begin(), events.converted.end());
        EXPECT_EQ(events.converted,
                  (std::vector<std::string>{root.string() + "/2024.03.11-10.00.00.0000-a/",
                                            root.string() + "/2024.03.12-10.00.00.0000-b/",
                                            root.string() + "/2024.03.13-10.00.00.0000-c/"}));
        EXPECT_EQ(events.created.size(), archives);
        EXPECT_EQ(events.uploaded.size(), hlsFiles + archives);
        EXPECT_EQ(std::count(events.available.begin(), events.available.end(), "hlsNoEnc"),
                  static_cast<std::ptrdiff_t>(hlsFiles));
        EXPECT_EQ(std::count(events.available.begin(), events.available.end(), "zip-framesPts"), 1);
    }

    // Nothing left to do: a second scan queues nothing and sends nothing.
    const std::size_t logLines = lineCount(root / "movieOfflineManager.log");
    const std::size_t objects = plain->list("").size();
    scanOnce(*manager);
    EXPECT_EQ(lineCount(root / "movieOfflineManager.log"), logLines);
    EXPECT_EQ(plain->list("").size(), objects);
}

// The movies go only once the folder's playlists play every frame of them:
// a conversion cut short (its high segments halved) leaves the folder
// unconverted, its movies and nothing of it uploaded; the next pass with a
// whole conversion converts it.
TEST_F(MovieOfflinePassTest, ADamagedConversionKeepsTheOriginals) {
    makeRecordings(root, {{"2024.03.11-10.00.00.0000-a"}, {"2024.03.12-10.00.00.0000-b"}});
    makeConverter(top / "bin");
    auto plain = destination("D");
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), plain, defaults, "high",
                                                         PassHooks{}, (top / "bin").string());
    manager->setConfig(MovieOfflineConfig::defaultConfig());
    ASSERT_TRUE(manager->config().removeOriginalMovAfterHls);
    const fs::path whole = root / "2024.03.11-10.00.00.0000-a", damaged = root / "2024.03.12-10.00.00.0000-b";
    ::setenv("DAMAGE_CONVERSION", "/2024.03.12-10.00.00.0000-b", 1);
    scanOnce(*manager);
    ::unsetenv("DAMAGE_CONVERSION");
    EXPECT_TRUE(fs::exists(whole / "converted_to_hls"));
    EXPECT_FALSE(fs::exists(whole / "movie-high-320x240.mov"));
    EXPECT_FALSE(fs::exists(damaged / "converted_to_hls"));
    for (const char* movie : {"movie-high-320x240.mov", "movie-half-160x120.mov"})
        EXPECT_TRUE(fs::exists(damaged / movie)) << movie;
    for (const fs::path& file : hlsFilesOf(damaged))
        EXPECT_FALSE(fs::exists(offlinePath(Path(file.string()), "hlsNoEnc").string())) << file;
    const Data log = contentOf(root / "movieOfflineManager.log");
    EXPECT_NE(std::string(log.begin(), log.end()).find("movie-high-320x240.m3u8 plays "), std::string::npos);

    scanOnce(*manager);
    EXPECT_TRUE(fs::exists(damaged / "converted_to_hls"));
    EXPECT_FALSE(fs::exists(damaged / "movie-high-320x240.mov"));
    EXPECT_EQ(hlsFilesOf(damaged).size(), 3u);
}

// A process ended while it checked a conversion leaves the converter's
// mark without the check's: the next pass checks the folder before anything
// of it goes. A whole conversion is then kept and its movies go; a damaged
// one keeps its movies and its key stays bare, so nothing of it uploads.
TEST_F(MovieOfflinePassTest, ACheckCutOffKeepsTheOriginalsUntilItPasses) {
    makeRecordings(root, {{"2024.03.11-10.00.00.0000-a"}, {"2024.03.12-10.00.00.0000-b"}});
    makeConverter(top / "bin");
    const fs::path whole = root / "2024.03.11-10.00.00.0000-a", damaged = root / "2024.03.12-10.00.00.0000-b";
    // What the kill left: the converter ran to its end, the check did not.
    ::setenv("DAMAGE_CONVERSION", "/2024.03.12-10.00.00.0000-b", 1);
    for (const fs::path& folder : {whole, damaged})
        ASSERT_EQ(hls::FFMpeg((top / "bin").string()).mov2hls(folder.string()).rc, 0);
    ASSERT_TRUE(fs::exists(damaged / "converted_to_hls"));
    ASSERT_FALSE(hlsKeyIsPacked(Path(damaged.string())));

    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), destination("D"), defaults,
                                                         "high", PassHooks{}, (top / "bin").string());
    manager->setConfig(MovieOfflineConfig::defaultConfig());
    ASSERT_TRUE(manager->config().removeOriginalMovAfterHls);
    scanOnce(*manager);
    ::unsetenv("DAMAGE_CONVERSION");
    for (const char* movie : {"movie-high-320x240.mov", "movie-half-160x120.mov"}) {
        EXPECT_TRUE(fs::exists(damaged / movie)) << movie;
        EXPECT_FALSE(fs::exists(whole / movie)) << movie;
    }
    EXPECT_FALSE(fs::exists(damaged / "converted_to_hls"));
    EXPECT_FALSE(hlsKeyIsPacked(Path(damaged.string())));
    for (const fs::path& file : hlsFilesOf(damaged))
        EXPECT_FALSE(fs::exists(offlinePath(Path(file.string()), "hlsNoEnc").string())) << file;
    EXPECT_TRUE(hlsConversionChecked(Path(whole.string())));
    EXPECT_TRUE(hlsKeyIsPacked(Path(whole.string())));
}

// A folder converted for one sealed destination and then connected to
// another: the next pass seals its packed key again for the new one with
// the former destination's key the machine keeps, so the recording still
// opens (and its key goes up sealed under the new destination's key).
TEST_F(MovieOfflinePassTest, AKeyPackedForTheFormerDestinationIsSealedAgainForTheNewOne) {
    makeRecordings(root, {{"2024.03.11-10.00.00.0000-a"}});
    makeConverter(top / "bin");
    const fs::path keyFile = root / "2024.03.11-10.00.00.0000-a/_segs_/enc.key";
    const auto openedWith = [&](const SymmetricKey& key) -> std::optional<Data> {
        try {
            return unpacked(contentOf(keyFile), [&](const Data& payload, const QUuid&) {
                return EncryptedStorage::open(payload, key);
            });
        } catch (const EncryptedStorageError&) {
            return std::nullopt;
        }
    };
    auto first = std::make_shared<EncryptedStorage>("D", destination("D"), EncryptedStorage::generateKey());
    {
        auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), first, defaults, "high",
                                                             PassHooks{}, (top / "bin").string());
        manager->setConfig(MovieOfflineConfig::defaultConfig());
        scanOnce(*manager);
    }
    const std::optional<Data> bareKey = openedWith(first->key());
    ASSERT_TRUE(bareKey) << "packed sealed for the first destination";

    auto second = std::make_shared<EncryptedStorage>("E", destination("E"), EncryptedStorage::generateKey());
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), second, defaults, "high",
                                                         PassHooks{}, (top / "bin").string(),
                                                         std::vector<SymmetricKey>{first->key()});
    manager->setConfig(MovieOfflineConfig::defaultConfig());
    scanOnce(*manager);
    EXPECT_EQ(openedWith(second->key()), bareKey);
    const SingleFileHeader uploaded =
        SingleFileHeader::fromFile(offlinePath(Path(keyFile.string()), "hlsNoEnc"));
    EXPECT_EQ(offlineHeaderStorageId(offlinePath(Path(keyFile.string()), "hlsNoEnc")), "E");
    EXPECT_TRUE(second->subdir("hlsNoEnc")->read(uploaded.dataPath(), false) == contentOf(keyFile))
        << "the new destination holds the key sealed for it";
}

// A segment stored before digests were recorded, still on the disk: the
// next pass records the digest of the local copy in its offline header, so
// a same-size altered copy fetched back is refused.
TEST_F(MovieOfflinePassTest, APassRecordsTheDigestOfFilesStoredWithoutOne) {
    makeRecordings(root, {{"2024.03.11-10.00.00.0000-a"}});
    auto plain = destination("D");
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), plain, defaults);
    MovieOfflineConfig config = MovieOfflineConfig::defaultConfig();
    config.removeOriginalMovAfterHls = false;
    manager->setConfig(config);
    scanOnce(*manager);
    const auto files = hlsFilesOf(root / "2024.03.11-10.00.00.0000-a");
    const auto found = std::find_if(files.begin(), files.end(),
                                    [](const fs::path& file) { return file.extension() == ".m4s"; });
    ASSERT_NE(found, files.end());
    const fs::path segment = *found;
    const Path offline = offlinePath(Path(segment.string()), "hlsNoEnc");
    SingleFileHeader header = SingleFileHeader::fromFile(offline);
    ASSERT_TRUE(header.sha256);
    const std::string digest = *header.sha256;
    // As an older version wrote it.
    header.sha256.reset();
    writeFileAtomically(offline.string(), offlineHeaderBytes(header, "D"));
    ASSERT_FALSE(SingleFileHeader::fromFile(offline).sha256);

    scanOnce(*manager);
    const SingleFileHeader recorded = SingleFileHeader::fromFile(offline);
    EXPECT_EQ(recorded.sha256, digest);
    EXPECT_EQ(offlineHeaderStorageId(offline), "D");
    EXPECT_EQ(recorded.key, header.key);
    Data altered = plain->read("hlsNoEnc/" + header.dataPath(), false);
    altered[altered.size() / 2] ^= 0x01;
    EXPECT_NE(recorded.copyMismatch(altered), "");
    EXPECT_EQ(header.copyMismatch(altered), "") << "the size alone let it through";
}

// A folder reconnected to another destination is stored there again: the
// offline headers of the first one do not count for the second.
TEST_F(MovieOfflinePassTest, AnotherDestinationGetsEverythingAgain) {
    makeRecordings(root, {{"2024.03.11-10.00.00.0000-a"}});
    MovieOfflineConfig config = MovieOfflineConfig::defaultConfig();
    config.removeOriginalMovAfterHls = false;
    auto first = destination("D");
    {
        auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), first, defaults);
        manager->setConfig(config);
        scanOnce(*manager);
    }
    const fs::path folder = root / "2024.03.11-10.00.00.0000-a";
    EXPECT_TRUE(fs::exists(folder / "converted_to_hls"));
    EXPECT_TRUE(fs::exists(folder / "movie-high-320x240.mov")) << "kept: the switch is off";
    const auto files = hlsFilesOf(folder);
    ASSERT_FALSE(files.empty());
    const Path segment(files.front().string());
    EXPECT_TRUE(storedAtDestination(segment, *first->subdir("hlsNoEnc")));

    auto second = destination("E");
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), second, defaults);
    manager->setConfig(config);
    scanOnce(*manager);
    EXPECT_EQ(second->list("hlsNoEnc/fileData").size(), files.size());
    EXPECT_EQ(first->list("hlsNoEnc/fileData").size(), files.size()) << "the first keeps its copies";
    EXPECT_TRUE(storedAtDestination(segment, *second->subdir("hlsNoEnc")));
    EXPECT_FALSE(storedAtDestination(segment, *first->subdir("hlsNoEnc")));
}

// The builders alone, on files that need no conversion.
class PassBuilderTest : public MovieOfflinePassTest {
protected:
    std::shared_ptr<LocalStorage> storage = destination("D");
    MovieOfflinePass pass{Path(root.string()), "high", storage, {}};

    static std::vector<std::vector<std::string>> batchesOf(
        const std::vector<std::shared_ptr<Operation>>& tasks, const std::string& prefix) {
        std::vector<std::vector<std::string>> batches;
        for (const auto& op : tasks) {
            auto zip = std::dynamic_pointer_cast<ZipTask>(op);
            if (!zip || zip->input().prefix != prefix) continue;
            std::vector<std::string> names;
            for (const Path& p : zip->input().paths) names.push_back(p.dirname().filename().string());
            batches.push_back(names);
        }
        return batches;
    }

    void sparse(const fs::path& file, std::uintmax_t size) {
        fs::create_directories(file.parent_path());
        std::ofstream{file};
        fs::resize_file(file, size);
    }

    std::vector<std::string> uploadNames(const std::vector<std::shared_ptr<Operation>>& tasks) {
        std::vector<std::string> names;
        for (const auto& op : tasks)
            if (auto store = std::dynamic_pointer_cast<CloudStoreTask>(op))
                names.push_back(store->input().path.withoutPrefix(Path(root.string())).string());
        return names;
    }
};

TEST_F(PassBuilderTest, PacksCloseOnceTheyPassTheLimit) {
    std::set<std::string> checked;
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "2024.03.1" + std::to_string(i) + "-x";
        sparse(root / name / "frames.pts", 20'000'000);
        checked.insert(name);
    }
    sparse(root / "2024.03.11-x/mouseLocations.dat", 70'000'000);
    sparse(root / "2024.03.12-x/mouseLocations.dat", 10);
    sparse(root / "2024.03.13-x/encoderList", 10);
    MovieOfflineConfig config = MovieOfflineConfig::offline();
    config.zip = true;
    const auto tasks = pass.zipTasks(config, checked);
    using Batches = std::vector<std::vector<std::string>>;
    EXPECT_EQ(batchesOf(tasks, "framesPts"), (Batches{{"2024.03.11-x", "2024.03.12-x", "2024.03.13-x"},
                                                      {"2024.03.14-x", "2024.03.15-x", "2024.03.16-x"}}));
    EXPECT_EQ(batchesOf(tasks, "mouseLocations"), (Batches{{"2024.03.11-x"}, {"2024.03.12-x"}}));
    EXPECT_TRUE(batchesOf(tasks, "compressorInfo").empty()) << "only with uploadAux";
    config.uploadAux = true;
    EXPECT_EQ(batchesOf(pass.zipTasks(config, checked), "compressorInfo"), (Batches{{"2024.03.13-x"}}));
    EXPECT_TRUE(pass.zipTasks(MovieOfflineConfig::offline(), checked).empty());
}

TEST_F(PassBuilderTest, ACutPackIsMadeAgain) {
    const std::set<std::string> checked = {"2024.03.11-a", "2024.03.12-b"};
    sparse(root / "2024.03.11-a/frames.pts", 10);
    sparse(root / "2024.03.12-b/frames.pts", 10);
    // Packed whole: its archive is there.
    const Path packedFile((root / "2024.03.11-a/frames.pts").string());
    pass.manager("framesPts")->zipFiles({packedFile}, StorageManager::ZipCompression::deflate);
    // Cut after its marker: the archive never got its name.
    fs::create_directories(root / "2024.03.12-b/.pack-framesPts");
    std::ofstream(root / "2024.03.12-b/.pack-framesPts/frames.pts")
        << R"({"path":".packs/framesPts/CUT.zip"})";
    std::ofstream(root / ".packs/framesPts/CUT.tmp") << "partial";
    std::ofstream(root / ".packs/framesPts/CUT.list") << "{}";
    MovieOfflineConfig config = MovieOfflineConfig::offline();
    config.zip = true;
    EXPECT_EQ(batchesOf(pass.zipTasks(config, checked), "framesPts"),
              (std::vector<std::vector<std::string>>{{"2024.03.12-b"}}));
    EXPECT_FALSE(fs::exists(root / ".packs/framesPts/CUT.tmp"));
    EXPECT_FALSE(fs::exists(root / ".packs/framesPts/CUT.list"));
    EXPECT_EQ(globBelow(Path(root.string()), "/.packs/framesPts/*.list").size(), 1u);
}

TEST_F(PassBuilderTest, OnlyConvertedFoldersWithPackedKeysUpload) {
    const std::set<std::string> checked = {"2024.03.11-converting", "2024.03.12-bare-key", "2024.03.13-done"};
    for (const std::string& name : checked) {
        sparse(root / name / "_segs_/movie-high-4x4/seg00000.m4s", 10);
        std::ofstream(root / name / "_segs_/enc.key") << "0123456789abcdef";
    }
    // Cut off between the check and the key's packing.
    std::ofstream(root / "2024.03.12-bare-key/converted_to_hls");
    std::ofstream(root / "2024.03.12-bare-key/hls_checked");
    std::ofstream(root / "2024.03.13-done/converted_to_hls");
    packHlsKeyFile(Path((root / "2024.03.13-done").string()), std::nullopt);
    sparse(root / "2024.03.14-unchecked/_segs_/movie-high-4x4/seg00000.m4s", 10);
    std::ofstream(root / "2024.03.14-unchecked/converted_to_hls");
    sparse(root / ".packs/pts-high/P.zip", 10);

    MovieOfflineConfig config = MovieOfflineConfig::defaultConfig();
    using Names = std::vector<std::string>;
    EXPECT_EQ(uploadNames(pass.uploadTasks(config, checked)),
              (Names{"2024.03.13-done/_segs_/movie-high-4x4/seg00000.m4s", "2024.03.13-done/_segs_/enc.key",
                     ".packs/pts-high/P.zip"}));
    // The next pass packs the key left bare and converts the unfinished folder only.
    const auto conversions = pass.hlsTasks(config, checked, 10);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<HlsTask>(conversions[0])->input().path.filename().string(),
              "2024.03.11-converting");
    EXPECT_TRUE(hlsKeyIsPacked(Path((root / "2024.03.12-bare-key").string())));
    EXPECT_EQ(uploadNames(pass.uploadTasks(config, checked)).size(), 5u);
    EXPECT_TRUE(pass.hlsTasks(config, checked, 0).empty());
}

}  // namespace
}  // namespace mnemix::offline
