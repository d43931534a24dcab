#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <random>

#include "db/DBStorage.h"
#include "ocr/SearchScreenText.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/Statement.h"

using namespace mnemix;
using Sort = SearchScreenText::FetchSort;
using Strings = std::vector<std::string>;
using OptStrings = std::optional<Strings>;

namespace {

// 2023-01-10 00:00:00 UTC plus `hours`.
Date hoursAt(double hours) {
    return Date::fromTimeIntervalSince1970(1673308800.0 + hours * 3600);
}

TEST(QueryTokens, SplitLikeTheAsciiTokenizer) {
    struct Case {
        Strings items;
        std::optional<std::string> all;
        std::optional<std::string> any;
    };
    const Case cases[] = {
        {{"Budget Meeting"}, "budget meeting", "budget OR meeting"},
        {{"budget", "MEETING"}, "budget meeting", "budget OR meeting"},
        {{"a_b-c.d"}, "a b c d", "a OR b OR c OR d"},
        {{"\"quoted\" NEAR(x y) col:val ^start pre* -not +plus"},
         "quoted near x y col val start pre not plus",
         "quoted OR near OR x OR y OR col OR val OR start OR pre OR not OR plus"},
        {{"AND OR NOT"}, "and or not", "and OR or OR not"},
        {{"Ünïcode—text 2023"}, "Ünïcode—text 2023", "Ünïcode—text OR 2023"},
        {{"!!!", " -- ", ""}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string name = c.items.empty() ? "(none)" : c.items.front();
        EXPECT_EQ(SearchScreenText::allTokensPattern(c.items), c.all) << name;
        EXPECT_EQ(SearchScreenText::anyTokenPattern(c.items), c.any) << name;
    }
}

// Four readings with their lines, one hour apart:
//   chrome  +1 "Google Chrome" https://example.com/a_b  lines about a recorded meeting and a budget
//   mail    +2 "Mail"          no address               "budget meeting notes" on one line
//   canary  +3 "Chrome Canary" https://example.com/axb  "meeting" and "budget" on separate lines
//   editor  +4 "Text Editor"   https://other.org/path   code and quotes; "budget" only in its title
class SearchScreenTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
        add("chrome", hoursAt(1), "Google Chrome", "https://example.com/a_b", "Meeting page",
            {"Recording the meeting", "budget report 2021", "and or not"});
        add("mail", hoursAt(2), "Mail", std::nullopt, "Inbox", {"budget meeting notes", "reply to Anna"});
        add("canary", hoursAt(3), "Chrome Canary", "https://example.com/axb", "Room",
            {"meeting room booked", "budget", "Café résumé"});
        add("editor", hoursAt(4), "Text Editor", "https://other.org/path", "budget",
            {"C++ code: x*y", "a \"quoted\" phrase here"});
    }

    void add(const std::string& label, Date date, const std::string& app, std::optional<std::string> url,
             const std::string& title, const Strings& lines) {
        pool->write([&](sql::Database& db) {
            std::string text;
            for (const auto& line : lines) {
                if (!text.empty()) text += '\n';
                text += line;
            }
            FrameOCR frame(7, date, title, app, "org.example." + label, QRectF(0, 0, 800, 600), url, text);
            frame.insert(db);
            ids[label] = *frame.id;
            labels[*frame.id] = label;
            double y = 0.9;
            for (const auto& line : lines) {
                OCRText(*frame.id, line, QRectF(0.1, y, 0.5, 0.05)).insert(db);
                y -= 0.1;
            }
        });
    }

    struct Query {
        std::optional<Date> from = std::nullopt;
        std::optional<Date> to = std::nullopt;
        OptStrings keywords = std::nullopt;
        OptStrings apps = std::nullopt;
        OptStrings urls = std::nullopt;
        Sort sortBy = Sort::dateNewest;
        std::int64_t limit = 16;
    };

    std::vector<FrameOCRText> search(const Query& q) {
        return pool->read([&](sql::Database& db) {
            return SearchScreenText::findTextBoxes(db, q.from, q.to, q.keywords, q.apps, q.urls, q.sortBy,
                                                   q.limit);
        });
    }
    std::vector<FrameOCR> frames(const Query& q) {
        return pool->read([&](sql::Database& db) {
            return SearchScreenText::find(db, q.from, q.to, q.keywords, q.apps, q.urls, q.sortBy, q.limit);
        });
    }

    // "label: line | line" per reading, in result order.
    std::vector<std::string> readable(const std::vector<FrameOCRText>& results) {
        std::vector<std::string> out;
        for (const auto& r : results) {
            std::string s = labels.at(*r.frame.id) + ":";
            for (std::size_t i = 0; i < r.textBoxes.size(); ++i) s += (i ? " | " : " ") + r.textBoxes[i].text;
            out.push_back(s);
        }
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
    std::map<std::string, std::int64_t> ids;
    std::map<std::int64_t, std::string> labels;
};

TEST_F(SearchScreenTextTest, QueryTable) {
    const std::string allChrome = "chrome: Recording the meeting | budget report 2021 | and or not";
    const std::string allMail = "mail: budget meeting notes | reply to Anna";
    const std::string allCanary = "canary: meeting room booked | budget | Café résumé";
    const std::string allEditor = "editor: C++ code: x*y | a \"quoted\" phrase here";
    struct Case {
        const char* name;
        Query query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"only a limit: newest first, every line", {}, {allEditor, allCanary, allMail, allChrome}},
        {"rank without keywords is date order",
         {.sortBy = Sort::rank},
         {allEditor, allCanary, allMail, allChrome}},
        {"limit 2", {.limit = 2}, {allEditor, allCanary}},
        {"limit 0", {.limit = 0}, {}},
        {"negative limit gives all", {.limit = -1}, {allEditor, allCanary, allMail, allChrome}},
        {"date range", {.from = hoursAt(2), .to = hoursAt(3)}, {allCanary, allMail}},
        {"empty lists are no filter",
         {.keywords = Strings{}, .apps = Strings{}, .urls = Strings{}},
         {allEditor, allCanary, allMail, allChrome}},
        {"two keywords: readings with both, lines with both",
         {.keywords = Strings{"meeting budget"}},
         {"canary:", "mail: budget meeting notes", "chrome:"}},
        {"two keywords as two items",
         {.keywords = Strings{"Budget", "MEETING"}},
         {"canary:", "mail: budget meeting notes", "chrome:"}},
        {"stemmed word", {.keywords = Strings{"record"}}, {"chrome: Recording the meeting"}},
        {"accents fold", {.keywords = Strings{"cafe resume"}}, {"canary: Café résumé"}},
        {"punctuation only", {.keywords = Strings{"!!!", "--"}}, {}},
        {"AND in capitals is the word and", {.keywords = Strings{"AND"}}, {"chrome: and or not"}},
        {"NOT in capitals is the word not", {.keywords = Strings{"NOT meeting"}}, {"chrome:"}},
        {"quotes and asterisk only separate",
         {.keywords = Strings{"\"budget", "meeting*"}},
         {"canary:", "mail: budget meeting notes", "chrome:"}},
        {"no prefix search", {.keywords = Strings{"budg*"}}, {}},
        {"operators and column syntax are words", {.keywords = Strings{"x*y", "NEAR(code)"}}, {}},
        {"colon splits, no column filter", {.keywords = Strings{"code:x"}}, {"editor: C++ code: x*y"}},
        {"titles are not searched", {.keywords = Strings{"inbox"}}, {}},
        {"app: any token of the names", {.apps = Strings{"Google Chrome"}}, {allCanary, allChrome}},
        {"app and keyword",
         {.keywords = Strings{"budget"}, .apps = Strings{"MAIL"}},
         {"mail: budget meeting notes"}},
        {"app names of punctuation only", {.apps = Strings{"???"}}, {}},
        {"underscore in address is a wildcard", {.urls = Strings{"a_b"}}, {allCanary, allChrome}},
        {"address ignores ASCII case", {.urls = Strings{"EXAMPLE.COM/A"}}, {allCanary, allChrome}},
        {"several addresses", {.urls = Strings{"other.org", "/a_"}}, {allEditor, allCanary, allChrome}},
        {"address with a quote is bound", {.urls = Strings{"' OR 1=1 --"}}, {}},
        {"keyword with SQL in it is bound", {.keywords = Strings{"'); DROP TABLE FrameOCR; --"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto results = search(c.query);
        EXPECT_EQ(readable(results), c.expected);
        // The reading statement alone gives the same readings in the same order.
        const auto plain = frames(c.query);
        ASSERT_EQ(plain.size(), results.size());
        for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i].id, results[i].frame.id);
        for (const auto& r : results) {
            // A rank comes with any full-text condition, keywords or names.
            const bool fullText =
                (c.query.keywords && !c.query.keywords->empty()) || (c.query.apps && !c.query.apps->empty());
            EXPECT_EQ(r.frame.rank.has_value(), fullText);
            EXPECT_TRUE(std::is_sorted(r.textBoxes.begin(), r.textBoxes.end(),
                                       [](const OCRText& a, const OCRText& b) { return *a.id < *b.id; }));
        }
    }
    // The table still holds its rows after the injection attempts.
    EXPECT_EQ(frames({.limit = -1}).size(), 4u);
}

TEST_F(SearchScreenTextTest, RankOrderWithKeywords) {
    add("repeat", hoursAt(0.5), "Notes", std::nullopt, "t",
        {"budget budget budget budget", "filler words here"});
    const auto results = search({.keywords = Strings{"budget"}, .sortBy = Sort::rank});
    ASSERT_EQ(results.size(), 4u);  // chrome, mail, canary, repeat
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_LE(*results[i - 1].frame.rank, *results[i].frame.rank);
    // Best BM25 score (smallest) first: the reading that is almost all "budget".
    EXPECT_EQ(labels.at(*results.front().frame.id), "repeat");
    const auto byDate = search({.keywords = Strings{"budget"}, .sortBy = Sort::dateNewest});
    EXPECT_EQ(readable(byDate), (std::vector<std::string>{"canary: budget", "mail: budget meeting notes",
                                                          "chrome: budget report 2021",
                                                          "repeat: budget budget budget budget"}));
}

// The plain reading statement of the search, joined with its index, planned
// as before the readings had a date index (NOT INDEXED only keeps SQLite
// from using it).
std::pair<std::string, sql::StatementArguments> plainReadingStatement(Date from, Date to,
                                                                      const std::string& words,
                                                                      const std::optional<std::string>& apps,
                                                                      Sort sortBy, std::int64_t limit) {
    std::string frameSQL =
        "SELECT FrameOCR.*, rank FROM FrameOCR NOT INDEXED JOIN FrameOCR_FTS ON FrameOCR_FTS.rowid = "
        "FrameOCR.rowid "
        "WHERE FrameOCR.date >= ? AND FrameOCR.date <= ?";
    sql::StatementArguments arguments;
    arguments.append(from);
    arguments.append(to);
    if (apps) {
        frameSQL += " AND FrameOCR_FTS.appName MATCH ?";
        arguments.append(*apps);
    }
    frameSQL += " AND FrameOCR_FTS.text MATCH ?";
    arguments.append(words);
    frameSQL += sortBy == Sort::rank ? " ORDER BY rank LIMIT ?" : " ORDER BY FrameOCR.date DESC LIMIT ?";
    arguments.append(limit);
    return {frameSQL, arguments};
}

// The plain statements of the search: the reading statement, then every
// line of those readings that holds the words, by rank. The store may reach
// the index another way, but never with another result.
std::vector<FrameOCRText> plainSearch(sql::Database& db, Date from, Date to, const std::string& words,
                                      const std::optional<std::string>& apps, Sort sortBy,
                                      std::int64_t limit) {
    const auto [frameSQL, arguments] = plainReadingStatement(from, to, words, apps, sortBy, limit);
    std::vector<FrameOCRText> results;
    for (FrameOCR& frame : FrameOCR::fetchAll(db, frameSQL, arguments)) {
        std::vector<OCRText> lines = OCRText::fetchAll(
            db,
            "SELECT OCRText.* FROM OCRText JOIN OCRText_FTS ON OCRText_FTS.rowid = OCRText.rowid "
            "WHERE OCRText.frameID = ? AND OCRText_FTS.text MATCH ? ORDER BY rank",
            {*frame.id, words});
        std::sort(lines.begin(), lines.end(),
                  [](const OCRText& a, const OCRText& b) { return *a.id < *b.id; });
        results.push_back({std::move(frame), std::move(lines)});
    }
    return results;
}

// The ids and ranks of the plain reading statement on a bare connection to
// the file: SQLite's own rank function, not the one our connections have.
std::vector<std::pair<std::int64_t, double>> sqliteOwnRanks(
    const std::string& path, const std::pair<std::string, sql::StatementArguments>& q) {
    sqlite3* connection = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::pair<std::int64_t, double>> rows;
    sqlite3_stmt* handle = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection, q.first.c_str(), -1, &handle, nullptr), SQLITE_OK)
        << sqlite3_errmsg(connection);
    {
        sql::Statement statement(connection, handle);
        statement.bind(q.second);
        const int rank = sqlite3_column_count(handle) - 1;
        while (statement.step())
            rows.emplace_back(sqlite3_column_int64(handle, 0), sqlite3_column_double(handle, rank));
    }
    sqlite3_close_v2(connection);
    return rows;
}

// Many readings of a small vocabulary, dates out of id order, lines of
// neighbouring readings interleaved, application names sharing words: every
// search gives the readings, ranks and lines of the plain statements.
TEST_F(SearchScreenTextTest, SameResultsAsThePlainStatements) {
    const Strings vocabulary = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa"};
    const Strings appNames = {"Code Studio", "Android Studio", "Mail", "Chrome Canary", "Google Chrome"};
    std::mt19937 random(57);
    std::discrete_distribution<int> pick({8, 6, 5, 4, 3, 2, 1, 1});
    pool->write([&](sql::Database& db) {
        for (int r = 0; r < 300; r += 2) {
            // Two readings, then their lines in turns, so the ids of one
            // reading's lines enclose lines of the other.
            std::int64_t pair[2];
            for (int k = 0; k < 2; ++k) {
                const double hours = 10 + (r + k) % 7 * 40 + (r + k) * 0.01;  // not in id order
                FrameOCR frame(1, hoursAt(hours), "t", appNames[(r + k) % appNames.size()], "org.example",
                               std::nullopt, std::nullopt, "");
                std::string text;
                for (int w = 0; w < 12; ++w) text += vocabulary[pick(random)] + (w % 4 == 3 ? "\n" : " ");
                frame.text = text;
                frame.insert(db);
                pair[k] = *frame.id;
            }
            for (int l = 0; l < 6; ++l) {
                std::string line;
                for (int w = 0; w < 3; ++w) line += (w ? " " : "") + vocabulary[pick(random)];
                OCRText(pair[l % 2], line, QRectF(0.1, 0.1, 0.5, 0.05)).insert(db);
            }
        }
    });

    const Strings wordSets = {"alpha", "beta gamma", "alpha kappa", "theta zeta", "missing"};
    const std::vector<std::optional<std::string>> appSets = {std::nullopt, "Studio", "Google Chrome",
                                                             "Mail Canary"};
    // Wide windows, and narrow ones whose readings' ids are spread over the
    // whole history.
    const std::vector<std::pair<double, double>> windows = {{-1e6, 1e6}, {40, 130}, {250, 260}, {90, 92}};
    std::size_t nonEmpty = 0;
    for (const std::string& words : wordSets)
        for (const auto& apps : appSets)
            for (const auto& [from, to] : windows)
                for (Sort sortBy : {Sort::rank, Sort::dateNewest})
                    for (std::int64_t limit : {16, 3, -1}) {
                        SCOPED_TRACE(words + " / " + apps.value_or("any app") + " / " + std::to_string(from) +
                                     ".." + std::to_string(to) +
                                     (sortBy == Sort::rank ? " rank " : " newest ") + std::to_string(limit));
                        const OptStrings appList = apps ? OptStrings(Strings{*apps}) : std::nullopt;
                        const auto got = pool->read([&, from = from, to = to](sql::Database& db) {
                            return SearchScreenText::findTextBoxes(db, hoursAt(from), hoursAt(to),
                                                                   Strings{words}, appList, std::nullopt,
                                                                   sortBy, limit);
                        });
                        const auto expected = pool->read([&, from = from, to = to](sql::Database& db) {
                            const auto anyApp =
                                apps ? SearchScreenText::anyTokenPattern({*apps}) : std::nullopt;
                            return plainSearch(db, hoursAt(from), hoursAt(to), words, anyApp, sortBy, limit);
                        });
                        const auto own = sqliteOwnRanks(
                            dir.filePath("app.db").toStdString(),
                            plainReadingStatement(
                                hoursAt(from), hoursAt(to), words,
                                apps ? SearchScreenText::anyTokenPattern({*apps}) : std::nullopt, sortBy,
                                limit));
                        ASSERT_EQ(got.size(), expected.size());
                        ASSERT_EQ(got.size(), own.size());
                        for (std::size_t i = 0; i < got.size(); ++i) {
                            EXPECT_EQ(got[i].frame.id, expected[i].frame.id) << i;
                            EXPECT_EQ(got[i].frame.rank, expected[i].frame.rank) << i;
                            // The same values to the last bit as SQLite's own.
                            EXPECT_EQ(*got[i].frame.id, own[i].first) << i;
                            EXPECT_EQ(*got[i].frame.rank, own[i].second) << i;
                            ASSERT_EQ(got[i].textBoxes.size(), expected[i].textBoxes.size()) << i;
                            for (std::size_t l = 0; l < got[i].textBoxes.size(); ++l) {
                                EXPECT_EQ(got[i].textBoxes[l].id, expected[i].textBoxes[l].id);
                                EXPECT_EQ(got[i].textBoxes[l].text, expected[i].textBoxes[l].text);
                            }
                        }
                        nonEmpty += !got.empty();
                    }
    // The fixture is not so sparse that the comparison is of empty lists.
    EXPECT_GT(nonEmpty, 100u);
}

// The statements run on the connection while `body` runs, as written.
template <class Body>
Strings statementsRun(sql::Database& db, Body body) {
    Strings run;
    sqlite3_trace_v2(
        db.sqliteConnection(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) {
            static_cast<Strings*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
            return 0;
        },
        &run);
    body();
    sqlite3_trace_v2(db.sqliteConnection(), 0, nullptr, nullptr);
    return run;
}

// A history of 40 days, then a reading written late for a date in it (its
// id the largest, so ids do not grow with dates): a search within a narrow
// window asks the index only for the id range of the window's days, and
// still gives the rows of the plain statement in its order, the late
// reading among them.
TEST_F(SearchScreenTextTest, NarrowWindowWithAReadingWrittenLate) {
    for (int i = 0; i < 160; ++i)
        add("day" + std::to_string(i), hoursAt(10 + 6 * i), "Notes", std::nullopt, "t",
            {i % 3 ? "budget review" : "budget budget plan"});
    add("late", hoursAt(10 + 6 * 20 + 1), "Notes", std::nullopt, "t", {"budget written late"});
    const std::int64_t late = ids.at("late");

    struct Case {
        const char* name;
        double from, to;
        std::size_t readings;  // of the window, the late one included
    };
    const Case cases[] = {
        {"days 19 to 22 and the late one", 10 + 6 * 19, 10 + 6 * 22, 5},
        {"the late one alone", 10 + 6 * 20 + 0.5, 10 + 6 * 20 + 1.5, 1},
        {"none between two readings", 10 + 6 * 30 + 1, 10 + 6 * 30 + 2, 0},
        {"before the history", -100, -50, 0},
    };
    for (const Case& c : cases) {
        for (Sort sortBy : {Sort::rank, Sort::dateNewest}) {
            SCOPED_TRACE(std::string(c.name) + (sortBy == Sort::rank ? " by rank" : " newest"));
            std::vector<FrameOCR> got;
            const Strings run = pool->read([&](sql::Database& db) {
                return statementsRun(db, [&] {
                    got = SearchScreenText::find(db, hoursAt(c.from), hoursAt(c.to), Strings{"budget"},
                                                 Strings{"Notes"}, std::nullopt, sortBy, 16);
                });
            });
            const auto plain =
                plainReadingStatement(hoursAt(c.from), hoursAt(c.to), "budget", "notes", sortBy, 16);
            const auto expected = pool->read(
                [&](sql::Database& db) { return FrameOCR::fetchAll(db, plain.first, plain.second); });
            ASSERT_EQ(got.size(), c.readings);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].id, expected[i].id) << i;
                EXPECT_EQ(got[i].rank, expected[i].rank) << i;
            }
            if (c.readings > 0) {
                EXPECT_NE(
                    std::find_if(got.begin(), got.end(), [&](const FrameOCR& f) { return *f.id == late; }),
                    got.end());
            }
            const bool bounded = std::any_of(run.begin(), run.end(), [](const std::string& sql) {
                return sql.find("FrameOCR_FTS.rowid BETWEEN ? AND ?") != std::string::npos;
            });
            // A window on days without readings needs no reading statement
            // at all.
            EXPECT_EQ(bounded, c.from > 0);
        }
    }
    // A search over the whole history is not narrowed.
    const Strings run = pool->read([&](sql::Database& db) {
        return statementsRun(db, [&] {
            SearchScreenText::find(db, std::nullopt, std::nullopt, Strings{"budget"}, std::nullopt,
                                   std::nullopt, Sort::rank, 16);
        });
    });
    EXPECT_TRUE(std::none_of(run.begin(), run.end(), [](const std::string& sql) {
        return sql.find("BETWEEN") != std::string::npos;
    }));
}

// Readings of a few texts, so their ranks come in long runs of ties, with
// dates out of id order: the search over the whole history walks the index
// (one word alone read from its pages) and keeps the best readings itself. They are the plain statement's, in
// its order, with its ranks, the limit cut inside a run of ties, with and
// without an application, also once a best reading is dated after now or
// not at all (the date filter leaves it out; with a reading after now the
// search without a date bound runs the plain statement).
TEST_F(SearchScreenTextTest, WholeHistoryByRankGivesThePlainStatementsOrder) {
    const Strings texts = {"budget", "budget plan", "budget budget plan", "plan review", "budget review"};
    pool->write([&](sql::Database& db) {
        for (int r = 0; r < 400; ++r) {
            FrameOCR frame(1, hoursAt(10 + (r * 37) % 400), "t", r % 3 ? "Code Studio" : "Mail",
                           "org.example", std::nullopt, std::nullopt,
                           texts[static_cast<std::size_t>(r) % texts.size()]);
            frame.insert(db);
        }
    });
    struct Bounds {
        const char* name;
        std::optional<Date> from, to;
    };
    const Bounds bounds[] = {{"no date bound", std::nullopt, std::nullopt},
                             {"bounds around the history", hoursAt(-1e6), hoursAt(1e6)}};
    auto expectPlain = [&](const std::string& after, bool walkedWithoutBound) {
        for (const Bounds& b : bounds)
            for (const std::string words : {"budget", "plan", "review budget"})
                for (const auto& apps : {std::optional<std::string>(), std::optional<std::string>("mail")})
                    for (std::int64_t limit : {1, 16, 100, 1000}) {
                        SCOPED_TRACE(after + " / " + b.name + " / " + words + " / " +
                                     apps.value_or("any app") + " / " + std::to_string(limit));
                        std::vector<FrameOCR> got;
                        const Strings run = pool->read([&](sql::Database& db) {
                            return statementsRun(db, [&] {
                                got = SearchScreenText::find(db, b.from, b.to, Strings{words},
                                                             apps ? OptStrings(Strings{*apps}) : std::nullopt,
                                                             std::nullopt, Sort::rank, limit);
                            });
                        });
                        const auto plain =
                            plainReadingStatement(b.from.value_or(Date::distantPast()),
                                                  b.to.value_or(Date::now()), words, apps, Sort::rank, limit);
                        const auto expected = pool->read([&](sql::Database& db) {
                            return FrameOCR::fetchAll(db, plain.first, plain.second);
                        });
                        ASSERT_EQ(got.size(), expected.size());
                        for (std::size_t i = 0; i < got.size(); ++i) {
                            EXPECT_EQ(got[i].id, expected[i].id) << i;
                            EXPECT_EQ(got[i].rank, expected[i].rank) << i;
                            EXPECT_EQ(got[i].date, expected[i].date) << i;
                            EXPECT_EQ(got[i].text, expected[i].text) << i;
                        }
                        // Walked: by the index's statement, or one word alone
                        // read from the index's pages through its term index.
                        const bool oneWord = words.find(' ') == std::string::npos && !apps;
                        EXPECT_EQ(std::any_of(run.begin(), run.end(),
                                              [&](const std::string& sql) {
                                                  return sql.starts_with(
                                                      oneWord ? "SELECT pgno FROM \"FrameOCR_FTS_idx\""
                                                              : "SELECT FrameOCR_FTS.rowid, rank");
                                              }),
                                  walkedWithoutBound || b.from.has_value());
                    }
    };
    expectPlain("first", true);
    const auto best = [&] {
        const auto plain =
            plainReadingStatement(Date::distantPast(), Date::now(), "budget", std::nullopt, Sort::rank, 1);
        return pool
            ->read([&](sql::Database& db) { return FrameOCR::fetchAll(db, plain.first, plain.second); })
            .at(0)
            .id.value();
    };
    const std::int64_t undated = best();
    pool->write(
        [&](sql::Database& db) { db.execute("UPDATE FrameOCR SET date = NULL WHERE id = ?", {undated}); });
    expectPlain("the best reading without a date", true);
    const std::int64_t later = best();
    pool->write([&](sql::Database& db) {
        db.execute("UPDATE FrameOCR SET date = ? WHERE id = ?",
                   {Date::now().addingTimeInterval(30 * 86400.0), later});
    });
    expectPlain("the best reading dated after now", false);
}

// The id ranges of the days searched are remembered; after each change of
// the history, a narrow window still gives the rows of the plain statement
// in its order: a reading added to a remembered day, one whose date moved
// into it, one written again under the id of a deleted one, one deleted.
TEST_F(SearchScreenTextTest, NarrowWindowAfterTheHistoryChanges) {
    for (int i = 0; i < 160; ++i)
        add("day" + std::to_string(i), hoursAt(10 + 6 * i), "Notes", std::nullopt, "t",
            {i % 3 ? "budget review" : "budget budget plan"});
    const double from = 10 + 6 * 80, to = 10 + 6 * 84;
    auto expectPlain = [&](const std::string& after, std::size_t readings) {
        for (Sort sortBy : {Sort::rank, Sort::dateNewest}) {
            SCOPED_TRACE(after + (sortBy == Sort::rank ? ", by rank" : ", newest"));
            const auto got = pool->read([&](sql::Database& db) {
                return SearchScreenText::find(db, hoursAt(from), hoursAt(to), Strings{"budget"},
                                              Strings{"Notes"}, std::nullopt, sortBy, 16);
            });
            const auto plain =
                plainReadingStatement(hoursAt(from), hoursAt(to), "budget", "notes", sortBy, 16);
            const auto expected = pool->read(
                [&](sql::Database& db) { return FrameOCR::fetchAll(db, plain.first, plain.second); });
            ASSERT_EQ(expected.size(), readings);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].id, expected[i].id) << i;
                EXPECT_EQ(got[i].rank, expected[i].rank) << i;
            }
        }
    };
    expectPlain("first", 5);
    add("late", hoursAt(from + 1), "Notes", std::nullopt, "t", {"budget written late"});
    expectPlain("a reading added", 6);
    const std::int64_t moved = ids.at("day3"), gone = ids.at("day5"), deleted = ids.at("day81");
    pool->write([&](sql::Database& db) {
        db.execute("UPDATE FrameOCR SET date = ? WHERE id = ?", {hoursAt(from + 2), moved});
    });
    expectPlain("a date moved into the window", 7);
    pool->write([&](sql::Database& db) {
        db.execute("DELETE FROM FrameOCR WHERE id = ?", {gone});
        FrameOCR frame(7, hoursAt(from + 3), "t", "Notes", "org.example.again", QRectF(0, 0, 800, 600),
                       std::nullopt, "budget again");
        frame.id = gone;
        frame.insert(db);
    });
    expectPlain("a reading written under a deleted id", 8);
    pool->write([&](sql::Database& db) { db.execute("DELETE FROM FrameOCR WHERE id = ?", {deleted}); });
    expectPlain("a reading deleted", 7);
    // Readings added one write at a time, as the recorder writes them (the
    // index merges their segments), some into the window, and recent ones
    // moved into it.
    std::size_t inWindow = 7;
    for (int i = 0; i < 24; ++i) {
        const std::string label = "more" + std::to_string(i);
        if (i % 4 == 2) {
            pool->write([&](sql::Database& db) {
                db.execute("UPDATE FrameOCR SET date = ? WHERE id = ?",
                           {hoursAt(from + 0.25), ids.at("more" + std::to_string(i - 1))});
            });
            ++inWindow;
        }
        add(label, hoursAt(i % 4 == 0 ? from + 0.5 : 10 + 6 * 200 + i), "Notes", std::nullopt, "t",
            {"budget more"});
        if (i % 4 == 0) ++inWindow;
        expectPlain(label + " added", std::min<std::size_t>(inWindow, 16));
    }
}

TEST_F(SearchScreenTextTest, ErrorOfTheLineStatementReachesTheCaller) {
    pool->write([](sql::Database& db) { db.execute("DROP TABLE OCRText_FTS"); });
    EXPECT_EQ(frames({}).size(), 4u);
    try {
        search({});
        FAIL() << "no error";
    } catch (const sql::DatabaseError& error) {
        EXPECT_NE(error.message().find("OCRText_FTS"), std::string::npos) << error.message();
    }
    // A database error is never turned into an empty result.
    pool->write([](sql::Database& db) { db.execute("DROP TABLE FrameOCR_FTS"); });
    EXPECT_THROW(frames({.keywords = Strings{"budget"}}), sql::DatabaseError);
}

TEST_F(SearchScreenTextTest, FirstDateAndAppNames) {
    add("unnamed", hoursAt(6), "", std::nullopt, "t", {"x"});
    pool->write([](sql::Database& db) {
        FrameOCR frame(1, hoursAt(7), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       "y");
        frame.insert(db);
    });
    pool->read([](sql::Database& db) {
        EXPECT_EQ(SearchScreenText::dateOfFirstFrame(db), hoursAt(1));
        Strings names = SearchScreenText::allRecordedAppNames(db);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (Strings{"", "Chrome Canary", "Google Chrome", "Mail", "Text Editor"}));
    });
    // A date that does not read as one gives none.
    pool->write([&](sql::Database& db) {
        db.execute("UPDATE FrameOCR SET date = '#soon' WHERE id = ?", {ids["chrome"]});
    });
    pool->read([](sql::Database& db) { EXPECT_EQ(SearchScreenText::dateOfFirstFrame(db), std::nullopt); });
}

TEST(SearchScreenTextEmpty, NoReadingsAndNoTable) {
    QTemporaryDir dir;
    auto pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
    ASSERT_TRUE(pool);
    pool->read([](sql::Database& db) {
        EXPECT_EQ(SearchScreenText::dateOfFirstFrame(db), std::nullopt);
        EXPECT_TRUE(SearchScreenText::allRecordedAppNames(db).empty());
        EXPECT_TRUE(SearchScreenText::findTextBoxes(db, std::nullopt, std::nullopt, Strings{"x"},
                                                    std::nullopt, std::nullopt, Sort::rank, 16)
                        .empty());
    });

    const sql::DatabaseMigrator none;
    auto bare = DBStorage::open(dir.filePath("bare.db").toStdString(), false, &none);
    ASSERT_TRUE(bare);
    bare->read([](sql::Database& db) {
        EXPECT_EQ(SearchScreenText::dateOfFirstFrame(db), std::nullopt);
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(SearchScreenText::allRecordedAppNames(db).empty());
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("no such table: FrameOCR"), std::string::npos) << printed;
    });
}

}  // namespace
