#pragma once

#include <QUuid>
#include <optional>
#include <string>

#include "calls/core/CallDatabase.h"
#include "edgedb/EdgeDB.h"

namespace tavrinox::edgedb {

// One recorded call as kept in EdgeDB.
struct CallEDB {
    std::optional<QUuid> id;
    std::int64_t callID = 0;
    std::string appName;
    mnemix::Date startDate;
    std::optional<mnemix::Date> endDate;
    std::optional<std::string> summary;

    // What the app writes: no id, no summary.
    static CallEDB from(const mnemix::Call& call);
    PropertyMap propertyMap() const;
};

struct EdgeQLStatement {
    std::string text;
    nlohmann::json variables;
};

// Inserts the call with its participants, or updates the one with its
// callID. Names travel only as parameters; an empty list empties the set.
EdgeQLStatement callUpsertStatement(const mnemix::Call& call);

mnemix::Promise<Done> upsertCall(EdgeDB& db, const mnemix::Call& call);
// The upsert on the shared controller from a thread other than the main
// one, waited for; throws its error (or a time-out after a minute).
void upsertCallAndWait(const mnemix::Call& call);

}  // namespace tavrinox::edgedb
