// Screen-text search over a generated history: readings of ten lines each
// across 20 applications and one year; --rows=N sets the number of OCRText
// rows (default one million, 100,000 readings; a year of recording is about
// ten million).
//
// Every kind of search the app asks, each with the sqlite3 command timing
// the very statements the store ran (bound alike) in the same run, median
// and p95 of both and their ratio printed side by side:
//   - the search model from Return to its results applied (the window's
//     own path: query split, frame search on the pool's reader, the
//     hand-back to the main thread), with two words and with one, over a
//     30-day window and one application, and as the window first asks
//     (no date bound, no application filter);
//   - the store's search by rank and by newest, two words, 30-day window
//     and one application.
// Targets for every kind, at a year of history too: median at most 20 ms,
// p95 at most 40 ms; each is judged met or missed, and the exit status is
// non-zero when one is missed. Beside the model's windowed kinds, the
// command's figures for the statements the search ran before it asked the
// line index per reading and before it bounded the reading index by the
// window's id range.
//
// The recorder writes while the user searches: before each search the
// readings it stores in the seconds between two searches are written, each
// in a transaction of its own, as it writes them (the full-text index
// gains a segment per reading and merges them as it goes). --quiet-index
// writes nothing between searches (a warm index nothing writes to).
// Besides the kinds above: newest first with no date bound, each of the 50
// most common words alone, and the window's first search of a process just
// started (a child process per search: nothing remembered from searches
// before).
//
// The database is built once per run in a temporary folder (about a minute
// per million rows); set PILVAR_SEARCH_BENCH_DB to a path to keep and reuse
// it between runs (a kept file is reused whatever its size, and grows by
// the readings written between searches). A database that cannot be made
// or read fails the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchVerdict.h"
#include "LibraryHooks.h"
#include "db/DBStorage.h"
#include "ocr/SearchScreenText.h"
#include "platform/UserDefaults.h"
#include "search/SearchModel.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace {

using mnemix::Date;
using mnemix::SearchScreenText;

constexpr int kLinesPerReading = 10;
// Set from --rows before the benchmarks run.
int readings = 100'000;
constexpr int kWordsPerLine = 5;
constexpr int kVocabulary = 5000;
constexpr int kApps = 20;
const Date kStart = Date::fromTimeIntervalSince1970(1672531200.0);  // 2023-01-01 UTC
constexpr double kSpan = 365.0 * 86400;

// Pronounceable pseudo-words: distinct, and left whole by the stemmer's
// point of view (no common English endings).
std::string word(int index) {
    static const char* syllables[] = {"ka", "lo", "mi", "ru", "te", "po", "zu", "ne", "vi", "da",
                                      "so", "fu", "gi", "ha", "jo", "bu", "ce", "wy", "xo", "qa"};
    std::string w;
    int n = index + 20;
    do {
        w += syllables[n % 20];
        n /= 20;
    } while (n > 0);
    return w + "x";
}

std::string appName(int index) {
    return "App" + std::string(1, static_cast<char>('A' + index)) + " Studio";
}

struct History {
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<mnemix::sql::DatabasePool> pool;
    std::string file;  // the pool's path is a URI
};

// Writes readings as the recorder does: a FrameOCR row and its lines.
class ReadingWriter {
public:
    explicit ReadingWriter(unsigned seed) : random_(seed) {
        // Word frequencies follow Zipf's law, as in real screen text.
        std::vector<double> weights(kVocabulary);
        for (int i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / (i + 1);
        words_ = std::discrete_distribution<int>(weights.begin(), weights.end());
    }

    void write(mnemix::sql::Database& db, int r, Date date) {
        std::vector<std::string> lines;
        std::string text;
        for (int l = 0; l < kLinesPerReading; ++l) {
            std::string line;
            for (int w = 0; w < kWordsPerLine; ++w) {
                if (w) line += ' ';
                line += word(words_(random_));
            }
            if (l) text += '\n';
            text += line;
            lines.push_back(std::move(line));
        }
        const std::string app = appName(apps_(random_));
        {
            auto insert = db.cachedStatement(
                "INSERT INTO FrameOCR (applicationWindowID, date, title, appName, bundleID, bounds, url, "
                "text) "
                "VALUES (?, ?, ?, ?, ?, '[[0,0],[1280,800]]', NULL, ?)");
            insert->execute(
                {r % 500, date, "Window " + std::to_string(r % 97), app, "org.example.app", text});
        }
        const std::int64_t frameID = db.lastInsertedRowID();
        for (int l = 0; l < kLinesPerReading; ++l) {
            auto insert = db.cachedStatement(
                "INSERT INTO OCRText (frameID, text, bounds) VALUES (?, ?, '[[0.1,0.2],[0.5,0.04]]')");
            insert->execute({frameID, lines[l]});
        }
    }

private:
    std::mt19937 random_;
    std::discrete_distribution<int> words_;
    std::uniform_int_distribution<int> apps_{0, kApps - 1};
};

void fill(mnemix::sql::DatabasePool& pool) {
    ReadingWriter writer(52);
    pool.write([&](mnemix::sql::Database& db) {
        for (int r = 0; r < readings; ++r)
            writer.write(db, r, kStart.addingTimeInterval(kSpan * r / readings));
    });
}

// The recorder's writing between two searches: it stored this many
// readings a minute in the recorder soak's ten minutes of desktop work
// (typing, scrolling, switching windows); a user's searches come a few
// seconds apart (type, read the results, type again).
constexpr double kRecorderReadingsPerMinute = 20;
constexpr double kSecondsBetweenSearches = 3;
// Set by --quiet-index: nothing is written between searches.
bool quietIndex = false;
int writtenBetween = 0;

// Writes (untimed) the readings the recorder stores in the seconds between
// two searches, each in its own transaction, dated after the history.
void writeAsTheRecorder(History& h) {
    if (quietIndex) return;
    static ReadingWriter writer(57);
    static double owed = 0;
    owed += kRecorderReadingsPerMinute / 60 * kSecondsBetweenSearches;
    for (; owed >= 1; owed -= 1) {
        const int r = readings + writtenBetween++;
        h.pool->write([&](mnemix::sql::Database& db) {
            writer.write(db, r, kStart.addingTimeInterval(kSpan + writtenBetween * 3.0));
        });
    }
}

History& history() {
    static History h = [] {
        History made;
        std::string path;
        if (const char* keep = std::getenv("PILVAR_SEARCH_BENCH_DB")) {
            path = keep;
        } else {
            made.dir = std::make_unique<QTemporaryDir>();
            path = made.dir->filePath("app.db").toStdString();
        }
        const bool exists = std::filesystem::exists(path);
        made.file = path;
        try {
            made.pool = mnemix::DBStorage::open(path, false);
            if (!made.pool) return made;
            const auto rows = made.pool->read([](mnemix::sql::Database& db) {
                return mnemix::sql::fetchValue<std::int64_t>(db, "SELECT COUNT(*) FROM OCRText").value_or(0);
            });
            if (!exists || rows == 0) {
                const auto begin = std::chrono::steady_clock::now();
                fill(*made.pool);
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                std::printf("generated %d readings, %d OCRText rows in %.1f s\n", readings,
                            readings * kLinesPerReading, seconds);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the history at %s cannot be made or read: %s\n", path.c_str(), e.what());
            made.pool.reset();
        }
        return made;
    }();
    return h;
}

// The history, with the Qt application object the stores and the model
// expect, as in the app; none (and the state skipped) when it cannot open.
History* preparedHistory(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "SearchBench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QCoreApplication> app =
        QCoreApplication::instance() ? nullptr : std::make_unique<QCoreApplication>(argc, argv);
    History& h = history();
    if (!h.pool) {
        // A run without its data judges nothing: it fails.
        state.SkipWithError("cannot open the database");
        benchverdict::waitRanOut();
        return nullptr;
    }
    return &h;
}

struct Query {
    std::vector<std::string> keywords;
    std::vector<std::string> apps;
    std::optional<Date> from, to;
};

// Two words of middling frequency (ranks 50 to 1000), one application, and
// a 30-day window somewhere in the year; with `Words::one` the first word
// alone (many more readings and lines hold it), with `Words::commonest` the
// 50 most common words each alone, in turn; without `windowed` no date bound
// and no application, as the search window asks at first.
enum class Words { two, one, commonest };

std::vector<Query> queries(int count, Words words = Words::two, bool windowed = true) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> rank(50, 1000);
    std::uniform_int_distribution<int> app(0, kApps - 1);
    std::uniform_real_distribution<double> start(0, kSpan - 30 * 86400.0);
    std::vector<Query> out;
    for (int i = 0; i < count; ++i) {
        const Date from = kStart.addingTimeInterval(start(random));
        const std::string first = word(words == Words::commonest ? i % 50 : rank(random));
        const std::string second = word(rank(random));
        const std::string keywords = words == Words::two ? first + " " + second : first;
        const std::string application = appName(app(random));
        if (windowed)
            out.push_back({{keywords}, {application}, from, from.addingTimeInterval(30 * 86400.0)});
        else
            out.push_back({{keywords}, {}, std::nullopt, std::nullopt});
    }
    return out;
}

const char* wordsLabel(Words words) {
    switch (words) {
        case Words::two:
            return "two words";
        case Words::one:
            return "one word";
        case Words::commonest:
            return "each of the 50 most common words";
    }
    return "";
}

std::optional<std::vector<std::string>> appsOf(const Query& q) {
    if (q.apps.empty()) return std::nullopt;
    return q.apps;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// The targets of every kind of search.
constexpr double kMedianTargetMs = 20, kP95TargetMs = 40;

// One line per kind: ours and the command's median and p95, their ratio,
// and the verdict on ours.
void report(const std::string& kind, const std::vector<double>& ours, const std::vector<double>& command,
            const std::string& more) {
    const double median = percentile(ours, 0.5), p95 = percentile(ours, 0.95);
    const double commandMedian = command.empty() ? 0 : percentile(command, 0.5);
    const double commandP95 = command.empty() ? 0 : percentile(command, 0.95);
    std::printf(
        "%s: median %.2f ms, p95 %.2f ms; sqlite3 command on the same statements: median %.2f ms, p95 %.2f "
        "ms; ratio %.2f (median), %.2f (p95); over %zu queries at %d rows%s%s (targets: median <= %.0f ms, "
        "p95 <= %.0f ms): %s\n",
        kind.c_str(), median, p95, commandMedian, commandP95,
        commandMedian > 0 ? median / commandMedian : 0.0, commandP95 > 0 ? p95 / commandP95 : 0.0,
        ours.size(), readings * kLinesPerReading,
        quietIndex ? ", nothing written between" : ", the recorder writing between", more.c_str(),
        kMedianTargetMs, kP95TargetMs, benchverdict::judge(median <= kMedianTargetMs && p95 <= kP95TargetMs));
    std::fflush(stdout);
}

// One statement a search ran: its text with placeholders and the values it
// was bound to, as SQL literals.
struct RanStatement {
    std::string sql;
    std::vector<std::string> literals;
};

// The literals of `expanded` (sqlite3_expanded_sql) at the places of the
// '?' of `sql`: a quoted text ('' inside), or a number or NULL up to the
// next blank, comma, parenthesis or line end.
std::vector<std::string> boundLiterals(const std::string& sql, const std::string& expanded) {
    std::vector<std::string> literals;
    std::size_t e = 0;
    for (std::size_t i = 0; i < sql.size() && e < expanded.size(); ++i) {
        if (sql[i] != '?') {
            ++e;
            continue;
        }
        std::size_t end = e;
        if (expanded[e] == '\'') {
            end = e + 1;
            while (end < expanded.size()) {
                if (expanded[end] == '\'' && (end + 1 >= expanded.size() || expanded[end + 1] != '\'')) break;
                end += expanded[end] == '\'' ? 2 : 1;
            }
            ++end;
        } else {
            while (end < expanded.size() && std::string(" ,()\n").find(expanded[end]) == std::string::npos)
                ++end;
        }
        literals.push_back(expanded.substr(e, end - e));
        e = end;
    }
    return literals;
}

// The statements a search runs on one connection.
std::vector<RanStatement> statementsOf(mnemix::sql::DatabasePool& pool, const Query& q,
                                       SearchScreenText::FetchSort sortBy) {
    std::vector<RanStatement> statements;
    pool.read([&](mnemix::sql::Database& db) {
        sqlite3* connection = db.sqliteConnection();
        sqlite3_trace_v2(
            connection, SQLITE_TRACE_PROFILE,
            [](unsigned, void* context, void* statement, void*) {
                auto* stmt = static_cast<sqlite3_stmt*>(statement);
                if (char* expanded = sqlite3_expanded_sql(stmt)) {
                    const std::string sql = sqlite3_sql(stmt);
                    static_cast<std::vector<RanStatement>*>(context)->push_back(
                        {sql, boundLiterals(sql, expanded)});
                    sqlite3_free(expanded);
                }
                return 0;
            },
            &statements);
        SearchScreenText::findTextBoxes(db, q.from, q.to, q.keywords, appsOf(q), std::nullopt, sortBy, 16);
        sqlite3_trace_v2(connection, 0, nullptr, nullptr);
    });
    // One word alone is read from the index's pages (its term index, then
    // its leaves); the command runs the ranked statement those pages stand
    // in for, as SQLite would rank it.
    const auto pages = std::find_if(statements.begin(), statements.end(), [](const RanStatement& s) {
        return s.sql.rfind("SELECT pgno FROM \"FrameOCR_FTS_idx\"", 0) == 0;
    });
    if (pages != statements.end()) {
        const std::string word = *SearchScreenText::allTokensPattern(q.keywords);
        *pages = {
            "SELECT FrameOCR_FTS.rowid, rank FROM FrameOCR_FTS WHERE FrameOCR_FTS.text MATCH ? ORDER BY "
            "rank LIMIT ?",
            {"'" + word + "'", "16"}};
    }
    // Only the store's own statements (the history's first and last date,
    // the window's id range, the walk of the index's matches, the readings,
    // their lines): the trace also reports the read's BEGIN/COMMIT and the
    // statements FTS5 runs inside on its shadow tables, which the command
    // runs by itself when it runs the store's.
    std::erase_if(statements, [](const RanStatement& s) {
        for (const char* own :
             {"SELECT FrameOCR_FTS.rowid", "SELECT FrameOCR.*", "SELECT OCRText.*",
              "SELECT min(date) FROM FrameOCR", "SELECT max(date) FROM FrameOCR", "SELECT min(FrameOCR.id)"})
            if (s.sql.rfind(own, 0) == 0) return false;
        return true;
    });
    return statements;
}

// The statements the search ran before it bounded the index by the
// window's id range: the reading statement without the range, and no
// statements to find it. The same-run baseline of the range's gain.
std::vector<RanStatement> unboundedStatements(std::vector<RanStatement> statements) {
    static const std::string range = " AND FrameOCR_FTS.rowid BETWEEN ? AND ?";
    std::erase_if(statements, [](const RanStatement& s) {
        return s.sql.rfind("SELECT FrameOCR.*", 0) != 0 && s.sql.rfind("SELECT OCRText.*", 0) != 0;
    });
    for (RanStatement& s : statements) {
        const std::size_t at = s.sql.find(range);
        if (at == std::string::npos) continue;
        const auto before = static_cast<std::size_t>(std::count(s.sql.begin(), s.sql.begin() + at, '?'));
        s.sql.erase(at, range.size());
        s.literals.erase(s.literals.begin() + before, s.literals.begin() + before + 2);
    }
    return statements;
}

// Milliseconds the sqlite3 command reports for the statements (".timer on",
// real time summed), run on the same file read-only.
// The statements keep their placeholders, bound through ".parameter", so the
// command plans them as the app does.
std::optional<double> commandMilliseconds(const std::string& path,
                                          const std::vector<RanStatement>& statements) {
    std::string script = ".timer on\n.output /dev/null\n";
    for (const auto& statement : statements) {
        script += ".parameter clear\n";
        for (std::size_t i = 0; i < statement.literals.size(); ++i)
            script += ".parameter set ?" + std::to_string(i + 1) + " \"" + statement.literals[i] + "\"\n";
        script += statement.sql + ";\n";
    }
    QProcess command;
    command.start("sqlite3", {"-readonly", QString::fromStdString(path)});
    if (!command.waitForStarted()) return std::nullopt;
    command.write(script.c_str());
    command.closeWriteChannel();
    command.waitForFinished(60000);
    double total = 0;
    bool any = false;
    for (const QByteArray& line : command.readAllStandardOutput().split('\n')) {
        // "Run Time: real 0.012 user 0.010 sys 0.001"
        if (!line.startsWith("Run Time: real ")) continue;
        total += line.mid(15).split(' ').value(0).toDouble() * 1000.0;
        any = true;
    }
    if (!any) return std::nullopt;
    return total;
}

// The statements the search ran before it asked the line index per
// reading: the same reading statement, and one line statement over the
// whole line index, ranked. The same-run baseline of the command's figure.
std::vector<RanStatement> earlierStatements(std::vector<RanStatement> statements) {
    for (RanStatement& s : statements) {
        const std::size_t in = s.sql.find("frameID IN (");
        const std::size_t group = s.sql.find(" GROUP BY frameID");
        if (s.sql.rfind("SELECT OCRText.*", 0) != 0 || in == std::string::npos || group == std::string::npos)
            continue;
        const std::string ids = s.sql.substr(in + 11, group - in - 11);
        s.sql =
            "SELECT OCRText.* FROM OCRText\nJOIN OCRText_FTS ON OCRText_FTS.rowid = OCRText.rowid\n"
            "WHERE OCRText.frameID IN " +
            ids + " AND OCRText_FTS.text MATCH ? ORDER BY rank";
    }
    return statements;
}

void search(benchmark::State& state, SearchScreenText::FetchSort sortBy, bool windowed = true) {
    History* prepared = preparedHistory(state);
    if (!prepared) return;
    History& h = *prepared;
    const std::vector<Query> list = queries(200, Words::two, windowed);
    std::vector<double> milliseconds, commandMs;
    std::size_t next = 0, found = 0;
    for (auto _ : state) {
        const Query& q = list[next++ % list.size()];
        state.PauseTiming();
        writeAsTheRecorder(h);
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        auto results = h.pool->read([&](mnemix::sql::Database& db) {
            return SearchScreenText::findTextBoxes(db, q.from, q.to, q.keywords, appsOf(q), std::nullopt,
                                                   sortBy, 16);
        });
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        found += results.size();
        benchmark::DoNotOptimize(results.data());
        state.PauseTiming();
        if (auto ms = commandMilliseconds(h.pool->path(), statementsOf(*h.pool, q, sortBy)))
            commandMs.push_back(*ms);
        state.ResumeTiming();
    }
    if (milliseconds.empty()) return;
    state.counters["median_ms"] = percentile(milliseconds, 0.5);
    state.counters["p95_ms"] = percentile(milliseconds, 0.95);
    state.counters["results_per_query"] = static_cast<double>(found) / milliseconds.size();
    if (commandMs.empty()) {
        state.SkipWithError("no timings of the sqlite3 command (is it installed?)");
        benchverdict::judge(false);
        return;
    }
    report(std::string("store, two words, ") +
               (windowed ? "app and 30 days, " : "no date bound, no filter, ") +
               (sortBy == SearchScreenText::FetchSort::rank ? "by rank" : "newest first"),
           milliseconds, commandMs, "");
}

void BM_TwoWordsAppAndDateByRank(benchmark::State& state) {
    search(state, SearchScreenText::FetchSort::rank);
}
void BM_TwoWordsAppAndDateNewest(benchmark::State& state) {
    search(state, SearchScreenText::FetchSort::dateNewest);
}
void BM_TwoWordsNewestWithoutBound(benchmark::State& state) {
    search(state, SearchScreenText::FetchSort::dateNewest, false);
}

// state.range(0): the words per query (1 or 2, 0 for the 50 most common
// words); state.range(1): 1 for a 30-day window and one application, 0 for
// no bound and no filter.
void BM_SearchModelBesideTheCommand(benchmark::State& state) {
    History* prepared = preparedHistory(state);
    if (!prepared) return;
    History& h = *prepared;
    QTemporaryDir settings;
    platform::UserDefaults defaults("search-bench", settings.path().toStdString());
    tavrinox::SearchModel::Services services;
    services.defaults = &defaults;
    services.findFrames = [&h](std::optional<Date> from, std::optional<Date> to,
                               const std::vector<std::string>& keywords, const std::vector<std::string>& apps,
                               SearchScreenText::FetchSort sort, int limit) {
        return h.pool->read([&](mnemix::sql::Database& db) {
            return SearchScreenText::findTextBoxes(db, from, to, keywords, apps, std::nullopt, sort, limit);
        });
    };
    services.findCalls = [](auto...) { return std::vector<mnemix::CallTranscription>{}; };
    tavrinox::SearchModel model(services);
    model.setSearchTranscripts(false);
    const Words words = state.range(0) == 2   ? Words::two
                        : state.range(0) == 1 ? Words::one
                                              : Words::commonest;
    const bool windowed = state.range(1) == 1;
    model.setStartDateEnabled(windowed);
    model.setEndDateEnabled(windowed);

    const std::vector<Query> list = queries(200, words, windowed);
    std::vector<double> modelMs, commandMs, earlierMs, unboundedMs;
    std::size_t next = 0;
    for (auto _ : state) {
        const Query& q = list[next++ % list.size()];
        model.setAppFilter({q.apps.begin(), q.apps.end()});
        if (windowed) {
            model.setStartDate(*q.from);
            model.setEndDate(*q.to);
        }
        model.setSearchStr(q.keywords.front());
        state.PauseTiming();
        writeAsTheRecorder(h);
        state.ResumeTiming();
        QEventLoop loop;
        bool finished = false;
        QObject::connect(&model, &tavrinox::SearchModel::searchFinished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        const auto begin = std::chrono::steady_clock::now();
        model.search();
        if (!finished) loop.exec();
        modelMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        if (!finished) {
            benchverdict::waitRanOut();
            state.SkipWithError("a search gave no results within a minute");
            return;
        }
        state.PauseTiming();
        const auto statements = statementsOf(*h.pool, q, SearchScreenText::FetchSort::rank);
        if (auto ms = commandMilliseconds(h.pool->path(), statements)) commandMs.push_back(*ms);
        if (windowed) {
            if (auto ms = commandMilliseconds(h.pool->path(), earlierStatements(statements)))
                earlierMs.push_back(*ms);
            if (auto ms = commandMilliseconds(h.pool->path(), unboundedStatements(statements)))
                unboundedMs.push_back(*ms);
        }
        state.ResumeTiming();
    }
    if (modelMs.empty() || commandMs.empty() || (windowed && (earlierMs.empty() || unboundedMs.empty()))) {
        state.SkipWithError("no timings (is the sqlite3 command installed?)");
        benchverdict::judge(false);
        return;
    }
    state.counters["median_ms"] = percentile(modelMs, 0.5);
    state.counters["p95_ms"] = percentile(modelMs, 0.95);
    state.counters["sqlite3_median_ms"] = percentile(commandMs, 0.5);
    state.counters["sqlite3_p95_ms"] = percentile(commandMs, 0.95);
    std::string more;
    if (windowed) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "; sqlite3 command on the earlier statements: median %.2f ms, p95 %.2f ms; on the "
                      "statements without the id range: median %.2f ms, p95 %.2f ms",
                      percentile(earlierMs, 0.5), percentile(earlierMs, 0.95), percentile(unboundedMs, 0.5),
                      percentile(unboundedMs, 0.95));
        more = text;
    }
    report(std::string("search model, ") + wordsLabel(words) +
               (windowed ? ", app and 30 days" : ", no date bound, no filter (the window's first search)"),
           modelMs, commandMs, more);
}

// The window's first search (two words, no date bound, no filter) in a
// process of its own, started anew for each: nothing any search before it
// counted or read is remembered, as after a restart of the app. The child
// times its search alone, not its start.
constexpr int kRestarts = 20;

std::vector<Query> firstSearches() {
    return queries(kRestarts, Words::two, false);
}

// The child: prints "FIRST <ms>" for the query at `index`.
int runFirstSearch(const std::string& path, int index) {
    int argc = 1;
    char name[] = "SearchBench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto list = firstSearches();
    if (index < 0 || index >= static_cast<int>(list.size())) return 2;
    const Query& q = list[static_cast<std::size_t>(index)];
    // The parent's writes may hold the file a moment: the open is tried
    // again, as a start a little later would.
    std::shared_ptr<mnemix::sql::DatabasePool> pool;
    for (int attempt = 0; attempt < 20 && !pool; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        try {
            pool = mnemix::DBStorage::open(path, true);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        }
    }
    if (!pool) return 1;
    const auto begin = std::chrono::steady_clock::now();
    const auto results = pool->read([&](mnemix::sql::Database& db) {
        return SearchScreenText::findTextBoxes(db, q.from, q.to, q.keywords, appsOf(q), std::nullopt,
                                               SearchScreenText::FetchSort::rank, 16);
    });
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    std::printf("FIRST %.3f %zu\n", ms, results.size());
    std::fflush(stdout);
    return 0;
}

void BM_FirstSearchAfterRestart(benchmark::State& state) {
    History* prepared = preparedHistory(state);
    if (!prepared) return;
    History& h = *prepared;
    const auto list = firstSearches();
    std::vector<double> firstMs, commandMs;
    int next = 0;
    for (auto _ : state) {
        const int index = next++ % kRestarts;
        writeAsTheRecorder(h);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QString("--first-search=%1").arg(index),
                     QString("--history=%1").arg(QString::fromStdString(h.file))});
        child.waitForFinished(120000);
        const QByteArray out = child.readAllStandardOutput();
        const qsizetype at = out.indexOf("FIRST ");
        if (at < 0) {
            std::fprintf(stderr, "the child's search (exit %d): %s\n", child.exitCode(),
                         child.readAllStandardError().right(2000).constData());
            benchverdict::waitRanOut();
            state.SkipWithError("the child's search gave no figure");
            return;
        }
        firstMs.push_back(out.mid(at + 6).split(' ').value(0).toDouble());
        const Query& q = list[static_cast<std::size_t>(index)];
        if (auto ms = commandMilliseconds(h.pool->path(),
                                          statementsOf(*h.pool, q, SearchScreenText::FetchSort::rank)))
            commandMs.push_back(*ms);
    }
    if (firstMs.empty() || commandMs.empty()) {
        state.SkipWithError("no timings (is the sqlite3 command installed?)");
        benchverdict::judge(false);
        return;
    }
    state.counters["median_ms"] = percentile(firstMs, 0.5);
    state.counters["p95_ms"] = percentile(firstMs, 0.95);
    report("store, two words, no date bound, no filter, the first search of a process just started", firstMs,
           commandMs, "");
}

}  // namespace

// The searches of each kind (--searches); the windowed ones by the model
// with a quarter of them: the earlier line statement takes up to seconds on
// a common word.
int searches = 200;

void registerKinds() {
    const auto model = [](std::int64_t words, std::int64_t windowed, int count) {
        benchmark::RegisterBenchmark("BM_SearchModelBesideTheCommand", BM_SearchModelBesideTheCommand)
            ->Args({words, windowed})
            ->Iterations(std::max(1, count))
            ->Unit(benchmark::kMillisecond);
    };
    model(2, 1, searches);
    model(1, 1, searches / 4);
    model(2, 0, searches);
    model(1, 0, searches);
    model(0, 0, searches);  // rounds of the 50 most common words
    using Kind = void (*)(benchmark::State&);
    const std::pair<const char*, Kind> store[] = {
        {"BM_TwoWordsAppAndDateByRank", BM_TwoWordsAppAndDateByRank},
        {"BM_TwoWordsAppAndDateNewest", BM_TwoWordsAppAndDateNewest},
        {"BM_TwoWordsNewestWithoutBound", BM_TwoWordsNewestWithoutBound}};
    for (const auto& [name, kind] : store)
        benchmark::RegisterBenchmark(name, kind)->Iterations(searches)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FirstSearchAfterRestart", BM_FirstSearchAfterRestart)
        ->Iterations(kRestarts)
        ->Unit(benchmark::kMillisecond);
}

// --rows=N (OCRText rows, a multiple of ten), --searches=N (of each kind),
// --quiet-index and --first-search (the child of the restart kind) are ours;
// the rest goes to the benchmark library.
int main(int argc, char** argv) {
    // The hooks the app's main() fills.
    installLibraryHooks();
    std::vector<char*> rest;
    std::optional<int> firstSearch;
    std::string historyPath;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--first-search=")) {
            firstSearch = std::atoi(argv[i] + 15);
        } else if (arg.starts_with("--history=")) {
            historyPath = argv[i] + 10;
        } else if (arg.starts_with("--rows=")) {
            const long rows = std::strtol(argv[i] + 7, nullptr, 10);
            if (rows < kLinesPerReading) {
                std::fprintf(stderr, "--rows needs at least %d\n", kLinesPerReading);
                return 2;
            }
            readings = static_cast<int>(rows / kLinesPerReading);
        } else if (arg.starts_with("--searches=")) {
            searches = std::max(1, std::atoi(argv[i] + 11));
        } else if (arg == "--quiet-index") {
            quietIndex = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (firstSearch) return runFirstSearch(historyPath, *firstSearch);
    registerKinds();
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return benchverdict::exitStatus();
}
