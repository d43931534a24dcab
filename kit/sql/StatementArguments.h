#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sql/DatabaseValue.h"

namespace mnemix::sql {

// The values bound to a statement's parameters: positional ones for "?" in
// order, named ones for ":name", "@name" and "$name" (stored without the
// prefix). Both kinds may be given together.
//   db.execute("insert into t (a, b) values (?, ?)", {1, "x"});
//   db.execute("update t set a = :a", StatementArguments::named({{"a", date}}));
class StatementArguments {
public:
    StatementArguments() = default;
    StatementArguments(std::initializer_list<DatabaseValue> values) : positional_(values) {}
    explicit StatementArguments(std::vector<DatabaseValue> values) : positional_(std::move(values)) {}

    static StatementArguments named(std::initializer_list<std::pair<std::string, DatabaseValue>> values) {
        StatementArguments a;
        for (auto& [name, value] : values) a.set(name, value);
        return a;
    }

    // Out of line: inlined, GCC 12 reports the moved variant as maybe uninitialised.
    void append(DatabaseValue value);
    // Replaces an earlier value of the same name.
    void set(const std::string& name, DatabaseValue value);

    bool empty() const { return positional_.empty() && named_.empty(); }
    const std::vector<DatabaseValue>& positional() const { return positional_; }
    // The value of a name, or null when it has none.
    const DatabaseValue* find(std::string_view name) const;

private:
    std::vector<DatabaseValue> positional_;
    std::vector<std::pair<std::string, DatabaseValue>> named_;
};

}  // namespace mnemix::sql
