#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

extern "C" {
#include <libavutil/aes.h>
#include <libavutil/mem.h>
}

#include <httplib.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "EventLoop.h"
#include "RecorderMovies.h"
#include "framekit/MovieDecoder.h"
#include "moviechunks/HLSConversion.h"
#include "moviechunks/HLSServer.h"
#include "moviechunks/PackedData.h"

using namespace mnemix;
using namespace mnemix::hls;
namespace fs = std::filesystem;

namespace {

std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}

Data readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& content, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, perms);
}

CmdResult shell(const std::string& script, std::chrono::milliseconds timeout = testsupport::hangGuard) {
    return runCmd("/bin/sh", {"-c", script}, timeout);
}

std::string tool(const char* name) {
    return QStandardPaths::findExecutable(name).toStdString();
}

void makeMovie(const fs::path& path, int width, int height, int seconds) {
    testsupport::makeRecorderMovie(path, width, height, seconds);
}

// The IV of each segment of a playlist (from the key line before it), by
// the segment's path.
std::map<std::string, Data> segmentIVs(const fs::path& playlist) {
    std::map<std::string, Data> ivs;
    std::istringstream lines(text(readFile(playlist)));
    Data iv;
    for (std::string line; std::getline(lines, line);) {
        if (const auto at = line.find(",IV=0x");
            line.rfind("#EXT-X-KEY:", 0) == 0 && at != std::string::npos) {
            iv.clear();
            for (std::size_t i = at + 6; i + 1 < line.size() && iv.size() < 16; i += 2)
                iv.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        } else if (!line.empty() && line[0] != '#') {
            ivs[line] = iv;
        }
    }
    return ivs;
}

// The first block of an AES-128-CBC segment, opened.
Data firstBlockOpened(const Data& key, Data iv, const Data& segment) {
    AVAES* aes = av_aes_alloc();
    av_aes_init(aes, key.data(), 128, 1);
    Data block(16);
    av_aes_crypt(aes, block.data(), segment.data(), 1, iv.data(), 1);
    av_free(aes);
    return block;
}

}  // namespace

TEST(HLSConversion, CmdResultsDescribeTheirOutputs) {
    struct Case {
        const char* name;
        std::string script;
        std::string description;
    };
    const Case cases[] = {
        {"stderr and a status", "printf x >&2; exit 1", "rc:\n1\nstdout:\n\nstderr:\nx"},
        {"stdout", "echo out", "rc:\n0\nstdout:\nout\n\nstderr:\n"},
        {"not UTF-8", "printf '\\377\\376'; printf ok >&2", "rc:\n0\nstdout:\nnil\nstderr:\nok"},
        {"standard input is empty and closed", "cat; echo done", "rc:\n0\nstdout:\ndone\n\nstderr:\n"},
        {"a child keeps stdout open", "(sleep 0.3; echo late) & echo early",
         "rc:\n0\nstdout:\nearly\nlate\n\nstderr:\n"},
        {"ended by a signal", "kill -TERM $$", "rc:\n15\nstdout:\n\nstderr:\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell(c.script).description(), c.description) << c.name;

    const CmdResult binary = shell("printf '\\377\\376'");
    EXPECT_EQ(binary.stdOut, (Data{0xff, 0xfe})) << "the bytes stay as they were";
    const CmdResult big = shell("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2");
    EXPECT_EQ(big.stdOut.size(), 3000000u) << "both pipes drained";
    EXPECT_EQ(big.stdErr.size(), 3000000u);
}

TEST(HLSConversion, AProgramThatCannotStartThrows) {
    try {
        runCmd("/nonexistent/program", {}, std::chrono::seconds(5));
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(HLSConversion, AStuckProgramIsKilledWithItsChildren) {
    QTemporaryDir folder;
    const std::string pidFile = folder.filePath("child").toStdString();
    EXPECT_THROW(shell("sleep 60 & echo $! > '" + pidFile + "'; wait", std::chrono::milliseconds(500)),
                 CmdTimeoutError);
    std::ifstream in(pidFile);
    pid_t child = 0;
    in >> child;
    ASSERT_GT(child, 0);
    // Gone, or a zombie waiting for whoever adopted it.
    const auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    EXPECT_TRUE(testsupport::spinUntil(ended));
}

TEST(HLSConversion, TheFirstFolderHoldingAllThreeExecutablesIsUsed) {
    QTemporaryDir temp;
    const fs::path root = temp.path().toStdString();
    const fs::path bin = root / "bin";
    const auto candidates = FFMpeg::candidateFolders(bin.string());
    ASSERT_EQ(candidates.size(), 3u);
    const fs::path install = candidates[0], beside = candidates[1], above = candidates[2];
    EXPECT_EQ(install, root / "share/pilvar/HLSMnemix_HLSMnemixFFmpeg.bundle");
    EXPECT_EQ(beside, bin / "HLSMnemix_HLSMnemixFFmpeg.bundle");
    EXPECT_EQ(above, root / "HLSMnemix_HLSMnemixFFmpeg.bundle");

    try {
        FFMpeg none(bin.string());
        ADD_FAILURE() << "found a folder";
    } catch (const FFMpeg::RuntimeError& e) {
        EXPECT_EQ(e.code(), FFMpeg::RuntimeError::Code::notFound);
        EXPECT_EQ(std::string(e.what()),
                  "[\"" + install.string() + "\", \"" + beside.string() + "\", \"" + above.string() + "\"]");
    }

    // Scripts that say which folder they came from and what they were given.
    const auto fill = [](const fs::path& folder, const std::string& tag) {
        writeFile(folder / "create_hls_from_mov.sh", "#!/bin/sh\necho " + tag + " mov2hls \"$1\" \"$2\"\n");
        writeFile(folder / "create_mov_from_hls.sh", "#!/bin/sh\necho " + tag + " hls2mov \"$1\" \"$2\"\n");
        writeFile(folder / "ffmpeg", "#!/bin/sh\n");
    };
    fill(install, "install");
    fs::permissions(install / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
    fill(beside, "beside");
    fill(above, "above");
    EXPECT_EQ(text(FFMpeg(bin.string()).mov2hls("/rec ording").stdOut),
              "beside mov2hls /rec ording " + (beside / "ffmpeg").string() + "\n")
        << "a non-executable ffmpeg skips the whole first folder";

    fs::remove(beside / "create_mov_from_hls.sh");
    EXPECT_EQ(text(FFMpeg(bin.string()).hls2mov("/rec").stdOut),
              "above hls2mov /rec " + (above / "ffmpeg").string() + "\n");

    // The ffmpeg may be a link to the system's.
    fs::remove(install / "ffmpeg");
    fs::create_symlink("/bin/true", install / "ffmpeg");
    EXPECT_EQ(text(FFMpeg(bin.string()).mov2hls("/rec").stdOut),
              "install mov2hls /rec " + (install / "ffmpeg").string() + "\n");
    fs::remove(install / "ffmpeg");
    fs::create_symlink(root / "missing", install / "ffmpeg");
    EXPECT_EQ(text(FFMpeg(bin.string()).mov2hls("/rec").stdOut).substr(0, 6), "above ") << "a dangling link";
}

// The real scripts from the build tree on a recording folder, then played
// through the local server as the player does: ffprobe and the frame
// decoder read the encrypted segments with the key the server hands out.
TEST(HLSConversion, ConvertedRecordingsPlayThroughTheLocalServer) {
    ASSERT_FALSE(tool("ffmpeg").empty());
    ASSERT_FALSE(tool("ffprobe").empty());
    QTemporaryDir temp;
    const fs::path recordings = temp.path().toStdString();
    const fs::path rec = recordings / "2024.02.03-10.00.00.0000-320x240";
    fs::create_directories(rec);
    makeMovie(rec / "movie-high-320x240.mov", 320, 240, 14);
    makeMovie(rec / "movie-half-160x120.mov", 160, 120, 14);

    const FFMpeg ffmpeg;  // found in the build tree, beside the build folder's executables
    const CmdResult converted = ffmpeg.mov2hls(rec.string());
    ASSERT_EQ(converted.rc, 0) << converted.description();

    for (const char* name :
         {"movie-high-320x240.m3u8", "movie-half-160x120.m3u8", "converted_to_hls", "_segs_/enc.key"})
        EXPECT_TRUE(fs::exists(rec / name)) << name;
    EXPECT_EQ(fs::file_size(rec / "_segs_/enc.key"), 16u);
    EXPECT_EQ(fs::status(rec / "_segs_/enc.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    int segments = 0;
    for (const auto& entry : fs::directory_iterator(rec / "_segs_/movie-high-320x240")) {
        if (entry.path().extension() != ".m4s") continue;
        ++segments;
        // Clear MPEG-TS has a sync byte every 188 bytes.
        const Data bytes = readFile(entry.path());
        ASSERT_GE(bytes.size(), 377u);
        EXPECT_FALSE(bytes[0] == 0x47 && bytes[188] == 0x47 && bytes[376] == 0x47)
            << entry.path() << " is stored encrypted";
    }
    EXPECT_GE(segments, 2);
    const std::string playlist = text(readFile(rec / "movie-high-320x240.m3u8"));
    EXPECT_NE(playlist.find("#EXT-X-KEY:METHOD=AES-128,URI=\"_segs_/enc.key\",IV=0x"), std::string::npos)
        << playlist;
    EXPECT_NE(playlist.find("_segs_/movie-high-320x240/seg00000.m4s"), std::string::npos) << playlist;

    // As the offline-movie manager leaves it: the key packed in place.
    const Data key = readFile(rec / "_segs_/enc.key");
    std::ofstream(rec / "_segs_/enc.key", std::ios::binary | std::ios::trunc) << text(packed(key));

    std::atomic<int> fetches{0};
    HLSMnemixServer server(
        recordings.string(), std::nullopt,
        [&](const std::string&) -> Data {
            ++fetches;
            throw std::runtime_error("404");
        },
        [](const Data& stored) { return unpacked(stored); });
    ASSERT_TRUE(server.ready());
    const std::string url = server.baseAddress() + "/" + rec.filename().string() + "/movie-high-320x240.m3u8";

    const CmdResult probed =
        runCmd(tool("ffprobe"),
               {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                "stream=width,height,nb_read_frames", "-of", "csv=p=0", url},
               std::chrono::seconds(120));
    // The stream's line (after the program's).
    const std::string probedText = text(probed.stdOut);
    EXPECT_EQ(probedText.substr(probedText.rfind("320")), "320,240,840\n") << probed.description();
    EXPECT_EQ(fetches.load(), 0);

    MovieDecoder original((rec / "movie-high-320x240.mov").string());
    MovieDecoder streamed(url);
    for (const std::int64_t frame : {0, 1, 299, 300, 839}) {
        const auto a = original.frameAt(frame * 10), b = streamed.frameAt(frame * 10);
        ASSERT_TRUE(a && b) << "frame " << frame;
        EXPECT_EQ(*a, *b) << "frame " << frame;
    }

    // And back: the movies again from the playlists and the packed key.
    fs::rename(rec / "movie-high-320x240.mov", recordings / "original-high.mov");
    fs::remove(rec / "movie-half-160x120.mov");
    const CmdResult restored = ffmpeg.hls2mov(rec.string());
    ASSERT_EQ(restored.rc, 0) << restored.description();
    MovieDecoder before((recordings / "original-high.mov").string());
    MovieDecoder after((rec / "movie-high-320x240.mov").string());
    for (const std::int64_t frame : {0, 450, 839}) {
        const auto a = before.frameAt(frame * 10), b = after.frameAt(frame * 10);
        ASSERT_TRUE(a && b) << "frame " << frame;
        EXPECT_EQ(*a, *b) << "frame " << frame;
    }
    EXPECT_TRUE(fs::exists(rec / "movie-half-160x120.mov"));
}

namespace {

// The first frame of every segment but the first, by the playlist's lengths
// (60 frames a second).
std::vector<std::int64_t> segmentStarts(const std::string& playlist) {
    std::vector<std::int64_t> starts;
    std::istringstream lines(playlist);
    double sum = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("#EXTINF:", 0) == 0) {
            if (sum > 0) starts.push_back(std::llround(sum * 60));
            sum += std::stod(line.substr(8));
        }
    return starts;
}

// A folder's files served as they lie on 127.0.0.1, each answered request
// told to `served`; `address` ends with "/", empty when it could not listen.
struct FolderServer {
    explicit FolderServer(const fs::path& folder, std::function<void(const httplib::Request&)> served = {}) {
        if (!files.set_mount_point("/", folder.string())) return;
        if (served)
            files.set_logger(
                [served](const httplib::Request& request, const httplib::Response&) { served(request); });
        const int port = files.bind_to_any_port("127.0.0.1");
        if (port <= 0) return;
        serving = std::thread([this] { files.listen_after_bind(); });
        address = "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    ~FolderServer() {
        files.stop();
        if (serving.joinable()) serving.join();
    }
    httplib::Server files;
    std::thread serving;
    std::string address;
};

// The playlist with each length as FFmpeg writes it, rounded to the
// microsecond (and so 400 frames as 6.666667 s), as older conversions
// stored them.
std::string asFFmpegWroteIt(const std::string& playlist) {
    std::istringstream lines(playlist);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# ", 0) == 0) continue;
        if (line.rfind("#EXTINF:", 0) == 0) {
            char length[32];
            std::snprintf(length, sizeof length, "%f", std::llround(std::stod(line.substr(8)) * 60) / 60.0);
            line = "#EXTINF:" + std::string(length) + ",";
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

// Every frame around every segment start of every rendition plays, through
// the local server from a new conversion and from one whose playlists FFmpeg
// wrote as it does (a start just after its key frame), and served
// as such a playlist lies on the disk. Each frame is asked for after a later one, so each
// request seeks.
TEST(HLSConversion, FramesAtTheStartOfEverySegmentPlay) {
    QTemporaryDir temp;
    const fs::path recordings = temp.path().toStdString();
    const fs::path rec = recordings / "2024.02.05-10.00.00.0000-320x240";
    fs::create_directories(rec);
    const std::vector<std::string> renditions = {"movie-high-320x240", "movie-half-160x120",
                                                 "movie-small-80x60"};
    makeMovie(rec / "movie-high-320x240.mov", 320, 240, 14);
    makeMovie(rec / "movie-half-160x120.mov", 160, 120, 14);
    makeMovie(rec / "movie-small-80x60.mov", 80, 60, 14);
    const CmdResult converted = FFMpeg().mov2hls(rec.string());
    ASSERT_EQ(converted.rc, 0) << converted.description();
    HLSMnemixServer server(
        recordings.string(), std::nullopt,
        [](const std::string&) -> Data { throw std::runtime_error("404"); },
        [](const Data& stored) { return stored; });
    ASSERT_TRUE(server.ready());
    const std::string base = server.baseAddress() + "/" + rec.filename().string() + "/";
    // The files as they lie, playlists unchanged: the decoder alone must
    // find the frames a seek misses.
    FolderServer files(rec);
    ASSERT_FALSE(files.address.empty());
    const std::string& raw = files.address;

    constexpr std::int64_t frames = 840;
    for (const auto& name : renditions) {
        const std::string playlist = text(readFile(rec / (name + ".m3u8")));
        const auto starts = segmentStarts(playlist);
        ASSERT_EQ(starts.size(), 2u) << playlist;
        EXPECT_EQ(starts, segmentStarts(asFFmpegWroteIt(playlist)));
        writeFile(rec / ("older-" + name + ".m3u8"), asFFmpegWroteIt(playlist));
        const struct {
            const char* how;
            std::string path;
        } ways[] = {{"served, new conversion", base + name + ".m3u8"},
                    {"served, older conversion", base + "older-" + name + ".m3u8"},
                    {"served as stored, older conversion", raw + "older-" + name + ".m3u8"}};
        MovieDecoder original((rec / (name + ".mov")).string());
        for (const auto& way : ways) {
            MovieDecoder streamed(way.path);
            for (const std::int64_t start : starts)
                for (const std::int64_t frame : {start + 49, start + 25, start + 1, start, start - 1}) {
                    if (frame >= frames) continue;
                    const auto a = original.frameAt(frame * 10), b = streamed.frameAt(frame * 10);
                    ASSERT_TRUE(a) << name << " frame " << frame;
                    EXPECT_TRUE(b && *a == *b) << way.how << ": " << name << " frame " << frame;
                }
        }
    }
    // A step to the next frame decodes that frame alone, not the segment
    // from its start again.
    MovieDecoder stepped(base + renditions[0] + ".m3u8");
    ASSERT_TRUE(stepped.frameAt(3980));
    ASSERT_TRUE(stepped.frameAt(3990));
    EXPECT_EQ(stepped.lastDecodeCount(), 1);
    // And a step back to a frame of a key-frame group it went through
    // decodes from that group's key frame (400), not from the segment's
    // start (0).
    ASSERT_TRUE(stepped.frameAt(4490));
    ASSERT_TRUE(stepped.frameAt(4300));
    EXPECT_EQ(stepped.lastDecodeCount(), 31);
    EXPECT_TRUE(stepped.frameAt(0)) << "the first frame, whose key frame a run passed";
    // Decoding ahead of a drag back from a key frame (400) brings the group
    // before it from that group's key frame (350), which a run passed up to
    // the next key frame, not the segment from its start.
    stepped.keepDecodedFrames(64u << 20);
    ASSERT_TRUE(stepped.frameAt(4000));
    EXPECT_EQ(stepped.decodeAhead(4000, [](int) { return false; }), 51);
    MovieDecoder original((rec / (renditions[0] + ".mov")).string());
    const auto kept = stepped.frameAt(3600);
    EXPECT_EQ(stepped.lastDecodeCount(), 0);
    const auto expected = original.frameAt(3600);
    ASSERT_TRUE(kept && expected);
    EXPECT_TRUE(*kept == *expected);

    // Into a segment none of whose key frames a run passed, the decode
    // ahead starts at that segment's start, and stopped on its way, goes on
    // from where it stopped rather than from that start again.
    MovieDecoder fresh(base + renditions[0] + ".m3u8");
    fresh.keepDecodedFrames(64u << 20);
    ASSERT_TRUE(fresh.frameAt(4100));
    EXPECT_EQ(fresh.decodeAhead(4100, [](int decoded) { return decoded >= 5; }), 5);
    EXPECT_EQ(fresh.decodeAhead(4100, [](int) { return false; }), 400 + 1 - 5);
}

// Dragging back within segments already read fetches them no more: each
// seek in a playlist reopens its segment from the start, and every reopen
// was a request to the server. The frames stay exact.
TEST(HLSConversion, ADragBackOverSegmentsReadFetchesThemOnce) {
    QTemporaryDir temp;
    const fs::path rec = fs::path(temp.path().toStdString()) / "2024.02.06-10.00.00.0000-320x240";
    fs::create_directories(rec);
    makeMovie(rec / "movie-high-320x240.mov", 320, 240, 14);
    const CmdResult converted = FFMpeg().mov2hls(rec.string());
    ASSERT_EQ(converted.rc, 0) << converted.description();
    std::atomic<int> segmentFetches{0};
    FolderServer files(rec, [&](const httplib::Request& request) {
        if (request.path.ends_with(".m4s")) ++segmentFetches;
    });
    ASSERT_FALSE(files.address.empty());

    MovieDecoder original((rec / "movie-high-320x240.mov").string());
    MovieDecoder streamed(files.address + "movie-high-320x240.m3u8");
    // Through the second segment (from 400) to a frame of its last group
    // but one: every key frame on the way is noted.
    ASSERT_TRUE(streamed.frameAt(4990));
    const int fetchedBefore = segmentFetches.load();
    // Back over two key-frame groups of the second segment; the seeks to
    // its first key frame start a tick before it, in the first segment.
    for (std::int64_t frame = 497; frame >= 401; frame -= 2) {
        const auto a = original.frameAt(frame * 10), b = streamed.frameAt(frame * 10);
        ASSERT_TRUE(a) << "frame " << frame;
        EXPECT_TRUE(b && *a == *b) << "frame " << frame;
    }
    EXPECT_LE(segmentFetches.load() - fetchedBefore, 1) << "the first segment, once";
}

// Two equal movies converted in one folder (one key): every segment gets an
// IV of its own, so their equal first blocks are stored differently. A
// folder converted with IVs counted from 0 in each movie, as conversions
// used to, still plays.
TEST(HLSConversion, EverySegmentHasItsOwnIV) {
    QTemporaryDir temp;
    const fs::path recordings = temp.path().toStdString();
    const fs::path rec = recordings / "2024.02.04-10.00.00.0000-320x240";
    fs::create_directories(rec);
    makeMovie(rec / "movie-high-320x240.mov", 320, 240, 8);
    fs::copy_file(rec / "movie-high-320x240.mov", rec / "movie-half-320x240.mov");
    const FFMpeg ffmpeg;
    const CmdResult converted = ffmpeg.mov2hls(rec.string());
    ASSERT_EQ(converted.rc, 0) << converted.description();

    std::set<Data> distinct;
    std::size_t count = 0;
    for (const char* name : {"movie-high-320x240.m3u8", "movie-half-320x240.m3u8"})
        for (const auto& [segment, iv] : segmentIVs(rec / name)) {
            EXPECT_EQ(iv.size(), 16u) << segment;
            distinct.insert(iv);
            ++count;
        }
    EXPECT_EQ(count, 4u) << "two segments a movie";
    EXPECT_EQ(distinct.size(), count) << "no two segments share an IV";
    const Data key = readFile(rec / "_segs_/enc.key");
    const std::string high = "_segs_/movie-high-320x240/seg00000.m4s";
    const std::string half = "_segs_/movie-half-320x240/seg00000.m4s";
    const Data highBytes = readFile(rec / high), halfBytes = readFile(rec / half);
    ASSERT_GE(std::min(highBytes.size(), halfBytes.size()), 16u);
    EXPECT_EQ(firstBlockOpened(key, segmentIVs(rec / "movie-high-320x240.m3u8")[high], highBytes),
              firstBlockOpened(key, segmentIVs(rec / "movie-half-320x240.m3u8")[half], halfBytes))
        << "equal plaintext";
    EXPECT_NE(Data(highBytes.begin(), highBytes.begin() + 16),
              Data(halfBytes.begin(), halfBytes.begin() + 16));

    // An older folder: FFmpeg's own IVs, the sequence numbers from 0.
    const fs::path old = recordings / "2024.02.03-10.00.00.0000-320x240";
    fs::create_directories(old / "_segs_/movie-high-320x240");
    fs::copy_file(rec / "movie-high-320x240.mov", old / "movie-high-320x240.mov");
    std::ofstream(old / "_segs_/enc.key", std::ios::binary) << text(key);
    std::ofstream(old / "keyinfo") << "_segs_/enc.key\n" << (old / "_segs_/enc.key").string() << "\n";
    const CmdResult made = runCmd(tool("ffmpeg"),
                                  {"-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-i",
                                   (old / "movie-high-320x240.mov").string(),
                                   "-map",
                                   "0:v:0",
                                   "-c",
                                   "copy",
                                   "-bsf:v",
                                   "setts=duration=NEXT_DTS-DTS",
                                   "-muxdelay",
                                   "0",
                                   "-muxpreload",
                                   "0",
                                   "-f",
                                   "hls",
                                   "-hls_time",
                                   "6",
                                   "-hls_playlist_type",
                                   "vod",
                                   "-hls_segment_type",
                                   "mpegts",
                                   "-hls_flags",
                                   "periodic_rekey",
                                   "-hls_key_info_file",
                                   (old / "keyinfo").string(),
                                   "-hls_base_url",
                                   "_segs_/movie-high-320x240/",
                                   "-hls_segment_filename",
                                   (old / "_segs_/movie-high-320x240/seg%05d.m4s").string(),
                                   (old / "movie-high-320x240.m3u8").string()},
                                  std::chrono::seconds(120));
    ASSERT_EQ(made.rc, 0) << made.description();
    const auto oldIVs = segmentIVs(old / "movie-high-320x240.m3u8");
    ASSERT_EQ(oldIVs.size(), 2u);
    EXPECT_EQ(oldIVs.begin()->second, Data(16, 0)) << "the first segment's IV is 0";
    fs::remove(old / "movie-high-320x240.mov");
    HLSMnemixServer server(
        recordings.string(), std::nullopt,
        [](const std::string&) -> Data { throw std::runtime_error("404"); },
        [](const Data& stored) { return unpacked(stored); });
    ASSERT_TRUE(server.ready());
    MovieDecoder original((rec / "movie-high-320x240.mov").string());
    for (const fs::path& folder : {rec, old}) {
        SCOPED_TRACE(folder.filename().string());
        MovieDecoder streamed(server.baseAddress() + "/" + folder.filename().string() +
                              "/movie-high-320x240.m3u8");
        for (const std::int64_t frame : {0, 1, 359, 360, 479}) {
            const auto a = original.frameAt(frame * 10), b = streamed.frameAt(frame * 10);
            ASSERT_TRUE(a && b) << "frame " << frame;
            EXPECT_EQ(*a, *b) << "frame " << frame;
        }
    }
}
