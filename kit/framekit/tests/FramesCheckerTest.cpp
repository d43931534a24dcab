// test-labels: threads
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>

#include "LogCapture.h"
#include "common/MediaTime.h"
#include "framekit/FramesChecker.h"
#include "recorder/MovieWriter.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace mnemix {
namespace {

namespace fs = std::filesystem;

// --- Fixture movies ----------------------------------------------------------

enum class Kind {
    readable,     // a video track, samples of 10/600 s at k x 10
    longSamples,  // a video track whose samples last 20/600 s
    audioOnly,    // no video track
    garbage,      // not a movie
    dangling,     // a link to a file that is gone: the disk, not the movie
};

struct MovieSpec {
    std::string name;
    Kind kind = Kind::readable;
    int frames = 0;
    int fragmentEvery = 0;  // 0: one plain movie
};

// Writes opaque samples (nothing is decoded by the checker) into a MOV whose
// track timescale is 600; returns the file size after each fragment.
std::vector<std::int64_t> writeMovie(const fs::path& path, const MovieSpec& spec) {
    std::vector<std::int64_t> fragmentEnds;
    if (spec.kind == Kind::garbage) {
        std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
        return fragmentEnds;
    }
    if (spec.kind == Kind::dangling) {
        fs::create_symlink(path.parent_path() / "gone" / path.filename(), path);
        return fragmentEnds;
    }
    AVFormatContext* context = nullptr;
    EXPECT_GE(avformat_alloc_output_context2(&context, nullptr, "mov", path.c_str()), 0);
    AVStream* stream = avformat_new_stream(context, nullptr);
    const bool video = spec.kind != Kind::audioOnly;
    if (video) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_MJPEG;
        stream->codecpar->width = 16;
        stream->codecpar->height = 16;
    } else {
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        stream->codecpar->sample_rate = 48000;
        av_channel_layout_default(&stream->codecpar->ch_layout, 1);
    }
    const AVRational at600{1, 600};
    stream->time_base = at600;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "video_track_timescale", "600", 0);
    if (spec.fragmentEvery > 0)
        av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    EXPECT_GE(avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(avformat_write_header(context, &options), 0);
    av_dict_free(&options);
    const std::int64_t duration = spec.kind == Kind::longSamples ? 20 : 10;
    AVPacket* packet = av_packet_alloc();
    for (int k = 0; k < spec.frames; ++k) {
        av_new_packet(packet, video ? 8 : 1600);
        std::fill(packet->data, packet->data + packet->size, static_cast<std::uint8_t>(k));
        packet->pts = packet->dts = k * duration;
        packet->duration = duration;
        packet->flags = AV_PKT_FLAG_KEY;
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, at600, stream->time_base);
        EXPECT_GE(av_write_frame(context, packet), 0);
        av_packet_unref(packet);
        if (spec.fragmentEvery > 0 && (k + 1) % spec.fragmentEvery == 0) {
            av_write_frame(context, nullptr);
            avio_flush(context->pb);
            fragmentEnds.push_back(avio_tell(context->pb));
        }
    }
    av_packet_free(&packet);
    av_write_trailer(context);
    avio_closep(&context->pb);
    avformat_free_context(context);
    return fragmentEnds;
}

// --- Folder helpers ----------------------------------------------------------

constexpr std::int64_t firstPts = 1'765'000'000LL * 600;

std::vector<std::int64_t> recordedTimes(int count) {
    std::vector<std::int64_t> values;
    for (int i = 0; i < count; ++i) values.push_back(firstPts + i * 360 + (i % 3));
    return values;
}

void writeValues(const fs::path& path, const std::vector<std::int64_t>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
}

std::optional<std::vector<std::int64_t>> readValues(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::int64_t> values;
    std::int64_t value;
    while (in.read(reinterpret_cast<char*>(&value), 8)) values.push_back(value);
    return values;
}

std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::int64_t> firstOf(const std::vector<std::int64_t>& values, std::size_t count) {
    return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size()))};
}

// Every file of the folder with its bytes, to compare two runs.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] =
            fs::is_symlink(entry.path()) ? "link" : readText(entry.path()).value_or("?");
    return files;
}

fs::path makeRecording(const fs::path& root, const std::string& name, int frameCount,
                       const std::vector<MovieSpec>& movies) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    writeValues(folder / "frames.pts", recordedTimes(frameCount));
    for (const auto& movie : movies) writeMovie(folder / movie.name, movie);
    return folder;
}

class FramesCheckerTest : public ::testing::Test {
protected:
    fs::path root() const { return dir.path().toStdString(); }
    QTemporaryDir dir;
    testsupport::LogCapture log;
};

// --- One folder --------------------------------------------------------------

TEST_F(FramesCheckerTest, TrimsTheListToTheShortestMovieAndKeepsLongerMoviesTheirOwnList) {
    const fs::path folder = makeRecording(root(), "2025.12.06-10.00.00.0000-a", 130,
                                          {{"movie-high-16x16.mov", Kind::readable, 120, 30},
                                           {"movie-half-8x8.mov", Kind::readable, 100, 30},
                                           {"movie-small-4x4.mov", Kind::readable, 100}});
    writeValues(folder / "movie-half-8x8.mov.pts", {1, 2, 3});  // left by an earlier check
    const auto recorded = recordedTimes(130);

    int frames = 0;
    FramesChecker().checkRecording(folder, false, [&] { ++frames; });

    EXPECT_EQ(frames, 320);
    EXPECT_EQ(readValues(folder / "frames.pts.orig"), recorded);
    EXPECT_EQ(readValues(folder / "frames.pts"), firstOf(recorded, 100));
    EXPECT_EQ(readValues(folder / "movie-high-16x16.mov.pts"), firstOf(recorded, 120));
    EXPECT_FALSE(fs::exists(folder / "movie-half-8x8.mov.pts"));
    EXPECT_FALSE(fs::exists(folder / "movie-small-4x4.mov.pts"));
    EXPECT_EQ(readText(folder / "checked"), "movie-high-16x16.mov: 120(130)");
    EXPECT_TRUE(log.contains("FrameChecker: checkRecording " + folder.string()));
    EXPECT_TRUE(log.contains("FrameChecker: Different number of frames per recording " + folder.string()));
    EXPECT_TRUE(log.contains("FrameChecker: Done checking " + folder.string()));

    // Again over the same movies: measured against the kept list, same files.
    const auto first = snapshot(folder);
    FramesChecker().checkRecording(folder, false, {});
    EXPECT_EQ(snapshot(folder), first);
}

TEST_F(FramesCheckerTest, AMovieOfTheRecordersWriterHoldsEveryFrameItWrote) {
    // Its fragments read back without per-sample durations.
    for (const int count : {40, 1}) {
        SCOPED_TRACE(count);
        const fs::path folder = root() / ("2025.12.06-12.00.00.0000-" + std::to_string(count));
        fs::create_directories(folder);
        writeValues(folder / "frames.pts", recordedTimes(count));
        {
            MovieWriter writer(folder / "movie-high-64x36.mov", FrameConfig{64, 36, "sRGB"},
                               MovieWriter::Config{64, 36, "high"});
            for (int i = 0; i < count; ++i) {
                Frame frame;
                frame.cgImage = QImage(64, 36, QImage::Format_RGB32);
                frame.cgImage.fill(QColor::fromHsv(i * 9, 200, 200));
                frame.absoluteTime = CMTime::make(firstPts + i * 600, 600);
                frame.config = {64, 36, "sRGB"};
                writer.frameCompressor().compress(frame);
                if (i == count / 2) writer.flush({});
            }
            writer.close({});
        }
        int frames = 0;
        FramesChecker().checkRecording(folder, false, [&] { ++frames; });
        EXPECT_EQ(frames, count);
        EXPECT_EQ(readText(folder / "checked"), "OK");
        EXPECT_EQ(readValues(folder / "frames.pts"), recordedTimes(count));
    }
}

TEST_F(FramesCheckerTest, AMovieCutShortHoldsTheFramesUpToItsLastWholeSample) {
    const fs::path folder = makeRecording(root(), "2025.12.06-11.00.00.0000-a", 120,
                                          {{"movie-high-16x16.mov", Kind::readable, 120}});
    const auto ends =
        writeMovie(folder / "movie-half-8x8.mov", {"movie-half-8x8.mov", Kind::readable, 120, 10});
    ASSERT_GE(ends.size(), 6u);
    // Cut inside the sixth fragment's header: five fragments of ten survive.
    fs::resize_file(folder / "movie-half-8x8.mov", static_cast<std::uintmax_t>(ends[4] + 20));

    FramesChecker().checkRecording(folder, false, {});

    const auto recorded = recordedTimes(120);
    EXPECT_EQ(readValues(folder / "frames.pts"), firstOf(recorded, 50));
    EXPECT_EQ(readValues(folder / "movie-high-16x16.mov.pts"), recorded);
    EXPECT_TRUE(fs::exists(folder / "movie-half-8x8.mov"));
    EXPECT_EQ(readText(folder / "checked"), "movie-high-16x16.mov: 120(120)");
}

TEST_F(FramesCheckerTest, MarksUnreadableMoviesAndFolders) {
    struct Case {
        const char* name;
        std::vector<MovieSpec> movies;
        bool playlists;
        bool isAvUtilMode;
        // What the folder holds afterwards.
        bool renamed;
        std::size_t framesPts;
        bool origKept;
        std::vector<std::string> unreadable;
        std::vector<std::string> logged;
    };
    // clang-format off
    const Case cases[] = {
        // name, movies, playlists, isAvUtilMode,
        // renamed, frames.pts entries, .orig kept, unreadable names, logged
        {"every movie holds every frame",
         {{"a.mov", Kind::readable, 40}, {"b.mov", Kind::readable, 40}, {"c.mov", Kind::readable, 40, 16}},
         false, false,
         false, 40, false, {}, {}},
        {"one movie is not a movie",
         {{"a.mov", Kind::readable, 40}, {"b.mov", Kind::readable, 40}, {"c.mov", Kind::garbage}},
         false, false,
         false, 40, false, {"c.mov-unreadable"},
         {"unreadableMovies:1", "FrameChecker: Only some files unreadable",
          "FrameChecker: validFrames: Movie file not readable"}},
        {"one movie has no video track",
         {{"a.mov", Kind::readable, 40}, {"b.mov", Kind::audioOnly, 40}},
         false, false,
         false, 40, false, {"b.mov-unreadable"},
         {"unreadableMovies:1", "FrameChecker: validFrames: Movie file not readable"}},
        {"no sample lasts one frame",
         {{"a.mov", Kind::readable, 40}, {"b.mov", Kind::longSamples, 40}},
         false, false,
         false, 40, false, {"b.mov-unreadable"}, {"unreadableMovies:1"}},
        {"every movie unreadable",
         {{"a.mov", Kind::garbage}, {"b.mov", Kind::longSamples, 40}},
         false, false,
         true, 0, true, {"a.mov-unreadable", "b.mov-unreadable"}, {"unreadableMovies:2"}},
        {"every movie unreadable, re-check mode keeps the name",
         {{"a.mov", Kind::garbage}, {"b.mov", Kind::audioOnly, 40}},
         false, true,
         false, 0, true, {"a.mov-unreadable", "b.mov-unreadable"}, {}},
        {"no movie at all", {}, false, false,
         true, 0, true, {}, {}},
        {"movies moved out to playlists", {}, true, false,
         false, 40, false, {}, {}},
        {"playlists beside an unreadable movie", {{"a.mov", Kind::garbage}}, true, false,
         false, 40, false, {"a.mov-unreadable"}, {}},
    };
    // clang-format on
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string name = "2025.12.07-10.00.00.0000-" + std::to_string(n++);
        const fs::path folder = makeRecording(root(), name, 40, c.movies);
        if (c.playlists) std::ofstream(folder / "movie-high-16x16.m3u8") << "#EXTM3U\n";

        FramesChecker().checkRecording(folder, c.isAvUtilMode, {});

        const fs::path after = c.renamed ? root() / (name + "-unreadable") : folder;
        ASSERT_TRUE(fs::is_directory(after));
        EXPECT_EQ(fs::exists(folder), !c.renamed);
        EXPECT_EQ(readText(after / "checked"), "OK");
        EXPECT_EQ(readValues(after / "frames.pts"), firstOf(recordedTimes(40), c.framesPts));
        EXPECT_EQ(readValues(after / "frames.pts.orig"),
                  c.origKept ? std::optional(recordedTimes(40)) : std::nullopt);
        for (const auto& movie : c.unreadable) EXPECT_TRUE(fs::exists(after / movie)) << movie;
        for (const auto& text : c.logged) EXPECT_TRUE(log.contains(text)) << text;
    }
}

TEST_F(FramesCheckerTest, AMovieTheDiskCannotReadLeavesTheFolderUntouchedAndUnchecked) {
    const fs::path folder = makeRecording(root(), "2025.12.08-10.00.00.0000-a", 40,
                                          {{"a.mov", Kind::dangling}, {"b.mov", Kind::dangling}});
    const auto before = snapshot(folder);

    EXPECT_THROW(FramesChecker().checkRecording(folder, false, {}), FramesChecker::MovieAccessError);

    EXPECT_EQ(snapshot(folder), before);
    EXPECT_FALSE(fs::exists(root() / "2025.12.08-10.00.00.0000-a-unreadable"));
}

TEST_F(FramesCheckerTest, AFolderWithoutFrameListFailsWithoutMarker) {
    const fs::path folder = root() / "notes";
    fs::create_directories(folder);
    EXPECT_THROW(FramesChecker().checkRecording(folder, false, {}), NoPtsFileError);
    EXPECT_FALSE(fs::exists(folder / "checked"));
}

// A recorder that ended before its first flush leaves empty movies and
// lists: no frame to keep, so no "-unreadable" folder either. Anything else
// in such a folder keeps it.
TEST_F(FramesCheckerTest, AFolderThatHoldsNoFrameIsRemovedQuietly) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        bool removed;
    };
    const Case cases[] = {
        {"a recorder killed before its first flush",
         {{"movie-high-640x360.mov", ""},
          {"movie-high-640x360.mov.compressorInfo", "info"},
          {"movie-half-320x180.mov", ""},
          {"frames.pts", ""},
          {"frames.log", ""},
          {"mouseLocations.dat", ""},
          {"encoderList", "x264"},
          {"recorder.pid", "123"}},
         true},
        {"a movie with bytes", {{"movie-high-640x360.mov", "bytes"}, {"frames.pts", ""}}, false},
        {"a file of someone else",
         {{"movie-high-640x360.mov", ""}, {"frames.pts", ""}, {"notes.txt", "mine"}},
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool startUp : {false, true}) {
            log.clear();
            const fs::path folder = root() / ("2025.12.09-10.00.00.0000-" + std::to_string(n++));
            fs::create_directories(folder);
            for (const auto& [name, content] : c.files) std::ofstream(folder / name) << content;
            if (startUp)
                FramesChecker(root()).check(std::nullopt, {}, [] {});
            else
                FramesChecker().checkRecording(folder, false, {});
            // Kept folders are checked as before (an unreadable one is renamed).
            const fs::path renamed = folder.string() + "-unreadable";
            EXPECT_EQ(!fs::exists(folder) && !fs::exists(renamed), c.removed);
            if (c.removed) {
                EXPECT_TRUE(log.contains("FrameChecker: removed " + folder.string() + ": it holds no frame"));
                EXPECT_FALSE(log.contains("ERROR"));
            }
            fs::remove_all(folder);
            fs::remove_all(renamed);
        }
    }
}

// A recorder that takes the folder's lock finds the "recorder.pid" files of
// recorders killed before they closed their folders: they go, and the
// folders are handed back for a check.
TEST_F(FramesCheckerTest, StaleRecorderPidFilesAreRemovedAndTheirFoldersNamed) {
    const fs::path killed =
        makeRecording(root(), "2025.12.10-10.00.00.0000-a", 10, {{"a.mov", Kind::readable, 10}});
    std::ofstream(killed / "recorder.pid") << "4242";
    const fs::path closed =
        makeRecording(root(), "2025.12.10-11.00.00.0000-a", 10, {{"a.mov", Kind::readable, 10}});
    const fs::path other =
        makeRecording(root(), "2025.12.10-12.00.00.0000-a", 5, {{"a.mov", Kind::readable, 5}});
    std::ofstream(other / "recorder.pid") << "4343";
    std::ofstream(root() / "recorder.pid") << "not a folder's";

    const auto folders = FramesChecker::removeStaleRecorderPidFiles(root());
    EXPECT_EQ(folders, (std::vector<fs::path>{killed, other}));
    EXPECT_FALSE(fs::exists(killed / "recorder.pid"));
    EXPECT_FALSE(fs::exists(other / "recorder.pid"));
    EXPECT_TRUE(fs::exists(root() / "recorder.pid")) << "only the folders' files";
    EXPECT_TRUE(FramesChecker::removeStaleRecorderPidFiles(root()).empty()) << "a second start finds none";
    EXPECT_TRUE(fs::exists(closed / "frames.pts"));
}

TEST(FramesCheckerFrameTest, OnlyWholeShownSamplesOfOneFrameCount) {
    struct Case {
        const char* name;
        std::int64_t size;
        std::int64_t duration600;
        bool discard;
        bool corrupt;
        bool counts;
    };
    const Case cases[] = {
        {"a frame", 8, 10, false, false, true},          {"empty sample", 0, 10, false, false, false},
        {"two frames long", 8, 20, false, false, false}, {"no duration", 8, 0, false, false, false},
        {"not to be shown", 8, 10, true, false, false},  {"cut short", 8, 10, false, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FramesChecker::isCheckableFrame(c.size, c.duration600, c.discard, c.corrupt), c.counts)
            << c.name;
}

// --- Start-up check ----------------------------------------------------------

TEST_F(FramesCheckerTest, StartUpCheckChecksUncheckedFoldersInParallelAndCompletesOnce) {
    const fs::path checked =
        makeRecording(root(), "2025.12.01-10.00.00.0000-a", 10, {{"a.mov", Kind::readable, 10}});
    std::ofstream(checked / "checked") << "OK";
    std::ofstream(checked / "recorder.pid") << "1";
    const fs::path first = makeRecording(root(), "2025.12.02-10.00.00.0000-a", 30,
                                         {{"a.mov", Kind::readable, 30}, {"b.mov", Kind::readable, 20}});
    std::ofstream(first / "recorder.pid") << "1";
    const fs::path second = makeRecording(root(), "2025.12.03-10.00.00.0000-a", 20,
                                          {{"a.mov", Kind::readable, 20}, {"b.mov", Kind::readable, 20}});
    const fs::path excluded =
        makeRecording(root(), "2025.12.04-10.00.00.0000-a", 20, {{"a.mov", Kind::readable, 20}});
    const fs::path other = root() / "notes";
    fs::create_directories(other);
    std::ofstream(root() / "deleted-frames.pts") << "";

    std::mutex mutex;
    std::vector<double> values;
    std::vector<FramesChecker::CheckingState> states;
    QThread* zeroThread = nullptr;
    int completions = 0;
    QThread* completionThread = nullptr;
    FramesChecker(root()).check(
        excluded / "",
        [&](double value) {
            std::lock_guard lock(mutex);
            if (values.empty()) zeroThread = QThread::currentThread();
            values.push_back(value);
            states.push_back(FramesChecker::checkingState());
        },
        [&] {
            ++completions;
            completionThread = QThread::currentThread();
            EXPECT_EQ(FramesChecker::checkingState(), FramesChecker::CheckingState::finished);
        });

    EXPECT_EQ(completions, 1);
    EXPECT_EQ(completionThread, QThread::currentThread());
    EXPECT_EQ(zeroThread, QThread::currentThread());
    // 30 + 20 frames listed; the progress counts each once per rendition
    // (an estimate of 150): 50 + 40 frames read.
    EXPECT_TRUE(log.contains("FrameChecker: 50 frames to check"));
    ASSERT_EQ(values.size(), 91u);
    EXPECT_EQ(values.front(), 0);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_DOUBLE_EQ(values.back(), 90.0 / 150.0);
    for (auto state : states) EXPECT_EQ(state, FramesChecker::CheckingState::running);

    EXPECT_EQ(readText(first / "checked"), "a.mov: 30(30)");
    EXPECT_EQ(readText(second / "checked"), "OK");
    EXPECT_FALSE(fs::exists(first / "recorder.pid"));
    EXPECT_TRUE(fs::exists(checked / "recorder.pid"));
    EXPECT_FALSE(fs::exists(excluded / "checked"));
    // A folder that holds no recording is left out, quietly.
    EXPECT_FALSE(fs::exists(other / "checked"));
    EXPECT_FALSE(log.contains(other.string()));
    EXPECT_FALSE(log.contains("ERROR"));
}

TEST_F(FramesCheckerTest, StartUpCheckWithNothingToEstimateReportsZeroAndStillCompletes) {
    struct Case {
        const char* name;
        std::optional<fs::path> rootUrl;
        bool unlistedFolder;  // a folder whose list is empty but whose movie holds frames
    };
    const Case cases[] = {
        {"everything checked", root(), false},
        {"frames beyond an empty list", root(), true},
        {"no root", std::nullopt, false},
        {"root missing", root() / "missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        if (c.unlistedFolder)
            makeRecording(root(), "2025.12.05-10.00.00.0000-a", 0, {{"a.mov", Kind::readable, 5}});
        std::vector<double> values;
        int completions = 0;
        FramesChecker(c.rootUrl).check(
            std::nullopt, [&](double value) { values.push_back(value); }, [&] { ++completions; });
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(FramesChecker::checkingState(), FramesChecker::CheckingState::finished);
        EXPECT_TRUE(log.contains("FrameChecker: 0 frames to check"));
        ASSERT_FALSE(values.empty());
        for (double value : values) EXPECT_EQ(value, 0.0);
        EXPECT_EQ(values.size(), c.unlistedFolder ? 6u : 1u);
    }
}

// --- Undo and re-check -------------------------------------------------------

TEST_F(FramesCheckerTest, ForcedRecheckUndoesTheEarlierCheckAndNeverRenamesTheFolder) {
    const auto recorded = recordedTimes(30);
    // A folder an earlier check trimmed and marked, with both spellings of
    // the unreadable extension.
    const fs::path trimmed =
        makeRecording(root(), "2025.12.09-10.00.00.0000-a", 30,
                      {{"a.mov-unreadable", Kind::readable, 30}, {"b.mov-unreadble", Kind::readable, 30}});
    fs::rename(trimmed / "frames.pts", trimmed / "frames.pts.orig");
    writeValues(trimmed / "frames.pts", firstOf(recorded, 10));
    std::ofstream(trimmed / "checked") << "a.mov: 10(30)";
    // A folder whose movies are all unreadable.
    const fs::path broken =
        makeRecording(root(), "2025.12.10-10.00.00.0000-a", 30, {{"a.mov", Kind::garbage}});
    const fs::path missing = root() / "2025.12.11-10.00.00.0000-a";

    FramesChecker().forceCheckExclusively({missing, trimmed, broken});

    EXPECT_TRUE(log.contains("FrameChecker: forceCheckExclusively"));
    EXPECT_TRUE(log.contains("FrameChecker: Undoing changes for "));
    EXPECT_TRUE(log.contains("FrameChecker: ERROR "));
    EXPECT_EQ(readValues(trimmed / "frames.pts"), recorded);
    EXPECT_FALSE(fs::exists(trimmed / "frames.pts.orig"));
    EXPECT_TRUE(fs::exists(trimmed / "a.mov"));
    EXPECT_TRUE(fs::exists(trimmed / "b.mov"));
    EXPECT_EQ(readText(trimmed / "checked"), "OK");

    EXPECT_TRUE(fs::is_directory(broken));
    EXPECT_TRUE(fs::exists(broken / "a.mov-unreadable"));
    EXPECT_EQ(readText(broken / "checked"), "OK");
}

}  // namespace
}  // namespace mnemix
