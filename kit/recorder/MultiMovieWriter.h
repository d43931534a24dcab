#pragma once

#include <QPointF>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/Date.h"
#include "common/DispatchQueue.h"
#include "common/MediaTime.h"
#include "recorder/Frame.h"
#include "recorder/MovieWriter.h"

namespace mnemix {

class MultiMovieWriterError : public std::runtime_error {
public:
    // writeFailed: a movie or side file of the group could not be written
    // (a full disk); the group takes no more frames.
    enum class Code { closed, frameIncompatible, writeFailed };
    explicit MultiMovieWriterError(Code code) : std::runtime_error(text(code)), code_(code) {}
    Code code() const { return code_; }

private:
    static const char* text(Code code) {
        switch (code) {
            case Code::closed:
                return "closed";
            case Code::frameIncompatible:
                return "frameIncompatible";
            case Code::writeFailed:
                return "writeFailed";
        }
        return "?";
    }
    Code code_;
};

// One flushed frame as the recorder indexes it.
struct RecordingFrame {
    std::uint32_t movFileId = 0;  // number of the group that wrote it
    std::int64_t pts = 0;         // frame time at timescale 600
    std::int64_t pos = 0;         // index x 10 in the group's movies

    bool operator==(const RecordingFrame&) const = default;
};
// Ordered by time alone.
inline bool operator<(const RecordingFrame& a, const RecordingFrame& b) {
    return a.pts < b.pts;
}

// Owns one recording folder: every frame of one frame key goes into one movie
// per rendition, and the side files "frames.pts" (int64 LE time at 600 per
// frame), "mouseLocations.dat" (x, y as float64 LE per frame) and
// "frames.log" are appended at each flush and at close. "recorder.pid" marks
// the folder as being written.
//
// The k-th frame is sample k of every movie at time k x 10: it is compressed
// with its own index as its time, so a frame one compressor fails on leaves
// a gap in that movie instead of shifting every later frame.
//
// The side files never name a frame a movie cannot give back: their entries
// are appended only once every movie's fragment holding those frames is on
// disk, and when an append fails the three files go back to where they
// were. The first failed write (a full disk) ends the group's writing: it
// refuses further frames (writeFailed) and lists nothing more.
class MultiMovieWriter {
public:
    // Throws MovieWriterError (mediaFileAlreadyExists when anything exists at
    // `url`), FrameCompressorError, FFmpegError or std::filesystem errors.
    MultiMovieWriter(const std::filesystem::path& url, const Frame& frame,
                     const std::vector<MovieWriter::Config>& configs);
    ~MultiMovieWriter();
    MultiMovieWriter(const MultiMovieWriter&) = delete;
    MultiMovieWriter& operator=(const MultiMovieWriter&) = delete;

    // Throws MovieWriterError::closed or MultiMovieWriterError::frameIncompatible,
    // MultiMovieWriterError::writeFailed after a failed write.
    void write(const Frame& frame);
    // Makes the frames so far readable; the completion gets them, before this
    // returns. Blocks at most about 5 s for the movies. Throws closed.
    void flush(const std::function<void(const std::vector<RecordingFrame>&)>& completion);
    // Finishes the movies and side files and removes "recorder.pid"; the
    // completion runs before this returns. Throws closed on a second close.
    void close(const std::function<void()>& completion);
    // Writes the pending side-file entries; the frames they name.
    std::vector<RecordingFrame> flushFrameFiles();

    std::string description() const;
    // Why the group stopped writing: the failed write's error and the file
    // it was for. None while every write held.
    struct WriteFailure {
        std::error_code error;
        std::filesystem::path file;
    };
    std::optional<WriteFailure> writeFailure() const;

    const std::string& writerGroupName() const { return writerGroupName_; }
    const std::string& bracket() const { return bracket_; }
    std::uint32_t number() const { return number_; }
    const std::filesystem::path& outputURL() const { return outputURL_; }
    Date firstFrameDate() const { return firstFrameDate_; }
    CMTime lastFrameTime() const;
    // The renditions' writers, in the order of the configurations; empty after close.
    const std::vector<std::unique_ptr<MovieWriter>>& writers() const { return writers_; }

    // The number the next group of this process takes.
    static std::uint32_t nextNumber();
    // Group number -> its "frames.pts", for every group made in this process.
    static std::map<std::uint32_t, std::filesystem::path> framesPtsPaths();

    // How long flush and close wait for the movies.
    static constexpr double defaultWaitSeconds = 5.0;
    // Tests shorten the wait to see a time-out without waiting for it.
    void setWaitSeconds(double seconds) { waitSeconds_ = seconds; }

private:
    // An owned file descriptor opened for appending.
    class AppendFile {
    public:
        AppendFile() = default;
        explicit AppendFile(const std::filesystem::path& path);
        ~AppendFile();
        AppendFile(AppendFile&& other) noexcept;
        AppendFile& operator=(AppendFile&& other) noexcept;
        bool isOpen() const { return fd_ >= 0; }
        // Writes all bytes; false on an error (errno is kept).
        bool append(const void* data, std::size_t size);
        // The file's size; -1 when unknown.
        std::int64_t size() const;
        // Cuts the file back to `size` bytes.
        void truncate(std::int64_t size);
        void close();

    private:
        int fd_ = -1;
    };
    // "frames.log", "frames.pts", "mouseLocations.dat".
    struct SideFiles {
        AppendFile log;
        AppendFile pts;
        AppendFile mouseLocations;
    };

    // Runs `work` for each writer on its own queue and waits at most
    // waitSeconds_; false on time-out, the work then finishes later.
    bool runOnWriters(const std::function<void(MovieWriter&)>& work);
    // Destroys the writers, which waits for their queues: after a time-out
    // that happens on a queue of its own so the caller is not held up.
    void releaseWriters();
    // The frames recorded but not listed yet, taken out of the lists (none
    // after a failed write).
    struct PendingEntries {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::vector<CMTime> times;
        std::vector<QPointF> locations;
    };
    PendingEntries takePendingEntries();
    // Appends the entries to all three side files or, when one append fails,
    // to none; fills `frames` with what was listed.
    static std::optional<WriteFailure> appendEntries(const PendingEntries& pending, std::uint32_t number,
                                                     const std::filesystem::path& folder, SideFiles& files,
                                                     std::vector<RecordingFrame>& frames);
    // Keeps the first failure and says so once; later ones add nothing.
    void setWriteFailure(std::error_code error, const std::filesystem::path& file);
    // The first movie whose write failed, if any.
    std::optional<WriteFailure> failedMovie() const;

    DispatchQueue asyncQueue_{"MultiMovieWriterAsync"};
    // Held by write, flush and close: no frame is handed over while the
    // movies flush, and close never empties the writers under a write.
    std::mutex writersMutex_;
    DispatchQueue syncQueue_{"MultiMovieWriterSync"};
    std::string writerGroupName_;
    std::vector<std::unique_ptr<MovieWriter>> writers_;
    std::filesystem::path outputURL_;
    SideFiles sideFiles_;

    // Inside syncQueue_.
    std::vector<CMTime> frameTimes_;
    std::vector<QPointF> frameMouseLocations_;
    std::int64_t framesWrittenCount_ = 0;
    std::optional<CMTime> lastWrittenFrameTime_;
    std::int64_t framesFlushedCount_ = 0;
    std::optional<CMTime> lastFlushedFrameTime_;
    bool closed_ = false;
    std::optional<WriteFailure> writeFailure_;
    CMTime lastFrameTime_ = CMTime::make(0, CMTime::frameTimescale);

    // Frames handed to the compressors, on the caller's thread: the index of
    // the next frame.
    std::int64_t framesHandedCount_ = 0;

    double waitSeconds_ = defaultWaitSeconds;
    // A flush or close of the writers timed out and may still be running.
    bool writersLate_ = false;

    std::uint32_t number_ = 0;
    Date firstFrameDate_;
    std::string bracket_;
};

}  // namespace mnemix
