#include "sql/FullTextRank.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sql/Database.h"
#include "sql/Statement.h"

namespace mnemix::sql {

namespace {
struct SharedWeights;
}

struct ColumnTokenQueryScope::Active {
    sqlite3* connection = nullptr;
    std::string table;
    SharedWeights* weights = nullptr;  // none if nothing is remembered
    ColumnTokenQueryScope::IndexChanges changes;
    // The lowest rowid each of the last merges may have rewritten from,
    // the latest last.
    std::vector<std::int64_t> mergedFrom;
};

namespace {

thread_local ColumnTokenQueryScope::Active* activeScope = nullptr;

// A phrase's count over the rows up to `upTo` (the rows added above it are
// counted when a scope asks its token); below the exact count when counting
// stopped at half the rows.
struct RememberedCount {
    sqlite3_int64 hits = 0;
    bool exact = true;
    sqlite3_int64 upTo = 0;
    bool countable = false;  // its token reads back as itself
    // Of the hits, those at or above the table's `recentFrom`: the rows a
    // merge of the segments added since may have rewritten.
    sqlite3_int64 recentHits = 0;
    // A merge may have rewritten its recent rows: only the hits below
    // `recentFrom` hold until they are counted again.
    bool stale = false;
};

// One segment of the index as its structure record names it, with its
// first and last pages: a segment id comes free again after a merge, so the
// id and page range alone do not tell the same segment from a new one.
struct Segment {
    std::uint64_t id = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::string firstPage;
    std::string lastPage;
    // Not part of its identity: a segment may move up a level unchanged.
    std::uint64_t level = 0;
    bool operator==(const Segment& other) const {
        return id == other.id && first == other.first && last == other.last && firstPage == other.firstPage &&
               lastPage == other.lastPage;
    }
};

// What a segment holds, known for those read whole (added or merged while
// this process looked): the lowest rowid its doclists start at (0 when not
// known) and its terms.
struct SegmentContents {
    sqlite3_int64 lowest = 0;
    std::shared_ptr<const std::set<std::string>> terms;
};

// What the index held when its counts were last right.
struct IndexLook {
    std::string averages;                          // row count and column sizes
    std::string structure;                         // levels and segments
    std::optional<std::vector<Segment>> segments;  // none if the record reads as no layout we know
    std::vector<SegmentContents> contents;         // one per segment
    sqlite3_int64 rows = 0;
    sqlite3_int64 lastRowid = 0;
};

// Each row's length in tokens over all its columns, as the index's document
// sizes hold it, for every rowid up to `upTo`. Never changed once shared: a
// statement ranks on its own copy while the next search brings the table's
// up to date; the chunks are shared between the copies.
struct RowLengths {
    static constexpr sqlite3_int64 kChunk = 1 << 16;
    std::vector<std::shared_ptr<const std::vector<std::uint32_t>>> chunks;
    sqlite3_int64 upTo = 0;

    std::optional<std::uint32_t> of(sqlite3_int64 rowid) const {
        if (rowid < 0 || rowid > upTo) return std::nullopt;
        return (*chunks[static_cast<std::size_t>(rowid / kChunk)])[static_cast<std::size_t>(rowid % kChunk)];
    }
};

// Counts remembered on one connection, per table, valid for the rows of its
// last look.
struct TableWeights {
    std::optional<IndexLook> look;
    std::vector<std::string> columns;
    std::unordered_map<std::string, RememberedCount> byPhrase;  // "column:token"
    // Read once: otherwise the rank looks up every ranked row's size in the
    // index, most of a one-word search's time at a year of readings.
    std::shared_ptr<const RowLengths> lengths;
    // The rows ranked without a known length: every row's length is read
    // once they are many (a common word's search), not at the first search
    // of a process, which would read them all for a few ranked rows.
    std::atomic<sqlite3_int64> unsized{0};
    // Times the index was found changed otherwise than by added rows and
    // merges of segments added while this process looked.
    std::uint64_t changes = 0;
    // Such merges, and the lowest rowid each may have rewritten from (the
    // last ones, the latest last).
    std::uint64_t merges = 0;
    std::vector<std::int64_t> mergedFrom;
    // The rows counted apart in each count's `recentHits`: from the last
    // row when the counts were last made anew.
    sqlite3_int64 recentFrom = 0;
};

// How many merges are told apart for callers that remember more.
constexpr std::size_t kMergesKept = 64;
// Reading every row's length (its document size) costs about as much as
// looking this many ranked rows' sizes up one by one (or an eighth of the
// rows, in a small table).
constexpr sqlite3_int64 kUnsizedRowsBeforeLengths = 20000;

// The counts of one table, shared by the connections of one process to its
// file (each search may take another of the pool's connections).
struct SharedWeights {
    std::mutex lock;
    TableWeights weights;
};

SharedWeights& sharedWeights(sqlite3* connection, const std::string& table) {
    const char* file = sqlite3_db_filename(connection, "main");
    // A database without a file is known by its connection.
    std::string key = file && *file ? std::string(file)
                                    : "@" + std::to_string(reinterpret_cast<std::uintptr_t>(connection));
    // Never destroyed: a pool's thread may still search while the process
    // exits.
    static auto* lock = new std::mutex;
    static auto* shared = new std::map<std::pair<std::string, std::string>, std::unique_ptr<SharedWeights>>;
    std::lock_guard guard(*lock);
    auto& entry = (*shared)[{std::move(key), table}];
    if (!entry) entry = std::make_unique<SharedWeights>();
    return *entry;
}

// The figures of one query, made on its first row.
struct QueryData {
    double averageLength = 0;
    std::vector<double> weights;
    std::vector<double> frequencies;
    std::shared_ptr<const RowLengths> lengths;  // none outside a scope
    // Counts the rows ranked without a known length, in a scope.
    std::atomic<sqlite3_int64>* unsized = nullptr;
};

struct PhraseCount {
    sqlite3_int64 rows = 0;
    sqlite3_int64 hits = 0;
    sqlite3_int64 recentFrom = 0;
    sqlite3_int64 recentHits = 0;
    bool stopped = false;
    // Set when the first row names the phrase and the count is remembered.
    bool wantsName = false;
    std::string name;
    const std::unordered_map<std::string, RememberedCount>* remembered = nullptr;
    bool found = false;
};

struct Tokens {
    std::vector<std::string> list;
    std::size_t wanted = SIZE_MAX;  // stop once this many are read
};

int tokenCallback(void* context, int flags, const char* token, int size, int, int) {
    auto* tokens = static_cast<Tokens*>(context);
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
    tokens->list.emplace_back(token, static_cast<std::size_t>(size));
    return tokens->list.size() >= tokens->wanted ? SQLITE_DONE : SQLITE_OK;
}

std::optional<std::vector<std::string>> tokenized(const Fts5ExtensionApi* api, Fts5Context* fts,
                                                  const char* text, int size, std::size_t wanted) {
    Tokens tokens;
    tokens.wanted = wanted;
    const int rc = api->xTokenize(fts, text, size, &tokens, tokenCallback);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) return std::nullopt;
    return std::move(tokens.list);
}

// "column:token" of the phrase's first instance in the row, as the index
// holds the token (after the table's tokenizer).
std::optional<std::string> phraseName(const Fts5ExtensionApi* api, Fts5Context* fts) {
    Fts5PhraseIter iterator;
    int column = -1, offset = -1;
    if (api->xPhraseFirst(fts, 0, &iterator, &column, &offset) != SQLITE_OK || column < 0 || offset < 0)
        return std::nullopt;
    const char* text = nullptr;
    int size = 0;
    if (api->xColumnText(fts, column, &text, &size) != SQLITE_OK || !text) return std::nullopt;
    auto tokens = tokenized(api, fts, text, size, static_cast<std::size_t>(offset) + 1);
    if (!tokens || tokens->size() != static_cast<std::size_t>(offset) + 1) return std::nullopt;
    return std::to_string(column) + ":" + tokens->back();
}

int countCallback(const Fts5ExtensionApi* api, Fts5Context* fts, void* context) {
    auto* count = static_cast<PhraseCount*>(context);
    if (count->wantsName && count->hits == 0) {
        count->wantsName = false;
        if (auto name = phraseName(api, fts)) {
            count->name = std::move(*name);
            if (count->remembered->contains(count->name)) {
                count->found = true;
                return SQLITE_DONE;
            }
        }
    }
    ++count->hits;
    if (api->xRowid(fts) >= count->recentFrom) ++count->recentHits;
    // From half the rows on, the weight is the floor below whatever the
    // exact count.
    count->stopped = 2 * count->hits >= count->rows;
    return count->stopped ? SQLITE_DONE : SQLITE_OK;
}

// A phrase's part of a row's BM25 before its weight, in the order and
// grouping of SQLite's own, so that every value is the same to the last
// bit: `frequency` its instances in the row, `length` the row's tokens.
double phraseShare(double frequency, double length, double averageLength) {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    return (frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * length / averageLength));
}

double phraseWeight(sqlite3_int64 rows, sqlite3_int64 hits) {
    double weight = std::log((rows - hits + 0.5) / (hits + 0.5));
    return weight <= 0.0 ? 1e-6 : weight;
}

// SQLite's variable-length integer: big-endian groups of seven bits, the
// ninth byte whole.
inline bool readVarint(const unsigned char*& at, const unsigned char* end, std::uint64_t& value) {
    // Most are one byte.
    if (at < end && *at < 0x80) {
        value = *at++;
        return true;
    }
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= end) return false;
        const unsigned char byte = *at++;
        if (i == 8) {
            value = (value << 8) | byte;
            return true;
        }
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// The sum of the numbers from `at` to `end` (a row's size in each column,
// the table's in each); none when one does not read.
std::optional<std::uint64_t> varintSum(const unsigned char* at, const unsigned char* end) {
    std::uint64_t sum = 0;
    while (at && at < end) {
        std::uint64_t value = 0;
        if (!readVarint(at, end, value)) return std::nullopt;
        sum += value;
    }
    return sum;
}

// Reads the key of a term on a leaf page into `term` and moves `at` past
// it: the first term of a page is whole, later ones share a prefix with the
// term before. False when it does not read.
bool readTermKey(const unsigned char*& at, const unsigned char* end, bool first, std::string& term) {
    std::uint64_t shared = 0, size = 0;
    if ((!first && !readVarint(at, end, shared)) || !readVarint(at, end, size) ||
        size > static_cast<std::uint64_t>(end - at) || shared > term.size())
        return false;
    term.resize(shared);
    term.append(reinterpret_cast<const char*>(at), size);
    at += size;
    return true;
}

// Reads one record by id from one of the index's tables: by default its
// data table's blocks.
class Blobs {
public:
    Blobs(sqlite3* connection, const std::string& table, const std::string& shadow = "_data",
          const char* column = "block") {
        const std::string sql =
            std::string("SELECT ") + column + " FROM " + quoteIdentifier(table + shadow) + " WHERE id = ?";
        if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    ~Blobs() { sqlite3_finalize(statement_); }
    Blobs(const Blobs&) = delete;
    Blobs& operator=(const Blobs&) = delete;

    std::optional<std::string> read(sqlite3_int64 id) {
        if (!statement_) return std::nullopt;
        sqlite3_reset(statement_);
        sqlite3_bind_int64(statement_, 1, id);
        if (sqlite3_step(statement_) != SQLITE_ROW) return std::nullopt;
        const auto* block = static_cast<const char*>(sqlite3_column_blob(statement_, 0));
        const int size = sqlite3_column_bytes(statement_, 0);
        return block ? std::string(block, static_cast<std::size_t>(size)) : std::string();
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// The id of a segment's leaf page in the index's data table.
sqlite3_int64 leafId(std::uint64_t segment, std::uint64_t page) {
    return static_cast<sqlite3_int64>((segment << 37) + page);
}

// The segments of a structure record, in level order; none for a record of
// another layout (the whole record must read, to its last byte).
std::optional<std::vector<Segment>> structureSegments(const std::string& record, Blobs& blobs) {
    const auto* at = reinterpret_cast<const unsigned char*>(record.data());
    const auto* end = at + record.size();
    if (record.size() < 8) return std::nullopt;
    at += 4;  // the configuration cookie
    if (at[0] == 0xff && at[1] == 0x00 && at[2] == 0x00 && at[3] == 0x01) return std::nullopt;
    std::uint64_t levels = 0, total = 0, writes = 0;
    if (!readVarint(at, end, levels) || !readVarint(at, end, total) || !readVarint(at, end, writes))
        return std::nullopt;
    std::vector<Segment> segments;
    for (std::uint64_t level = 0; level < levels; ++level) {
        std::uint64_t merging = 0, count = 0;
        if (!readVarint(at, end, merging) || !readVarint(at, end, count)) return std::nullopt;
        for (std::uint64_t i = 0; i < count; ++i) {
            Segment segment;
            segment.level = level;
            if (!readVarint(at, end, segment.id) || !readVarint(at, end, segment.first) ||
                !readVarint(at, end, segment.last) || segment.id >= (1u << 16) || segment.last >= (1u << 31))
                return std::nullopt;
            if (segment.first <= segment.last) {
                auto first = blobs.read(leafId(segment.id, segment.first));
                auto last = blobs.read(leafId(segment.id, segment.last));
                if (!first || !last) return std::nullopt;
                segment.firstPage = std::move(*first);
                segment.lastPage = std::move(*last);
            }
            segments.push_back(std::move(segment));
        }
    }
    if (at != end || segments.size() != total) return std::nullopt;
    return segments;
}

// Whether every doclist that starts on the leaf page starts above `rowid`
// (each doclist is in rowid order, so its first rowid is its smallest);
// adds the page's terms (as the index keys them) to `terms` and lowers
// `lowest` to the smallest first rowid.
bool leafStartsAbove(const std::string& page, sqlite3_int64 rowid, std::set<std::string>& terms,
                     sqlite3_int64& lowest) {
    const auto* begin = reinterpret_cast<const unsigned char*>(page.data());
    const auto* end = begin + page.size();
    if (page.size() < 4) return false;
    const std::size_t footer = (static_cast<std::size_t>(begin[2]) << 8) | begin[3];
    if (footer < 4 || footer > page.size()) return false;
    const unsigned char* offsets = begin + footer;
    std::uint64_t offset = 0;
    std::string term;
    for (bool firstTerm = true; offsets < end; firstTerm = false) {
        std::uint64_t delta = 0;
        if (!readVarint(offsets, end, delta)) return false;
        offset += delta;
        if (offset < 4 || offset >= footer) return false;
        const unsigned char* at = begin + offset;
        const unsigned char* data = begin + footer;
        if (!readTermKey(at, data, firstTerm, term)) return false;
        terms.insert(term);
        std::uint64_t first = 0;
        if (!readVarint(at, data, first)) return false;
        if (static_cast<sqlite3_int64>(first) <= rowid) return false;
        lowest = std::min(lowest, static_cast<sqlite3_int64>(first));
    }
    return true;
}

sqlite3_int64 singleInteger(sqlite3* connection, const std::string& sql,
                            std::optional<sqlite3_int64> argument, bool& ok) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_int64 value = 0;
    ok = sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
    if (ok && argument) sqlite3_bind_int64(statement, 1, *argument);
    ok = ok && sqlite3_step(statement) == SQLITE_ROW;
    if (ok) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// How the index changed from one look to the next: rows below `from` are
// as they were; from it on rows were added (when `from` is above the last
// rowid of the look before) or may have been rewritten by a merge of
// segments that hold only rows from there on. `terms`: those of the
// segments gone and of the new ones.
struct IndexChange {
    sqlite3_int64 from = 0;
    std::set<std::string> terms;
};

// The lowest rowid and the terms of a segment of at most `pages` leaf
// pages, read whole; none for a larger one or one that does not read. New
// segments are read up to a few MB (the index's merges of its oldest are
// larger), those of a first look only when small, which costs the first
// search little.
constexpr std::uint64_t kNewSegmentPages = 1024;
constexpr std::uint64_t kFirstLookPages = 32;

std::optional<SegmentContents> readWhole(const Segment& segment, std::uint64_t pages, Blobs& blobs) {
    if (segment.last >= segment.first + pages) return std::nullopt;
    std::set<std::string> terms;
    sqlite3_int64 lowest = std::numeric_limits<sqlite3_int64>::max();
    for (std::uint64_t page = segment.first; page <= segment.last; ++page) {
        auto leaf = blobs.read(leafId(segment.id, page));
        if (!leaf || !leafStartsAbove(*leaf, std::numeric_limits<sqlite3_int64>::min(), terms, lowest))
            return std::nullopt;
    }
    return SegmentContents{lowest, std::make_shared<const std::set<std::string>>(std::move(terms))};
}

// The contents of `now`'s segments: those of `before` where a segment is the
// same, else read whole.
void fillContents(const IndexLook* before, IndexLook& now, Blobs& blobs) {
    if (!now.segments) return;
    for (std::size_t j = 0; j < now.segments->size(); ++j) {
        const Segment& segment = (*now.segments)[j];
        bool same = false;
        if (before && before->segments)
            for (std::size_t i = 0; i < before->segments->size() && !same; ++i)
                if ((*before->segments)[i] == segment) {
                    same = true;
                    if (i < before->contents.size()) now.contents[j] = before->contents[i];
                }
        if (same) continue;
        if (auto read = readWhole(segment, before ? kNewSegmentPages : kFirstLookPages, blobs))
            now.contents[j] = std::move(*read);
    }
}

// The change from `before` to `now` (whose contents are filled), when it is
// one of those: every segment of `before` is still there or was read whole,
// holding only rows from `from` on (a merge), every other segment was read
// whole and starts its doclists at or above `from` (a deleted or changed row
// leaves an entry at its own rowid in the segment that records the change,
// which a merge keeps unless the oldest segment, never read whole, is merged
// too), and, when no segment is gone, the row count grew by exactly the rows
// above the last.
std::optional<IndexChange> changeSince(sqlite3* connection, const std::string& table, const IndexLook& before,
                                       const IndexLook& now) {
    if (!before.segments || !now.segments) return std::nullopt;
    IndexChange change;
    change.from = before.lastRowid + 1;
    bool merged = false;
    const auto in = [](const std::vector<Segment>& segments, const Segment& segment) {
        return std::find(segments.begin(), segments.end(), segment) != segments.end();
    };
    // A segment gone was merged, or the index read is older than the one
    // counted (another connection's read began before a change).
    for (std::size_t i = 0; i < before.segments->size(); ++i) {
        if (in(*now.segments, (*before.segments)[i])) continue;
        const SegmentContents& gone = before.contents[i];
        if (gone.lowest <= 0 || !gone.terms) return std::nullopt;
        merged = true;
        change.from = std::min(change.from, gone.lowest);
        change.terms.insert(gone.terms->begin(), gone.terms->end());
    }
    for (std::size_t j = 0; j < now.segments->size(); ++j) {
        if (in(*before.segments, (*now.segments)[j])) continue;
        const SegmentContents& added = now.contents[j];
        if (!added.terms || added.lowest < change.from) return std::nullopt;
        change.terms.insert(added.terms->begin(), added.terms->end());
    }
    if (merged) return change;
    bool ok = false;
    const sqlite3_int64 count = singleInteger(
        connection, "SELECT count(*) FROM " + quoteIdentifier(table + "_docsize") + " WHERE id > ?",
        before.lastRowid, ok);
    if (!ok || now.rows != before.rows + count) return std::nullopt;
    return change;
}

// The table's look now, inside the statement's own read of the database.
std::optional<IndexLook> lookAt(sqlite3* connection, const std::string& table, std::string averages,
                                std::string structure, Blobs& blobs) {
    IndexLook look;
    look.averages = std::move(averages);
    look.structure = std::move(structure);
    std::uint64_t rows = 0;
    const auto* at = reinterpret_cast<const unsigned char*>(look.averages.data());
    if (!readVarint(at, at + look.averages.size(), rows)) return std::nullopt;
    look.rows = static_cast<sqlite3_int64>(rows);
    bool ok = false;
    look.lastRowid =
        singleInteger(connection, "SELECT coalesce(max(id), 0) FROM " + quoteIdentifier(table + "_docsize"),
                      std::nullopt, ok);
    if (!ok) return std::nullopt;
    look.segments = structureSegments(look.structure, blobs);
    if (look.segments) look.contents.resize(look.segments->size());
    return look;
}

std::string quotedPhrase(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The rows above `after` holding the phrase "column:token", by a query of
// the token in its column. Never from inside a statement on the table: a
// query ranked by its rank runs a statement of its own that the table's
// module finds by the table, so a second one at the same time is taken
// for it.
std::optional<sqlite3_int64> countAbove(sqlite3* connection, const std::string& table,
                                        const std::vector<std::string>& columns, const std::string& name,
                                        sqlite3_int64 after) {
    const std::size_t colon = name.find(':');
    const std::size_t column = std::stoul(name.substr(0, colon));
    if (column >= columns.size()) return std::nullopt;
    const std::string pattern = quotedPhrase(columns[column]) + " : " + quotedPhrase(name.substr(colon + 1));
    const std::string sql = "SELECT count(*) FROM " + quoteIdentifier(table) + " WHERE " +
                            quoteIdentifier(table) + " MATCH ?1 AND rowid > ?2";
    sqlite3_stmt* statement = nullptr;
    std::optional<sqlite3_int64> count;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, after);
        if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return count;
}

// `known` with the lengths of the rows above its last one, up to `lastRowid`;
// none when the index keeps no document sizes or they do not read, or its
// rowids are too sparse to be held by rowid.
std::shared_ptr<const RowLengths> lengthsUpTo(sqlite3* connection, const std::string& table,
                                              std::shared_ptr<const RowLengths> known,
                                              sqlite3_int64 lastRowid, sqlite3_int64 rows) {
    constexpr sqlite3_int64 chunk = RowLengths::kChunk;
    if (known && known->upTo == lastRowid) return known;
    if ((known && known->upTo > lastRowid) || lastRowid < 0 || lastRowid > 4 * rows + chunk) return nullptr;
    const sqlite3_int64 from = known ? known->upTo : -1;
    auto made = std::make_shared<RowLengths>();
    if (known) made->chunks = known->chunks;
    // The chunks that gain rows are copies; the others stay shared.
    const auto firstChunk = static_cast<std::size_t>((from + 1) / chunk);
    const auto lastChunk = static_cast<std::size_t>(lastRowid / chunk);
    // The last chunk holds only the rows up to `lastRowid`.
    std::vector<std::shared_ptr<std::vector<std::uint32_t>>> filling;
    for (std::size_t i = firstChunk; i <= lastChunk; ++i) {
        filling.push_back(i < made->chunks.size()
                              ? std::make_shared<std::vector<std::uint32_t>>(*made->chunks[i])
                              : std::make_shared<std::vector<std::uint32_t>>());
        filling.back()->resize(static_cast<std::size_t>(i == lastChunk ? lastRowid % chunk + 1 : chunk));
    }
    const std::string sql = "SELECT id, sz FROM " + quoteIdentifier(table + "_docsize") +
                            " WHERE id > ?1 AND id <= ?2 ORDER BY id";
    sqlite3_stmt* statement = nullptr;
    bool ok = sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int64(statement, 1, from);
        sqlite3_bind_int64(statement, 2, lastRowid);
    }
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const sqlite3_int64 rowid = sqlite3_column_int64(statement, 0);
        const auto* at = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 1));
        const auto* end = at + sqlite3_column_bytes(statement, 1);
        // One size per column; their sum is what the rank asks.
        const std::optional<std::uint64_t> length = varintSum(at, end);
        ok = length && rowid > from && rowid <= lastRowid && *length <= UINT32_MAX;
        if (ok)
            (*filling[static_cast<std::size_t>(rowid / chunk) - firstChunk])[static_cast<std::size_t>(
                rowid % chunk)] = static_cast<std::uint32_t>(*length);
    }
    sqlite3_finalize(statement);
    if (!ok || rc != SQLITE_DONE) return nullptr;
    made->chunks.resize(lastChunk + 1);
    for (std::size_t i = firstChunk; i <= lastChunk; ++i)
        made->chunks[i] = std::move(filling[i - firstChunk]);
    made->upTo = lastRowid;
    return made;
}

std::vector<std::string> columnNames(sqlite3* connection, const std::string& table) {
    std::vector<std::string> columns;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT name FROM pragma_table_info(?)", -1, &statement, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW)
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return columns;
}

// Brings the table's remembered counts to the index as it is now: when rows
// were only added, each count gains the added rows holding its phrase;
// otherwise they are dropped. False when nothing can be remembered (an
// empty index).
bool bringUpToDate(sqlite3* connection, const std::string& table, TableWeights& weights) {
    Blobs blobs(connection, table);
    auto averages = blobs.read(1);
    auto structure = blobs.read(10);
    if (averages && structure && weights.look && weights.look->averages == *averages &&
        weights.look->structure == *structure)
        return true;
    // Without both records (an empty index) nothing is remembered.
    std::optional<IndexLook> now;
    if (averages && structure)
        now = lookAt(connection, table, std::move(*averages), std::move(*structure), blobs);
    if (!now) {
        weights.look.reset();
        weights.byPhrase.clear();
        weights.lengths.reset();
        ++weights.changes;
        return false;
    }
    const bool changed = weights.look && (weights.look->averages != now->averages ||
                                          weights.look->structure != now->structure);
    fillContents(weights.look ? &*weights.look : nullptr, *now, blobs);
    std::optional<IndexChange> change;
    if (changed) change = changeSince(connection, table, *weights.look, *now);
    const bool rewritten = change && change->from <= weights.look->lastRowid;
    if (changed && !change) {
        weights.byPhrase.clear();
        weights.lengths.reset();
        ++weights.changes;
    }
    if (rewritten) {
        // The lengths below the rewritten rows hold; the others are read again.
        if (weights.lengths && weights.lengths->upTo >= change->from) {
            auto kept = std::make_shared<RowLengths>(*weights.lengths);
            kept->upTo = change->from - 1;
            weights.lengths = std::move(kept);
        }
        ++weights.merges;
        weights.mergedFrom.push_back(change->from);
        if (weights.mergedFrom.size() > kMergesKept) weights.mergedFrom.erase(weights.mergedFrom.begin());
        // Counts whose recent rows do not cover the rewritten ones are made
        // anew.
        if (change->from < weights.recentFrom) weights.byPhrase.clear();
    }
    if (!weights.look || (changed && !change) || (rewritten && weights.byPhrase.empty()))
        weights.recentFrom = now->lastRowid + 1;
    if (weights.lengths || weights.unsized >= std::min(kUnsizedRowsBeforeLengths, now->rows / 8))
        weights.lengths =
            lengthsUpTo(connection, table, std::move(weights.lengths), now->lastRowid, now->rows);
    // Bounds the memory, and the counts to bring up to date, of a long
    // session of many different searches.
    if (weights.byPhrase.size() > 4000) weights.byPhrase.clear();
    if (weights.columns.empty()) weights.columns = columnNames(connection, table);
    // Only what the change tells for free is applied here: a count of a
    // token that no segment gone or new holds stays exact. The others are
    // counted again when a scope asks their token (countAsked): after each
    // merge every count's token was in the merged segments, and counting
    // them all made a search wait up to a fifth of a second.
    const sqlite3_int64 lastBefore = weights.look ? weights.look->lastRowid : 0;
    for (auto it = weights.byPhrase.begin(); change && it != weights.byPhrase.end();) {
        RememberedCount& count = it->second;
        // The index keys its own tokens with a leading '0'.
        const std::string key = "0" + it->first.substr(it->first.find(':') + 1);
        if (!change->terms.contains(key)) {
            if (!count.stale && count.upTo == lastBefore) count.upTo = now->lastRowid;
        } else if (!count.countable) {
            it = weights.byPhrase.erase(it);
            continue;
        } else if (rewritten) {
            count.stale = true;
        }
        ++it;
    }
    weights.look = std::move(now);
    return true;
}

// The tokens of `text`, as the table's tokenizer gives them, each ended by
// a zero byte: the scope asks them to know the phrases its statements will
// rank.
void tokensFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argumentCount,
                    sqlite3_value** arguments) {
    if (argumentCount != 1) {
        sqlite3_result_error(result, "column_tokens takes one text", -1);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    auto tokens = tokenized(api, fts, text ? text : "", sqlite3_value_bytes(arguments[0]), SIZE_MAX);
    if (!tokens) {
        sqlite3_result_error_code(result, SQLITE_ERROR);
        return;
    }
    std::string joined;
    for (const std::string& token : *tokens) joined.append(token).push_back('\0');
    sqlite3_result_blob(result, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
}

// The "column:token" names of what the statements match; none when the
// table has no row to tokenize with.
std::vector<std::string> askedNames(sqlite3* connection, const std::string& table,
                                    const std::vector<std::string>& columns,
                                    const std::vector<ColumnTokenQueryScope::Matched>& matched) {
    std::vector<std::string> names;
    const std::string sql = "SELECT column_tokens(" + quoteIdentifier(table) + ", ?1) FROM " +
                            quoteIdentifier(table) + " LIMIT 1";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return names;
    }
    for (const ColumnTokenQueryScope::Matched& m : matched) {
        const auto column = std::find_if(columns.begin(), columns.end(), [&](const std::string& name) {
            return sqlite3_stricmp(name.c_str(), m.column.c_str()) == 0;
        });
        if (column == columns.end()) continue;
        const std::string prefix = std::to_string(column - columns.begin()) + ":";
        sqlite3_reset(statement);
        sqlite3_bind_text(statement, 1, m.text.c_str(), static_cast<int>(m.text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(statement) != SQLITE_ROW) continue;
        const auto* at = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
        for (std::size_t begin = 0, end = 0; at && end < size; begin = ++end) {
            while (end < size && at[end] != '\0') ++end;
            names.push_back(prefix + std::string(at + begin, end - begin));
        }
    }
    sqlite3_finalize(statement);
    return names;
}

// Counts again the asked counts that are behind the index: after a merge
// their recent rows, else the rows added above their last.
void countAsked(sqlite3* connection, const std::string& table, TableWeights& weights,
                const std::vector<ColumnTokenQueryScope::Matched>& matched) {
    if (matched.empty() || !weights.look) return;
    const sqlite3_int64 last = weights.look->lastRowid;
    const auto behind = [last](const RememberedCount& count) { return count.stale || count.upTo != last; };
    if (std::none_of(weights.byPhrase.begin(), weights.byPhrase.end(),
                     [&](const auto& entry) { return behind(entry.second); }))
        return;
    for (const std::string& name : askedNames(connection, table, weights.columns, matched)) {
        const auto it = weights.byPhrase.find(name);
        if (it == weights.byPhrase.end() || !behind(it->second)) continue;
        RememberedCount& count = it->second;
        const sqlite3_int64 after = count.stale ? weights.recentFrom - 1 : count.upTo;
        const std::optional<sqlite3_int64> found =
            countAbove(connection, table, weights.columns, name, after);
        if (!found) {
            weights.byPhrase.erase(it);
            continue;
        }
        if (count.stale) {
            count.hits += *found - count.recentHits;
            count.recentHits = *found;
        } else {
            count.hits += *found;
            count.recentHits += *found;
        }
        count.stale = false;
        count.upTo = last;
    }
}

// Whether the index is still the one of `look`.
bool indexAsLooked(sqlite3* connection, const std::string& table, const IndexLook& look) {
    Blobs blobs(connection, table);
    return blobs.read(1) == look.averages && blobs.read(10) == look.structure;
}

// The remembered counts of the scope's table, if the statement reads the
// index they were brought to; none outside a scope of this connection.
TableWeights* rememberedWeights(sqlite3* connection, SharedWeights* shared) {
    const ColumnTokenQueryScope::Active* scope = activeScope;
    if (!scope || scope->connection != connection || scope->weights != shared || !shared->weights.look)
        return nullptr;
    if (!indexAsLooked(connection, scope->table, *shared->weights.look)) return nullptr;
    return &shared->weights;
}

// The weight of a remembered count, or none when it must be counted again.
std::optional<double> rememberedWeight(const RememberedCount& count, sqlite3_int64 lastRowid,
                                       sqlite3_int64 rows) {
    if (count.stale || count.upTo != lastRowid) return std::nullopt;
    if (count.exact) return phraseWeight(rows, count.hits);
    if (2 * count.hits >= rows) return 1e-6;
    return std::nullopt;
}

// Whether the token reads back as itself, so a query of it finds the rows
// that hold it.
bool readsBack(const Fts5ExtensionApi* api, Fts5Context* fts, const std::string& name) {
    const std::string token = name.substr(name.find(':') + 1);
    auto again = tokenized(api, fts, token.data(), static_cast<int>(token.size()), SIZE_MAX);
    return again && again->size() == 1 && again->front() == token;
}

int makeQueryData(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData& data) {
    const int phrases = api->xPhraseCount(fts);
    data.weights.assign(static_cast<std::size_t>(phrases), 0.0);
    data.frequencies.assign(static_cast<std::size_t>(phrases), 0.0);
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    data.averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
    const ColumnTokenQueryScope::Active* scope = activeScope;
    sqlite3* connection = static_cast<sqlite3*>(api->xUserData(fts));
    std::unique_lock<std::mutex> sharing;
    if (scope && scope->connection == connection && scope->weights)
        sharing = std::unique_lock(scope->weights->lock);
    TableWeights* remembered = rememberedWeights(connection, scope ? scope->weights : nullptr);
    if (remembered) {
        data.lengths = remembered->lengths;
        data.unsized = &remembered->unsized;
    }
    for (int i = 0; i < phrases; ++i) {
        std::optional<double> weight;
        for (bool useRemembered = true; !weight;) {
            PhraseCount count;
            count.rows = rows;
            if (remembered) count.recentFrom = remembered->recentFrom;
            count.wantsName = remembered && api->xPhraseSize(fts, i) == 1;
            if (remembered) count.remembered = &remembered->byPhrase;
            rc = api->xQueryPhrase(fts, i, &count, countCallback);
            if (rc != SQLITE_OK) return rc;
            if (count.found && useRemembered) {
                weight =
                    rememberedWeight(remembered->byPhrase.at(count.name), remembered->look->lastRowid, rows);
                if (!weight) remembered->byPhrase.erase(count.name);
                useRemembered = false;
                continue;
            }
            weight = phraseWeight(rows, count.hits);
            if (remembered && !count.name.empty())
                remembered->byPhrase[count.name] = {count.hits, !count.stopped, remembered->look->lastRowid,
                                                    readsBack(api, fts, count.name), count.recentHits};
        }
        data.weights[static_cast<std::size_t>(i)] = *weight;
    }
    return SQLITE_OK;
}

void rankFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argumentCount,
                  sqlite3_value** arguments) {
    auto* data = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
    int rc = SQLITE_OK;
    if (!data) {
        auto made = std::make_unique<QueryData>();
        rc = makeQueryData(api, fts, *made);
        if (rc == SQLITE_OK) {
            data = made.get();
            rc = api->xSetAuxdata(fts, made.release(), [](void* p) { delete static_cast<QueryData*>(p); });
        }
    }
    int instances = 0;
    if (rc == SQLITE_OK) {
        std::fill(data->frequencies.begin(), data->frequencies.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK)
            data->frequencies[static_cast<std::size_t>(phrase)] +=
                argumentCount > column ? sqlite3_value_double(arguments[column]) : 1.0;
    }
    double length = 0.0;
    if (rc == SQLITE_OK) {
        const std::optional<std::uint32_t> known =
            data->lengths ? data->lengths->of(api->xRowid(fts)) : std::nullopt;
        int tokens = 0;
        if (!known) {
            rc = api->xColumnSize(fts, -1, &tokens);
            if (data->unsized) ++*data->unsized;
        }
        length = known ? static_cast<double>(*known) : static_cast<double>(tokens);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    double score = 0.0;
    for (std::size_t i = 0; i < data->weights.size(); ++i)
        score += data->weights[i] * phraseShare(data->frequencies[i], length, data->averageLength);
    sqlite3_result_double(result, -1.0 * score);
}

// A leaf page of a segment: where its first rowid is when one comes before
// the page's first term (0 when none does), where its footer begins, and
// the offsets of the terms that start on it.
struct Leaf {
    std::string_view data;  // SQLite's, until its statement steps on
    std::size_t rowidAt = 0;
    std::size_t footer = 0;
    std::vector<std::size_t> terms;
};

// Reads the header and the footer of `leaf.data`; false for a page of
// another layout.
bool parseLeaf(Leaf& leaf) {
    leaf.terms.clear();
    if (leaf.data.size() < 4) return false;
    const auto* begin = reinterpret_cast<const unsigned char*>(leaf.data.data());
    const auto* end = begin + leaf.data.size();
    leaf.rowidAt = (static_cast<std::size_t>(begin[0]) << 8) | begin[1];
    leaf.footer = (static_cast<std::size_t>(begin[2]) << 8) | begin[3];
    if (leaf.footer < 4 || leaf.footer > leaf.data.size() || (leaf.rowidAt != 0 && leaf.rowidAt < 4) ||
        leaf.rowidAt >= leaf.footer)
        return false;
    std::uint64_t offset = 0;
    for (const unsigned char* at = begin + leaf.footer; at < end;) {
        std::uint64_t delta = 0;
        if (!readVarint(at, end, delta)) return false;
        offset += delta;
        if (offset < 4 || offset >= leaf.footer || (!leaf.terms.empty() && offset <= leaf.terms.back()))
            return false;
        leaf.terms.push_back(static_cast<std::size_t>(offset));
    }
    return leaf.rowidAt == 0 || leaf.terms.empty() || leaf.rowidAt < leaf.terms.front();
}

// Counts the positions of column `asked` in a run of a position list, its
// state carried from run to run: positions are numbers, most of one byte,
// and a 1 is followed by the number of the column the next ones are in.
bool countPositions(const unsigned char* at, const unsigned char* stop, std::uint64_t asked,
                    std::uint64_t& column, bool& columnNext, std::uint32_t& count) {
    while (at < stop) {
        if (columnNext) {
            if (!readVarint(at, stop, column)) return false;
            columnNext = false;
            continue;
        }
        const unsigned char first = *at++;
        if (first == 1) {
            columnNext = true;
            continue;
        }
        if (first & 0x80) {
            // Up to eight bytes in all; pages break lists between numbers only.
            for (int i = 0; i < 7 && at < stop && (*at & 0x80); ++i) ++at;
            if (at >= stop || (*at & 0x80)) return false;
            ++at;
        }
        count += column == asked;
    }
    return true;
}

// One segment's doclist of a token, entry by entry, as the index's pages
// hold it: a doclist, a position list and even an entry's rowid and size
// may go on over the following pages, whose first rowid is written whole.
class SegmentDoclist {
public:
    // An entry whole on its page comes with its position list, counted
    // only when asked (count()): most rows of a common word need no more
    // than a bound on their count to be left out.
    struct Entry {
        sqlite3_int64 rowid = 0;
        std::uint32_t inColumn = 0;  // the token's instances in the column asked, once counted
        bool counted = true;
        const unsigned char* list = nullptr;  // valid until the next entry is read
        std::size_t size = 0;
    };

    // `pages`: the statement that reads a range of the index's pages.
    SegmentDoclist(sqlite3* connection, const std::string& pages, const Segment& segment,
                   std::uint64_t column)
        : connection_(connection), pagesSQL_(pages), segment_(segment), column_(column) {}
    ~SegmentDoclist() { sqlite3_finalize(pages_); }
    SegmentDoclist(const SegmentDoclist&) = delete;
    SegmentDoclist& operator=(const SegmentDoclist&) = delete;

    // Finds the doclist of `key` (as the index keys its terms) through the
    // segment's term index `pageOfTerm`; false when the segment has none.
    bool seek(sqlite3_stmt* pageOfTerm, const std::string& key) {
        sqlite3_reset(pageOfTerm);
        sqlite3_bind_int64(pageOfTerm, 1, static_cast<sqlite3_int64>(segment_.id));
        sqlite3_bind_blob(pageOfTerm, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        std::uint64_t page = segment_.first;
        const int rc = sqlite3_step(pageOfTerm);
        if (rc == SQLITE_ROW) {
            // The low bit tells whether the page has a doclist index.
            const auto found = static_cast<std::uint64_t>(sqlite3_column_int64(pageOfTerm, 0)) >> 1;
            page = std::max(page, found);
        } else if (rc != SQLITE_DONE) {
            return fail();
        }
        if (page > segment_.last) return false;
        // The pages from there on are read in one walk of the data table.
        if (sqlite3_prepare_v2(connection_, pagesSQL_.c_str(), -1, &pages_, nullptr) != SQLITE_OK)
            return fail();
        sqlite3_bind_int64(pages_, 1, leafId(segment_.id, page));
        sqlite3_bind_int64(pages_, 2, leafId(segment_.id, segment_.last));
        if (!load(page)) return fail();
        start_ = page;
        const auto* bytes = reinterpret_cast<const unsigned char*>(leaf_.data.data());
        std::string term;
        for (std::size_t i = 0; i < leaf_.terms.size(); ++i) {
            const unsigned char* at = bytes + leaf_.terms[i];
            const unsigned char* end =
                bytes + (i + 1 < leaf_.terms.size() ? leaf_.terms[i + 1] : leaf_.footer);
            if (!readTermKey(at, end, i == 0, term)) return fail();
            if (term > key) return false;
            if (term != key) continue;
            at_ = static_cast<std::size_t>(at - bytes);
            end_ = static_cast<std::size_t>(end - bytes);
            endsHere_ = i + 1 < leaf_.terms.size();
            return true;
        }
        return false;
    }

    // The next entry; false at the doclist's end and when a page does not
    // read as the layout (failed()).
    bool next(Entry& entry) {
        // Most entries lie whole on the page, after the one before.
        const auto* bytes = reinterpret_cast<const unsigned char*>(leaf_.data.data());
        if (!first_ && !fresh_ && at_ < end_ && (page_ == start_ || at_ != leaf_.rowidAt)) {
            const unsigned char* at = bytes + at_;
            const unsigned char* end = bytes + end_;
            std::uint64_t delta = 0, size = 0;
            if (readVarint(at, end, delta) && readVarint(at, end, size) &&
                (size >> 1) <= static_cast<std::uint64_t>(end - at)) {
                rowid_ += static_cast<sqlite3_int64>(delta);
                entry.rowid = rowid_;
                entry.inColumn = 0;
                entry.counted = false;
                entry.list = at;
                entry.size = static_cast<std::size_t>(size >> 1);
                at_ = static_cast<std::size_t>(at + entry.size - bytes);
                return true;
            }
        }
        return nextAcrossPages(entry);
    }

    // The entry's instances in the column asked, counted now if not yet.
    bool count(Entry& entry) {
        if (entry.counted) return true;
        std::uint64_t column = 0;
        bool columnNext = false;
        entry.counted = true;
        return countPositions(entry.list, entry.list + entry.size, column_, column, columnNext,
                              entry.inColumn) ||
               fail();
    }

    // At most how many instances the entry has in the column asked, from
    // its list's start and size alone; none when that does not tell
    // whether it has any.
    std::optional<std::uint32_t> atMost(const Entry& entry) const {
        if (entry.counted) return entry.inColumn;
        const std::size_t size = std::min<std::size_t>(entry.size, UINT32_MAX);
        // A list begins with column 0's positions, or 1 and the next column.
        if (column_ == 0 && size > 0 && entry.list[0] != 1) return static_cast<std::uint32_t>(size);
        if (column_ > 0 && column_ < 0x80 && size > 2 && entry.list[0] == 1 && entry.list[1] == column_)
            return static_cast<std::uint32_t>(size - 2);
        return std::nullopt;
    }

    bool failed() const { return failed_; }

private:
    // The first entry, and one that begins a page or goes on over one.
    bool nextAcrossPages(Entry& entry) {
        if (!more()) return false;
        // A page the doclist goes on to begins with its next entry's rowid.
        if (fresh_ && at_ != leaf_.rowidAt) return fail();
        const bool whole = first_ || (page_ != start_ && at_ == leaf_.rowidAt);
        std::uint64_t value = 0, size = 0;
        if (!varint(value)) return fail();
        rowid_ = whole ? static_cast<sqlite3_int64>(value) : rowid_ + static_cast<sqlite3_int64>(value);
        first_ = false;
        if (!more() || !varint(size)) return fail();
        entry.rowid = rowid_;
        entry.inColumn = 0;
        entry.counted = true;
        std::uint64_t column = 0;
        bool columnNext = false;
        for (std::uint64_t left = size >> 1; left > 0;) {
            if (!more()) return fail();
            fresh_ = false;
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, end_ - at_));
            const auto* at = reinterpret_cast<const unsigned char*>(leaf_.data.data()) + at_;
            if (!countPositions(at, at + chunk, column_, column, columnNext, entry.inColumn)) return fail();
            at_ += chunk;
            left -= chunk;
        }
        return true;
    }

    bool load(std::uint64_t page) {
        if (sqlite3_step(pages_) != SQLITE_ROW ||
            sqlite3_column_int64(pages_, 0) != leafId(segment_.id, page))
            return false;
        const auto* block = static_cast<const char*>(sqlite3_column_blob(pages_, 1));
        leaf_.data =
            std::string_view(block ? block : "", static_cast<std::size_t>(sqlite3_column_bytes(pages_, 1)));
        page_ = page;
        return parseLeaf(leaf_);
    }

    // On to the next page while this one has no byte of the doclist left;
    // false at the doclist's end.
    bool more() {
        while (at_ >= end_) {
            if (endsHere_ || page_ >= segment_.last) return false;
            if (!load(page_ + 1)) return fail();
            at_ = 4;
            endsHere_ = !leaf_.terms.empty();
            end_ = endsHere_ ? leaf_.terms.front() : leaf_.footer;
            fresh_ = true;
        }
        return true;
    }

    bool varint(std::uint64_t& value) {
        const auto* begin = reinterpret_cast<const unsigned char*>(leaf_.data.data());
        const unsigned char* at = begin + at_;
        if (!readVarint(at, begin + end_, value)) return false;
        at_ = static_cast<std::size_t>(at - begin);
        fresh_ = false;
        return true;
    }

    bool fail() {
        failed_ = true;
        return false;
    }

    sqlite3* connection_;
    const std::string& pagesSQL_;
    sqlite3_stmt* pages_ = nullptr;
    const Segment& segment_;
    const std::uint64_t column_;
    Leaf leaf_;
    std::uint64_t page_ = 0, start_ = 0;
    std::size_t at_ = 0, end_ = 0;  // the doclist's bytes on this page
    bool endsHere_ = false;         // a term follows them on this page
    bool fresh_ = false;            // a page gone on to, nothing read of it yet
    bool first_ = true;
    sqlite3_int64 rowid_ = 0;
    bool failed_ = false;
};

// One row's length, from its record of the index's document sizes.
std::optional<std::uint32_t> documentLength(Blobs& sizes, sqlite3_int64 rowid) {
    const std::optional<std::string> record = sizes.read(rowid);
    if (!record) return std::nullopt;
    const auto* at = reinterpret_cast<const unsigned char*>(record->data());
    const std::optional<std::uint64_t> length = varintSum(at, at + record->size());
    if (!length || *length > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*length);
}

// Holds a read of the database for its life when the connection had none,
// so that every page comes from one state of the index.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* connection) : connection_(connection) {
        began_ = sqlite3_exec(connection_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ReadTransaction() {
        if (began_) sqlite3_exec(connection_, "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    bool began() const { return began_; }

private:
    sqlite3* connection_;
    bool began_ = false;
};

// Whether the table ranks by our "bm25" without column weights and keeps
// every position (the layout the doclists are read in).
bool plainRankAndDetail(sqlite3* connection, const std::string& table) {
    bool ok = false;
    const std::string configured =
        "SELECT count(*) FROM " + quoteIdentifier(table + "_config") + " WHERE k = 'rank'";
    if (singleInteger(connection, configured, std::nullopt, ok) != 0 || !ok) return false;
    sqlite3_stmt* statement = nullptr;
    bool plain = false;
    if (sqlite3_prepare_v2(connection, "SELECT lower(sql) FROM sqlite_schema WHERE name = ?1", -1, &statement,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            const std::string_view create = sql ? sql : "";
            plain = create.find("detail") == std::string_view::npos &&
                    create.find("columnsize") == std::string_view::npos;
        }
    }
    sqlite3_finalize(statement);
    return plain;
}

fts5_api* fullTextAPI(sqlite3* connection) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

}  // namespace

void installFullTextRank(Database& db) {
    sqlite3* connection = db.sqliteConnection();
    fts5_api* api = fullTextAPI(connection);
    if (!api) return;  // a build without FTS5 keeps no index to rank
    api->xCreateFunction(api, "bm25", connection, rankFunction, nullptr);
    api->xCreateFunction(api, "column_tokens", connection, tokensFunction, nullptr);
}

BestRanked bestRanked(Database& db, std::string_view sql, const StatementArguments& arguments,
                      std::size_t limit) {
    BestRanked best;
    if (limit == 0) return best;
    // The worst kept row on top; a row equal in rank to it comes later in
    // the walk and so after it.
    const auto before = [](const RankedRow& a, const RankedRow& b) {
        return a.rank < b.rank || (a.rank == b.rank && a.rowid < b.rowid);
    };
    auto statement = db.cachedStatement(sql);
    statement->bind(arguments);
    sqlite3_stmt* handle = statement->handle();
    std::vector<RankedRow>& rows = best.rows;
    while (statement->step()) {
        ++best.matches;
        const RankedRow row{sqlite3_column_int64(handle, 0), sqlite3_column_double(handle, 1)};
        if (rows.size() < limit) {
            rows.push_back(row);
            std::push_heap(rows.begin(), rows.end(), before);
        } else if (before(row, rows.front())) {
            std::pop_heap(rows.begin(), rows.end(), before);
            rows.back() = row;
            std::push_heap(rows.begin(), rows.end(), before);
        }
    }
    std::sort_heap(rows.begin(), rows.end(), before);
    return best;
}

ColumnTokenQueryScope::ColumnTokenQueryScope(Database& db, const std::string& table,
                                             const std::vector<Matched>& matched)
    : previous_(activeScope), active_(new Active{db.sqliteConnection(), table, nullptr, {}, {}}) {
    SharedWeights& weights = sharedWeights(active_->connection, table);
    std::lock_guard lock(weights.lock);
    if (bringUpToDate(active_->connection, table, weights.weights)) {
        countAsked(active_->connection, table, weights.weights, matched);
        active_->weights = &weights;
        active_->changes = {weights.weights.changes, weights.weights.merges};
        active_->mergedFrom = weights.weights.mergedFrom;
    }
    activeScope = active_;
}

std::optional<ColumnTokenQueryScope::IndexChanges> ColumnTokenQueryScope::indexChanges() const {
    if (!active_->weights) return std::nullopt;
    return active_->changes;
}

std::optional<std::int64_t> ColumnTokenQueryScope::rewrittenSince(std::uint64_t merges) const {
    if (!active_->weights || merges > active_->changes.merges) return std::nullopt;
    const std::uint64_t since = active_->changes.merges - merges;
    if (since > active_->mergedFrom.size()) return std::nullopt;
    std::int64_t from = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = active_->mergedFrom.size() - since; i < active_->mergedFrom.size(); ++i)
        from = std::min(from, active_->mergedFrom[i]);
    return from;
}

std::optional<BestRanked> ColumnTokenQueryScope::bestOfToken(const std::string& column,
                                                             const std::string& text,
                                                             std::size_t limit) const {
    if (!active_->weights || limit == 0) return std::nullopt;
    sqlite3* connection = active_->connection;
    const std::string& table = active_->table;
    std::lock_guard guard(active_->weights->lock);
    TableWeights& weights = active_->weights->weights;
    // A write of this connection may hold rows the pages do not yet.
    const int state = sqlite3_txn_state(connection, "main");
    if (state == SQLITE_TXN_WRITE) return std::nullopt;
    std::optional<ReadTransaction> read;
    if (state == SQLITE_TXN_NONE && sqlite3_get_autocommit(connection) && !read.emplace(connection).began())
        return std::nullopt;
    // Only the index the scope brought its look to.
    if (!weights.look || !weights.look->segments || !indexAsLooked(connection, table, *weights.look) ||
        !plainRankAndDetail(connection, table))
        return std::nullopt;
    const IndexLook& look = *weights.look;
    const std::vector<std::string> names = askedNames(connection, table, weights.columns, {{column, text}});
    if (names.size() != 1) return std::nullopt;
    const std::size_t colon = names.front().find(':');
    const std::uint64_t asked = std::stoull(names.front().substr(0, colon));
    // The index keys its own tokens with a leading '0'.
    const std::string key = "0" + names.front().substr(colon + 1);

    // The rank's figures: every row's length, their average (the row count,
    // then each column's tokens).
    const auto* at = reinterpret_cast<const unsigned char*>(look.averages.data());
    const auto* end = at + look.averages.size();
    std::uint64_t rows = 0;
    if (!readVarint(at, end, rows)) return std::nullopt;
    const std::optional<std::uint64_t> tokens = varintSum(at, end);
    if (!tokens || look.rows <= 0) return std::nullopt;
    const double averageLength =
        static_cast<double>(static_cast<sqlite3_int64>(*tokens)) / static_cast<double>(look.rows);
    // Every row's length is read once many rows were ranked without it, as
    // the rank function does: a rare word's rows are looked up one by one.
    if (weights.lengths)
        weights.lengths =
            lengthsUpTo(connection, table, std::move(weights.lengths), look.lastRowid, look.rows);
    std::shared_ptr<const RowLengths> lengths = weights.lengths;
    Blobs sizes(connection, table, "_docsize", "sz");
    bool readAll = !lengths;
    const auto lengthOf = [&](sqlite3_int64 rowid) -> std::optional<std::uint32_t> {
        if (readAll && weights.unsized >= std::min(kUnsizedRowsBeforeLengths, look.rows / 8)) {
            readAll = false;
            weights.lengths = lengths = lengthsUpTo(connection, table, nullptr, look.lastRowid, look.rows);
        }
        if (lengths) return lengths->of(rowid);
        ++weights.unsized;
        return documentLength(sizes, rowid);
    };

    // Each segment's doclist, the newest first: of entries for one rowid in
    // several segments (a row deleted or changed since) the newest holds.
    const std::vector<Segment>& segments = *look.segments;
    std::vector<std::size_t> newestFirst(segments.size());
    std::iota(newestFirst.begin(), newestFirst.end(), std::size_t{0});
    std::stable_sort(newestFirst.begin(), newestFirst.end(), [&](std::size_t a, std::size_t b) {
        return segments[a].level < segments[b].level || (segments[a].level == segments[b].level && a > b);
    });
    const std::string pagesSQL = "SELECT id, block FROM " + quoteIdentifier(table + "_data") +
                                 " WHERE id >= ?1 AND id <= ?2 ORDER BY id";
    sqlite3_stmt* pageOfTerm = nullptr;
    const std::string sql = "SELECT pgno FROM " + quoteIdentifier(table + "_idx") +
                            " WHERE segid = ?1 AND term <= ?2 ORDER BY term DESC LIMIT 1";
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &pageOfTerm, nullptr) != SQLITE_OK) {
        sqlite3_finalize(pageOfTerm);
        return std::nullopt;
    }
    struct Cursor {
        std::unique_ptr<SegmentDoclist> doclist;
        SegmentDoclist::Entry entry;
    };
    std::vector<Cursor> cursors;
    bool failed = false;
    for (std::size_t index : newestFirst) {
        Cursor cursor{std::make_unique<SegmentDoclist>(connection, pagesSQL, segments[index], asked), {}};
        const bool found = cursor.doclist->seek(pageOfTerm, key) && cursor.doclist->next(cursor.entry);
        failed = failed || cursor.doclist->failed();
        if (found) cursors.push_back(std::move(cursor));
    }
    sqlite3_finalize(pageOfTerm);
    if (failed) return std::nullopt;

    // The best rows by their share of the rank (its weight, the same for
    // every row, is known once all are counted), equal shares by rowid.
    struct Kept {
        double share = 0;
        sqlite3_int64 rowid = 0;
    };
    const auto before = [](const Kept& a, const Kept& b) {
        return a.share > b.share || (a.share == b.share && a.rowid < b.rowid);
    };
    std::vector<Kept> kept;
    double bestLeftOut = -std::numeric_limits<double>::infinity();
    // Once the kept rows are `limit`, a row beats the worst of them only by
    // a greater share (it comes later in rowid order). A share grows with
    // the count of instances and falls with the length, so for each count
    // (or a bound on it, from the list's size) there is a longest row that
    // may still beat the worst, found when asked after the worst changed.
    // The rows left out unread are those a millionth of a millionth below
    // it: their ranks stay apart from the worst's however the weight
    // rounds them, so only the rows read whole can tie it.
    constexpr std::uint32_t kCounts = 64;
    constexpr std::int64_t kNotFound = -2;
    constexpr double kApart = 1 - 1e-12;
    std::array<std::int64_t, kCounts> longestBeating;
    longestBeating.fill(kNotFound);
    const auto longestWith = [&](std::uint32_t count, double worst) -> std::int64_t {
        const double threshold = worst * kApart;
        std::int64_t low = -1, high = UINT32_MAX;  // share(low) >= threshold > share(high)
        if (phraseShare(count, static_cast<double>(high), averageLength) >= threshold) return high;
        while (high - low > 1) {
            const std::int64_t middle = low + (high - low) / 2;
            if (phraseShare(count, static_cast<double>(middle), averageLength) >= threshold)
                low = middle;
            else
                high = middle;
        }
        return low;
    };
    sqlite3_int64 hits = 0;
    bool unsized = false;
    const auto take = [&](Cursor& cursor) {
        SegmentDoclist::Entry& entry = cursor.entry;
        std::optional<std::uint32_t> atMost = cursor.doclist->atMost(entry);
        if (!atMost) {
            failed = !cursor.doclist->count(entry);
            atMost = entry.inColumn;
        }
        if (*atMost == 0) return;  // deleted, or only in other columns
        ++hits;
        const std::optional<std::uint32_t> length = lengthOf(entry.rowid);
        if (!length) {
            unsized = true;
            return;
        }
        // One test for most rows (a row of a common word seldom passes it).
        if (kept.size() == limit && *atMost < kCounts) {
            std::int64_t& longest = longestBeating[*atMost];
            if (longest == kNotFound) longest = longestWith(*atMost, kept.front().share);
            if (*length > longest) return;
        }
        if (!cursor.doclist->count(entry)) {
            failed = true;
            return;
        }
        const Kept row{phraseShare(entry.inColumn, *length, averageLength), entry.rowid};
        if (kept.size() < limit) {
            kept.push_back(row);
            std::push_heap(kept.begin(), kept.end(), before);
        } else if (before(row, kept.front())) {
            bestLeftOut = std::max(bestLeftOut, kept.front().share);
            std::pop_heap(kept.begin(), kept.end(), before);
            kept.back() = row;
            std::push_heap(kept.begin(), kept.end(), before);
        } else {
            bestLeftOut = std::max(bestLeftOut, row.share);
            return;
        }
        if (kept.size() == limit) longestBeating.fill(kNotFound);
    };
    // Rowid order across the segments: the one with the lowest rowid gives
    // its entries up to the others' lowest (segments mostly hold ranges of
    // their own); entries of a rowid a newer segment holds are passed.
    const auto advance = [&](Cursor& cursor) {
        if (cursor.doclist->next(cursor.entry)) return true;
        failed = failed || cursor.doclist->failed();
        return false;
    };
    while (!cursors.empty() && !failed && !unsized) {
        std::size_t lowest = 0;
        for (std::size_t i = 1; i < cursors.size(); ++i)
            if (cursors[i].entry.rowid < cursors[lowest].entry.rowid) lowest = i;  // the newer on a tie
        const sqlite3_int64 rowid = cursors[lowest].entry.rowid;
        std::vector<bool> ended(cursors.size(), false);
        for (std::size_t i = 0; i < cursors.size(); ++i)
            if (i != lowest && cursors[i].entry.rowid == rowid) ended[i] = !advance(cursors[i]);
        sqlite3_int64 bound = std::numeric_limits<sqlite3_int64>::max();
        for (std::size_t i = 0; i < cursors.size(); ++i)
            if (i != lowest && !ended[i]) bound = std::min(bound, cursors[i].entry.rowid);
        Cursor& cursor = cursors[lowest];
        bool live = true;
        do {
            take(cursor);
            live = advance(cursor);
        } while (live && cursor.entry.rowid < bound && !unsized && !failed);
        ended[lowest] = !live;
        std::size_t next = 0;
        for (std::size_t i = 0; i < cursors.size(); ++i)
            if (!ended[i] && next++ != i) cursors[next - 1] = std::move(cursors[i]);
        cursors.resize(next);
    }
    if (failed || unsized) return std::nullopt;

    const double weight = phraseWeight(look.rows, hits);
    // As the rank function sums its phrases.
    const auto rankOf = [weight](double share) {
        double score = 0.0;
        score += weight * share;
        return -1.0 * score;
    };
    std::sort_heap(kept.begin(), kept.end(), before);
    // Two shares a hair apart may round to one rank, whose rows then go by
    // rowid: a row left out could then belong before a kept one.
    if (!kept.empty() && bestLeftOut < kept.back().share && rankOf(bestLeftOut) == rankOf(kept.back().share))
        return std::nullopt;
    BestRanked best;
    best.matches = static_cast<std::size_t>(hits);
    for (const Kept& row : kept) best.rows.push_back({row.rowid, rankOf(row.share)});
    std::stable_sort(best.rows.begin(), best.rows.end(), [](const RankedRow& a, const RankedRow& b) {
        return a.rank < b.rank || (a.rank == b.rank && a.rowid < b.rowid);
    });
    return best;
}

ColumnTokenQueryScope::~ColumnTokenQueryScope() {
    activeScope = previous_;
    delete active_;
}

}  // namespace mnemix::sql
