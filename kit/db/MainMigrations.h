#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sql/DatabaseMigrator.h"

namespace mnemix {

// The migrations of app.db. The identifiers and their order are part of the
// file format and fixed here once for all; each subsystem adds the bodies of
// its own identifiers through its registration function (called from
// DBStorage::mainMigrator()), and the migrator keeps the fixed order whatever
// order the bodies come in. An identifier whose body has not been added is
// left out of the migrator: no step ever runs under a real identifier
// without its real body. The list of applied steps of a file is thus final
// only once every body has been added.
class MainMigrations {
public:
    using Body = std::function<void(sql::Database&)>;

    // The 74 identifiers in their fixed order.
    static const std::vector<std::string>& identifiers();

    // Adds the body of one identifier of the list. An identifier that is not
    // in the list, or one given twice, is a programming error: it is logged
    // and ignored.
    void add(const std::string& identifier, Body body);
    bool has(const std::string& identifier) const { return bodies_.count(identifier) > 0; }

    // A migrator with the added bodies in the fixed order, each with the
    // migrator's default foreign-key handling.
    sql::DatabaseMigrator migrator() const;

private:
    std::map<std::string, Body> bodies_;
};

}  // namespace mnemix
