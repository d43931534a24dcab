// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace mnemix::sql;

// Readers on many threads while two threads write: every read sees a
// consistent snapshot (the two tables always hold the same count) and no
// more than the configured readers are opened.
//
// Without a busy timeout the writer can meet the brief WAL-index lock a
// reader takes when it catches the index header mid-update; it then fails
// with "database is locked" like any other lock, and the caller retries.
TEST(DatabasePoolThreads, ConcurrentReadersAndWriters) {
    QTemporaryDir dir;
    std::atomic<int> connections{0};
    Configuration config;
    config.maximumReaderCount = 3;
    config.prepareDatabase = [&](Database&) { ++connections; };
    auto pool = DatabasePool::open(dir.filePath("threads.db").toStdString(), config);
    pool->write([](Database& db) { db.execute("CREATE TABLE a (v); CREATE TABLE b (v);"); });

    constexpr int writes = 200;
    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0}, reads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < writes; ++i) {
                for (;;) {
                    try {
                        pool->write([&](Database& db) {
                            db.execute("INSERT INTO a VALUES (?)", {i});
                            db.execute("INSERT INTO b VALUES (?)", {i});
                        });
                        break;
                    } catch (const DatabaseError& e) {
                        if (e.message() != "database is locked") throw;
                        std::this_thread::yield();
                    }
                }
            }
        });
    }
    for (int r = 0; r < 6; ++r) {
        threads.emplace_back([&] {
            while (!done) {
                pool->read([&](Database& db) {
                    auto a = fetchValue<int>(db, "SELECT count(*) FROM a");
                    auto b = fetchValue<int>(db, "SELECT count(*) FROM b");
                    if (a != b) ++inconsistent;
                });
                ++reads;
            }
        });
    }
    threads[0].join();
    threads[1].join();
    done = true;
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();

    EXPECT_EQ(inconsistent, 0);
    EXPECT_GT(reads, 0);
    EXPECT_LE(connections, 1 + 3);
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "SELECT count(*) FROM a"); }),
              2 * writes);
}
