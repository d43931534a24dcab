#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/StatementArguments.h"

namespace mnemix::sql {

class Database;

// Gives the connection our own "bm25", found before FTS5's built-in one
// (which every table's default rank names): the same BM25 values bit for
// bit, for less. A phrase found in at least half the rows has the smallest
// weight whatever its exact count, so its rows are counted only that far;
// and inside a ColumnTokenQueryScope each phrase's count is remembered: when
// rows were only added since, only the added rows are counted again.
void installFullTextRank(Database& db);

// The best rows of a full-text statement that gives each match's rowid and
// rank (its first two columns) without an ORDER BY: the `limit` first in the
// order "ORDER BY rank LIMIT limit" gives them, by rank and equal ranks by
// rowid (FTS5 sorts its walk, in rowid order, with a stable sort). Only
// those rows are kept while the matches are walked: FTS5's own ORDER BY
// sorts every match and copies each one's positions, most of a common
// word's search at ten million rows. Throws the statement's DatabaseError.
struct RankedRow {
    std::int64_t rowid = 0;
    double rank = 0;
};
struct BestRanked {
    std::vector<RankedRow> rows;  // best first
    std::size_t matches = 0;      // every row the statement gave
};
BestRanked bestRanked(Database& db, std::string_view sql, const StatementArguments& arguments,
                      std::size_t limit);

// While it lives, on this thread, the statements ranked on `table` promise
// that each of their phrases is one token searched in one column (MATCH on
// a column with bare tokens, as the stores' token patterns are): a phrase
// is then known by its column and its token, and its count is remembered
// for the table's file (shared by this process's connections to it),
// brought up to date by the rows added since and by merges of the segments
// they were added in (for the tokens a scope is told its statements match,
// as that scope begins), and dropped when rows were deleted or changed.
class ColumnTokenQueryScope {
public:
    // What the scope's statements match: a column and the text given to
    // MATCH on it. The remembered counts of its tokens are brought up to
    // date here; the others when a later scope asks them.
    struct Matched {
        std::string column;
        std::string text;
    };
    ColumnTokenQueryScope(Database& db, const std::string& table, const std::vector<Matched>& matched = {});
    ~ColumnTokenQueryScope();
    ColumnTokenQueryScope(const ColumnTokenQueryScope&) = delete;
    ColumnTokenQueryScope& operator=(const ColumnTokenQueryScope&) = delete;

    // How this process found the table changed: `rebuilt` counts the
    // changes other than rows added above its last one and merges of
    // segments it saw added (a row deleted, changed or written below them),
    // `merges` those merges. While `rebuilt` stays the same, every row read
    // before is still there as it was, but for the rows a merge may have
    // rewritten (rewrittenSince). None when the index is empty.
    struct IndexChanges {
        std::uint64_t rebuilt = 0;
        std::uint64_t merges = 0;
    };
    std::optional<IndexChanges> indexChanges() const;
    // The lowest rowid the merges after the `merges`-th may have rewritten
    // from (the largest rowid when none came since); none when no longer
    // known.
    std::optional<std::int64_t> rewrittenSince(std::uint64_t merges) const;

    // The best rows of `text`, one token, searched in one column: those
    // bestRanked gives for "SELECT rowid, rank FROM table WHERE column MATCH
    // text", with the same ranks, read from the index's own pages. A word in
    // most rows has most of a search's rows to rank, and ranking each of
    // them through the table's module was most of its time. None when the
    // text is not one token, the table is not one this reads (another
    // layout or rank, rows without a known length), or two rows' ranks
    // could round to one and so tie otherwise: the statement then ranks.
    std::optional<BestRanked> bestOfToken(const std::string& column, const std::string& text,
                                          std::size_t limit) const;

    struct Active;

private:
    Active* previous_;
    Active* active_;
};

}  // namespace mnemix::sql
