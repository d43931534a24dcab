#include "moviechunks/HLSConversion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStringDecoder>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/UniqueFd.h"

extern char** environ;

namespace mnemix::hls {

namespace {

using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

std::optional<std::string> utf8Text(const Data& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text.toStdString();
}

std::system_error posixError(int code, const std::string& what) {
    return std::system_error(code, std::generic_category(), what);
}

void makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw posixError(errno, "runCmd: pipe");
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::int32_t exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return -1;
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string executableFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path().string() : self.parent_path().string();
}

std::string quotedList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (const auto& item : items) {
        if (text.size() > 1) text += ", ";
        text += "\"" + item + "\"";
    }
    return text + "]";
}

}  // namespace

std::string CmdResult::description() const {
    return "rc:\n" + std::to_string(rc) + "\nstdout:\n" + utf8Text(stdOut).value_or("nil") + "\nstderr:\n" +
           utf8Text(stdErr).value_or("nil");
}

CmdResult runCmd(const std::string& program, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds timeout, OutputPipes pipes, int cancelFd) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    UniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    makePipe(inRead, inWrite);
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(
        &setup.actions, pipes == OutputPipes::merged ? outWrite.get() : errWrite.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // Its own process group, so a time-out ends the script's children too;
    // default signal handling and an empty mask whatever this process uses.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    if (pipes == OutputPipes::merged) errRead.reset();
    // The input is empty: closed at once, so a reader sees end of file.
    inWrite.reset();
    if (spawned != 0) throw posixError(spawned, "cannot start " + program);

    // Readable once the process has ended; without one (an old kernel) the
    // exit is found by polling.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    CmdResult result;
    int recordedError = 0;  // the first pipe error wins
    bool hasExited = false;
    int status = 0;
    auto reap = [&](int flags) {
        if (hasExited) return;
        pid_t got;
        while ((got = ::waitpid(pid, &status, flags)) < 0 && errno == EINTR) {
        }
        if (got == pid) hasExited = true;
    };
    const auto deadline = Clock::now() + timeout;
    char buffer[65536];
    while (outRead || errRead || !hasExited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ::kill(-pid, SIGKILL);
            reap(0);
            throw CmdTimeoutError("timed out after " + std::to_string(timeout.count() / 1000) +
                                  " s: " + program);
        }
        pollfd fds[4];
        int count = 0;
        int outIndex = -1, errIndex = -1, exitIndex = -1, cancelIndex = -1;
        if (cancelFd >= 0) {
            cancelIndex = count;
            fds[count++] = {cancelFd, POLLIN, 0};
        }
        if (outRead) {
            outIndex = count;
            fds[count++] = {outRead.get(), POLLIN, 0};
        }
        if (errRead) {
            errIndex = count;
            fds[count++] = {errRead.get(), POLLIN, 0};
        }
        if (!hasExited && exited) {
            exitIndex = count;
            fds[count++] = {exited.get(), POLLIN, 0};
        }
        const int wait = (!hasExited && !exited) ? 20 : int(std::min<long long>(left.count(), 1000));
        if (::poll(fds, nfds_t(count), wait) < 0) {
            if (errno == EINTR) continue;
            if (!recordedError) recordedError = errno;
            ::kill(-pid, SIGKILL);
            reap(0);
            break;
        }
        auto service = [&](int index, UniqueFd& fd, Data& into) {
            if (index < 0 || fds[index].revents == 0) return;
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                into.insert(into.end(), buffer, buffer + got);
            } else if (got == 0) {
                fd.reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                if (!recordedError) recordedError = errno;
                fd.reset();
            }
        };
        if (cancelIndex >= 0 && fds[cancelIndex].revents != 0) {
            ::kill(-pid, SIGKILL);
            reap(0);
            throw CmdCancelledError("cancelled: " + program);
        }
        service(outIndex, outRead, result.stdOut);
        service(errIndex, errRead, result.stdErr);
        if (exitIndex >= 0 && fds[exitIndex].revents != 0) reap(0);
        if (!exited) reap(WNOHANG);
    }
    reap(0);
    if (recordedError) throw posixError(recordedError, "runCmd " + program);
    result.rc = exitCode(status);
    return result;
}

FFMpeg::FFMpeg() : FFMpeg(executableFolder()) {}

FFMpeg::FFMpeg(const std::string& executableFolder) {
    const auto folders = candidateFolders(executableFolder);
    for (const auto& folder : folders) {
        const std::filesystem::path base(folder);
        const auto mov2hls = base / "create_hls_from_mov.sh";
        const auto hls2mov = base / "create_mov_from_hls.sh";
        const auto ffmpeg = base / "ffmpeg";
        // Never files from two folders: all three, or the next folder.
        if (!isExecutableFile(mov2hls) || !isExecutableFile(hls2mov) || !isExecutableFile(ffmpeg)) continue;
        ffmpegPath_ = ffmpeg.string();
        mov2hlsScript_ = mov2hls.string();
        hls2movScript_ = hls2mov.string();
        return;
    }
    throw RuntimeError(RuntimeError::Code::notFound, quotedList(folders));
}

std::vector<std::string> FFMpeg::candidateFolders(const std::string& executableFolder) {
    const std::filesystem::path bin = std::filesystem::path(executableFolder).lexically_normal();
    const std::filesystem::path parent = (bin.has_filename() ? bin : bin.parent_path()).parent_path();
    auto text = [](const std::filesystem::path& path) {
        std::string s = path.lexically_normal().string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    return {text(parent / "share" / "pilvar" / bundleName), text(bin / bundleName),
            text(parent / bundleName)};
}

CmdResult FFMpeg::mov2hls(const std::string& dir) const {
    return runCmd(mov2hlsScript_, {dir, ffmpegPath_}, conversionTimeout);
}

CmdResult FFMpeg::hls2mov(const std::string& dir) const {
    return runCmd(hls2movScript_, {dir, ffmpegPath_}, conversionTimeout);
}

}  // namespace mnemix::hls
