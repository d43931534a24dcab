#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Data.h"

namespace mnemix::hls {

// What a finished program left: its exit status (the signal number when a
// signal ended it) and everything it wrote. The output fields are not called
// stdout/stderr because those are macros of the C library.
struct CmdResult {
    Data stdErr;
    Data stdOut;
    std::int32_t rc = 0;

    // "rc:\n<rc>\nstdout:\n<stdout>\nstderr:\n<stderr>", an output that is
    // not valid UTF-8 written as "nil".
    std::string description() const;
};

// A program that ran longer than its limit; it and its process group were
// killed.
class CmdTimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run ended because its cancel descriptor became readable; it and its
// process group were killed.
class CmdCancelledError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `program` (a path, launched directly) with `arguments`, its standard
// input empty and closed, and returns when it has exited and both its
// outputs reached end of file (a child that keeps them open is waited for).
// Blocks the calling thread, which must be a worker, never the main thread;
// the waiting is a poll on the pipes and the process, so nothing depends on
// an event loop. A non-zero exit is no error. Throws std::system_error when
// the program cannot be started or a pipe fails, and CmdTimeoutError after
// `timeout`. With `OutputPipes::merged` standard error goes into the
// same pipe as standard output (in the order written) and stdErr stays
// empty. A `cancelFd` (an eventfd or a pipe's read end) that becomes
// readable ends the run with CmdCancelledError; it is only polled, never
// read.
enum class OutputPipes { separate, merged };
CmdResult runCmd(const std::string& program, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds timeout, OutputPipes pipes = OutputPipes::separate,
                 int cancelFd = -1);

// The outside HLS conversion: two scripts and the ffmpeg they run, found
// together in one resource folder.
class FFMpeg {
public:
    class RuntimeError : public std::runtime_error {
    public:
        enum class Code { notFound };
        RuntimeError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
        Code code() const { return code_; }

    private:
        Code code_;
    };

    static constexpr char bundleName[] = "HLSMnemix_HLSMnemixFFmpeg.bundle";
    // Far above any real conversion (a remux), so only a stuck run ends by it.
    static constexpr std::chrono::milliseconds conversionTimeout = std::chrono::hours(1);

    // Looks in the folders of candidateFolders() of the running executable.
    // Throws RuntimeError::notFound listing them.
    FFMpeg();
    // The same below another executable folder.
    explicit FFMpeg(const std::string& executableFolder);

    // In the order tried, without trailing slashes: the install folder
    // (<prefix>/bin -> <prefix>/share/pilvar/<bundle>), the folder beside the
    // executable, and the one above it (the build tree, whose executables
    // lie one folder below the build folder).
    static std::vector<std::string> candidateFolders(const std::string& executableFolder);

    // Converts the recording folder's movies in place (create_hls_from_mov.sh
    // <dir> <ffmpeg>); success shows in what it leaves, not in `rc`.
    CmdResult mov2hls(const std::string& dir) const;
    // The reverse (create_mov_from_hls.sh <dir> <ffmpeg>).
    CmdResult hls2mov(const std::string& dir) const;

private:
    std::string ffmpegPath_;
    std::string mov2hlsScript_;
    std::string hls2movScript_;
};

}  // namespace mnemix::hls
