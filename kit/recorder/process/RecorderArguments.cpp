#include "recorder/process/RecorderArguments.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace mnemix {
namespace {

bool hasSwitch(const std::vector<std::string>& args, std::string_view name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A value of "-service=a=b" is "a": the piece after the first "=", as the
// app has always read it.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::string_view prefix) {
    for (const auto& arg : args) {
        if (arg.rfind(prefix, 0) != 0) continue;
        const auto pieces = splitDroppingEmpty(arg, '=');
        if (pieces.size() < 2) return std::nullopt;
        return pieces[1];
    }
    return std::nullopt;
}

// A whole decimal number with an optional sign that fits T; nothing else.
template <class T>
std::optional<T> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::int64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(value);
}

template <class T>
void addNumbers(const std::vector<std::string>& args, std::string_view prefix, std::set<T>& into) {
    const auto value = optionValue(args, prefix);
    if (!value) return;
    for (const auto& piece : splitDroppingEmpty(*value, ','))
        if (const auto number = parseDecimal<T>(piece)) into.insert(*number);
}

}  // namespace

RecorderArguments RecorderArguments::parse(const std::vector<std::string>& arguments, std::int32_t ownPid) {
    RecorderArguments parsed;
    if (arguments.size() <= 1) {
        parsed.outcome = Outcome::usage;
        return parsed;
    }
    const std::vector<std::string> args(arguments.begin() + 1, arguments.end());

    parsed.xpcMode = hasSwitch(args, "-xpc_mode");
    parsed.forceStart = hasSwitch(args, "-force_start");
    parsed.autostop = hasSwitch(args, "-autostop");
    parsed.debugPreview = hasSwitch(args, "-debug_preview");
    parsed.startBrowserCommunicator = !hasSwitch(args, "-disableBrowserCommunicator");
    parsed.logSQL = hasSwitch(args, "-log_sql");
    if (auto service = optionValue(args, "-service=")) parsed.serviceName = *service;
    if (auto parent = optionValue(args, "--parent_pid="))
        parsed.parentPid = parseDecimal<std::int32_t>(*parent);
    parsed.minimumFreeSpace = optionValue(args, "-minimum_free_space=");
    parsed.requiredFreeSpace = optionValue(args, "-required_free_space=");
    addNumbers(args, "-ignore_pids=", parsed.ignorePids);
    parsed.maximumUsedSpace = optionValue(args, "-maximum_used_space=");
    addNumbers(args, "-allow_window_ids=", parsed.whitelistWindows);
    addNumbers(args, "-ignore_window_ids=", parsed.ignoreWindows);
    parsed.ignorePids.insert(ownPid);

    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        if (it->rfind("--", 0) == 0) continue;
        parsed.outputPath = *it;
        return parsed;
    }
    parsed.outcome = Outcome::noOutputPath;
    return parsed;
}

const char* RecorderArguments::usageText() {
    return "usage:\n"
           "    recorder [-autostop] [-debug_preview] [-xpc_mode] [-log_sql] "
           "~/Library/Application\\ Support/tirnel/Tavrinox-dev/Recordings/\n"
           "\n"
           "    -autostop       Uses interval of 0.1, flushes every 4 secs and dies after 15 secs.\n"
           "    -debug_preview  Shows window with the last grabbed frame.\n"
           "    -xpc_mode       Run as a XPC client.\n"
           "    -log_sql        Prints all SQL statements.";
}

}  // namespace mnemix
