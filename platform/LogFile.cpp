#include "platform/LogFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

struct State {
    std::mutex mutex;
    std::string role;
    long pid = 0;
    fs::path path;
    std::uint64_t maximumSize = 0;
    int keptFiles = 0;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    // Read without the lock by the log handler and the fatal-signal handler.
    std::atomic<bool> open{false};
    std::atomic<bool> capture{false};
    std::atomic<int> signalFd{-1};
    // The read end of the pipe that standard output goes into when captured:
    // printed text becomes log lines of its own ("[stdout] info: ...").
    std::atomic<int> stdoutPipe{-1};
    std::string stdoutPending;
};

// Never destroyed: the reader of printed lines and the fatal-signal handler
// may still use it while the process exits.
State& state() {
    static State& s = *new State;
    return s;
}

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The stream is the null device, or whatever "/dev/null" is on this machine:
// some containers make it a plain file, and a stream sent there is discarded
// all the same.
bool isNullDevice(int fd) {
    struct stat stream {};
    struct stat null {};
    if (::fstat(fd, &stream) != 0 || ::stat("/dev/null", &null) != 0) return false;
    if (stream.st_dev == null.st_dev && stream.st_ino == null.st_ino) return true;
    return S_ISCHR(stream.st_mode) && S_ISCHR(null.st_mode) && stream.st_rdev == null.st_rdev;
}

// Makes `fd` the file's descriptor (and the captured streams'); the old one
// closes. Under the state's lock.
void adopt(State& s, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return;
    }
    if ((info.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    if (s.capture) ::dup2(fd, STDERR_FILENO);
    const int old = s.fd;
    s.fd = fd;
    s.device = info.st_dev;
    s.inode = info.st_ino;
    s.signalFd = fd;
    if (old >= 0) ::close(old);
}

int openPath(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Another process may have rotated the file, or someone removed it: lines
// go where the name points now.
void followPath(State& s) {
    struct stat info {};
    if (::stat(s.path.c_str(), &info) == 0 && info.st_dev == s.device && info.st_ino == s.inode) return;
    const int fd = openPath(s.path);
    if (fd >= 0) adopt(s, fd);
}

// Renames the full file away under an flock of it, so of several processes
// that notice at once only the first renames; the others find a new file at
// the name when they get the lock.
void rotate(State& s) {
    if (::flock(s.fd, LOCK_EX) != 0) return;
    struct stat info {};
    const bool same = ::stat(s.path.c_str(), &info) == 0 && info.st_dev == s.device && info.st_ino == s.inode;
    if (same && static_cast<std::uint64_t>(info.st_size) > s.maximumSize) {
        const std::string base = s.path.string();
        if (s.keptFiles <= 0) {
            ::unlink(base.c_str());
        } else {
            for (int i = s.keptFiles; i >= 1; --i) {
                const std::string from = i == 1 ? base : base + "." + std::to_string(i - 1);
                ::rename(from.c_str(), (base + "." + std::to_string(i)).c_str());
            }
        }
    }
    ::flock(s.fd, LOCK_UN);
    followPath(s);
}

std::string timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03ld", now.tv_nsec / 1'000'000);
    return text;
}

std::string linePrefix(const State& s, const std::string& category, QtMsgType type) {
    return timestamp() + " " + s.role + "[" + std::to_string(s.pid) + "] [" + category + "] " +
           logLevelName(type) + ": ";
}

void writeLine(State& s, QtMsgType type, const std::string& category, const std::string& message);

// Moves what was printed since the last look into the file, a log line per
// printed line. Under the state's lock; `all` takes an unfinished line too.
void drainStandardOutput(State& s, bool all) {
    const int fd = s.stdoutPipe.load();
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.stdoutPending.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t end; (end = s.stdoutPending.find('\n')) != std::string::npos;) {
        const std::string line = s.stdoutPending.substr(0, end);
        s.stdoutPending.erase(0, end + 1);
        writeLine(s, QtInfoMsg, "stdout", line);
    }
    if (all && !s.stdoutPending.empty())
        writeLine(s, QtInfoMsg, "stdout", std::exchange(s.stdoutPending, {}));
}

void captureStandardOutput(State& s) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    ::fcntl(pipe[0], F_SETFL, ::fcntl(pipe[0], F_GETFL) | O_NONBLOCK);
    ::dup2(pipe[1], STDOUT_FILENO);
    ::close(pipe[1]);
    s.stdoutPipe = pipe[0];
    // Printed lines reach the file while nothing is logged, too.
    std::thread([fd = pipe[0]] {
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
            State& s = state();
            std::lock_guard lock(s.mutex);
            drainStandardOutput(s, false);
            if (ready.revents & (POLLHUP | POLLERR)) return;
        }
    }).detach();
    std::atexit([] {
        State& s = state();
        std::fflush(stdout);
        std::lock_guard lock(s.mutex);
        drainStandardOutput(s, true);
    });
}

// ---- Fatal signals ----------------------------------------------------------
//
// The handler may only use async-signal-safe calls: the line is put
// together from parts prepared at installation and the time is computed by
// hand from the clock.

struct FatalSignal {
    int number;
    const char* name;
};
constexpr FatalSignal fatalSignals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
                                        {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"},
                                        {SIGSYS, "SIGSYS"}};
struct sigaction previousActions[std::size(fatalSignals)];
char signalLinePrefix[256];  // " role[pid] [Pilvar.Crash] fault: ended by "
char signalRole[64];         // "role"
char eventsPath[4096];       // empty: no events file
// Set once the process ends the way it means to; an exit() before that is
// reported (a library that gives up calls exit() and says why only on the
// terminal).
std::atomic<bool> endExpected{false};
std::atomic<long> utcOffsetSeconds{0};

std::size_t appendText(char* out, std::size_t at, std::size_t size, const char* text) {
    while (*text && at + 1 < size) out[at++] = *text++;
    return at;
}

std::size_t appendNumber(char* out, std::size_t at, std::size_t size, long value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < width) digits[n++] = '0';
    while (n > 0 && at + 1 < size) out[at++] = digits[--n];
    return at;
}

// "2025-06-01 12:34:56.789" in local time, or "2025-06-01T12:34:56.789Z" in
// UTC for the event file (`universal`); computed by hand from the clock.
std::size_t appendTime(char* line, std::size_t at, std::size_t size, bool universal) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long local = static_cast<long>(now.tv_sec) + (universal ? 0 : utcOffsetSeconds.load());
    long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const long secondOfDay = local - days * 86400;
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long mp = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yearOfEra + era * 400 + (month <= 2);
    at = appendNumber(line, at, size, year, 4);
    at = appendText(line, at, size, "-");
    at = appendNumber(line, at, size, month, 2);
    at = appendText(line, at, size, "-");
    at = appendNumber(line, at, size, day, 2);
    at = appendText(line, at, size, universal ? "T" : " ");
    at = appendNumber(line, at, size, secondOfDay / 3600, 2);
    at = appendText(line, at, size, ":");
    at = appendNumber(line, at, size, secondOfDay / 60 % 60, 2);
    at = appendText(line, at, size, ":");
    at = appendNumber(line, at, size, secondOfDay % 60, 2);
    at = appendText(line, at, size, ".");
    at = appendNumber(line, at, size, now.tv_nsec / 1'000'000, 3);
    if (universal) at = appendText(line, at, size, "Z");
    return at;
}

// The events file gets the end too, so a report of the last run finds it
// without reading the log. Only calls a signal handler may make; the
// message is escaped for JSON as far as it needs.
void writeEndEvent(const char* level, const char* reason) {
    if (!eventsPath[0]) return;
    char line[1024];
    std::size_t at = appendText(line, 0, sizeof line, "{\"level\":\"");
    at = appendText(line, at, sizeof line, level);
    at = appendText(line, at, sizeof line, "\",\"message\":\"");
    at = appendText(line, at, sizeof line, signalRole);
    at = appendText(line, at, sizeof line, " ");
    for (const char* c = reason; *c && at + 8 < sizeof line; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            line[at++] = '\\';
            line[at++] = *c;
        } else if (byte < 0x20) {
            line[at++] = ' ';
        } else {
            line[at++] = *c;
        }
    }
    at = appendText(line, at, sizeof line, "\",\"pid\":");
    at = appendNumber(line, at, sizeof line, static_cast<long>(::getpid()), 1);
    at = appendText(line, at, sizeof line, ",\"time\":\"");
    at = appendTime(line, at, sizeof line, true);
    at = appendText(line, at, sizeof line, "\"}\n");
    const int fd = ::open(eventsPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    writeAll(fd, line, at);
    ::close(fd);
}

// A last line in the log file: "<time> role[pid] [Pilvar.Crash] fault:
// ended by <reason>".
void writeEndLine(int fd, const char* reason) {
    char line[1024];
    std::size_t at = appendTime(line, 0, sizeof line, false);
    at = appendText(line, at, sizeof line, signalLinePrefix);
    at = appendText(line, at, sizeof line, reason);
    at = appendText(line, at, sizeof line, "\n");
    writeAll(fd, line, at);
}

void signalHandler(int number, siginfo_t* info, void* context) {
    const int saved = errno;
    const int fd = state().signalFd.load();
    std::size_t index = 0;
    while (index < std::size(fatalSignals) && fatalSignals[index].number != number) ++index;
    if (fd >= 0 && index < std::size(fatalSignals)) {
        // What was printed last is part of the story; raw, as the handler
        // cannot format it.
        if (const int printed = state().stdoutPipe.load(); printed >= 0) {
            char raw[4096];
            for (ssize_t n; (n = ::read(printed, raw, sizeof raw)) > 0;)
                writeAll(fd, raw, static_cast<std::size_t>(n));
        }
        writeEndLine(fd, fatalSignals[index].name);
        char reason[64];
        std::size_t at = appendText(reason, 0, sizeof reason, "ended by ");
        at = appendText(reason, at, sizeof reason, fatalSignals[index].name);
        reason[at] = 0;
        writeEndEvent("fatal", reason);
    }
    errno = saved;
    // What was there before (a sanitizer's report, the default end) follows.
    if (index < std::size(fatalSignals)) {
        const struct sigaction& previous = previousActions[index];
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction) {
                previous.sa_sigaction(number, info, context);
                return;
            }
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(number);
            return;
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(number, &fallback, nullptr);
    ::raise(number);
}

void installSignalLines(const std::string& role, long pid, const fs::path& events) {
    std::snprintf(signalLinePrefix, sizeof signalLinePrefix, " %s[%ld] [Pilvar.Crash] fault: ended by ",
                  role.c_str(), pid);
    std::snprintf(signalRole, sizeof signalRole, "%s", role.c_str());
    if (events.native().size() < sizeof eventsPath)
        std::snprintf(eventsPath, sizeof eventsPath, "%s", events.c_str());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    utcOffsetSeconds = local.tm_gmtoff;
    for (std::size_t i = 0; i < std::size(fatalSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = signalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(fatalSignals[i].number, &action, &previousActions[i]);
    }
}

}  // namespace

const char* logLevelName(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "debug";
        case QtInfoMsg:
            return "info";
        case QtWarningMsg:
            return "warning";
        case QtCriticalMsg:
            return "error";
        case QtFatalMsg:
            return "fault";
    }
    return "?";
}

fs::path defaultLogFilePath() {
    fs::path base;
    if (const char* stateHome = std::getenv("XDG_STATE_HOME"); stateHome && *stateHome == '/')
        base = stateHome;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".local" / "state";
    else
        base = fs::temp_directory_path();
    return base / "Pilvar" / "Pilvar.log";
}

bool openLogFile(const std::string& role, StandardStreams streams, LogFileSettings settings) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.open) return true;
    s.path = settings.path.empty() ? defaultLogFilePath() : settings.path;
    s.maximumSize = settings.maximumSize;
    s.keptFiles = settings.keptFiles;
    s.role = role;
    s.pid = static_cast<long>(::getpid());

    std::error_code ec;
    const fs::path folder = s.path.parent_path();
    if (!folder.empty() && !fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (!ec) fs::permissions(folder, fs::perms::owner_all, ec);
    }
    const int fd = openPath(s.path);
    if (fd < 0) return false;
    s.capture = streams == StandardStreams::captureWhenDiscarded && isNullDevice(STDERR_FILENO);
    adopt(s, fd);
    if (s.fd < 0) return false;
    if (s.capture) {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        captureStandardOutput(s);
    }
    installSignalLines(role, s.pid,
                       settings.events.empty() ? s.path.parent_path() / "events.jsonl" : settings.events);
    s.open = true;
    return true;
}

void reportUnexpectedExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            if (endExpected.load()) return;
            constexpr const char* reason =
                "exit() before its own end (a library that gives up says why on standard error)";
            if (const int fd = state().signalFd.load(); fd >= 0) writeEndLine(fd, reason);
            writeEndEvent("fatal", (std::string("ended by ") + reason).c_str());
        });
    });
}

void expectEnd() {
    endExpected = true;
}

bool logFileIsOpen() {
    return state().open.load();
}

bool logFileCapturesStandardStreams() {
    return state().open.load() && state().capture.load();
}

namespace {

void writeLine(State& s, QtMsgType type, const std::string& category, const std::string& message) {
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string line = linePrefix(s, category, type);
    line.reserve(line.size() + text.size() + 8);
    for (char c : text) {
        line.push_back(c);
        // A line of its own would look like a line of another record.
        if (c == '\n') line += "    ";
    }
    line.push_back('\n');

    followPath(s);
    writeAll(s.fd, line.data(), line.size());
    const off_t end = ::lseek(s.fd, 0, SEEK_CUR);
    if (end > 0 && static_cast<std::uint64_t>(end) > s.maximumSize) rotate(s);
}

}  // namespace

void writeToLogFile(QtMsgType type, const std::string& category, const std::string& message) {
    State& s = state();
    // Debug lines (a poll's every answer, a step per frame) stay on standard
    // error: the file keeps what is worth reading later.
    if (!s.open || type == QtDebugMsg) return;
    std::lock_guard lock(s.mutex);
    // Printed lines before this one, in the order they came.
    drainStandardOutput(s, false);
    writeLine(s, type, category, message);
    // A fatal message ends the process next: its reason goes to the events
    // file as well.
    if (type == QtFatalMsg) writeEndEvent("fatal", ("ended by a fatal message: " + message).c_str());
}

namespace {

// The time of a line's "2025-06-01 12:34:56.789" head in local time; none
// for a line without one.
std::optional<double> lineTime(const std::string& line) {
    std::tm local{};
    int millis = 0;
    if (line.size() < 24 || line[23] != ' ' ||
        std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &local.tm_year, &local.tm_mon,
                    &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &millis) != 7)
        return std::nullopt;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == -1) return std::nullopt;
    return static_cast<double>(seconds) + millis / 1000.0;
}

}  // namespace

std::optional<std::vector<LogFileRecord>> readLogFileRecords(const std::filesystem::path& file,
                                                             const std::string& subsystem, double since) {
    std::vector<LogFileRecord> records;
    bool readAny = false;
    for (const auto& path : {std::filesystem::path(file.string() + ".1"), file}) {
        std::ifstream in(path);
        if (!in) continue;
        readAny = true;
        bool inRecord = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("    ", 0) == 0) {
                if (inRecord) records.back().message += "\n" + line.substr(4);
                continue;
            }
            inRecord = false;
            // "<time> <role>[<pid>] [<subsystem>.<name>] <level>: <text>"
            const auto time = lineTime(line);
            const auto open = line.find("] [");
            const auto close = open == std::string::npos ? open : line.find(']', open + 3);
            if (!time || *time < since || close == std::string::npos) continue;
            const std::string category = line.substr(open + 3, close - open - 3);
            const auto dot = category.rfind('.');
            const auto text = line.find(": ", close);
            if (dot == std::string::npos || category.compare(0, dot, subsystem) != 0 ||
                dot != subsystem.size() || text == std::string::npos)
                continue;
            records.push_back({*time, line.substr(text + 2)});
            inRecord = true;
        }
    }
    if (!readAny) return std::nullopt;
    return records;
}

}  // namespace platform
