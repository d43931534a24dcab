#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "db/FrameOCR.h"
#include "sql/Database.h"

namespace mnemix {

// The read side of the frame text store: search of window readings by
// words, application names, addresses and dates. Every call takes a
// connection of the caller's read (or write) and writes nothing.
class SearchScreenText {
public:
    SearchScreenText() = delete;

    enum class FetchSort { rank = 0, dateNewest = 1 };

    // The readings that pass every given filter, each with its lines: only
    // the lines holding all keyword tokens when there are keywords, else all
    // of them (ascending id). `from` defaults to the year 1, `to` to now; an
    // empty list is the same as none. Keywords and names are tokenised here
    // and always bound, so query syntax in them only separates words;
    // keywords or names without any token find nothing.
    // `limit` counts readings: 0 gives none, a negative one all. A narrow
    // date window first reads the id range of its readings and bounds the
    // full-text index by it; the results are the same. Throws the
    // DatabaseError of any statement.
    static std::vector<FrameOCRText> findTextBoxes(sql::Database& db, std::optional<Date> from,
                                                   std::optional<Date> to,
                                                   const std::optional<std::vector<std::string>>& keywords,
                                                   const std::optional<std::vector<std::string>>& apps,
                                                   const std::optional<std::vector<std::string>>& urls,
                                                   FetchSort sortBy, std::int64_t limit);
    // The readings of the same search, without their lines.
    static std::vector<FrameOCR> find(sql::Database& db, std::optional<Date> from, std::optional<Date> to,
                                      const std::optional<std::vector<std::string>>& keywords,
                                      const std::optional<std::vector<std::string>>& apps,
                                      const std::optional<std::vector<std::string>>& urls, FetchSort sortBy,
                                      std::int64_t limit);

    // The date of the oldest reading; none also when the read fails.
    static std::optional<Date> dateOfFirstFrame(sql::Database& db);
    // The distinct application names in SQLite's order, NULL left out; a
    // failed read is printed and gives an empty list.
    static std::vector<std::string> allRecordedAppNames(sql::Database& db);

    // The items joined by blanks and split as FTS5's ascii tokenizer splits
    // a query: runs of ASCII letters, digits and non-ASCII bytes, ASCII
    // letters in lower case.
    static std::vector<std::string> queryTokens(const std::vector<std::string>& items);
    // "a b c" (every token must occur); none without a token.
    static std::optional<std::string> allTokensPattern(const std::vector<std::string>& items);
    // "a OR b OR c" (one token is enough); none without a token.
    static std::optional<std::string> anyTokenPattern(const std::vector<std::string>& items);
};

}  // namespace mnemix
