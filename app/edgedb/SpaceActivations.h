#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"

namespace mnemix::sql {
class Database;
class DatabasePool;
}  // namespace mnemix::sql

namespace tavrinox {

// One activation of a desktop space, read from the outside desktop-space
// database and joined with its space's name.
struct SpaceActivation {
    std::optional<std::int64_t> id;
    std::string persistentID;
    std::string displayID;
    std::optional<std::string> appLaunchID;
    mnemix::Date startDate;
    std::optional<mnemix::Date> endDate;
    std::optional<std::string> name;
    bool operator==(const SpaceActivation&) const = default;
};

// The activations of one desktop space, ascending by start.
struct SpaceActivationTimes {
    std::vector<SpaceActivation> activations;
    bool operator==(const SpaceActivationTimes&) const = default;
};

inline constexpr const char* spaceActivationsQuery =
    "SELECT SpaceActivation.*, SpaceMetadata.name FROM SpaceActivation JOIN SpaceMetadata ON "
    "SpaceMetadata.persistentID = SpaceActivation.persistentID";

// The activation running at a date: started at or before it and ended after
// it or not at all. Dates compare as their stored text.
inline constexpr const char* activeSpaceQuery =
    "SELECT SpaceActivation.*, SpaceMetadata.name FROM SpaceActivation JOIN SpaceMetadata ON "
    "SpaceMetadata.persistentID = SpaceActivation.persistentID WHERE startDate <= ? AND (endDate > ? OR "
    "endDate IS NULL) LIMIT 1";

// Runs the active-space query on a connection; throws when the read or a
// row's decoding fails.
std::optional<SpaceActivation> fetchActiveSpaceActivation(mnemix::sql::Database& connection, mnemix::Date at);

// Groups by space; each group ascending by start, the groups by the start
// of their latest activation, most recent first.
std::vector<SpaceActivationTimes> groupSpaceActivations(std::vector<SpaceActivation> activations);

// Every activation of the database, grouped; no database or a failing read
// gives an empty list.
std::vector<SpaceActivationTimes> readSpaceActivationTimes(
    const std::shared_ptr<mnemix::sql::DatabasePool>& db);

// The activation running at a date (the first the database yields when
// several are); none without a database or when its read fails.
std::optional<SpaceActivation> fetchActiveSpace(const std::shared_ptr<mnemix::sql::DatabasePool>& db,
                                                mnemix::Date at);

// The active-space line: "Active: " and the space's name ("Untitled Space"
// without one); none hides the line.
std::optional<QString> activeSpaceText(const std::optional<SpaceActivation>& activation);

}  // namespace tavrinox
