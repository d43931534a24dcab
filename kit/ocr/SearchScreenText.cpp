#include "ocr/SearchScreenText.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sql/FullTextRank.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

bool hasItems(const std::optional<std::vector<std::string>>& list) {
    return list && !list->empty();
}

std::optional<std::string> joined(const std::vector<std::string>& tokens, std::string_view separator) {
    if (tokens.empty()) return std::nullopt;
    std::string out = tokens.front();
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        out += separator;
        out += tokens[i];
    }
    return out;
}

sql::DatabaseValue patternValue(const std::optional<std::string>& pattern) {
    if (!pattern) return {};
    return sql::DatabaseValue::text(*pattern);
}

// The index's matches of a ranked search, walked without ORDER BY: their
// best readings are those of the ranked statement when the date filter
// leaves none of them out.
struct RankedWalk {
    std::string sql = "SELECT FrameOCR_FTS.rowid, rank FROM FrameOCR_FTS WHERE ";
    sql::StatementArguments arguments;
    // The keywords' text when it is the walk's only condition and one word:
    // it is then read from the index's pages (the scope's bestOfToken).
    std::optional<std::string> onlyKeywords;
    Date first, last;
    std::size_t limit = 0;
};

struct ReadingQuery {
    std::string sql;
    sql::StatementArguments arguments;
    std::optional<std::string> keywordPattern;
    bool hasKeywords = false;
    // A filter without any token stands for "no row". SQLite's FTS5 (3.40)
    // rejects the NULL such a filter would bind with "fts5: syntax error",
    // so the statement is not run at all.
    bool matchesNothing = false;
    std::optional<RankedWalk> walk;
};

// The smallest and the largest id of the readings within two dates; first
// above last when none is.
struct IdRange {
    std::int64_t first = 1;
    std::int64_t last = 0;
};

// The window's share of the history up to which its id range is looked up.
// The full-text index ranks every match of the history before the date
// filter drops those outside the window; given the window's id range it
// reads only the matches inside it. Finding the range walks the window's
// entries of the date index, which on a wide window costs more than it
// saves.
constexpr double kNarrowedShare = 1.0 / 8;

constexpr double kDay = 86400;

std::int64_t dayOf(Date date) {
    return static_cast<std::int64_t>(std::floor(date.timeIntervalSince1970() / kDay));
}

// The id range of each UTC day's readings, remembered for a database file
// (shared by the process's connections to it) while readings are only
// added: walking a window's entries of the date index was most of a
// windowed search's time at a year of readings. The readings added since
// are folded into the days they fall on, and so are those a merge of the
// index may have rewritten; a reading deleted or moved since leaves its
// old day's range wider than needed, which bounds the index as well.
struct DayRanges {
    std::mutex lock;
    std::optional<sql::ColumnTokenQueryScope::IndexChanges> changes;  // of the index when last folded
    std::int64_t foldedUpTo = 0;                                      // the last reading id in the days
    std::unordered_map<std::int64_t, IdRange> days;
};

DayRanges& dayRanges(sql::Database& db) {
    const char* file = sqlite3_db_filename(db.sqliteConnection(), "main");
    const std::string key =
        file && *file ? std::string(file) : "@" + std::to_string(reinterpret_cast<std::uintptr_t>(&db));
    // Never destroyed: a pool's thread may still search while the process
    // exits.
    static auto* lock = new std::mutex;
    static auto* shared = new std::map<std::string, std::unique_ptr<DayRanges>>;
    std::lock_guard guard(*lock);
    auto& entry = (*shared)[key];
    if (!entry) entry = std::make_unique<DayRanges>();
    return *entry;
}

std::optional<IdRange> idRangeOf(sql::Database& db, Date from, Date to, bool toIncluded) {
    const auto row =
        sql::Row::fetchOne(db,
                           toIncluded ? "SELECT min(FrameOCR.id), max(FrameOCR.id) FROM FrameOCR "
                                        "WHERE FrameOCR.date >= ? AND FrameOCR.date <= ?"
                                      : "SELECT min(FrameOCR.id), max(FrameOCR.id) FROM FrameOCR "
                                        "WHERE FrameOCR.date >= ? AND FrameOCR.date < ?",
                           {from, to});
    if (!row) return std::nullopt;
    IdRange range;
    if (!(*row)[0].isNull() && !(*row)[1].isNull()) {
        range.first = row->require<std::int64_t>(0);
        range.last = row->require<std::int64_t>(1);
    }
    return range;
}

void widen(IdRange& range, std::int64_t id) {
    if (range.first > range.last) {
        range = {id, id};
        return;
    }
    range.first = std::min(range.first, id);
    range.last = std::max(range.last, id);
}

// The id range of the readings of the days the window falls on (wider than
// the window's own, never narrower), from the remembered days where the
// index has only gained rows or merged them since they were read (the
// scope's changes, in the caller's read); none when it cannot be read.
std::optional<IdRange> dayIdRange(sql::Database& db, Date from, Date to,
                                  const sql::ColumnTokenQueryScope& scope,
                                  const sql::ColumnTokenQueryScope::IndexChanges& changes) {
    const auto newestRow = sql::Row::fetchOne(db, "SELECT max(FrameOCR.id) FROM FrameOCR");
    if (!newestRow || (*newestRow)[0].isNull()) return std::nullopt;
    const auto newest = newestRow->require<std::int64_t>(0);
    DayRanges& shared = dayRanges(db);
    std::lock_guard guard(shared.lock);
    std::optional<std::int64_t> rewritten;
    if (shared.changes && shared.changes->rebuilt == changes.rebuilt)
        rewritten = scope.rewrittenSince(shared.changes->merges);
    if (!rewritten) {
        shared.days.clear();
        shared.foldedUpTo = newest;
    } else if (*rewritten <= shared.foldedUpTo) {
        shared.foldedUpTo = *rewritten - 1;
    }
    shared.changes = changes;
    // A read that began before the last fold sees fewer readings than the
    // days hold: it may use them (wider) but never adds a day of its own.
    const bool current = newest >= shared.foldedUpTo;
    if (newest > shared.foldedUpTo) {
        for (const sql::Row& row :
             sql::Row::fetchAll(db, "SELECT FrameOCR.id, FrameOCR.date FROM FrameOCR WHERE FrameOCR.id > ?",
                                {shared.foldedUpTo})) {
            const auto date = row[1].as<Date>();
            // A date that does not read may still fall between two as text:
            // the days are read again.
            if (!date && !row[1].isNull()) shared.days.clear();
            if (!date) continue;
            const auto day = shared.days.find(dayOf(*date));
            if (day != shared.days.end()) widen(day->second, row.require<std::int64_t>(0));
        }
        shared.foldedUpTo = newest;
    }
    IdRange range;
    // A millisecond on each side: the dates are compared as text, to the
    // millisecond, and a bound may round onto the next day's first one.
    const std::int64_t last = dayOf(to.addingTimeInterval(0.001));
    for (std::int64_t day = dayOf(from.addingTimeInterval(-0.001)); day <= last; ++day) {
        auto known = shared.days.find(day);
        std::optional<IdRange> ids;
        if (known != shared.days.end()) {
            ids = known->second;
        } else {
            ids = idRangeOf(db, Date::fromTimeIntervalSince1970(static_cast<double>(day) * kDay),
                            Date::fromTimeIntervalSince1970(static_cast<double>(day + 1) * kDay), false);
            if (!ids) return std::nullopt;
            if (current) shared.days.emplace(day, *ids);
        }
        if (ids->first <= ids->last) {
            widen(range, ids->first);
            widen(range, ids->last);
        }
    }
    return range;
}

// The dates of the oldest and the newest reading, from the date index;
// none when the database has no date index yet (a store the writer has not
// migrated: each read would scan every reading) or either does not read.
struct HistoryDates {
    Date oldest, newest;
};

std::optional<HistoryDates> historyDates(sql::Database& db) {
    if (!sql::Row::fetchOne(db,
                            "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = "
                            "'index_FrameOCR_on_date'"))
        return std::nullopt;
    const auto edge = [&](const char* statement) -> std::optional<Date> {
        const auto row = sql::Row::fetchOne(db, statement);
        if (!row || row->count() == 0) return std::nullopt;
        return (*row)[0].as<Date>();
    };
    const std::optional<Date> oldest = edge("SELECT min(date) FROM FrameOCR");
    const std::optional<Date> newest = edge("SELECT max(date) FROM FrameOCR");
    if (!oldest || !newest) return std::nullopt;
    return HistoryDates{*oldest, *newest};
}

// The id range of the readings within the dates (or of the days they fall
// on), or none when the window is too wide for it to pay or the history's
// dates are unknown. The scope tells the full-text index's changes in this
// read; without them the window's own range is read.
std::optional<IdRange> windowIdRange(sql::Database& db, Date from, Date to, const HistoryDates& dates,
                                     const sql::ColumnTokenQueryScope& scope) {
    const auto& [oldest, newest] = dates;
    const double history = newest.timeIntervalSince(oldest);
    const double window = std::min(to, newest).timeIntervalSince(std::max(from, oldest));
    if (history <= 0 || window > history * kNarrowedShare) return std::nullopt;
    if (const auto changes = scope.indexChanges()) {
        if (auto days = dayIdRange(db, std::max(from, oldest), std::min(to, newest), scope, *changes))
            return days;
    }
    return idRangeOf(db, from, to, true).value_or(IdRange{});
}

// A search's MATCH texts, made once: its scope is told them and its
// statement binds them. A list given without any token has no text: it
// matches nothing.
struct MatchTexts {
    bool hasKeywords = false;
    std::optional<std::string> keywords;
    bool hasApps = false;
    std::optional<std::string> apps;
};

MatchTexts matchTexts(const std::optional<std::vector<std::string>>& keywords,
                      const std::optional<std::vector<std::string>>& apps) {
    MatchTexts texts;
    texts.hasKeywords = hasItems(keywords);
    if (texts.hasKeywords) texts.keywords = SearchScreenText::allTokensPattern(*keywords);
    texts.hasApps = hasItems(apps);
    if (texts.hasApps) texts.apps = SearchScreenText::anyTokenPattern(*apps);
    return texts;
}

ReadingQuery readingQuery(sql::Database& db, const sql::ColumnTokenQueryScope& scope,
                          std::optional<Date> from, std::optional<Date> to, const MatchTexts& texts,
                          const std::optional<std::vector<std::string>>& urls,
                          SearchScreenText::FetchSort sortBy, std::int64_t limit) {
    ReadingQuery q;
    const Date first = from.value_or(Date::distantPast());
    const Date last = to.value_or(Date::now());
    // NOT INDEXED keeps the plan the statement had before the readings had
    // a date index: readings of one frame share its date, and another plan
    // could give such ties in another order.
    q.sql =
        "SELECT FrameOCR.*, rank FROM FrameOCR NOT INDEXED\n"
        "JOIN FrameOCR_FTS ON FrameOCR_FTS.rowid = FrameOCR.rowid\n"
        "WHERE FrameOCR.date >= ? AND FrameOCR.date <= ?";
    q.arguments.append(first);
    q.arguments.append(last);
    const std::optional<HistoryDates> dates = historyDates(db);
    // The date filter stays: the id range only spares the index the
    // matches outside the window, so the rows and their order are the same.
    const std::optional<IdRange> ids = dates ? windowIdRange(db, first, last, *dates, scope) : std::nullopt;
    if (ids) {
        q.matchesNothing = ids->first > ids->last;
        q.sql += " AND FrameOCR_FTS.rowid BETWEEN ? AND ?";
        q.arguments.append(ids->first);
        q.arguments.append(ids->last);
    }
    // The walk pays where the date filter keeps every reading of the
    // history (the window's first search): else the best matches may be
    // left out and the statement runs after all. An address is matched
    // outside the index, so it is never walked.
    if (sortBy == SearchScreenText::FetchSort::rank && texts.hasKeywords && !hasItems(urls) && limit > 0 &&
        !ids && dates && first <= dates->oldest && dates->newest <= last) {
        q.walk.emplace();
        q.walk->first = first;
        q.walk->last = last;
        q.walk->limit = static_cast<std::size_t>(limit);
    }

    // The walk's MATCH conditions in the statement's order: FTS5 adds up
    // the phrases' weights in that order, so the ranks are the same bits.
    if (texts.hasApps) {
        q.matchesNothing = q.matchesNothing || !texts.apps;
        q.sql += " AND FrameOCR_FTS.appName MATCH ?";
        q.arguments.append(patternValue(texts.apps));
        if (q.walk) {
            q.walk->sql += "FrameOCR_FTS.appName MATCH ? AND ";
            q.walk->arguments.append(patternValue(texts.apps));
        }
    }
    if (hasItems(urls)) {
        q.sql += " AND (";
        for (std::size_t i = 0; i < urls->size(); ++i) {
            if (i > 0) q.sql += " OR ";
            q.sql += "FrameOCR.url LIKE ?";
            // Bound, never spliced; '%' and '_' inside an address stay
            // wildcards of LIKE.
            q.arguments.append(sql::DatabaseValue::text("%" + (*urls)[i] + "%"));
        }
        q.sql += ")";
    }
    if (texts.hasKeywords) {
        q.hasKeywords = true;
        q.keywordPattern = texts.keywords;
        q.matchesNothing = q.matchesNothing || !q.keywordPattern;
        q.sql += " AND FrameOCR_FTS.text MATCH ?";
        q.arguments.append(patternValue(q.keywordPattern));
        if (q.walk) {
            q.walk->sql += "FrameOCR_FTS.text MATCH ?";
            q.walk->arguments.append(patternValue(q.keywordPattern));
            // The pattern's tokens are joined by blanks.
            if (!texts.hasApps && q.keywordPattern && q.keywordPattern->find(' ') == std::string::npos)
                q.walk->onlyKeywords = q.keywordPattern;
        }
        q.sql += sortBy == SearchScreenText::FetchSort::dateNewest ? " ORDER BY FrameOCR.date DESC"
                                                                   : " ORDER BY rank";
    } else {
        q.sql += " ORDER BY FrameOCR.date DESC";
    }
    q.sql += " LIMIT ?";
    q.arguments.append(limit);
    return q;
}

// The readings of the walk's best matches that pass the date filter, in the
// ranked statement's order with its ranks; none when one of them is left
// out (gone from the readings, or dated outside the filter) while the walk
// found more matches than it kept: a match it did not keep may then belong
// in the results.
std::optional<std::vector<FrameOCR>> bestOfWalk(sql::Database& db, const sql::ColumnTokenQueryScope& scope,
                                                const RankedWalk& walk) {
    std::optional<sql::BestRanked> ofToken;
    if (walk.onlyKeywords) ofToken = scope.bestOfToken("text", *walk.onlyKeywords, walk.limit);
    const sql::BestRanked best =
        ofToken ? std::move(*ofToken) : sql::bestRanked(db, walk.sql, walk.arguments, walk.limit);
    if (best.rows.empty()) return std::vector<FrameOCR>{};
    // Integers read from the database, written into the statement as the
    // line statement's ids are.
    std::string ids;
    for (const sql::RankedRow& row : best.rows) ids += (ids.empty() ? "" : ", ") + std::to_string(row.rowid);
    // NOT INDEXED: the ids, not the dates, find the rows.
    const std::vector<sql::Row> rows =
        sql::Row::fetchAll(db,
                           "SELECT FrameOCR.* FROM FrameOCR NOT INDEXED WHERE FrameOCR.id IN (" + ids +
                               ") AND FrameOCR.date >= ? AND FrameOCR.date <= ?",
                           {walk.first, walk.last});
    if (rows.size() < best.rows.size() && best.matches > best.rows.size()) return std::nullopt;
    std::unordered_map<std::int64_t, const sql::Row*> byID;
    for (const sql::Row& row : rows) byID.emplace(row.require<std::int64_t>("id"), &row);
    std::vector<FrameOCR> frames;
    frames.reserve(rows.size());
    for (const sql::RankedRow& match : best.rows) {
        const auto row = byID.find(match.rowid);
        if (row == byID.end()) continue;
        frames.emplace_back(*row->second);
        frames.back().rank = match.rank;
    }
    return frames;
}

// The reading statement's MATCH conditions each search one column for bare
// tokens, so the rank may remember each token's weight; the scope is made
// before the statement, as it tells whether the index only gained rows.
struct Readings {
    ReadingQuery query;
    std::vector<FrameOCR> frames;
};

Readings fetchReadings(sql::Database& db, std::optional<Date> from, std::optional<Date> to,
                       const std::optional<std::vector<std::string>>& keywords,
                       const std::optional<std::vector<std::string>>& apps,
                       const std::optional<std::vector<std::string>>& urls,
                       SearchScreenText::FetchSort sortBy, std::int64_t limit) {
    const MatchTexts texts = matchTexts(keywords, apps);
    std::vector<sql::ColumnTokenQueryScope::Matched> matched;
    if (texts.keywords) matched.push_back({"text", *texts.keywords});
    if (texts.apps) matched.push_back({"appName", *texts.apps});
    const sql::ColumnTokenQueryScope scope(db, "FrameOCR_FTS", matched);
    Readings readings{readingQuery(db, scope, from, to, texts, urls, sortBy, limit), {}};
    if (readings.query.matchesNothing) return readings;
    if (readings.query.walk) {
        if (auto best = bestOfWalk(db, scope, *readings.query.walk)) {
            readings.frames = std::move(*best);
            return readings;
        }
    }
    readings.frames = FrameOCR::fetchAll(db, readings.query.sql, readings.query.arguments);
    return readings;
}

}  // namespace

std::vector<std::string> SearchScreenText::queryTokens(const std::vector<std::string>& items) {
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
    };
    for (const std::string& item : items) {
        for (char ch : item) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
                current += ch;
            else if (c >= 'A' && c <= 'Z')
                current += static_cast<char>(c - 'A' + 'a');
            else
                flush();
        }
        flush();  // the blank between two items
    }
    return tokens;
}

std::optional<std::string> SearchScreenText::allTokensPattern(const std::vector<std::string>& items) {
    return joined(queryTokens(items), " ");
}

std::optional<std::string> SearchScreenText::anyTokenPattern(const std::vector<std::string>& items) {
    return joined(queryTokens(items), " OR ");
}

std::vector<FrameOCR> SearchScreenText::find(sql::Database& db, std::optional<Date> from,
                                             std::optional<Date> to,
                                             const std::optional<std::vector<std::string>>& keywords,
                                             const std::optional<std::vector<std::string>>& apps,
                                             const std::optional<std::vector<std::string>>& urls,
                                             FetchSort sortBy, std::int64_t limit) {
    return fetchReadings(db, from, to, keywords, apps, urls, sortBy, limit).frames;
}

std::vector<FrameOCRText> SearchScreenText::findTextBoxes(
    sql::Database& db, std::optional<Date> from, std::optional<Date> to,
    const std::optional<std::vector<std::string>>& keywords,
    const std::optional<std::vector<std::string>>& apps, const std::optional<std::vector<std::string>>& urls,
    FetchSort sortBy, std::int64_t limit) {
    auto [q, frames] = fetchReadings(db, from, to, keywords, apps, urls, sortBy, limit);
    if (frames.empty()) return {};

    // The ids are integers read from the database, so writing them into the
    // statement text is safe; it keeps one statement for any number of them.
    std::string idList = "(";
    bool first = true;
    for (const FrameOCR& frame : frames) {
        if (!frame.id) continue;
        if (!first) idList += ", ";
        first = false;
        idList += std::to_string(*frame.id);
    }
    idList += ")";

    std::string lineSQL;
    sql::StatementArguments lineArguments;
    if (q.hasKeywords) {
        // Each reading's lines lie in the id range of its own lines, so the
        // index is asked only for those ranges instead of every line of the
        // history that holds the words; lines of another reading inside a
        // range are left out by their frameID. No order by rank: the lines
        // are put in id order below, and ranking them would make the index
        // count the words over all its lines.
        lineSQL =
            "SELECT OCRText.* FROM\n"
            "(SELECT frameID, min(id) AS first, max(id) AS last FROM OCRText WHERE frameID IN " +
            idList +
            " GROUP BY frameID) AS span\n"
            "CROSS JOIN OCRText_FTS CROSS JOIN OCRText\n"
            "WHERE OCRText_FTS.rowid BETWEEN span.first AND span.last AND OCRText_FTS.text MATCH ?\n"
            "AND OCRText.rowid = OCRText_FTS.rowid AND OCRText.frameID = span.frameID";
        lineArguments.append(patternValue(q.keywordPattern));
    } else {
        lineSQL =
            "SELECT OCRText.* FROM OCRText\n"
            "JOIN OCRText_FTS ON OCRText_FTS.rowid = OCRText.rowid\n"
            "WHERE OCRText.frameID IN " +
            idList;
    }
    const std::vector<OCRText> lines = OCRText::fetchAll(db, lineSQL, lineArguments);

    std::vector<FrameOCRText> results;
    results.reserve(frames.size());
    for (FrameOCR& frame : frames) {
        std::vector<OCRText> own;
        if (frame.id)
            for (const OCRText& line : lines)
                if (line.frameID == *frame.id) own.push_back(line);
        std::stable_sort(own.begin(), own.end(), [](const OCRText& a, const OCRText& b) {
            return a.id.value_or(-1) < b.id.value_or(-1);
        });
        results.push_back(FrameOCRText{std::move(frame), std::move(own)});
    }
    return results;
}

std::optional<Date> SearchScreenText::dateOfFirstFrame(sql::Database& db) {
    try {
        auto row = sql::Row::fetchOne(db, "SELECT date FROM FrameOCR ORDER BY date ASC LIMIT 1");
        if (!row) return std::nullopt;
        return row->get<Date>("date");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> SearchScreenText::allRecordedAppNames(sql::Database& db) {
    try {
        std::vector<std::string> names;
        for (const sql::Row& row : sql::Row::fetchAll(db, "SELECT DISTINCT appName FROM FrameOCR")) {
            const sql::DatabaseValue& value = row[0];
            if (const std::string* text = value.asText())
                names.push_back(*text);
            else if (const Data* blob = value.asBlob())
                names.emplace_back(blob->begin(), blob->end());
        }
        return names;
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        std::fflush(stdout);
        return {};
    }
}

}  // namespace mnemix
