#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrowserStoreFixture.h"
#include "browser/ActivityDatabase.h"
#include "browser/BrowserThreadStore.h"
#include "db/DBStorage.h"
#include "sql/Row.h"

using namespace mnemix;
using browsertest::BrowserStoreTest;
using browsertest::spinUntil;
using browsertest::utc;

namespace {

struct StoredThread {
    std::string title;
    std::string tags;
    std::int64_t tabCount;
    bool updated;
    bool operator==(const StoredThread&) const = default;
};

// The app's store and the recorder's store of one process: the rooms carry
// each post to the other one's subscriptions, as the process link does
// between the two processes.
class ThreadStoreTest : public browsertest::BrowserStoreTest {
protected:
    void SetUp() override {
        BrowserStoreTest::SetUp();
        recorder.listenForThreadChanges();
        app.loadExistingThreads();
        browsertest::drainMainQueue();
    }

    std::vector<StoredThread> rows() {
        return pool->read([](sql::Database& db) {
            std::vector<StoredThread> out;
            for (const auto& row : sql::Row::fetchAll(
                     db, "select title, tags, tabCount, dateUpdated from BrowserThread order by id"))
                out.push_back({row.require<std::string>(0), row.require<std::string>(1),
                               row.require<std::int64_t>(2), row.get<std::string>(3).has_value()});
            return out;
        });
    }

    std::vector<std::string> titles(const std::vector<BrowserThreadRef>& threads) {
        std::vector<std::string> out;
        for (const auto& t : threads) out.push_back(t->title);
        return out;
    }

    BrowserThreadStore app;
    BrowserThreadStore recorder;
};

}  // namespace

TEST_F(ThreadStoreTest, ACreatedThreadIsStoredAndGetsItsIdBack) {
    std::vector<BrowserThreadRef> posted;
    auto subscription = BrowserThreadStore::newThreadUpdate().subscribe(
        [&](const std::string& action, const BrowserThreadRef& t, const std::optional<Data>& data) {
            EXPECT_EQ(action, "newThread");
            EXPECT_FALSE(data);
            posted.push_back(t);
        });
    auto thread = app.createThread("Reading list", BrowserThread::TagType::tag, {"work"}, {4, 9}, 2);
    EXPECT_FALSE(thread->id);
    ASSERT_TRUE(thread->clientUUID);
    EXPECT_EQ(app.allThreads().front(), thread);
    ASSERT_TRUE(spinUntil([&] { return thread->id.has_value(); }));
    EXPECT_EQ(*thread->id, 1);
    EXPECT_EQ(rows(), (std::vector<StoredThread>{{"Reading list", "[\"work\"]", 2, false}}));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->clientUUID, thread->clientUUID);
    EXPECT_TRUE(recorder.allThreads().empty()) << "the recorder keeps no list";
}

// The answer finds its thread by the thread's own id, so a change made before
// it arrives loses neither the id nor the change.
TEST_F(ThreadStoreTest, AThreadChangedBeforeItsIdArrivesKeepsBoth) {
    auto thread = app.createThread("Draft", std::nullopt, {}, {1}, 1);
    app.updateThread(thread, "Final title", BrowserThread::TagType::note, {"done"}, {1, 2}, 5);
    EXPECT_FALSE(thread->id) << "changed before the answer";
    ASSERT_TRUE(spinUntil([&] { return thread->id.has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return !rows().empty() && rows()[0].updated; }));
    EXPECT_EQ(rows(), (std::vector<StoredThread>{{"Final title", "[\"done\"]", 5, true}}));

    // Two threads of one title made in one moment each get their own row.
    auto a = app.createThread("Same", std::nullopt, {}, {}, 0);
    auto b = app.createThread("Same", std::nullopt, {}, {}, 0);
    b->dateCreated = a->dateCreated;
    ASSERT_TRUE(spinUntil([&] { return a->id && b->id; }));
    EXPECT_NE(*a->id, *b->id);
}

TEST_F(ThreadStoreTest, UpdatesAreStoredAndMoveTheThreadToTheFront) {
    auto first = app.createThread("First", std::nullopt, {}, {}, 0);
    auto second = app.createThread("Second", std::nullopt, {}, {}, 0);
    ASSERT_TRUE(spinUntil([&] { return first->id && second->id; }));
    EXPECT_EQ(titles(app.allThreads()), (std::vector<std::string>{"Second", "First"}));

    std::vector<std::string> actions;
    auto subscription = BrowserThreadStore::updatedThreadUpdate().subscribe(
        [&](const std::string& action, const BrowserThreadRef&, const std::optional<Data>&) {
            actions.push_back(action);
        });
    app.updateThread(first, "First, renamed", BrowserThread::TagType::like, {"a", "b"}, {3}, 4);
    EXPECT_EQ(titles(app.allThreads()), (std::vector<std::string>{"First, renamed", "Second"}));
    EXPECT_TRUE(first->dateUpdated);
    ASSERT_TRUE(spinUntil([&] { return rows()[0].title == "First, renamed"; }));
    EXPECT_EQ(rows()[0], (StoredThread{"First, renamed", "[\"a\",\"b\"]", 4, true}));
    ASSERT_TRUE(spinUntil([&] { return !actions.empty(); }));
    browsertest::drainMainQueue();
    EXPECT_EQ(actions, std::vector<std::string>{"updatedThread"});

    // A thread the list does not hold is still sent; the list stays.
    auto stranger = std::make_shared<BrowserThread>(
        Date::now(), "Stranger", std::nullopt, std::vector<std::string>{}, std::vector<std::int64_t>{}, 0);
    stranger->id = *second->id;
    app.updateThread(stranger, "Second, from elsewhere", std::nullopt, {}, {}, 0);
    EXPECT_EQ(titles(app.allThreads()), (std::vector<std::string>{"First, renamed", "Second"}));
    ASSERT_TRUE(spinUntil([&] { return rows()[1].title == "Second, from elsewhere"; }));

    // A later load orders by last change, newest first.
    BrowserThreadStore reloaded;
    reloaded.loadExistingThreads();
    ASSERT_TRUE(spinUntil([&] { return reloaded.allThreads().size() == 2; }));
    EXPECT_EQ(titles(reloaded.allThreads()),
              (std::vector<std::string>{"Second, from elsewhere", "First, renamed"}));
}

TEST_F(ThreadStoreTest, AChangeTheRecorderCannotPlaceIsPrinted) {
    // No id and no answer of this run to find it by, or an id without row.
    auto orphan = std::make_shared<BrowserThread>(Date::now(), "Orphan", std::nullopt,
                                                  std::vector<std::string>{}, std::vector<std::int64_t>{}, 0);
    for (std::optional<std::int64_t> id : {std::optional<std::int64_t>(), std::optional<std::int64_t>(77)}) {
        orphan->id = id;
        const std::string out = browsertest::capturedStdout([&] {
            app.updateThread(orphan, "Orphan 2", std::nullopt, {}, {}, 0);
            browsertest::drainMainQueue();
        });
        EXPECT_EQ(out.rfind("Error updating thread: ", 0), 0u) << out;
    }
    EXPECT_TRUE(rows().empty());
}

// The recorder may start again between a thread's creation and a change the
// app sent before the id answer reached it; the change still finds its row.
TEST_F(BrowserStoreTest, ARestartedRecorderStillPlacesAChangeSentBeforeTheId) {
    BrowserThreadStore app;
    app.loadExistingThreads();
    browsertest::drainMainQueue();
    std::optional<BrowserThreadStore> recorder;
    recorder.emplace([this] { return pool; });
    recorder->listenForThreadChanges();
    auto thread = app.createThread("Before", std::nullopt, {}, {}, 0);
    ASSERT_TRUE(spinUntil([&] { return thread->id.has_value(); }));
    const std::int64_t id = *thread->id;
    recorder.reset();

    reopen();
    recorder.emplace([this] { return pool; });
    recorder->listenForThreadChanges();
    auto unanswered = std::make_shared<BrowserThread>(*thread);
    unanswered->id.reset();
    const std::string out = browsertest::capturedStdout([&] {
        app.updateThread(unanswered, "After", std::nullopt, {"kept"}, {}, 3);
        browsertest::drainMainQueue();
    });
    EXPECT_EQ(out, "");
    const auto title = pool->read([id](sql::Database& db) {
        return sql::Row::fetchOne(db, "select title from BrowserThread where id = ?", {id})
            ->require<std::string>(0);
    });
    EXPECT_EQ(title, "After");
}

TEST_F(BrowserStoreTest, AnInsertTheDatabaseRefusesIsPrintedAndNotAnswered) {
    auto readOnly = DBStorage::open(path(), true);
    ASSERT_TRUE(readOnly);
    BrowserThreadStore recorder([readOnly] { return readOnly; });
    recorder.listenForThreadChanges();
    BrowserThreadStore app;
    app.loadExistingThreads();
    browsertest::drainMainQueue();
    BrowserThreadRef thread;
    const std::string out = browsertest::capturedStdout([&] {
        thread = app.createThread("Refused", std::nullopt, {}, {}, 0);
        browsertest::drainMainQueue();
    });
    EXPECT_EQ(out.rfind("Error inserting new thread: ", 0), 0u) << out;
    EXPECT_FALSE(thread->id);
}

TEST_F(ThreadStoreTest, ALoadThatCannotReadKeepsTheList) {
    auto kept = app.createThread("Kept", std::nullopt, {}, {}, 0);
    ASSERT_TRUE(spinUntil([&] { return kept->id.has_value(); }));
    pool->write([](sql::Database& db) {
        db.execute(
            "insert into BrowserThread (dateCreated, title, tagType, tags, rootIDs) values "
            "('2024-05-01 10:00:00.000', 'Bad', 'Todo', '[]', '[]')");
    });
    const std::string out = browsertest::capturedStdout([&] {
        app.loadExistingThreads();
        browsertest::drainMainQueue();
    });
    EXPECT_NE(out.find("tagType"), std::string::npos) << out;
    EXPECT_EQ(titles(app.allThreads()), std::vector<std::string>{"Kept"});
}

TEST(ThreadSearch, WordsArePrefixesOfTitleWordsOrWholeTags) {
    BrowserThreadStore store([] { return std::shared_ptr<sql::DatabasePool>(); });
    // Created newest last: the list holds them newest first.
    store.createThread("Reading list", std::nullopt, {"work"}, {}, 0);
    store.createThread("machine learning", std::nullopt, {}, {}, 0);
    store.createThread("Notes", std::nullopt, {"machine learning"}, {}, 0);
    store.createThread("Café  crème", std::nullopt, {"Über"}, {}, 0);
    browsertest::drainMainQueue();
    struct Case {
        const char* search;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"", {"Café  crème", "Notes", "machine learning", "Reading list"}},
        {"   ", {"Café  crème", "Notes", "machine learning", "Reading list"}},
        {"\t\n", {"Café  crème", "Notes", "machine learning", "Reading list"}},
        {"wor rea", {"Reading list"}},
        {"ead", {}},
        {"mach", {"Notes", "machine learning"}},
        {"machine", {"Notes", "machine learning"}},
        {"learning", {"machine learning"}},
        {"READING LIST", {"Reading list"}},
        {"crème", {"Café  crème"}},
        {"cafe\xcc\x81", {"Café  crème"}},  // e + combining accent: the same letter
        {"caf", {"Café  crème"}},
        {"über", {"Café  crème"}},
        {"  list\t ", {"Reading list"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& t : store.filteredThreads(c.search)) got.push_back(t->title);
        EXPECT_EQ(got, c.titles) << '"' << c.search << '"';
    }
}
