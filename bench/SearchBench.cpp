// Screen-text search over a generated history: 100,000 readings of ten lines
// each (one million OCRText rows) across 20 applications and one year.
// Measures two-word searches with an application and a 30-day date filter,
// as the search window asks them (16 results, with their lines), and prints
// the median per query (target: under 20 ms).
//
// The database is built once per run in a temporary folder (about a minute);
// set PILVAR_SEARCH_BENCH_DB to a path to keep and reuse it between runs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/DBStorage.h"
#include "ocr/SearchScreenText.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace {

using mnemix::Date;
using mnemix::SearchScreenText;

constexpr int kReadings = 100'000;
constexpr int kLinesPerReading = 10;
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
};

void fill(mnemix::sql::DatabasePool& pool) {
    std::mt19937 random(52);
    // Word frequencies follow Zipf's law, as in real screen text.
    std::vector<double> weights(kVocabulary);
    for (int i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / (i + 1);
    std::discrete_distribution<int> words(weights.begin(), weights.end());
    std::uniform_int_distribution<int> apps(0, kApps - 1);

    pool.write([&](mnemix::sql::Database& db) {
        for (int r = 0; r < kReadings; ++r) {
            std::vector<std::string> lines;
            std::string text;
            for (int l = 0; l < kLinesPerReading; ++l) {
                std::string line;
                for (int w = 0; w < kWordsPerLine; ++w) {
                    if (w) line += ' ';
                    line += word(words(random));
                }
                if (l) text += '\n';
                text += line;
                lines.push_back(std::move(line));
            }
            const Date date = kStart.addingTimeInterval(kSpan * r / kReadings);
            const std::string app = appName(apps(random));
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
    });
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
            std::printf("generated %d readings, %d OCRText rows in %.1f s\n", kReadings,
                        kReadings * kLinesPerReading, seconds);
        }
        return made;
    }();
    return h;
}

struct Query {
    std::vector<std::string> keywords;
    std::vector<std::string> apps;
    Date from, to;
};

// Two words of middling frequency (ranks 50 to 1000), one application, and
// a 30-day window somewhere in the year.
std::vector<Query> queries(int count) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> rank(50, 1000);
    std::uniform_int_distribution<int> app(0, kApps - 1);
    std::uniform_real_distribution<double> start(0, kSpan - 30 * 86400.0);
    std::vector<Query> out;
    for (int i = 0; i < count; ++i) {
        const Date from = kStart.addingTimeInterval(start(random));
        out.push_back({{word(rank(random)) + " " + word(rank(random))},
                       {appName(app(random))},
                       from,
                       from.addingTimeInterval(30 * 86400.0)});
    }
    return out;
}

void search(benchmark::State& state, SearchScreenText::FetchSort sortBy) {
    // The stores expect a Qt application object, as in the app.
    static int argc = 1;
    static char name[] = "SearchBench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QCoreApplication> app =
        QCoreApplication::instance() ? nullptr : std::make_unique<QCoreApplication>(argc, argv);
    History& h = history();
    if (!h.pool) {
        state.SkipWithError("cannot open the database");
        return;
    }
    const std::vector<Query> list = queries(200);
    std::vector<double> milliseconds;
    std::size_t next = 0, found = 0;
    for (auto _ : state) {
        const Query& q = list[next++ % list.size()];
        const auto begin = std::chrono::steady_clock::now();
        auto results = h.pool->read([&](mnemix::sql::Database& db) {
            return SearchScreenText::findTextBoxes(db, q.from, q.to, q.keywords, q.apps, std::nullopt, sortBy,
                                                   16);
        });
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        found += results.size();
        benchmark::DoNotOptimize(results.data());
    }
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    const double median = milliseconds[milliseconds.size() / 2];
    const double p90 = milliseconds[milliseconds.size() * 9 / 10];
    state.counters["median_ms"] = median;
    state.counters["p90_ms"] = p90;
    state.counters["results_per_query"] = static_cast<double>(found) / milliseconds.size();
    std::printf("%s: median %.2f ms, p90 %.2f ms over %zu queries (target: median < 20 ms) %s\n",
                sortBy == SearchScreenText::FetchSort::rank ? "rank" : "dateNewest", median, p90,
                milliseconds.size(), median < 20 ? "OK" : "OVER");
}

void BM_TwoWordsAppAndDateByRank(benchmark::State& state) {
    search(state, SearchScreenText::FetchSort::rank);
}
void BM_TwoWordsAppAndDateNewest(benchmark::State& state) {
    search(state, SearchScreenText::FetchSort::dateNewest);
}

}  // namespace

BENCHMARK(BM_TwoWordsAppAndDateByRank)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoWordsAppAndDateNewest)->Iterations(200)->Unit(benchmark::kMillisecond);
