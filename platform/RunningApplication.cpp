#include "platform/RunningApplication.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::optional<std::string> readText(const std::string& path, int* errorNumber = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errorNumber) *errorNumber = errno ? errno : ENOENT;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr == text.data()) return std::nullopt;
    return value;
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::int64_t> bootTimeFromProcStatText(std::string_view procStat) {
    std::size_t at = 0;
    while (at < procStat.size()) {
        std::size_t end = procStat.find('\n', at);
        if (end == std::string_view::npos) end = procStat.size();
        const std::string_view line = procStat.substr(at, end - at);
        if (line.substr(0, 6) == "btime ") return number<std::int64_t>(line.substr(6));
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<std::int64_t> bootTimeSince1970(int* errorNumber) {
    errno = 0;
    auto text = readText("/proc/stat", errorNumber);
    if (!text) return std::nullopt;
    auto seconds = bootTimeFromProcStatText(*text);
    if (!seconds && errorNumber) *errorNumber = EINVAL;
    return seconds;
}

std::optional<std::string> commandFromProcPidStat(std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    return std::string(stat.substr(open + 1, close - open - 1));
}

std::optional<std::uint64_t> startTimeFromProcPidStat(std::string_view stat) {
    // The name may hold ") ", so the fields are counted from its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // rest starts with field 3 (state); starttime is field 22.
    int field = 2;
    std::size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == ' ') ++at;
        std::size_t end = rest.find(' ', at);
        if (end == std::string_view::npos) end = rest.size();
        if (at == end) break;
        ++field;
        if (field == 22) return number<std::uint64_t>(rest.substr(at, end - at));
        at = end;
    }
    return std::nullopt;
}

std::optional<RunningApplication> RunningApplication::fromProcess(pid_t pid,
                                                                  std::optional<std::string> desktopId,
                                                                  std::optional<std::string> desktopFile) {
    const std::string proc = "/proc/" + std::to_string(pid);
    auto stat = readText(proc + "/stat");
    if (!stat) return std::nullopt;
    auto command = commandFromProcPidStat(*stat);

    RunningApplication app;
    app.processIdentifier = pid;

    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    if (!ec && !exe.empty()) app.executableURL = exe.string();

    std::string exeName;
    if (app.executableURL) exeName = std::filesystem::path(*app.executableURL).filename().string();
    if (exeName.empty() && command) exeName = *command;
    if (exeName.empty()) exeName = std::to_string(pid);

    app.bundleIdentifier = nonEmpty(std::move(desktopId));
    if (!app.bundleIdentifier) app.bundleIdentifier = exeName;
    app.bundleURL = nonEmpty(std::move(desktopFile));
    if (!app.bundleURL && app.executableURL)
        app.bundleURL = std::filesystem::path(*app.executableURL).parent_path().string();
    // Without a readable executable (another user's process) the process's
    // own /proc folder stands in, so the handle still has a path.
    if (!app.bundleURL || app.bundleURL->empty()) app.bundleURL = proc;
    app.localizedName = exeName;

    const auto boot = bootTimeSince1970();
    const auto ticks = startTimeFromProcPidStat(*stat);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (boot && ticks && hz > 0)
        app.launchDateMs =
            *boot * 1000 + static_cast<std::int64_t>(*ticks * 1000 / static_cast<std::uint64_t>(hz));
    return app;
}

}  // namespace platform
