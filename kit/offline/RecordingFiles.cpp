#include "offline/RecordingFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <regex>
#include <system_error>

#include "common/GlobPaths.h"
#include "common/Measure.h"
#include "storage/SingleFileHeader.h"

namespace mnemix::offline {

namespace {

Date dateOf(const struct statx_timestamp& t) {
    return Date::fromTimeIntervalSince1970(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9);
}

}  // namespace

FileAttributes::FileAttributes(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        throw std::system_error(errno, std::generic_category(), path);
    size = st.stx_size;
    systemNumber = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    systemFileNumber = st.stx_ino;
    if (st.stx_mask & STATX_BTIME) ctime = dateOf(st.stx_btime);
    mtime = dateOf(st.stx_mtime);
    permissions = static_cast<std::uint16_t>(st.stx_mode & 07777);
}

bool Movie::checked() const {
    return (path.dirname() / "checked").exists();
}

bool Movie::convertedToHls() const {
    return (path.dirname() / "converted_to_hls").exists();
}

std::optional<Date> Movie::recordingDay() const {
    return recordingDayOfFolder(path.dirname().string());
}

std::optional<Date> recordingDayOfFolder(const std::string& folder) {
    static const std::regex dated(R"(^(\d{4}\.\d{2}\.\d{2})-)");
    std::vector<std::string> components = Path::components(folder);
    const std::size_t first = components.size() > 3 ? components.size() - 3 : 0;
    for (std::size_t i = components.size(); i-- > first;) {
        std::smatch match;
        if (!std::regex_search(components[i], match, dated)) continue;
        const QDate day = QDate::fromString(QString::fromStdString(match[1].str()), "yyyy.MM.dd");
        if (!day.isValid()) return std::nullopt;
        // Midnight UTC, then the start of the local day holding that instant.
        const std::time_t utcMidnight = day.startOfDay(Qt::UTC).toSecsSinceEpoch();
        std::tm local{};
        ::localtime_r(&utcMidnight, &local);
        local.tm_hour = local.tm_min = local.tm_sec = 0;
        local.tm_isdst = -1;
        return Date::fromTimeIntervalSince1970(static_cast<double>(std::mktime(&local)));
    }
    return std::nullopt;
}

const std::vector<std::string>& storedPrefixes() {
    static const std::vector<std::string> prefixes = {"framesPts",      "movieSmall", "movieHalf",
                                                      "mouseLocations", "movieHigh",  "compressorInfo",
                                                      "chunks-high"};
    return prefixes;
}

std::vector<Path> globBelow(const Path& root, const std::string& pattern) {
    std::vector<Path> found;
    for (std::string match : globPaths(globEscape(root.string()) + pattern)) {
        if (match.size() > 1 && match.back() == '/') match.pop_back();
        found.emplace_back(match);
    }
    return found;
}

std::vector<Path> globInCheckedDirs(const Path& root, const std::string& pattern,
                                    const std::set<std::string>& checked) {
    // The component right below the recordings folder names the recording folder.
    const std::size_t index = Path::components(root.string()).size();
    return Measure::sync("glob", pattern, [&] {
        std::vector<Path> kept;
        for (Path& hit : globBelow(root, pattern)) {
            const std::vector<std::string> parts = Path::components(hit.string());
            if (parts.size() > index && checked.contains(parts[index])) kept.push_back(std::move(hit));
        }
        return kept;
    });
}

std::vector<std::string> recordingsKeptOnlyAt(const Path& root, const std::string& destinationId,
                                              const std::vector<std::string>& kept) {
    std::set<std::string> keptElsewhere(kept.begin(), kept.end());
    keptElsewhere.erase(destinationId);
    const std::size_t index = Path::components(root.string()).size();
    std::set<std::string> found;
    for (const char* pattern : {"/*/_segs_/.offline-*/*", "/*/_segs_/*/.offline-*/*"})
        for (const Path& header : globBelow(root, pattern)) {
            const std::vector<std::string> parts = Path::components(header.string());
            if (parts.size() <= index || found.contains(parts[index])) continue;
            const std::filesystem::path offline(header.string());
            // Only a missing file costs a read of its header.
            if (existsAt(offline.parent_path().parent_path() / offline.filename())) continue;
            if (offlineHeaderStorageId(header) != destinationId) continue;
            // A copy at a destination still kept is fetched from there.
            const auto copies = heldOfflineHeaders(header);
            if (std::none_of(copies.begin(), copies.end(),
                             [&](const auto& copy) { return keptElsewhere.contains(copy.first); }))
                found.insert(parts[index]);
        }
    return {found.begin(), found.end()};
}

std::string notPlayingInFullText(const std::vector<std::string>& recordings, std::size_t named) {
    if (recordings.empty()) return {};
    std::string text = "These recordings would no longer play in full: ";
    for (std::size_t i = 0; i < std::min(recordings.size(), named); ++i)
        text += (i ? ", " : "") + recordings[i];
    if (recordings.size() > named) text += " and " + std::to_string(recordings.size() - named) + " more";
    return text + ".";
}

std::int64_t makeStorageRecordsPrivate(const Path& root) {
    namespace fs = std::filesystem;
    const auto isRecordFolder = [](const std::string& name) {
        return name.starts_with(".offline-") || name.starts_with(".pack-") || name == ".packs" ||
               name == ".storage";
    };
    std::int64_t changed = 0;
    const auto tighten = [&](const fs::path& file) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) return;
        if (::chmod(file.c_str(), info.st_mode & 0700) == 0) ++changed;
    };
    std::error_code error;
    const fs::path top(root.string());
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const bool atTop = path.parent_path() == top;
        if (it->is_symlink(error)) {
            it.disable_recursion_pending();
            continue;
        }
        if (atTop && path.filename().string().starts_with("inProgress-")) tighten(path);
        if (!it->is_directory(error) || !isRecordFolder(path.filename().string())) continue;
        // Everything inside such a folder is bookkeeping.
        std::error_code innerError;
        for (fs::recursive_directory_iterator inner(path, fs::directory_options::skip_permission_denied,
                                                    innerError);
             !innerError && inner != end; inner.increment(innerError))
            tighten(inner->path());
        it.disable_recursion_pending();
    }
    return changed;
}

}  // namespace mnemix::offline
