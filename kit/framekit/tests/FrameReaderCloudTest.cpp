// test-labels: threads
//
// The reader's local HLS server answers files the offline manager removed
// from the disk from the manager's storage, through the markers beside them,
// and opens stored keys with the storage's key.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "EndlessPipe.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "LoopbackHttp.h"
#include "StdoutCapture.h"
#include "common/SizeData.h"
#include "framekit/FrameReader.h"
#include "framekit/RequestMonitor.h"
#include "framekit/SingleMovie.h"
#include "framekit/tests/CodedMovies.h"
#include "moviechunks/HLSConversion.h"
#include "moviechunks/PackedData.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/OfflineOperations.h"
#include "storage/S3Signer.h"
#include "storage/SingleFileHeader.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageViews.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

constexpr char recording[] = "2023.05.04-09.00.00.0000-1x1";

Data bytesOf(const std::string& text) {
    return Data(text.begin(), text.end());
}

void writeFile(const fs::path& path, const Data& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes.begin(), bytes.end());
}

// A recordings folder with a reader over it, and the reader's server as a
// player reaches it.
struct CloudFolder {
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString()) / "Recordings";
    platform::UserDefaults defaults{"cloud", dir.path().toStdString() + "/defaults"};
    std::unique_ptr<FrameReader> reader;
    std::uint16_t port = 0;
    std::string base;

    CloudFolder() {
        fs::create_directories(root / recording);
        std::ofstream(root / recording / "movie-high-1x1.m3u8") << "#EXTM3U\n";
        reader = std::make_unique<FrameReader>(root.string(), nullptr, false);
        const std::string mapped =
            SingleMovie::hlsPathMapper((root / recording / "movie-high-1x1.m3u8").string());
        const std::size_t portEnd = mapped.find('/', 17);
        port = std::uint16_t(std::stoi(mapped.substr(17, portEnd - 17)));
        base = mapped.substr(portEnd, mapped.rfind("/" + std::string(recording)) - portEnd);
    }
    ~CloudFolder() { SingleMovie::setHlsPathMapper({}); }

    std::shared_ptr<offline::MovieOfflineManager> manager(std::shared_ptr<Storage> storage,
                                                          const fs::path& folder) {
        return std::make_shared<offline::MovieOfflineManager>(Path(folder.string()), std::move(storage),
                                                              defaults);
    }
    testsupport::HttpReply get(const std::string& path) const {
        return testsupport::httpRequest(port, "GET", base + path);
    }
    // The file `path` (below the folder) stored in `view` and gone from the
    // disk: only its marker for `view` stays.
    // `digest`: its header records the content's SHA-256, as stores since
    // digests were recorded do.
    void storeAway(const std::shared_ptr<Storage>& view, const std::string& path, const Data& bytes,
                   bool sealed, bool digest = true) {
        SingleFileHeader header;
        header.key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        header.path = path.substr(1);
        header.size = bytes.size();
        if (digest)
            header.sha256 =
                sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        view->write(bytes, header.dataPath(), sealed, {});
        const Path marker = offlinePath(Path(root.string() + path), sealed ? "hls" : "hlsNoEnc");
        writeFile(marker.string(), offlineHeaderBytes(header, view->destinationId()));
    }
};

const std::string plainSegment = "/" + std::string(recording) + "/_segs_/movie-high-1/seg7.m4s";
const std::string sealedSegment = "/" + std::string(recording) + "/_segs_/movie-high-1/seg8.m4s";
const std::string missingSegment = "/" + std::string(recording) + "/_segs_/movie-high-1/seg9.m4s";
const std::string keyFile = "/" + std::string(recording) + "/_segs_/enc.key";

}  // namespace

TEST(FrameReaderCloud, FilesGoneFromTheDiskComeFromTheManagersStorageOnlyOnceItIsSet) {
    CloudFolder folder;
    auto destination = std::make_shared<EncryptedStorage>(
        "dest", std::make_shared<LocalStorage>("dest", folder.dir.path().toStdString() + "/bucket"),
        EncryptedStorage::generateKey());
    folder.storeAway(destination->subdir("hlsNoEnc"), plainSegment, bytesOf("plain segment"), false);
    folder.storeAway(destination->subdir("hls"), sealedSegment, bytesOf("sealed segment"), true);
    const Data key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Sealed with the storage key inside, one plain layer around it.
    const Data sealedKey = packed(key, [&](const Data& plain) {
        return std::pair{EncryptedStorage::seal(plain, destination->key()),
                         EncryptedStorage::encKeyExtraEncodindKeyId()};
    });
    Data twice = DataPackHeader{packMarker(), unencryptedKeyId()}.bytes();
    twice.insert(twice.end(), sealedKey.begin(), sealedKey.end());
    writeFile(folder.root.string() + keyFile, twice);

    // No manager yet: nothing comes from the storage.
    EXPECT_EQ(folder.get(plainSegment).status, 500);
    EXPECT_EQ(folder.get(keyFile).status, 500);

    // None, and another folder's, are refused.
    {
        testsupport::StdoutCapture out;
        folder.reader->setMovieOfflineManager(nullptr);
        const fs::path other = folder.root.parent_path() / "Other";
        fs::create_directories(other);
        folder.reader->setMovieOfflineManager(folder.manager(destination, other));
        EXPECT_NE(out.text().find("FIXME: manager should not be set to nil!"), std::string::npos);
        EXPECT_NE(
            out.text().find("setMovieOfflineManager: " + other.string() + " != " + folder.root.string()),
            std::string::npos)
            << out.text();
    }
    EXPECT_EQ(folder.reader->movieOfflineManager(), nullptr);

    // The folder's own, named through a link to it, is taken.
    const fs::path link = folder.root.parent_path() / "link";
    fs::create_directory_symlink(folder.root, link);
    int changes = 0;
    QObject::connect(folder.reader.get(), &FrameReader::movieOfflineManagerChanged, [&] { ++changes; });
    auto manager = folder.manager(destination, link);
    folder.reader->setMovieOfflineManager(manager);
    EXPECT_EQ(folder.reader->movieOfflineManager(), manager);
    EXPECT_EQ(changes, 1);

    // Every fetch is told: started, then done with its size or the error.
    std::mutex eventsMutex;
    std::vector<std::string> events;
    folder.reader->setLoadFromCloudCallback([&](const std::string& path, const FrameReader::CloudStatus& s) {
        static const char* kinds[] = {"started", "done", "error"};
        std::lock_guard lock(eventsMutex);
        events.push_back(path.substr(path.rfind('/') + 1) + " " + kinds[int(s.kind)] + " " +
                         std::to_string(s.size) + s.error);
    });
    testsupport::LogCapture log;
    {
        testsupport::StdoutCapture out;
        const auto plain = folder.get(plainSegment);
        EXPECT_EQ(plain.status, 200);
        EXPECT_EQ(plain.body, "plain segment");
        const auto sealed = folder.get(sealedSegment);
        EXPECT_EQ(sealed.status, 200);
        EXPECT_EQ(sealed.body, "sealed segment");
        EXPECT_NE(out.text().find("## restore "), std::string::npos) << out.text();
        EXPECT_NE(out.text().find(" -> " + sealedSegment), std::string::npos) << out.text();
    }
    EXPECT_EQ(folder.get(missingSegment).status, 500) << "no marker";
    EXPECT_TRUE(log.contains("404"));
    {
        std::lock_guard lock(eventsMutex);
        EXPECT_EQ(events,
                  (std::vector<std::string>{"seg7.m4s started 0", "seg7.m4s done 13", "seg8.m4s started 0",
                                            "seg8.m4s done 14", "seg9.m4s started 0", "seg9.m4s done 0"}));
    }
    // A marker whose key leads out of the data folder names no object: the
    // failure is reported and nothing else is read.
    SingleFileHeader planted;
    planted.key = "../../planted";
    planted.path = missingSegment.substr(1);
    writeFile(offlinePath(Path(folder.root.string() + missingSegment), "hlsNoEnc").string(),
              offlineHeaderBytes(planted, "dest"));
    writeFile(folder.dir.path().toStdString() + "/bucket/planted", bytesOf("not an object"));
    EXPECT_EQ(folder.get(missingSegment).status, 500);
    {
        std::lock_guard lock(eventsMutex);
        ASSERT_EQ(events.size(), 8u);
        EXPECT_EQ(events[6], "seg9.m4s started 0");
        EXPECT_EQ(events[7].rfind("seg9.m4s error 0", 0), 0u) << events[7];
    }
    folder.reader->setLoadFromCloudCallback({});
    const auto served = folder.get(keyFile);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, std::string(key.begin(), key.end())) << "both layers removed";

    // A manager set again changes nothing; a reader gone takes its server
    // with it.
    folder.reader->setMovieOfflineManager(manager);
    EXPECT_EQ(changes, 1);
    fs::remove(folder.root.string() + plainSegment);
    folder.reader.reset();
    EXPECT_EQ(folder.get(plainSegment).status, 0) << "no server answers";
}

// A fetch reads no more of an object than its header records: one that runs
// on (a pipe fed without end in its place) fails the request and is not
// read to its end.
TEST(FrameReaderCloud, AFetchReadsNoMoreThanTheHeaderRecords) {
    CloudFolder folder;
    const fs::path bucket = folder.dir.path().toStdString() + "/bucket";
    auto destination = std::make_shared<LocalStorage>("dest", bucket.string());
    folder.storeAway(destination->subdir("hlsNoEnc"), plainSegment, bytesOf("plain segment"), false);
    folder.reader->setMovieOfflineManager(folder.manager(destination, folder.root));
    const SingleFileHeader header =
        SingleFileHeader::fromFile(offlinePath(Path(folder.root.string() + plainSegment), "hlsNoEnc"));
    const fs::path object = bucket / "hlsNoEnc" / header.dataPath();
    fs::remove(object);
    testsupport::EndlessPipe pipe(object);
    ASSERT_TRUE(pipe.made());
    EXPECT_EQ(folder.get(plainSegment).status, 500);
    pipe.stop();
    EXPECT_LT(pipe.written(), std::size_t(1) << 20) << "read on past the header's 13 bytes";
}

// A segment stored before digests were recorded (its header names only its
// size) is decoded with the folder's key before it is served: the whole
// copy plays, a same-size altered one is refused and nothing is written.
TEST(FrameReaderCloud, ASegmentStoredWithoutADigestIsDecodedBeforeItIsServed) {
    CloudFolder folder;
    const std::string name = "2023.05.04-10.00.00.0000-c";
    const fs::path converted = folder.root / name;
    codedmovies::writeRecording(converted, 30, codedmovies::threeRenditions());
    ASSERT_EQ(hls::FFMpeg().mov2hls(converted.string()).rc, 0);
    offline::packHlsKeyFile(Path(converted.string()), std::nullopt);
    fs::path segment;
    for (const auto& entry : fs::recursive_directory_iterator(converted / "_segs_"))
        if (entry.path().extension() == ".m4s" &&
            entry.path().string().find("movie-high-") != std::string::npos)
            segment = entry.path();
    ASSERT_FALSE(segment.empty());
    const std::string path = "/" + fs::relative(segment, folder.root).string();
    const Data whole = contentOf(segment);
    auto destination = std::make_shared<LocalStorage>("dest", folder.dir.path().toStdString() + "/bucket");
    const auto view = destination->subdir("hlsNoEnc");
    folder.storeAway(view, path, whole, false, false);
    fs::remove(segment);
    folder.reader->setMovieOfflineManager(folder.manager(destination, folder.root));
    const SingleFileHeader header =
        SingleFileHeader::fromFile(offlinePath(Path(segment.string()), "hlsNoEnc"));
    ASSERT_FALSE(header.sha256);

    Data altered = whole;
    std::fill(altered.begin() + std::ptrdiff_t(altered.size() / 2),
              altered.begin() + std::ptrdiff_t(altered.size() / 2 + 1024), std::uint8_t(0));
    struct Case {
        const char* name;
        const Data* stored;
        int status;
    } cases[] = {{"whole", &whole, 200}, {"altered at the same size", &altered, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(segment);
        view->write(*c.stored, header.dataPath(), false, {});
        testsupport::LogCapture log;
        const auto answer = folder.get(path);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(Data(answer.body.begin(), answer.body.end()), whole);
        } else {
            EXPECT_FALSE(fs::exists(segment)) << "nothing written";
            EXPECT_TRUE(log.contains("the stored copy does not play"));
        }
    }
}

// A file gone from the disk whose copy the manager's destination cannot
// give comes from another destination the session keeps: the one its
// marker names (the folder moved on since), or one whose copy the marker
// keeps ("heldAt"), each read with its own key; a copy at a destination
// whose key is not kept gives nothing.
TEST(FrameReaderCloud, AFileTheManagersDestinationLacksComesFromAKeptDestinationThatHoldsIt) {
    struct Case {
        const char* name;
        bool sealed;
        bool markerNamesCurrent;  // else the marker names the earlier destination alone
        bool earlierKept;
        int status;
    } cases[] = {
        {"the current destination lost its copy, the earlier holds one", false, true, true, 200},
        {"the same, sealed under each destination's key", true, true, true, 200},
        {"the marker names the earlier destination", false, false, true, 200},
        {"the earlier destination's key is not kept", false, true, false, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudFolder folder;
        const std::string top = folder.dir.path().toStdString();
        const auto destination = [&](const std::string& id) -> std::shared_ptr<Storage> {
            auto folderStorage = std::make_shared<LocalStorage>(id, top + "/" + id);
            if (!c.sealed) return folderStorage;
            return std::make_shared<EncryptedStorage>(id, folderStorage, EncryptedStorage::generateKey());
        };
        const auto earlier = destination("earlier"), current = destination("current");
        const char* sub = c.sealed ? "hls" : "hlsNoEnc";
        const std::string& segment = c.sealed ? sealedSegment : plainSegment;
        const Data bytes = bytesOf("segment kept at the earlier destination");
        folder.storeAway(earlier->subdir(sub), segment, bytes, c.sealed);
        const Path marker = offlinePath(Path(folder.root.string() + segment), sub);
        if (c.markerNamesCurrent) {
            // Stored at the current destination since, whose copy is gone.
            SingleFileHeader header = SingleFileHeader::fromFile(marker);
            header.key = "current-copy";
            writeFile(marker.string(), replacingOfflineHeaderBytes(marker, header, current->destinationId()));
        }
        StorageLocationManager locations(
            ConfigStore{[](const Data&) {}, [] { return ConfigStore::Read{}; }, "memory"});
        if (c.earlierKept) locations.addStorage(*earlier);
        locations.addStorage(*current);
        folder.reader->keepDestinationsOf(locations);
        folder.reader->setMovieOfflineManager(folder.manager(current, folder.root));
        const auto served = folder.get(segment);
        EXPECT_EQ(served.status, c.status) << served.body;
        if (c.status == 200) EXPECT_EQ(served.body, std::string(bytes.begin(), bytes.end()));
    }
}

TEST(FrameReaderCloud, AKeySealedForAStorageDoesNotOpenOnAPlainOne) {
    CloudFolder folder;
    auto plain = std::make_shared<LocalStorage>("plain", folder.dir.path().toStdString() + "/bucket");
    const Data key(16, 7);
    const std::string otherKey = EncryptedStorage::generateKey();
    writeFile(folder.root.string() + keyFile, packed(key, [&](const Data& bytes) {
                  return std::pair{EncryptedStorage::seal(bytes, *SymmetricKey::fromBase64(otherKey)),
                                   EncryptedStorage::encKeyExtraEncodindKeyId()};
              }));
    folder.reader->setMovieOfflineManager(folder.manager(plain, folder.root));
    testsupport::LogCapture log;
    EXPECT_EQ(folder.get(keyFile).status, 500);
    EXPECT_TRUE(log.contains("encypted key in unencrypted storage"));
}

TEST(FrameReaderCloud, AConversionSwitchesTheFolderToItsPlaylists) {
    CloudFolder folder;
    auto manager = folder.manager(
        std::make_shared<LocalStorage>("dest", folder.dir.path().toStdString() + "/b"), folder.root);
    folder.reader->setMovieOfflineManager(manager);
    int changed = 0;
    QObject::connect(folder.reader.get(), &FrameReader::framesDidChange, [&] { ++changed; });
    emit manager->replaceMovWithHls(QString::fromStdString(folder.root.string() + "/" + recording + "/"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return changed == 1; }));
}

// Fetches run on the server's threads while monitors take the callback over
// and give it back on the main thread.
TEST(FrameReaderCloud, FetchesGoOnWhileMonitorsSwapTheCallback) {
    CloudFolder folder;
    auto destination = std::make_shared<LocalStorage>("dest", folder.dir.path().toStdString() + "/bucket");
    constexpr int segments = 4;
    const auto segmentPath = [](int i) {
        return "/" + std::string(recording) + "/_segs_/movie-high-1/seg" + std::to_string(i) + ".m4s";
    };
    for (int i = 0; i < segments; ++i)
        folder.storeAway(destination->subdir("hlsNoEnc"), segmentPath(i),
                         bytesOf("segment " + std::to_string(i)), false);
    folder.reader->setMovieOfflineManager(folder.manager(destination, folder.root));
    std::atomic<bool> stop{false};
    std::atomic<int> served{0}, failed{0};
    std::vector<std::thread> players;
    for (int i = 0; i < segments; ++i)
        players.emplace_back([&, i] {
            while (!stop) {
                // The server keeps what it fetched: gone again, it fetches again.
                fs::remove(folder.root.string() + segmentPath(i));
                (folder.get(segmentPath(i)).status == 200 ? served : failed) += 1;
            }
        });
    for (int round = 0; round < 20; ++round) {
        RequestMonitor monitor(*folder.reader);
        monitor.start();
        testsupport::spin(20);
        monitor.stop();
    }
    stop = true;
    for (auto& player : players) player.join();
    EXPECT_GT(served.load(), segments);
    EXPECT_EQ(failed.load(), 0);
}
