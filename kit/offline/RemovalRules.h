#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// The answer of `storedAtDestination`: true only for a verified copy;
// `why` says what was wrong with a copy that is there.
struct StoredCheck {
    bool stored = false;
    std::string why;
    explicit operator bool() const { return stored; }
};

// Whether the file's offline header for `storage` is a file and names a data
// object the destination holds whole: the check before any local copy goes.
// The object is read back and must have the recorded size and SHA-256; for
// headers written before digests were recorded, the size recorded and the
// local file's size and digest. Throws TextError "destination <id> is
// offline" or "destination <id> cannot be reached: <cause>", so the caller
// stops removing.
StoredCheck storedAtDestination(const Path& file, Storage& storage);

}  // namespace mnemix::offline
