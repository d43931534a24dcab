#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "common/Date.h"
#include "common/Path.h"
#include "storage/Storage.h"

namespace mnemix::offline {

// What the day rules read from outside, injectable so the rules can be
// checked at any date: the clock and a file's creation (birth) time.
struct RemovalEnvironment {
    std::function<Date()> now = [] { return Date::now(); };
    // None when the file system keeps no creation date or it cannot be read.
    std::function<std::optional<Date>(const Path& file)> creationDate;
};

// The environment of the running system (statx birth time).
RemovalEnvironment systemRemovalEnvironment();

// Whether an uploaded file may leave the disk: neither the retention rule
// (recording day plus `retention` + 1 days later than tomorrow) nor the
// cache rule (created less than `cacheDays` ago) keeps it. The process-wide
// retentionPeriod and cacheTimeToLive switch each rule: 0 or less turns it
// off, the largest value always keeps. A file without a creation date is
// kept.
bool removableAfterRules(const Path& file, std::int64_t retention, std::int64_t cacheDays,
                         const RemovalEnvironment& environment);

// Whether a file of a recording of `day` counts as cached (beyond the
// retention of `retention` days) for the usage figures: retention below 1
// caches everything, the largest value nothing.
bool countsAsCached(std::optional<Date> day, std::int64_t retention, Date now);

// Whether the file's offline header for `storage` is a file and names a data
// object the destination still holds: the check before any local copy goes.
// Throws TextError "destination <id> is offline" or "destination <id>
// cannot be reached: <cause>", so the caller stops removing.
bool storedAtDestination(const Path& file, Storage& storage);

}  // namespace mnemix::offline
