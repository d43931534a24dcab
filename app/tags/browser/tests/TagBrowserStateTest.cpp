// test-labels: threads
// The tag browser's state over a fresh app.db: the first list right after
// creation, the quiet period of the search text, the selection rules, and
// folders replaced on main while filters run.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "../../folders/tests/FolderTreeFixture.h"
#include "EventLoop.h"
#include "ManualTimers.h"
#include "cloud/MobileScreenshot.h"
#include "common/NotificationCenter.h"
#include "ocr/TaggedMoment.h"
#include "tags/browser/TagBrowserState.h"

using mnemix::Date;
using tavrinox::BrowserFolderState;
using tavrinox::TagBrowserState;
using tavrinox::TodoFilter;
using tavrinox::VisiblePopup;
using testsupport::uuid;

namespace {

class TagBrowserStateTest : public testsupport::FolderTreeFixture {
protected:
    void addMoment(int minute, const std::string& type, const std::string& note,
                   std::optional<int> folder = std::nullopt) {
        pool->write([&](mnemix::sql::Database& db) {
            mnemix::TaggedMoment(Date::fromTimeIntervalSince1970(1700000000 + 60 * minute), type,
                                 folder ? std::optional<QUuid>(uuid(*folder)) : std::nullopt,
                                 mnemix::TaggedMoment::DataMap{{"notes", note}})
                .insert(db);
        });
    }

    // A state over the fixture's app.db, counting the lists it publishes.
    std::unique_ptr<TagBrowserState> state(tavrinox::TagBrowserServices services = {}) {
        services.db = [reader = reader()] { return reader; };
        if (!services.foldersMap) services.foldersMap = [] { return std::map<QUuid, mnemix::Folder>(); };
        if (!services.screenshots)
            services.screenshots = [] {
                return std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>();
            };
        auto made = std::make_unique<TagBrowserState>(services);
        QObject::connect(made.get(), &TagBrowserState::filteredTagsChanged, [this] { ++lists; });
        return made;
    }

    // A state whose quiet period of typing runs on `timers`.
    std::unique_ptr<TagBrowserState> timedState(testsupport::ManualTimers& timers) {
        tavrinox::TagBrowserServices services;
        services.timers = timers.factory();
        return state(services);
    }

    // Waits for the list after `before` lists.
    bool listAfter(int before) {
        return testsupport::spinUntil([&] { return lists > before; });
    }

    static std::vector<std::string> notes(const TagBrowserState& s) {
        std::vector<std::string> out;
        for (const auto& tag : s.filteredTags())
            out.push_back(tag.moment && tag.moment->data ? tag.moment->data->at("notes") : "screenshot");
        return out;
    }

    int lists = 0;
};

TEST_F(TagBrowserStateTest, FirstListAtOnceAndOneQueryPerQuietSearchText) {
    {
        auto empty = state();
        ASSERT_TRUE(listAfter(0));
        EXPECT_TRUE(empty->filteredTags().empty());
    }
    addMoment(1, "tag:tag", "Hello world");
    addMoment(2, "tag:like", "say HELLO again");
    addMoment(3, "tag:todo", "goodbye");
    testsupport::ManualTimers timers;
    auto s = timedState(timers);
    const int first = lists;
    ASSERT_TRUE(listAfter(first));
    EXPECT_EQ(notes(*s), (std::vector<std::string>{"goodbye", "say HELLO again", "Hello world"}));

    // Typed key by key: nothing is searched until 0.3 s after the last key.
    const QUuid before = s->resultId();
    const int typed = lists;
    for (const QString text : {" ", "  H", "  He", "  Hel", "  Hell", "  Hello", "  Hello "}) {
        s->setSearchTextInput(text);
        timers.advance(0.28);
    }
    testsupport::spin(100);
    EXPECT_EQ(lists, typed);
    EXPECT_EQ(s->searchText(), "");
    timers.advance(0.03);
    EXPECT_EQ(s->searchText(), "hello");
    ASSERT_TRUE(listAfter(typed));
    testsupport::spin(200);
    EXPECT_EQ(lists, typed + 1);
    EXPECT_NE(s->resultId(), before);
    EXPECT_EQ(notes(*s), (std::vector<std::string>{"say HELLO again", "Hello world"}));

    // The same text once normalised: no query. Blanks only: the full list.
    s->setSearchTextInput("HELLO\n");
    timers.advance(0.31);
    testsupport::spin(200);
    EXPECT_EQ(lists, typed + 1);
    s->setSearchTextInput("   ");
    timers.advance(0.31);
    ASSERT_TRUE(listAfter(typed + 1));
    EXPECT_EQ(notes(*s).size(), 3u);
}

TEST_F(TagBrowserStateTest, KeystrokesOfOneTypingSeeMomentsRemovedAndStoredMeanwhile) {
    addMoment(1, "tag:tag", "Hello world");
    addMoment(2, "tag:like", "hello again");
    addMoment(3, "tag:todo", "goodbye");
    testsupport::ManualTimers timers;
    auto s = timedState(timers);
    ASSERT_TRUE(listAfter(0));
    const auto search = [&](const QString& text) {
        const int before = lists;
        s->setSearchTextInput(text);
        timers.advance(0.31);
        EXPECT_TRUE(listAfter(before)) << text.toStdString();
        return notes(*s);
    };
    using Notes = std::vector<std::string>;
    EXPECT_EQ(search("hello"), (Notes{"hello again", "Hello world"}));
    // Changed behind the state's back, without a "newTaggedMoment" post.
    pool->write([](mnemix::sql::Database& db) { db.execute("delete from TaggedMoment where id = 2"); });
    EXPECT_EQ(search("hell"), (Notes{"Hello world"}));
    addMoment(4, "tag:tag", "hello there");
    EXPECT_EQ(search("hel"), (Notes{"hello there", "Hello world"}));
    EXPECT_EQ(search("goodbye"), (Notes{"goodbye"}));
    // No text: the database read anew.
    addMoment(5, "tag:tag", "late");
    EXPECT_EQ(search(""), (Notes{"late", "hello there", "goodbye", "Hello world"}));
}

// After a change of the database each list reads every moment anew, but a
// moment stored as before keeps the record the list before decoded (the
// same object); an edited one is decoded again, a deleted one is gone; with
// a search text and without, and after a list that only searched.
TEST_F(TagBrowserStateTest, ListsAfterAChangeShareTheMomentsStoredAsBefore) {
    addMoment(1, "tag:tag", "hello one");
    addMoment(2, "tag:like", "hello two");
    addMoment(3, "tag:todo", "hello three");
    addMoment(4, "tag:tag", "goodbye");
    testsupport::ManualTimers timers;
    auto s = timedState(timers);
    ASSERT_TRUE(listAfter(0));
    const auto records = [&] {
        std::map<std::string, const mnemix::TaggedMoment*> out;
        for (const auto& tag : s->filteredTags()) out[tag.moment->data->at("notes")] = &*tag.moment;
        return out;
    };
    const auto changed = [&](const std::function<void()>& change) {
        change();
        const int before = lists;
        mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{"newTaggedMoment", {}});
        EXPECT_TRUE(listAfter(before));
        return records();
    };
    using Notes = std::vector<std::string>;
    const auto whole = records();
    auto after = changed([&] {
        pool->write([](mnemix::sql::Database& db) { db.execute("delete from TaggedMoment where id = 4"); });
    });
    EXPECT_EQ(notes(*s), (Notes{"hello three", "hello two", "hello one"}));
    EXPECT_EQ(after.at("hello one"), whole.at("hello one"));
    EXPECT_EQ(after.at("hello three"), whole.at("hello three"));

    const int typed = lists;
    s->setSearchTextInput("hello");
    timers.advance(0.31);
    ASSERT_TRUE(listAfter(typed));
    const auto searched = records();
    const auto edited = changed([&] {
        pool->write([](mnemix::sql::Database& db) {
            db.execute("update TaggedMoment set data = ? where id = 2",
                       {std::string(R"({"notes":"hello edited"})")});
        });
    });
    EXPECT_EQ(notes(*s), (Notes{"hello three", "hello edited", "hello one"}));
    EXPECT_EQ(edited.at("hello one"), searched.at("hello one"));
    EXPECT_EQ(edited.at("hello three"), searched.at("hello three"));
    // The list before only searched: its moments are lent again.
    const auto again = changed([&] { addMoment(5, "tag:tag", "hello five"); });
    EXPECT_EQ(notes(*s), (Notes{"hello five", "hello three", "hello edited", "hello one"}));
    EXPECT_EQ(again.at("hello one"), searched.at("hello one"));
    EXPECT_EQ(again.at("hello edited"), edited.at("hello edited"));
    // The newest moved before all others: out of step with the list before,
    // it is read anew, and those after it are still shared.
    const auto moved = changed([&] {
        pool->write([](mnemix::sql::Database& db) {
            db.execute("update TaggedMoment set date = ? where id = 5",
                       {Date::fromTimeIntervalSince1970(1600000000)});
        });
    });
    EXPECT_EQ(notes(*s), (Notes{"hello three", "hello edited", "hello one", "hello five"}));
    EXPECT_EQ(moved.at("hello five")->date, Date::fromTimeIntervalSince1970(1600000000));
    EXPECT_EQ(moved.at("hello one"), again.at("hello one"));
    EXPECT_EQ(moved.at("hello edited"), again.at("hello edited"));
    EXPECT_EQ(moved.at("hello three"), again.at("hello three"));
}

TEST_F(TagBrowserStateTest, SelectionFollowsItsRules) {
    for (int m = 0; m < 8; ++m) addMoment(m, m % 2 ? "tag:todo" : "tag:tag", "n" + std::to_string(m));
    auto s = state();
    ASSERT_TRUE(listAfter(0));
    std::vector<int> hints;
    QObject::connect(s.get(), &TagBrowserState::selectInResults,
                     [&](const tavrinox::TagBrowserTag&, int hint) { hints.push_back(hint); });

    // A changed filter clears the selection and hides the editor; the same
    // value again keeps both.
    s->setSelectedIndex(3);
    s->setTagEditorVisible(true);
    s->setTodoFilter(TodoFilter::none);
    EXPECT_EQ(s->selectedIndex(), 3);
    EXPECT_TRUE(s->tagEditorVisible());
    s->setTodoFilter(TodoFilter::any);
    EXPECT_EQ(s->selectedIndex(), std::nullopt);
    EXPECT_FALSE(s->tagEditorVisible());
    ASSERT_TRUE(listAfter(1));
    EXPECT_EQ(s->filteredTags().size(), 4u);

    // Selecting closes a popup; clearing the selection leaves one open.
    s->setTopPopup(VisiblePopup::todoFilter);
    s->setSelectedIndex(1);
    EXPECT_EQ(s->topPopup(), VisiblePopup::none);
    s->setTopPopup(VisiblePopup::deviceFilter);
    s->setSelectedIndex(std::nullopt);
    EXPECT_EQ(s->topPopup(), VisiblePopup::deviceFilter);
    EXPECT_FALSE(s->selectedTag());
    s->setSelectedIndex(9);
    EXPECT_FALSE(s->selectedTag());  // beyond the end

    // A moment made elsewhere: a new list, the index kept, read anew.
    s->setSelectedIndex(2);
    const QUuid id = s->resultId();
    addMoment(20, "tag:todo", "newest");
    const int before = lists;
    mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{"newTaggedMoment", {}});
    ASSERT_TRUE(listAfter(before));
    EXPECT_NE(s->resultId(), id);
    EXPECT_EQ(s->selectedIndex(), 2);
    ASSERT_TRUE(s->selectedTag());
    EXPECT_EQ(s->selectedTag()->moment->data->at("notes"), "n5");
    EXPECT_EQ(hints, (std::vector<int>{3, 1, 2}));

    // The same folder, renamed, is the same choice: no new list.
    const auto work = add(1, "Work");
    const int unfiltered = lists;
    s->setFolderState(BrowserFolderState::inFolder(work));
    ASSERT_TRUE(listAfter(unfiltered));
    s->setSelectedIndex(0);
    auto renamed = work;
    renamed.name = "Job";
    const int settled = lists;
    s->setFolderState(BrowserFolderState::inFolder(renamed));
    testsupport::spin(200);
    EXPECT_EQ(lists, settled);
    EXPECT_EQ(s->selectedIndex(), 0);
    EXPECT_EQ(s->folderState().title(), "Job");
}

TEST_F(TagBrowserStateTest, FiltersWorkOnCopiesWhileFoldersChangeOnMain) {
    // Moments in Work and in Work/Project; browsing Project shows both, as
    // the chain is walked upwards. Many more folders, so that copying the
    // map takes a while.
    add(1, "Work");
    const auto project = add(2, "Project", 1);
    for (int n = 10; n < 400; ++n) add(n, "Folder " + std::to_string(n));
    pool->write([&](mnemix::sql::Database& db) {
        for (int m = 0; m < 3000; ++m)
            mnemix::TaggedMoment(Date::fromTimeIntervalSince1970(1700000000 + m), "tag:tag",
                                 uuid(m % 3 == 0   ? 1
                                      : m % 3 == 1 ? 2
                                                   : 3),
                                 mnemix::TaggedMoment::DataMap{{"notes", "x"}})
                .insert(db);
    });
    auto manager = loaded();
    tavrinox::TagBrowserServices services;
    services.foldersMap = [&manager] { return manager->foldersMap(); };
    auto s = state(services);
    ASSERT_TRUE(listAfter(0));

    // Each round the manager's new map is read off main and waits on main's
    // queue; then a filter is queued and main, right away, replaces the
    // manager's map while the filter runs. A filter that read the manager's
    // map itself would touch it then, with nothing ordering the two.
    const int before = lists;
    for (int round = 0; round < 12; ++round) {
        add(1000 + round, "Extra " + std::to_string(round), 2);
        bool reloaded = false;
        manager->reload([&] { reloaded = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int queued = lists;
        s->setFolderState(round % 2 ? BrowserFolderState::all() : BrowserFolderState::inFolder(project));
        ASSERT_TRUE(testsupport::spinUntil([&] { return reloaded && lists > queued; }));
    }
    s->setFolderState(BrowserFolderState::inFolder(project));
    ASSERT_TRUE(testsupport::spinUntil([&] { return lists == before + 13; }));
    EXPECT_EQ(s->filteredTags().size(), 2000u);
    EXPECT_EQ(manager->foldersMap().size(), 404u);
}

}  // namespace

namespace {

// A row whose folder id is no UUID (a text written by another program)
// names no folder: it shows under "Unsorted" with the rows of no folder,
// and in no folder.
TEST_F(TagBrowserStateTest, AFolderIdThatIsNoUUIDCountsAsUnsorted) {
    addMoment(0, "tag:tag", "filed", 1);
    addMoment(1, "tag:tag", "loose");
    addMoment(2, "tag:tag", "stray");
    pool->write([](mnemix::sql::Database& db) {
        db.execute("UPDATE \"TaggedMoment\" SET \"folderId\" = 'not-a-folder' WHERE \"data\" LIKE '%stray%'");
    });
    auto s = state();
    ASSERT_TRUE(listAfter(0));
    EXPECT_EQ(notes(*s), (std::vector<std::string>{"stray", "loose", "filed"}));
    s->setFolderState(BrowserFolderState::unsorted());
    ASSERT_TRUE(listAfter(1));
    EXPECT_EQ(notes(*s), (std::vector<std::string>{"stray", "loose"}));
}

}  // namespace
