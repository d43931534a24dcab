#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A running application as the workspace reports it, made from /proc/<pid>
// and, when the X client is known, its desktop entry. The fields the system
// cannot tell stay empty; made by fromProcess, bundleIdentifier and bundleURL
// are never empty.
struct RunningApplication {
    RunningApplication() = default;
    RunningApplication(pid_t processIdentifier, std::optional<std::string> bundleIdentifier,
                       std::optional<std::string> localizedName = std::nullopt,
                       std::optional<std::string> bundleURL = std::nullopt)
        : processIdentifier(processIdentifier),
          bundleIdentifier(std::move(bundleIdentifier)),
          localizedName(std::move(localizedName)),
          bundleURL(std::move(bundleURL)) {}

    pid_t processIdentifier = 0;
    // The desktop-file id (from _GTK_APPLICATION_ID or WM_CLASS), else the
    // executable's file name.
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    // The desktop file's path, else the folder of the executable.
    std::optional<std::string> bundleURL;
    std::optional<std::string> executableURL;  // the executable's path
    // Milliseconds since 1970: the boot time plus the process's start time.
    // Exact to the kernel's clock tick and the same on every read, so a
    // launch is recognised again after a restart of the recorder.
    std::optional<std::int64_t> launchDateMs;
    bool isActive = false;
    bool isHidden = false;

    // The process `pid`, or none when it is gone or cannot be read. The
    // desktop id and file come from the X client when it is known.
    static std::optional<RunningApplication> fromProcess(
        pid_t pid, std::optional<std::string> desktopId = std::nullopt,
        std::optional<std::string> desktopFile = std::nullopt);
};

// The kernel's boot time ("btime" of /proc/stat) in whole seconds since 1970.
// None when it cannot be read; `errorNumber` then holds the reason (errno,
// EINVAL for an unreadable text).
std::optional<std::int64_t> bootTimeSince1970(int* errorNumber = nullptr);
std::optional<std::int64_t> bootTimeFromProcStatText(std::string_view procStat);

// Field 22 (starttime, clock ticks after boot) of a /proc/<pid>/stat text.
// The command name in field 2 may hold blanks and parentheses.
std::optional<std::uint64_t> startTimeFromProcPidStat(std::string_view stat);
// Field 2, the command name without its parentheses.
std::optional<std::string> commandFromProcPidStat(std::string_view stat);

}  // namespace platform
