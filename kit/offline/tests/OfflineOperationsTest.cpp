#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>

#include "RecordingsFixture.h"
#include "common/OperationQueue.h"
#include "common/SizeData.h"
#include "moviechunks/HLSConversion.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/OfflineOperations.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string textOf(const fs::path& file) {
    const Data d = contentOf(file);
    return std::string(d.begin(), d.end());
}

// Runs one operation to its end on this thread and returns its result.
template <class Task, class Input>
auto run(const Input& input) {
    using Result = decltype(std::declval<Task&>().perform());
    std::optional<OpResult<Result>> outcome;
    auto task =
        std::make_shared<Task>(input, [&](const Input&, OpResult<Result> r) { outcome = std::move(r); });
    task->main();
    return std::pair{task, std::move(*outcome)};
}

class OfflineOperationsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString()) / "rec";
    fs::path destination = fs::path(dir.path().toStdString()) / "dest";
    std::shared_ptr<LocalStorage> storage;

    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(destination);
        storage = std::make_shared<LocalStorage>("D", destination.string());
    }
};

TEST_F(OfflineOperationsTest, StoreInfoTexts) {
    writeText(root / "2024.03.17-1/seg.m4s", "segment bytes");
    const Path file((root / "2024.03.17-1/seg.m4s").string());
    struct Case {
        std::shared_ptr<Storage> destination;
        std::string keyPrefix;
    };
    const Case cases[] = {{storage, "key:/fileData/"},
                          {storage->subdir("hlsNoEnc"), "key:hlsNoEnc/fileData/"}};
    for (const Case& c : cases) {
        auto manager = std::make_shared<StorageManager>(c.destination, Path(root.string()));
        auto [task, result] = run<CloudStoreTask>(CloudStoreParams{file, manager, false});
        ASSERT_TRUE(result.isSuccess()) << errorText(result.error());
        const SingleFileHeader& header = result.value();
        EXPECT_EQ(task->info(), c.keyPrefix + header.key + " size:13 path:" + file.string());
        EXPECT_EQ(task->progress(), "done");
        // Unsealed data object, in the view's folder.
        EXPECT_EQ(c.destination->read(header.dataPath(), false), contentOf(file.string()));
        fs::remove_all(root / ".offline-D");
    }

    // SimpleWrite: no storage part.
    auto manager = std::make_shared<StorageManager>(storage, Path(root.string()));
    auto [write, written] = run<SimpleWrite>(SimpleWriteParams{file, manager});
    ASSERT_TRUE(written.isSuccess()) << errorText(written.error());
    EXPECT_EQ(write->info(), "key:" + written.value().key + " size:13 path:" + file.string());

    // A failing store keeps the first info text and hands back the input.
    const Path missing((root / "missing.m4s").string());
    auto [failed, failure] = run<CloudStoreTask>(CloudStoreParams{missing, manager, true});
    EXPECT_FALSE(failure.isSuccess());
    EXPECT_EQ(failed->info(), "path:" + missing.string());
    EXPECT_EQ(failed->input().path, missing);
}

TEST_F(OfflineOperationsTest, ReadInfoTexts) {
    auto view = storage->subdir("hlsNoEnc");
    view->write(Data{'h'}, "fileHeader/K1", true, {});
    view->write(Data{'d', 'd'}, "fileData/K1", true, {});
    view->write(Data{'x', 'y', 'z'}, "p/K2", true, {});

    auto [readHeader, headerBytes] = run<ReadHeader>(ReadHeaderParams{"K1", view});
    EXPECT_EQ(readHeader->info(), "key:hlsNoEnc/fileHeader/K1");
    EXPECT_EQ(headerBytes.value(), Data{'h'});

    SingleFileHeader header;
    header.key = "K1";
    header.path = "a/b.m4s";
    header.size = 2;
    const Path fetched((root / "fetched").string());
    auto [readData, dataFile] = run<ReadData>(ReadDataParams{header, view, fetched});
    EXPECT_EQ(readData->info(), "key:hlsNoEnc/fileData/K1 path:a/b.m4s size:2");
    EXPECT_EQ(dataFile.value(), fetched);
    EXPECT_EQ(contentOf(fetched.string()), (Data{'d', 'd'}));

    auto [simpleRead, simple] = run<SimpleRead>(SimpleReadParams{"p", "K2", view});
    EXPECT_EQ(simpleRead->info(), "key:p/K2 size:3");
    EXPECT_EQ(simple.value().size(), 3u);

    // A missing object: the error, and the info still names the key.
    auto [missing, none] = run<ReadHeader>(ReadHeaderParams{"nothing", storage});
    EXPECT_FALSE(none.isSuccess());
    EXPECT_EQ(missing->info(), "key:/fileHeader/nothing");
}

TEST_F(OfflineOperationsTest, ZipAndRemove) {
    std::vector<Path> files;
    for (const char* name : {"a/frames.pts", "b/frames.pts", "c/frames.pts"}) {
        writeText(root / name, name);
        files.emplace_back((root / name).string());
    }
    auto manager = std::make_shared<StorageManager>(storage->subdir("framesPts"), Path(root.string()));
    auto [zip, packed] = run<ZipTask>(ZipParams{files, "framesPts", manager, true});
    ASSERT_TRUE(packed.isSuccess()) << errorText(packed.error());
    const std::string list =
        "[" + files[0].string() + ", " + files[1].string() + ", " + files[2].string() + "]";
    EXPECT_EQ(zip->info(), "path:" + packed.value().string() + " size:" +
                               std::to_string(fs::file_size(packed.value().string())) + " files:" + list);
    EXPECT_EQ(zip->progress(), "");

    std::vector<std::string> before;
    auto [remove, removed] = run<RemoveTask>(RemoveTaskParams{
        files[0],
        [&](const Path& p) { before.push_back(p.string() + (fs::exists(p.string()) ? "+" : "-")); }});
    EXPECT_TRUE(removed.isSuccess());
    EXPECT_FALSE(fs::exists(files[0].string()));
    EXPECT_EQ(remove->info(), "path:" + files[0].string());
    // Gone already: beforeRemove runs, then the task fails.
    auto [again, failed] = run<RemoveTask>(RemoveTaskParams{
        files[0],
        [&](const Path& p) { before.push_back(p.string() + (fs::exists(p.string()) ? "+" : "-")); }});
    EXPECT_FALSE(failed.isSuccess());
    EXPECT_EQ(before, (std::vector<std::string>{files[0].string() + "+", files[0].string() + "-"}));
}

// A converter folder whose "mov2hls" does what the test tells it through
// files in the recording folder, or (with "want-real") runs the project's
// converter over the folder's real movies.
class HlsTaskTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path exe = fs::path(dir.path().toStdString()) / "bin";
    fs::path folder = fs::path(dir.path().toStdString()) / "rec" / "2024.03.17-10.00.00.0000-a";
    // The bare key as the conversion left it, before it was packed.
    std::string bareKey;

    void SetUp() override {
        const fs::path bundle = exe / hls::FFMpeg::bundleName;
        const fs::path built =
            fs::path(QCoreApplication::applicationDirPath().toStdString()) / ".." / hls::FFMpeg::bundleName;
        fs::create_directories(bundle);
        fs::copy_file(built / "create_hls_from_mov.sh", bundle / "convert.sh");
        fs::create_symlink(fs::canonical(built / "ffmpeg"), bundle / "ffmpeg");
        writeText(bundle / "create_hls_from_mov.sh",
                  "#!/bin/sh\n"
                  "cd \"$1\" || exit 9\n"
                  "if [ -f want-real ]; then\n"
                  "  \"$(dirname \"$0\")/convert.sh\" \"$@\" || exit $?\n"
                  "  [ -f want-key ] || rm _segs_/enc.key\n"
                  "  [ -f want-damage ] && . ./want-damage\n"
                  "  exit 0\n"
                  "fi\n"
                  "[ -f want-key ] && mkdir -p _segs_ && printf 0123456789abcdef > _segs_/enc.key\n"
                  "[ -f want-marker ] && touch converted_to_hls\n"
                  "[ -f hls_checked ] && touch saw-hls_checked\n"
                  "echo converter-complains >&2\n"
                  "exit $(cat want-rc)\n");
        writeText(bundle / "create_mov_from_hls.sh", "#!/bin/sh\nexit 0\n");
        for (const char* f : {"create_hls_from_mov.sh", "create_mov_from_hls.sh"})
            fs::permissions(bundle / f, fs::perms::owner_all);
        offlinefixture::makeRecordings(folder.parent_path(), {{folder.filename().string()}});
    }

    // A real conversion with `key` its key is kept (else removed after it).
    void wantReal(bool key) {
        writeText(folder / "want-real", "");
        if (key) writeText(folder / "want-key", "");
    }

    void want(int rc, bool marker, bool key) {
        writeText(folder / "want-rc", std::to_string(rc));
        if (marker) writeText(folder / "want-marker", "");
        if (key) writeText(folder / "want-key", "");
    }

    OpResult<std::monostate> convert(std::optional<SymmetricKey> key) {
        std::optional<OpResult<std::monostate>> outcome;
        const auto reached = [this](PassStep step, const Path&) {
            if (step == PassStep::converted) bareKey = textOf(folder / "_segs_/enc.key");
        };
        auto task = std::make_shared<HlsTask>(
            HlsTaskParams{Path(folder.string()), std::move(key), exe.string(), reached},
            [&](const HlsTaskParams&, OpResult<std::monostate> r) { outcome = r; });
        task->start();
        EXPECT_TRUE(task->isFinished());
        return *outcome;
    }
};

TEST_F(HlsTaskTest, SealedAndUnsealedKeys) {
    wantReal(true);
    const SymmetricKey key = SymmetricKey::random();
    ASSERT_TRUE(convert(key).isSuccess());
    ASSERT_EQ(bareKey.size(), 16u);
    const Data sealedPack = contentOf(folder / "_segs_/enc.key");
    EXPECT_EQ(sealedPack.size(), DataPackHeader::size + 16 + 28);
    EXPECT_EQ(DataPackHeader::of(sealedPack)->key, EncryptedStorage::encKeyExtraEncodindKeyId());
    const Data opened = unpacked(
        sealedPack, [&](const Data& payload, const QUuid&) { return EncryptedStorage::open(payload, key); });
    EXPECT_EQ(std::string(opened.begin(), opened.end()), bareKey);
    EXPECT_TRUE(hlsKeyIsPacked(Path(folder.string())));
    EXPECT_EQ(fs::status(folder / "_segs_/enc.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Without a destination key: an unsealed pack of the same bytes.
    fs::remove(folder / "converted_to_hls");
    fs::remove(folder / "_segs_/enc.key");
    ASSERT_TRUE(convert(std::nullopt).isSuccess());
    const Data plainPack = contentOf(folder / "_segs_/enc.key");
    EXPECT_EQ(DataPackHeader::of(plainPack)->key, unencryptedKeyId());
    const Data plain = unpacked(plainPack);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), bareKey);
}

TEST_F(HlsTaskTest, FailedConversionsLeaveTheKeyAlone) {
    struct Case {
        int rc;
        bool marker;
    };
    for (const Case c : {Case{0, false}, Case{3, true}, Case{3, false}}) {
        fs::remove_all(folder / "_segs_");
        fs::remove(folder / "want-marker");
        fs::remove(folder / "converted_to_hls");
        want(c.rc, c.marker, true);
        const auto result = convert(SymmetricKey::random());
        ASSERT_FALSE(result.isSuccess()) << c.rc << c.marker;
        try {
            std::rethrow_exception(result.error());
        } catch (const HlsConversionError& e) {
            EXPECT_EQ(e.rc(), c.rc);
            EXPECT_EQ(e.stdErr(), "converter-complains\n");
        }
        EXPECT_EQ(textOf(folder / "_segs_/enc.key"), "0123456789abcdef");
        EXPECT_FALSE(hlsKeyIsPacked(Path(folder.string())));
        EXPECT_TRUE(fs::exists(folder / "movie-high-320x240.mov"));
    }
}

// A folder converted again (its key had not been packed) loses the mark of
// the earlier conversion's check before the converter writes its own
// marker: a process ended during the new check must not leave a mark that
// vouches for it.
TEST_F(HlsTaskTest, AConversionClearsTheMarkOfAnEarlierCheck) {
    writeText(folder / "hls_checked", "");
    want(0, true, true);
    convert(SymmetricKey::random());
    EXPECT_FALSE(fs::exists(folder / "saw-hls_checked"));
    EXPECT_FALSE(fs::exists(folder / "hls_checked"));
}

// The folder counts as converted only when its playlists play every frame
// of its movies, read with its bare key: a conversion without its key, a
// playlist cut short or missing fails it and takes the marker away.
TEST_F(HlsTaskTest, AConversionThatDoesNotPlayEveryFrameFailsAndTheFolderIsNotConverted) {
    struct Case {
        const char* name;
        bool key;
        std::string damage;  // shell lines run in the folder after the conversion
        const char* said;
    } cases[] = {
        {"no key", false, "", ".m3u8 plays nothing of "},
        {"a segment cut short", true,
         "for s in _segs_/movie-high-*/seg*.m4s; do head -c 4000 \"$s\" > cut; mv cut \"$s\"; done\n",
         "movie-high-320x240.m3u8 plays "},
        {"a playlist missing", true, "rm movie-half-160x120.m3u8\n",
         "movie-half-160x120.mov has no playlist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "want-key");
        wantReal(c.key);
        writeText(folder / "want-damage", c.damage);
        const auto result = convert(std::nullopt);
        ASSERT_FALSE(result.isSuccess());
        try {
            std::rethrow_exception(result.error());
        } catch (const HlsConversionError& e) {
            EXPECT_NE(e.stdErr().find(c.said), std::string::npos) << e.stdErr();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_FALSE(fs::exists(folder / "converted_to_hls"));
        EXPECT_TRUE(fs::exists(folder / "movie-high-320x240.mov"));
    }
}

}  // namespace
}  // namespace mnemix::offline
