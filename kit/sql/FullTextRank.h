#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mnemix::sql {

class Database;

// Gives the connection our own "bm25", found before FTS5's built-in one
// (which every table's default rank names): the same BM25 values bit for
// bit, for less. A phrase found in at least half the rows has the smallest
// weight whatever its exact count, so its rows are counted only that far;
// and inside a ColumnTokenQueryScope each phrase's count is remembered: when
// rows were only added since, only the added rows are counted again.
void installFullTextRank(Database& db);

// While it lives, on this thread, the statements ranked on `table` promise
// that each of their phrases is one token searched in one column (MATCH on
// a column with bare tokens, as the stores' token patterns are): a phrase
// is then known by its column and its token, and its count is remembered
// for the table's file (shared by this process's connections to it),
// brought up to date by the rows added since, and dropped when rows were
// deleted or changed.
class ColumnTokenQueryScope {
public:
    ColumnTokenQueryScope(Database& db, const std::string& table);
    ~ColumnTokenQueryScope();
    ColumnTokenQueryScope(const ColumnTokenQueryScope&) = delete;
    ColumnTokenQueryScope& operator=(const ColumnTokenQueryScope&) = delete;

    // How many times this process found the table changed otherwise than
    // by rows added above its last one (a row deleted, changed or written
    // below it); none when the index is empty. While it stays the same,
    // every row read before is still there as it was.
    std::optional<std::uint64_t> changesOtherThanAddedRows() const;

    struct Active;

private:
    Active* previous_;
    Active* active_;
};

}  // namespace mnemix::sql
