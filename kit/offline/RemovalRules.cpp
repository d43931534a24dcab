#include "offline/RemovalRules.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <limits>

#include "common/Failure.h"
#include "common/SizeData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "storage/SingleFileHeader.h"

namespace mnemix::offline {

namespace {

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

std::tm localOf(Date date) {
    const auto seconds = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

Date fromLocal(std::tm local, double fraction = 0) {
    local.tm_isdst = -1;
    return Date::fromTimeIntervalSince1970(static_cast<double>(std::mktime(&local)) + fraction);
}

// `date` moved by whole local calendar days.
Date addingDays(Date date, std::int64_t days) {
    std::tm local = localOf(date);
    const double seconds = date.timeIntervalSince1970();
    // Far beyond any retention, and within the calendar fields' range.
    local.tm_mday += static_cast<int>(std::clamp<std::int64_t>(days, -1'000'000, 1'000'000));
    return fromLocal(local, seconds - static_cast<double>(static_cast<std::time_t>(seconds)));
}

// The start of the local day holding `date`.
Date startOfDay(Date date) {
    std::tm local = localOf(date);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    return fromLocal(local);
}

// Day + retention + 1 reaches tomorrow: past the retention.
bool pastRetention(std::optional<Date> day, std::int64_t retention, Date now) {
    const Date tomorrow = addingDays(startOfDay(now), 1);
    const Date limit = addingDays(day.value_or(startOfDay(now)), retention + 1);
    return limit.sinceReference <= tomorrow.sinceReference;
}

}  // namespace

RemovalEnvironment systemRemovalEnvironment() {
    RemovalEnvironment environment;
    environment.creationDate = [](const Path& file) -> std::optional<Date> {
        try {
            return FileAttributes(file.string()).ctime;
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    };
    return environment;
}

bool removableAfterRules(const Path& file, std::int64_t retention, std::int64_t cacheDays,
                         const RemovalEnvironment& environment) {
    const Date now = environment.now();
    const std::int64_t retentionSwitch = MovieOfflineManager::retentionPeriod;
    if (retentionSwitch > 0) {
        if (retentionSwitch == never) return false;
        if (!pastRetention(recordingDayOfFolder(file.dirname().string()), retention, now)) return false;
    }
    const std::int64_t cacheSwitch = MovieOfflineManager::cacheTimeToLive;
    if (cacheSwitch > 0) {
        if (cacheSwitch == never) return false;
        const std::optional<Date> created =
            environment.creationDate ? environment.creationDate(file) : std::nullopt;
        if (!created) return false;
        if (addingDays(*created, cacheDays).sinceReference > now.sinceReference) return false;
    }
    return true;
}

StoredCheck storedAtDestination(const Path& file, Storage& storage) {
    const Path marker = offlinePath(file, storage);
    std::error_code error;
    if (!std::filesystem::is_regular_file(marker.string(), error)) return {};
    // Stored on another destination: not here, whatever that one holds.
    if (offlineHeaderStorageId(marker) != storage.destinationId()) return {};
    SingleFileHeader header;
    try {
        header = SingleFileHeader::fromFile(marker);
    } catch (const std::exception&) {
        return {};
    }
    if (!storage.isOnline()) throw TextError("destination " + storage.id() + " is offline");
    Data remote;
    try {
        if (!storage.exists(header.dataPath())) return {false, header.dataPath() + " is missing"};
        // Uploaded unsealed: the object's bytes are the file's. No more than
        // the header records, and with a deadline: an answer that trickles
        // or never ends would hold the pass and its lock.
        remote = readOfKnownSize(storage, header.dataPath(), false, header.size);
    } catch (const OversizedObjectError& e) {
        return {false, e.what()};
    } catch (const StorageError& e) {
        if (e.code() == StorageError::Code::notFound) return {false, header.dataPath() + " is missing"};
        throw TextError("destination " + storage.id() + " cannot be reached: " + e.what());
    } catch (const std::exception& e) {
        throw TextError("destination " + storage.id() + " cannot be reached: " + e.what());
    }
    if (std::string why = header.copyMismatch(remote); !why.empty()) return {false, std::move(why)};
    if (!header.sha256) {
        // An older header: the local file is the reference.
        Data local;
        try {
            local = contentOf(file.string());
        } catch (const std::exception& e) {
            return {false, std::string("the local file cannot be read: ") + e.what()};
        }
        if (local != remote) return {false, header.dataPath() + " differs from the local file"};
    }
    return {true, {}};
}

bool countsAsCached(std::optional<Date> day, std::int64_t retention, Date now) {
    if (retention < 1) return true;
    if (retention == never) return false;
    return pastRetention(day, retention, now);
}

}  // namespace mnemix::offline
