#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "common/MainThread.h"
#include "db/ApplicationWindowViewModel.h"
#include "db/UpdatePublisher.h"
#include "db/WindowMessages.h"

using namespace mnemix;

namespace {

struct W {
    std::int64_t dbID;
    std::uint32_t number = 0;
    bool onscreen = false;
    std::int64_t order = 0;
    std::optional<std::int64_t> state = std::nullopt;
    std::string name = "w";
};

::ApplicationWindowPB message(const W& w) {
    ::ApplicationWindowPB m;
    m.set_dbid(w.dbID);
    m.set_applicationrunid(1);
    m.set_number(w.number);
    m.set_firstseenatdbl(0);
    m.set_lastseenatdbl(0);
    m.set_isonscreen(w.onscreen);
    m.set_orderint64(w.order);
    m.set_name(w.name);
    m.set_focus(false);
    if (w.state) m.set_stateopt(*w.state);
    return m;
}

std::vector<std::int64_t> ids(const std::vector<::ApplicationWindowPB>& windows) {
    std::vector<std::int64_t> out;
    for (const auto& w : windows) out.push_back(w.dbid());
    return out;
}

// Everything queued on the main thread before this call has run afterwards.
void drainMainQueue() {
    std::atomic<bool> done = false;
    runOnMain([&done] { done = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
}

// A room of its own per test, so nothing reaches the process's publisher.
class ApplicationWindowViewModelTest : public ::testing::Test {
protected:
    std::shared_ptr<UpdatePublisherNotificationCenter> center =
        std::make_shared<UpdatePublisherNotificationCenter>(
            std::vector<std::shared_ptr<UpdatePublisherCenter>>{SameProcessPublisher::create()});
    UpdatePublisher<::ApplicationWindowPB> poster{UpdateRoom::applicationWindow, center};
    std::vector<W> live;
    ApplicationWindowViewModel model{[this] {
                                         std::vector<::ApplicationWindowPB> out;
                                         for (const auto& w : live) out.push_back(message(w));
                                         return out;
                                     },
                                     UpdatePublisher<Data>(UpdateRoom::applicationWindow, center)};
};

TEST(ApplicationWindowListOrder, LiveThenByStateOnscreenFirstByOrderThenByNumber) {
    const std::vector<W> windows = {
        {1, 50, false, 0, 2},  // closed: after every live one
        {2, 9, false, 0},      // off-screen, number 9
        {3, 70, true, 2},      // on-screen, order 2
        {4, 3, false, 5},      // off-screen, number 3 (its order plays no part)
        {5, 80, true, 0},      // on-screen, order 0
        {6, 1, true, 0, 1},    // state 1 before state 2, on-screen first
        {7, 2, false, 0, 1},
    };
    std::vector<::ApplicationWindowPB> list;
    for (const auto& w : windows) list.push_back(message(w));
    std::stable_sort(list.begin(), list.end(), applicationWindowListOrder);
    EXPECT_EQ(ids(list), (std::vector<std::int64_t>{5, 3, 4, 2, 6, 7, 1}));
}

TEST_F(ApplicationWindowViewModelTest, MessageSequencesGiveTheList) {
    struct Post {
        std::string action;
        W window;
    };
    struct Case {
        const char* name;
        std::vector<W> live;
        std::vector<Post> posts;
        std::vector<std::int64_t> expected;
        std::vector<std::string> names;  // by position, when given
    };
    const std::vector<Case> cases = {
        {"start keeps the table's order", {{1, 30}, {2, 10}, {3, 20}}, {}, {1, 2, 3}, {}},
        {"the first message re-sorts all",
         {{1, 30}, {2, 10}, {3, 20}},
         {{"update", {1, 30, false, 0, std::nullopt, "renamed"}}},
         {2, 3, 1},
         {"w", "w", "renamed"}},
        {"update of an unknown window appends it", {{1, 30}}, {{"update", {9, 5}}}, {9, 1}, {}},
        {"insert then on-screen", {{1, 30}}, {{"insert", {2, 40}}, {"update", {2, 40, true, 0}}}, {2, 1}, {}},
        {"delete keeps the window with its state behind the live ones",
         {{1, 30}, {2, 10}},
         {{"delete", {2, 10, false, 0, 2, "closed"}}},
         {1, 2},
         {"w", "closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live = c.live;
        model.start();
        for (const auto& p : c.posts) poster.post(p.action, message(p.window));
        drainMainQueue();
        EXPECT_EQ(ids(model.windows()), c.expected);
        for (std::size_t i = 0; i < c.names.size() && i < model.windows().size(); ++i)
            EXPECT_EQ(model.windows()[i].name(), c.names[i]);
        model.stop();
    }
}

TEST_F(ApplicationWindowViewModelTest, UndecodableMessagesAndUnknownActionsAreDropped) {
    live = {{1, 30}, {2, 10}};
    model.start();
    UpdatePublisher<Data> raw(UpdateRoom::applicationWindow, center);
    raw.post("update", Data{0xff, 0x01});  // not a message
    ::ApplicationWindowPB incomplete;      // required fields missing
    incomplete.set_dbid(7);
    const std::string partial = incomplete.SerializePartialAsString();
    raw.post("insert", Data(partial.begin(), partial.end()));
    poster.post("rename", message({3, 1}));
    drainMainQueue();
    EXPECT_EQ(ids(model.windows()), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(ApplicationWindowViewModelTest, StopForgetsAndStartReloadsTheLiveRows) {
    std::vector<bool> running;
    QObject::connect(&model, &ApplicationWindowViewModel::runningChanged,
                     [&running](bool value) { running.push_back(value); });
    live = {{1, 30}};
    model.start();
    model.start();  // no second subscription: one message gives one entry
    poster.post("insert", message({2, 10}));
    drainMainQueue();
    EXPECT_EQ(ids(model.windows()), (std::vector<std::int64_t>{2, 1}));

    model.stop();
    EXPECT_FALSE(model.running());
    EXPECT_TRUE(model.windows().empty());
    poster.post("insert", message({3, 5}));  // not seen while stopped
    drainMainQueue();
    EXPECT_TRUE(model.windows().empty());

    live = {{4, 1}, {1, 30}};
    model.start();
    drainMainQueue();
    EXPECT_TRUE(model.running());
    EXPECT_EQ(ids(model.windows()), (std::vector<std::int64_t>{4, 1}));
    EXPECT_EQ(running, (std::vector<bool>{true, false, true}));
}

}  // namespace
