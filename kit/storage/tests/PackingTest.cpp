#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <random>

#include "StorageTestHelpers.h"
#include "common/FileCopy.h"
#include "common/JSONCoding.h"
#include "common/SizeData.h"
#include "storage/LocalStorage.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix {
namespace {

struct Entry {
    std::string name;
    std::string content;
    bool link = false;
};

// An archive made with libzip directly, entry names as given.
Data archiveOf(const std::vector<Entry>& entries, const fs::path& scratch) {
    const fs::path file = scratch / "made.zip";
    fs::remove(file);
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& e : entries) {
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
        EXPECT_GE(index, 0) << e.name;
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (e.link)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    EXPECT_EQ(zip_close(archive), 0);
    return contentOf(file);
}

struct Root {
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString()) / "root";
    fs::path scratch = fs::path(dir.path().toStdString());
    Root() { fs::create_directories(root); }
    Path put(const std::string& relative, const std::string& content) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << content;
        return Path((root / relative).string());
    }
};

TEST(Packing, RoundTripsAndLayout) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        StorageManager::ZipCompression method;
        std::string subdir;  // "" for the destination itself
    };
    const std::vector<Case> cases = {
        {"empty list", {}, StorageManager::ZipCompression::deflate, ""},
        {"stored", {"2024/a/frames.pts", "2024/b/frames.pts"}, StorageManager::ZipCompression::stored, ""},
        {"deflated in a view",
         {"2024/a/frames.pts", "top.txt"},
         StorageManager::ZipCompression::deflate,
         "framesPts"},
    };
    std::string text(40'000, 'x');
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root r;
        std::vector<Path> files;
        for (const auto& f : c.files) files.push_back(r.put(f, f + text));
        auto local = std::make_shared<LocalStorage>("D", (r.scratch / "dest").string());
        std::shared_ptr<Storage> destination = local;
        if (!c.subdir.empty()) destination = local->subdir(c.subdir);
        StorageManager manager(destination, Path(r.root.string()));

        const Path zip = manager.zipFiles(files, c.method);
        const std::string relative = zip.withoutPrefix(Path(r.root.string())).string();
        const std::string folder = c.subdir.empty() ? ".packs/" : ".packs/" + c.subdir + "/";
        ASSERT_EQ(relative.rfind(folder, 0), 0u) << relative;
        const std::string uuid = relative.substr(folder.size(), 36);
        EXPECT_EQ(relative, folder + uuid + ".zip");
        EXPECT_FALSE(fs::exists(r.root / (folder + uuid + ".tmp")));
        const auto list = decodeJSON(contentOf(r.root / (folder + uuid + ".list")));
        EXPECT_EQ(list, nlohmann::json({{"paths", c.files}}));
        for (const auto& f : c.files) {
            const fs::path marker =
                (r.root / f).parent_path() / (".pack-" + c.subdir) / fs::path(f).filename();
            EXPECT_EQ(decodeJSON(contentOf(marker)), nlohmann::json({{"path", relative}})) << marker;
        }

        // Unpacked into a fresh root: the same relative paths and bytes.
        const fs::path other = r.scratch / "other";
        fs::create_directories(other / "2024/a");
        std::ofstream(other / "2024/a/frames.pts") << "old";
        const auto result = StorageManager::unzipArchive(contentOf(zip.string()), Path(other.string()));
        EXPECT_EQ(result.count, static_cast<std::int64_t>(c.files.size()));
        for (const auto& f : c.files) EXPECT_EQ(textOf(contentOf(other / f)), f + text) << "replaced: " << f;
        if (c.method == StorageManager::ZipCompression::stored) {
            EXPECT_EQ(result.compressedSize, result.uncompressedSize);
        } else if (!c.files.empty()) {
            EXPECT_LT(result.compressedSize, result.uncompressedSize);
        }
    }
}

TEST(Packing, HostileArchivesWriteNothingOutside) {
    struct Case {
        const char* name;
        Entry bad;
    };
    const std::vector<Case> cases = {
        {"climbs out", {"../evil", "e"}},
        {"absolute", {"/abs-pilvar-test", "e"}},
        {"climbs out later", {"a/../../evil2", "e"}},
        {"a link", {"link", "../sentinel", true}},
        {"through a link", {"tosentinel/evil3", "e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root r;
        const fs::path sentinel = r.scratch / "sentinel";
        fs::create_directories(sentinel);
        fs::create_directory_symlink(sentinel, r.root / "tosentinel");
        const Data bytes = archiveOf({{"ok.txt", "fine"}, c.bad, {"after.txt", "late"}}, r.scratch);
        EXPECT_THROW(StorageManager::unzipArchive(bytes, Path(r.root.string())), std::exception);
        EXPECT_EQ(textOf(contentOf(r.root / "ok.txt")), "fine") << "entries before the bad one stay";
        EXPECT_FALSE(existsAt(r.root / "after.txt"));
        EXPECT_FALSE(existsAt(r.root / "link"));
        EXPECT_TRUE(fs::is_empty(sentinel));
        EXPECT_FALSE(existsAt(r.scratch / "evil"));
        EXPECT_FALSE(existsAt(r.scratch / "evil2"));
        EXPECT_FALSE(existsAt("/abs-pilvar-test"));
    }
}

// A 1 GiB movie (sparse: its zeros take no disk and pack small) goes into a
// pack and out of it in blocks, the archive read from its file: the process
// never holds either whole.
TEST(Packing, ALargeFileIsStreamedInAndOut) {
    Root r;
    constexpr std::uintmax_t size = std::uintmax_t{1} << 30;
    const fs::path movie = r.root / "2024/a/movie-small-1.mov";
    fs::create_directories(movie.parent_path());
    std::ofstream(movie) << "head";
    fs::resize_file(movie, size);
    auto local = std::make_shared<LocalStorage>("D", (r.scratch / "dest").string());
    StorageManager manager(local, Path(r.root.string()));
    resetPeakResident();
    const long before = peakResidentKiB();
    const Path zip = manager.zipFiles({Path(movie.string())}, StorageManager::ZipCompression::deflate);
    const fs::path other = r.scratch / "other";
    fs::create_directories(other);
    const auto result = StorageManager::unzipArchive(zip, Path(other.string()));
    EXPECT_EQ(result.uncompressedSize, static_cast<std::int64_t>(size));
    EXPECT_EQ(fs::file_size(other / "2024/a/movie-small-1.mov"), size);
    std::ifstream unpacked(other / "2024/a/movie-small-1.mov");
    std::string head(4, '\0');
    unpacked.read(head.data(), 4);
    EXPECT_EQ(head, "head");
    // A quarter of the file at most, whatever the allocator keeps.
    EXPECT_LT(peakResidentKiB() - before, static_cast<long>(size / 4 / 1024));
}

TEST(Packing, NoArchiveAndBrokenChecksum) {
    Root r;
    for (const Data& junk : {bytesOf("this is no zip archive at all, only text"), Data{}}) {
        try {
            StorageManager::unzipArchive(junk, Path(r.root.string()));
            ADD_FAILURE();
        } catch (const StorageManagerZipError& e) {
            EXPECT_EQ(e.code(), StorageManagerZipError::Code::unzip);
            EXPECT_STREQ(e.what(), "Archive == nil");
        }
    }
    Data bytes = archiveOf({{"data.bin", std::string(1000, 'q')}}, r.scratch);
    // The stored bytes follow the local header (30 bytes and the name).
    bytes[30 + 8 + 500] ^= 0x20;
    std::ofstream(r.root / "data.bin") << "previous";
    try {
        StorageManager::unzipArchive(bytes, Path(r.root.string()));
        ADD_FAILURE();
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(existsAt(r.root / "data.bin")) << "no file under the final name";
    for (const auto& e : fs::directory_iterator(r.root)) ADD_FAILURE() << "left: " << e.path();
}

}  // namespace
}  // namespace mnemix
