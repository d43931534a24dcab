#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "framekit/FramePtsFile.h"

namespace mnemix {

// Checks recording folders after they were written: works out how many of
// the folder's frames each movie really holds, marks unreadable movies
// ("*.mov-unreadable") and folders ("<name>-unreadable"), trims "frames.pts"
// to the frames every readable movie holds (the recorder's file is kept once
// as "frames.pts.orig"), keeps "<movie>.mov.pts" for movies holding more, and
// leaves a "checked" marker with a short report. A folder that holds no
// frame at all (empty movies of a recorder that ended before its first
// flush) is removed; folders that hold no recording are left alone.
class FramesChecker {
public:
    enum class CheckingState { uninitialized, running, finished };

    // A movie without a readable video frame; a result, never thrown.
    struct ReadMovieError {
        std::filesystem::path movieUrl;  // fileNotReadable(movieUrl:)
    };

    class PtsFileError : public std::runtime_error {
    public:
        enum class Code { framesPtsWriteError, movPtsWriteError };
        explicit PtsFileError(Code code)
            : std::runtime_error(code == Code::framesPtsWriteError ? "framesPtsWriteError"
                                                                   : "movPtsWriteError"),
              code_(code) {}
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // A movie that could not be opened or read for a reason of the file
    // system (I/O error, no permission, gone), not of its content. It ends
    // the folder check so nothing is marked on a transient failure.
    class MovieAccessError : public std::runtime_error {
    public:
        MovieAccessError(std::filesystem::path movie, int status, const std::string& text)
            : std::runtime_error(text), movie_(std::move(movie)), status_(status) {}
        int status() const { return status_; }  // an AVERROR(errno)

    private:
        std::filesystem::path movie_;
        int status_;
    };

    explicit FramesChecker(std::optional<std::filesystem::path> rootUrl = std::nullopt);

    // Readable on any thread; only check() writes it.
    static CheckingState checkingState() { return checkingState_.load(); }

    // Checks every unchecked subfolder of the root in parallel and returns
    // when all have ended. `progress` gets 0 on the calling thread first, then
    // one call per frame read (serialised on "progressQueue", from worker
    // threads); `completionHandler` runs once on the calling thread.
    void check(const std::optional<std::filesystem::path>& excludingDirectory,
               std::function<void(double)> progress, const std::function<void()>& completionHandler);

    // Checks one recording folder on the calling thread; `onCheckFrame` runs
    // there once per frame read. Throws the failure that ended the check.
    void checkRecording(const std::filesystem::path& at, bool isAvUtilMode,
                        const std::function<void()>& onCheckFrame);

    // For a recorder that has just taken the recordings folder's lock: every
    // "recorder.pid" in a folder of `root` is then a leftover of a recorder
    // that ended without closing its folder. Removes them and returns those
    // folders, which want a check.
    static std::vector<std::filesystem::path> removeStaleRecorderPidFiles(const std::filesystem::path& root);

    // Undoes an earlier check of each folder and checks it again without
    // renaming it; failures are logged per folder.
    void forceCheckExclusively(const std::vector<std::filesystem::path>& directories);

    // Whether a stored sample counts as a frame: a non-empty single sample
    // lasting 10 at 1/600 s that is meant to be shown. `discard` stands for
    // the "DoNotDisplay" attachment; `corrupt` for a sample cut short.
    static bool isCheckableFrame(std::int64_t size, std::int64_t duration600, bool discard, bool corrupt);

private:
    // Whether an FFmpeg status is a file-system failure (transient or
    // access) rather than a statement about the file's content.
    static bool isAccessFailure(int status);

    // The frames of `frameList` the movie holds, or fileNotReadable. Throws
    // MovieAccessError on file-system failures.
    static std::variant<std::vector<FramePtsFile::FramePts>, ReadMovieError> validFrames(
        const std::filesystem::path& movie, const std::vector<FramePtsFile::PosPts>& frameList,
        const std::function<void()>& onFrame);

    static std::vector<FramePtsFile::PosPts> readFramesPts(const std::filesystem::path& folder);

    void checkFolder(const std::filesystem::path& folder, bool isAvUtilMode,
                     const std::function<void()>& onFrame);
    static void writeMovPts(const std::vector<FramePtsFile::FramePts>& frames,
                            const std::filesystem::path& movie);
    static void replaceFramesPts(const std::vector<FramePtsFile::FramePts>& frames,
                                 const std::filesystem::path& folder);
    static void undoChanges(const std::filesystem::path& folder);
    static void removeRecorderPidFiles(const std::vector<std::filesystem::path>& folders);

    std::optional<std::filesystem::path> rootUrl_;
    static std::atomic<CheckingState> checkingState_;
};

}  // namespace mnemix
