#include "framekit/Recording.h"

#include <charconv>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "common/DateFormatting.h"
#include "common/Failure.h"
#include "common/ProcessHelpers.h"
#include "framekit/PtsFile.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace mnemix {

namespace {

// Local time, but ASCII digits and the Gregorian calendar whatever the
// user's locale: brackets are compared with folder names.
struct BracketFormatter : DateFormatter {
    BracketFormatter() {
        setDateFormat("yyyy.MM.dd-HH.mm.ss.SSSS");
        setLocale("en_US_POSIX");
    }
};

const DateFormatter& bracketFormatter() {
    static const BracketFormatter formatter;
    return formatter;
}

std::optional<std::uint64_t> parseSize(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A name the glob found directly in the folder: one component, a folder's
// trailing "/" at most.
bool isPlainEntryName(std::string_view name) {
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

Recording::Recording(std::string baseDir, std::string name, std::optional<std::uint64_t> sizeKB)
    : baseDir_(std::move(baseDir)), name_(std::move(name)), sizeKB_(sizeKB) {}

bool Recording::remove(const std::function<bool(const std::vector<std::string>&)>& filesToBeRemoved) const {
    std::string folderText = baseDir_ + "/" + name_;
    // "x/" would make the file system follow a symbolic link named x.
    while (folderText.size() > 1 && folderText.back() == '/') folderText.pop_back();
    const fs::path folder(folderText);

    std::vector<std::string> files;
    std::error_code error;
    // Only a folder (or a link to one) can be listed; remove_all below takes
    // a link itself away, never what it points to.
    if (!fs::is_directory(folder, error)) return false;
    fs::recursive_directory_iterator it(folder, error), end;
    if (error) return false;
    for (; it != end; it.increment(error)) files.push_back(it->path().lexically_normal().string());
    if (error) return false;
    if (!filesToBeRemoved(files)) return false;
    fs::remove_all(folder);
    return true;
}

std::string Recording::bracket(Date date) {
    return bracket(date, bracketLength());
}

std::string Recording::bracket(Date date, int length) {
    std::string text = bracketFormatter().string(date);
    if (length >= 0 && std::size_t(length) < text.size()) text.resize(std::size_t(length));
    return text;
}

int Recording::bracketLength(std::optional<std::int64_t> stored) {
    if (!stored || *stored < 1) return defaultBracketLength;
    return int(std::min<std::int64_t>(*stored, std::numeric_limits<int>::max()));
}

int Recording::bracketLength() {
    static const int length =
        bracketLength(platform::UserDefaults::standard().integerValue(bracketLengthKey));
    return length;
}

std::uint64_t RecordingsBracket::recordingsSizeKB() const {
    std::uint64_t sum = 0;
    for (const Recording& recording : recordings) sum += recording.sizeKB().value_or(0);
    return sum;
}

std::string RecordingsBracket::description() const {
    return bracket + " " + std::to_string(recordings.size()) + " " + std::to_string(recordingsSizeKB());
}

std::vector<RecordingsBracket> RecordingsBracket::scan(const std::string& recordingsPath) {
    return scan(recordingsPath, Recording::bracketLength());
}

std::vector<RecordingsBracket> RecordingsBracket::scan(const std::string& recordingsPath, int bracketLength) {
    // du is given full paths instead of running in the recordings folder: the
    // working directory is process-wide and other threads resolve paths too.
    const std::string prefix = recordingsPath + "/";
    std::vector<std::string> names;
    std::set<std::string> known;
    for (const std::string& path : globPaths(globEscape(prefix) + "????.??.?\?-*")) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name = path.substr(prefix.size());
        if (!isPlainEntryName(name) || !known.insert(name).second) continue;
        names.push_back(std::move(name));
    }

    // du's output is split at line ends and tabs, and the names it gives
    // lead to deletion: only names the listing itself produced are taken, so
    // a folder name holding "\n" and "\t" cannot smuggle in another path.
    std::map<std::string, std::uint64_t> sizes;
    for (std::size_t first = 0; first < names.size(); first += namesPerRun) {
        const std::size_t last = std::min(names.size(), first + namesPerRun);
        std::vector<std::string> arguments = {"-s", "-k"};
        for (std::size_t i = first; i < last; ++i) arguments.push_back(prefix + names[i]);
        const CmdResult result = runCmd("/usr/bin/du", arguments);
        if (result.status != 0)
            throw TextError("runCmd returned != 0 (" + std::to_string(result.status) + ")");

        std::string_view output = result.stdOut;
        while (!output.empty()) {
            const std::size_t lineEnd = std::min(output.find('\n'), output.size());
            const std::string_view line = output.substr(0, lineEnd);
            output.remove_prefix(std::min(lineEnd + 1, output.size()));
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            const auto size = parseSize(line.substr(0, tab));
            const std::string_view path = line.substr(tab + 1);
            if (!size || path.substr(0, prefix.size()) != prefix) continue;
            const std::string name(path.substr(prefix.size()));
            if (known.count(name)) sizes[name] = *size;
        }
    }

    // Names are sorted, so each group keeps name order and the groups come
    // out in bracket order.
    std::vector<RecordingsBracket> brackets;
    for (const std::string& name : names) {
        const auto size = sizes.find(name);
        if (size == sizes.end()) continue;
        std::string key = name.substr(0, std::size_t(std::max(bracketLength, 0)));
        if (brackets.empty() || brackets.back().bracket != key) brackets.push_back({std::move(key), {}});
        brackets.back().recordings.emplace_back(recordingsPath, name, size->second);
    }
    return brackets;
}

}  // namespace mnemix
