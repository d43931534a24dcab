#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <algorithm>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sql/Database.h"
#include "sql/DatabasePool.h"
#include "sql/FullTextRank.h"

using namespace mnemix;
using namespace mnemix::sql;

namespace {

using Ranked = std::vector<std::pair<std::int64_t, double>>;

// What the statement matches per column, as a store tells its scope.
std::vector<ColumnTokenQueryScope::Matched> matchedBy(const std::string& sql) {
    static const std::regex match(R"((\w+) MATCH '([^']*)')");
    std::vector<ColumnTokenQueryScope::Matched> matched;
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), match); it != std::sregex_iterator(); ++it)
        matched.push_back({(*it)[1].str(), (*it)[2].str()});
    return matched;
}

// Row ids and the statement's second column, in the statement's order.
Ranked ranked(sqlite3* connection, const std::string& sql) {
    Ranked rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(connection) << " in " << sql;
    while (statement && sqlite3_step(statement) == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int64(statement, 0), sqlite3_column_double(statement, 1));
    sqlite3_finalize(statement);
    return rows;
}

class FullTextRankTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool = DatabasePool::open(path(), {});
        pool->write([](Database& db) {
            db.execute("CREATE VIRTUAL TABLE doc USING fts5(app, body, tokenize='porter unicode61')");
        });
        add(0, 60);
    }

    void TearDown() override { sqlite3_close_v2(plain); }

    std::string path() const { return dir.filePath("rank.db").toStdString(); }

    // Rows of a small vocabulary, lengths from 1 to 12 words, application
    // names sharing "studio": ties, phrases in most rows and in few.
    void add(int first, int count, const std::string& otherApp = {}) {
        pool->write([&](Database& db) {
            for (int r = first; r < first + count; ++r) {
                static const char* words[] = {"alpha", "beta", "gamma", "delta", "running", "runs", "zeta"};
                std::string body;
                for (int w = 0; w <= static_cast<int>(random() % 12); ++w)
                    body += std::string(w ? " " : "") + words[pick(random)];
                const std::string app =
                    otherApp.empty() ? std::string(r % 3 ? "code" : "mail") + " studio" : otherApp;
                db.execute("INSERT INTO doc(rowid, app, body) VALUES (?, ?, ?)",
                           {r + 1, app, otherApp.empty() ? body : "zeta"});
            }
        });
    }

    // The statement on one of the pool's connections (inside a scope when
    // asked) and on a bare connection, with SQLite's own rank function.
    void expectSameAsSQLite(const std::string& sql, bool scoped) {
        SCOPED_TRACE(sql + (scoped ? " (scoped)" : ""));
        if (!plain) {
            ASSERT_EQ(sqlite3_open_v2(path().c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        }
        const Ranked own = ranked(plain, sql);
        const Ranked ours = pool->read([&](Database& db) {
            if (!scoped) return ranked(db.sqliteConnection(), sql);
            ColumnTokenQueryScope scope(db, "doc", matchedBy(sql));
            return ranked(db.sqliteConnection(), sql);
        });
        ASSERT_FALSE(own.empty());
        ASSERT_EQ(ours.size(), own.size());
        for (std::size_t i = 0; i < own.size(); ++i) {
            EXPECT_EQ(ours[i].first, own[i].first) << i;
            EXPECT_EQ(ours[i].second, own[i].second) << i;  // to the last bit
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<DatabasePool> pool;
    sqlite3* plain = nullptr;
    std::mt19937 random{57};
    std::discrete_distribution<int> pick{{9, 5, 3, 2, 2, 1, 1}};
};

// One token per phrase, in one column: what the stores ask, with and
// without remembered weights.
const char* columnTokenQueries[] = {
    "SELECT rowid, rank FROM doc WHERE body MATCH 'gamma' ORDER BY rank",
    "SELECT rowid, rank FROM doc WHERE body MATCH 'alpha' ORDER BY rank",  // in most rows
    "SELECT rowid, rank FROM doc WHERE body MATCH 'beta delta' ORDER BY rank",
    "SELECT rowid, rank FROM doc WHERE body MATCH 'run' ORDER BY rank",  // stemmed: running, runs
    "SELECT rowid, rank FROM doc WHERE app MATCH 'mail OR studio' AND body MATCH 'gamma alpha' ORDER BY rank",
    "SELECT rowid, rank FROM doc WHERE app MATCH 'studio' AND body MATCH 'zeta' ORDER BY rowid DESC",
};

TEST_F(FullTextRankTest, RanksAreSQLiteOwnToTheLastBit) {
    for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, false);
    // Phrases of several tokens, prefixes, no column, column weights, and
    // the function called by its name.
    for (const char* sql : {
             "SELECT rowid, rank FROM doc WHERE doc MATCH '\"alpha beta\"' ORDER BY rank",
             "SELECT rowid, rank FROM doc WHERE doc MATCH 'ze* OR studio' ORDER BY rank",
             "SELECT rowid, rank FROM doc WHERE doc MATCH 'alpha NOT gamma' ORDER BY rank",
             "SELECT rowid, bm25(doc, 2.5, 0.5) FROM doc WHERE doc MATCH 'mail OR delta' ORDER BY 2, 1",
             "SELECT rowid, bm25(doc) FROM doc WHERE doc MATCH 'NEAR(alpha beta, 2)' ORDER BY rowid",
         })
        expectSameAsSQLite(sql, false);
}

TEST_F(FullTextRankTest, RememberedWeightsFollowTheIndex) {
    for (int round = 0; round < 2; ++round)
        for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, true);
    // New rows, then deleted and changed ones: the remembered weights give
    // way to the counts of the index as it is now.
    add(60, 40);
    for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, true);
    pool->write([](Database& db) {
        db.execute("DELETE FROM doc WHERE rowid % 4 = 0");
        db.execute("UPDATE doc SET app = 'mail' WHERE rowid % 5 = 1");
    });
    for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, true);
}

TEST_F(FullTextRankTest, RememberedCountsFollowEachKindOfChange) {
    auto searchTwice = [&](const std::string& after) {
        SCOPED_TRACE(after);
        for (int round = 0; round < 2; ++round)
            for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, true);
    };
    searchTwice("first counts");
    // One row per write: the index writes a segment each time, merges them
    // and gives freed segment ids to later ones.
    for (int r = 60; r < 90; ++r) {
        add(r, 1);
        searchTwice("row " + std::to_string(r + 1) + " added");
    }
    // Each with the statements of one write; then a row is added after it.
    const std::vector<std::pair<const char*, std::vector<const char*>>> changes = {
        {"same length, other words",
         {"UPDATE doc SET app = 'mail studio' WHERE rowid % 7 = 2 AND app = 'code studio'"}},
        {"same length in the body",
         {"UPDATE doc SET body = replace(body, 'gamma', 'zeta') WHERE rowid % 3 = 0"}},
        {"a row deleted", {"DELETE FROM doc WHERE rowid = 10"}},
        {"a free rowid used again",
         {"INSERT INTO doc(rowid, app, body) VALUES (10, 'mail studio', 'gamma gamma')"}},
        {"deleted and put back in one write",
         {"DELETE FROM doc WHERE rowid = 11",
          "INSERT INTO doc(rowid, app, body) VALUES (11, 'code', 'beta')"}},
        {"a row added below the last",
         {"DELETE FROM doc WHERE rowid = 12",
          "INSERT INTO doc(rowid, app, body) VALUES (91, 'mail studio', 'alpha')"}},
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& [name, statements] = changes[i];
        pool->write([&statements = statements](Database& db) {
            for (const char* sql : statements) db.execute(sql);
        });
        searchTwice(name);
        add(200 + static_cast<int>(i), 1);
        searchTwice(std::string(name) + ", then a row added");
    }
    // Rows without the words in most rows: a count stopped at half the rows
    // is no longer enough.
    add(300, 150, "other");
    searchTwice("rows without studio or alpha");
}

// The index merges the segments of rows added one write at a time (four
// to a level): the counts and lengths made before are kept through such
// merges, brought up to date by the recent rows, also when a write that
// merges them changes or deletes one of them; a change of an older row
// still has them made anew.
TEST_F(FullTextRankTest, MergesOfAddedRowsKeepTheCounts) {
    const auto changes = [&] {
        return pool->read([](Database& db) {
            ColumnTokenQueryScope scope(db, "doc");
            return scope.indexChanges().value_or(ColumnTokenQueryScope::IndexChanges{99, 0});
        });
    };
    auto searchTwice = [&](const std::string& after) {
        SCOPED_TRACE(after);
        for (int round = 0; round < 2; ++round)
            for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, true);
    };
    searchTwice("first counts");
    const auto first = changes();
    for (int r = 60; r < 100; ++r) {
        add(r, 1);
        searchTwice("row " + std::to_string(r + 1) + " added");
    }
    const auto merged = changes();
    EXPECT_EQ(merged.rebuilt, first.rebuilt);
    EXPECT_GT(merged.merges, first.merges);
    for (int r = 100; r < 140; ++r) {
        pool->write([r](Database& db) {
            if (r % 2)
                db.execute("UPDATE doc SET body = 'gamma gamma zeta', app = 'mail studio' WHERE rowid = ?",
                           {r - 1});
            else
                db.execute("DELETE FROM doc WHERE rowid = ?", {r - 3});
        });
        add(r, 1);
        searchTwice("row " + std::to_string(r) + " changed, then a row added");
    }
    const auto recent = changes();
    pool->write([](Database& db) { db.execute("UPDATE doc SET body = 'zeta' WHERE rowid = 5"); });
    searchTwice("an old row changed");
    EXPECT_GT(changes().rebuilt, recent.rebuilt);
}

// Searches that ask other tokens while rows are added one write at a time,
// merged, and recent ones changed or deleted: the counts they leave behind
// are right once a search asks their tokens again.
TEST_F(FullTextRankTest, CountsLeftBehindAreRightWhenAskedAgain) {
    // Small pages: the first rows' segment is many times the size of a
    // row's, so the merges of the rows added one at a time leave it be.
    pool->write([](Database& db) { db.execute("INSERT INTO doc(doc, rank) VALUES ('pgsz', 64)"); });
    add(60, 1);
    pool->write([](Database& db) { db.execute("INSERT INTO doc(doc) VALUES ('optimize')"); });
    for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, true);
    int next = 61;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Rows added one at a time, each searched for 'beta delta' alone.
        for (int i = 0; i < 3; ++i) {
            add(next++, 1);
            expectSameAsSQLite(columnTokenQueries[2], true);
        }
        // A recent row changed or deleted, then a row added and the level
        // merged, no search between: a search sees the change only merged
        // in with the rows added before it.
        pool->write([&](Database& db) {
            if (round % 2)
                db.execute("UPDATE doc SET body = 'gamma zeta', app = 'mail' WHERE rowid = ?", {next - 2});
            else
                db.execute("DELETE FROM doc WHERE rowid = ?", {next - 1});
        });
        add(next++, 1);
        pool->write([](Database& db) { db.execute("INSERT INTO doc(doc, rank) VALUES ('merge', 1000)"); });
        for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, true);
    }
    // Rows added and the last searched, then those of them but the last
    // holding 'beta' deleted and the level merged, no row added: the counts
    // just made reach the last row, but the merge took rows from them.
    for (int i = 0; i < 3; ++i) {
        add(next++, 1);
        expectSameAsSQLite(columnTokenQueries[2], true);
    }
    pool->write([&](Database& db) {
        db.execute(
            "DELETE FROM doc WHERE rowid IN (SELECT rowid FROM doc WHERE body MATCH 'beta' AND rowid "
            "BETWEEN ? AND ?)",
            {next - 3, next - 2});
    });
    pool->write([](Database& db) { db.execute("INSERT INTO doc(doc, rank) VALUES ('merge', 1000)"); });
    for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, true);
    // Rows added with nothing merged, each searched for 'beta delta' alone.
    for (int i = 0; i < 3; ++i) {
        add(next++, 1);
        expectSameAsSQLite(columnTokenQueries[2], true);
    }
    for (const char* sql : columnTokenQueries) expectSameAsSQLite(sql, true);
}

TEST_F(FullTextRankTest, ACountMadeOnALaterIndexIsNotUsedOnAnEarlierRead) {
    // A connection whose read began before a change, beside SQLite's own
    // rank on a connection that began its read at the same time.
    auto earlier = Database::open(path(), {}, true);
    ASSERT_TRUE(earlier);
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const char* sql = columnTokenQueries[4];  // app MATCH 'mail OR studio'
    expectSameAsSQLite(sql, true);
    earlier->beginTransaction(TransactionKind::deferred);
    ASSERT_EQ(sqlite3_exec(plain, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    const Ranked own = ranked(plain, sql);
    {
        ColumnTokenQueryScope scope(*earlier, "doc", matchedBy(sql));
        EXPECT_EQ(ranked(earlier->sqliteConnection(), sql), own);
    }
    pool->write([](Database& db) {
        db.execute("UPDATE doc SET app = 'mail studio' WHERE rowid % 7 = 2 AND app = 'code studio'");
    });
    // The pool's connections count on the index as it is now...
    pool->read([&](Database& db) {
        ColumnTokenQueryScope scope(db, "doc", matchedBy(sql));
        EXPECT_NE(ranked(db.sqliteConnection(), sql), own);
    });
    // ...and the earlier read still gets the ranks of the index it reads.
    ColumnTokenQueryScope scope(*earlier, "doc", matchedBy(sql));
    EXPECT_EQ(ranked(earlier->sqliteConnection(), sql), own);
    earlier->rollbackIfNeeded();
}

// Long runs of equal ranks, rowids written out of their order, and a sorter
// held to a few pages so that it spills to disk and merges: "ORDER BY rank
// LIMIT n" gives equal ranks in rowid order, and the best rows kept from the
// walk are the same rows in the same order, the limit cut inside a run.
TEST_F(FullTextRankTest, BestRankedRowsInTheOrderOfOrderByRank) {
    constexpr int kRows = 20000;
    std::vector<int> rowids(kRows);
    std::iota(rowids.begin(), rowids.end(), 1);
    std::shuffle(rowids.begin(), rowids.end(), random);
    pool->write([&](Database& db) {
        db.execute("CREATE VIRTUAL TABLE tie USING fts5(app, body)");
        // Rows of one length, so that each word has a few ranks only.
        static const char* bodies[] = {"gamma zeta zeta", "gamma alpha zeta", "gamma gamma alpha",
                                       "alpha beta zeta"};
        for (int rowid : rowids)
            db.execute("INSERT INTO tie(rowid, app, body) VALUES (?, ?, ?)",
                       {rowid, rowid % 3 ? "code" : "mail", bodies[rowid % 4]});
    });
    const char* conditions[] = {
        "body MATCH 'gamma'",
        "body MATCH 'alpha OR beta'",
        "app MATCH 'mail' AND body MATCH 'gamma'",
        "body MATCH 'zeta' AND rowid BETWEEN 3001 AND 15000",
        "body MATCH 'missing'",
    };
    pool->read([&](Database& db) {
        db.execute("PRAGMA cache_size = 10");
        for (const char* condition : conditions) {
            const std::string walk = std::string("SELECT rowid, rank FROM tie WHERE ") + condition;
            const Ranked all = ranked(db.sqliteConnection(), walk);
            for (std::size_t limit : {std::size_t{1}, std::size_t{16}, std::size_t{2500}, std::size_t{7499},
                                      all.size(), all.size() + 5}) {
                SCOPED_TRACE(walk + " limit " + std::to_string(limit));
                const Ranked own =
                    ranked(db.sqliteConnection(), walk + " ORDER BY rank LIMIT " + std::to_string(limit));
                // SQLite's order: by rank, equal ranks by rowid.
                EXPECT_TRUE(std::is_sorted(own.begin(), own.end(), [](const auto& a, const auto& b) {
                    return a.second < b.second || (a.second == b.second && a.first < b.first);
                }));
                ColumnTokenQueryScope scope(db, "tie");
                const BestRanked best = bestRanked(db, walk, {}, limit);
                EXPECT_EQ(best.matches, all.size());
                ASSERT_EQ(best.rows.size(), own.size());
                for (std::size_t i = 0; i < own.size(); ++i) {
                    EXPECT_EQ(best.rows[i].rowid, own[i].first) << i;
                    EXPECT_EQ(best.rows[i].rank, own[i].second) << i;  // to the last bit
                }
            }
        }
    });
}

// A token's best rows read from the index's pages, against SQLite's own
// "ORDER BY rank LIMIT n": pages of 64 bytes, so that doclists, position
// lists and entries go on over pages; a word many times in one row; a token
// in both columns; segments on several levels, rows deleted and changed in
// newer segments than their own, a merge left half done, and all merged.
TEST_F(FullTextRankTest, BestOfATokenReadFromTheIndexPagesAsOrderByRank) {
    std::vector<int> rowids(3000);
    std::iota(rowids.begin(), rowids.end(), 1);
    std::shuffle(rowids.begin(), rowids.end(), random);
    static const char* words[] = {"alpha", "beta", "gamma", "delta", "running", "runs", "zeta", "studio"};
    const auto body = [&](int rowid) {
        std::string text;
        if (rowid % 500 == 7) {
            for (int i = 0; i < 40; ++i) text += i ? " alpha" : "alpha";
            return text;
        }
        for (int w = 0; w <= rowid % 13; ++w)
            text += std::string(w ? " " : "") + words[(w + rowid) % 31 ? pick(random) : 7];
        return text;
    };
    pool->write([&](Database& db) {
        db.execute("CREATE VIRTUAL TABLE pages USING fts5(app, body, tokenize='porter unicode61')");
        db.execute("INSERT INTO pages(pages, rank) VALUES ('pgsz', 64)");
        db.execute("INSERT INTO pages(pages, rank) VALUES ('automerge', 4)");
    });
    // One write each for the newest rows, as the recorder writes; batches
    // before them.
    for (std::size_t i = 0; i < rowids.size();) {
        const std::size_t batch = i < 2400 ? 300 : 1;
        pool->write([&](Database& db) {
            for (std::size_t end = std::min(rowids.size(), i + batch); i < end; ++i)
                db.execute("INSERT INTO pages(rowid, app, body) VALUES (?, ?, ?)",
                           {rowids[i], rowids[i] % 3 ? "code studio" : "mail", body(rowids[i])});
        });
    }
    if (!plain) ASSERT_EQ(sqlite3_open_v2(path().c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto expectSame = [&](const std::string& stage) {
        pool->read([&](Database& db) {
            for (const char* token : {"alpha", "gamma", "run", "studio", "zeta", "missing"}) {
                const std::string walk =
                    std::string("SELECT rowid, rank FROM pages WHERE body MATCH '") + token + "'";
                const std::size_t all = ranked(plain, walk).size();
                for (std::size_t limit : {std::size_t{1}, std::size_t{16}, all + 5}) {
                    SCOPED_TRACE(stage + ": " + walk + " limit " + std::to_string(limit));
                    const Ranked own = ranked(plain, walk + " ORDER BY rank LIMIT " + std::to_string(limit));
                    ColumnTokenQueryScope scope(db, "pages", {{"body", token}});
                    const std::optional<BestRanked> best = scope.bestOfToken("body", token, limit);
                    ASSERT_TRUE(best);
                    EXPECT_EQ(best->matches, all);
                    ASSERT_EQ(best->rows.size(), own.size());
                    for (std::size_t i = 0; i < own.size(); ++i) {
                        EXPECT_EQ(best->rows[i].rowid, own[i].first) << i;
                        EXPECT_EQ(best->rows[i].rank, own[i].second) << i;  // to the last bit
                    }
                }
            }
            // Not one token: the statement ranks.
            ColumnTokenQueryScope scope(db, "pages", {{"body", "alpha beta"}});
            EXPECT_FALSE(scope.bestOfToken("body", "alpha beta", 16));
        });
    };
    expectSame("written");
    pool->write([&](Database& db) {
        db.execute("INSERT INTO pages(pages, rank) VALUES ('automerge', 0)");
        db.execute("DELETE FROM pages WHERE rowid % 11 = 3");
        db.execute("UPDATE pages SET body = 'gamma gamma zeta' WHERE rowid % 17 = 5");
        db.execute("UPDATE pages SET app = 'mail' WHERE rowid % 19 = 2");
    });
    expectSame("deleted and changed");
    pool->write([&](Database& db) { db.execute("INSERT INTO pages(pages, rank) VALUES ('merge', 3)"); });
    expectSame("a merge begun");
    pool->write([&](Database& db) { db.execute("INSERT INTO pages(pages) VALUES ('optimize')"); });
    expectSame("merged");
}

}  // namespace
