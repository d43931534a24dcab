#pragma once

#include <QUuid>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Date.h"
#include "sql/Record.h"

namespace mnemix {

class MainMigrations;

// One stretch of time during which one window had the keyboard focus, a row
// of app.db's FocusedWindow. The full-text table FocusedWindowIndex (FTS4,
// external content) follows the rows through triggers.
class FocusedWindow : public sql::Record<FocusedWindow> {
public:
    std::optional<std::int64_t> id;
    std::optional<std::string> metaSpaceName;
    std::optional<QUuid> metaSpaceId;
    std::string applicationName;
    std::optional<std::int64_t> applicationId;
    std::optional<std::int64_t> applicationRunId;
    std::string windowTitle;
    std::optional<std::string> windowDocument;
    std::optional<std::int64_t> applicationWindowId;
    Date startedAt;
    std::optional<Date> endedAt;

    FocusedWindow() = default;
    // A new unsaved row from focus data ("app", "title", "url",
    // "metaSpaceName"; other keys are ignored), started at `now`.
    explicit FocusedWindow(const std::map<std::string, std::string>& focusData, Date now = Date::now());
    explicit FocusedWindow(const sql::Row& row);

    static std::string databaseTableName() { return "FocusedWindow"; }
    void encode(sql::PersistenceContainer& container) const;
    void didInsert(std::int64_t rowID) { id = rowID; }

    bool operator==(const FocusedWindow& other) const;

    // "<asDate> FocusedWindow: app:<applicationName> title:<windowTitle>"
    std::string description() const;

    struct DateOnly {
        Date date;
        explicit DateOnly(const sql::Row& row);
    };
    struct RangeOnly {
        Date startedAt;
        Date endedAt;
        explicit RangeOnly(const sql::Row& row);
    };
    // Start included, end excluded.
    struct Range {
        Date start;
        Date end;
        bool operator==(const Range&) const = default;
    };

    // The closed stretches whose indexed columns match the FTS4 query
    // expression, by id. The expression is bound as the statement's argument;
    // its query syntax applies (use ftsPhraseQuery() for a user's raw text).
    // Throws the statement's error, also for a malformed expression.
    static std::vector<Range> getRanges(std::string_view matching, sql::Database& db);
    // The starts of all matching stretches (open ones too), by id. A failing
    // statement is logged and gives an empty list.
    static std::vector<Date> getDates(std::string_view matching, sql::Database& db);

    // "FocusedWindow0" and "FocusedWindow2".
    static void registerMigrations(MainMigrations& migrations);
};

// An FTS query expression that matches rows holding every word of `text`:
// each word becomes a quoted phrase ('"' and '*' split words like blanks),
// so operator words, '-', parentheses and column filters in user input are
// searched for instead of being read as query syntax.
std::string ftsPhraseQuery(std::string_view text);

// The focus stretch in progress as written by this process. Use it only
// inside writes of the app.db pool, which serialise it.
class FocusedWindowState {
public:
    static FocusedWindowState& shared();

    std::optional<FocusedWindow> current;

    // Ends the current stretch at `now` and starts a new one from the focus
    // data. Until the first insert succeeds it first closes a row the last
    // run left open, at the last heartbeat (never before that row's start).
    // Throws the first database error; see the .cpp for what stays in memory.
    void update(sql::Database& db, const std::map<std::string, std::string>& data, Date now = Date::now());
};

}  // namespace mnemix
