// test-labels: threads
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "LogCapture.h"
#include "common/DispatchQueue.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "common/Stats.h"
#include "db/DataRepresentable.h"
#include "db/UpdatePublisher.h"

namespace mnemix {

// A JSON-codable record as the stores define them.
struct Visit {
    std::int64_t id = 0;
    std::string url;
    Date start;
    double weight = 0;
    bool operator==(const Visit&) const = default;
};

void to_json(nlohmann::json& j, const Visit& v) {
    j = nlohmann::json{{"id", v.id}, {"url", v.url}, {"start", v.start}, {"weight", v.weight}};
}

void from_json(const nlohmann::json& j, Visit& v) {
    j.at("id").get_to(v.id);
    j.at("url").get_to(v.url);
    j.at("start").get_to(v.start);
    j.at("weight").get_to(v.weight);
}

namespace {

using namespace std::chrono_literals;

Data bytes(const std::string& text) {
    return Data(text.begin(), text.end());
}
std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}

// Runs the main queue until the condition holds or five seconds pass.
using testsupport::spinUntil;

// Everything queued on the main thread before this call has run afterwards.
void drainMainQueue() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    runOnMain([done] { *done = true; });
    ASSERT_TRUE(spinUntil([&] { return done->load(); }));
}

struct Forwarded {
    std::string room, action;
    Data payload;
    std::optional<Data> data;
};

// Stands in for the link to the other process: records what it is asked to send.
struct FakeLink {
    std::mutex mutex;
    std::vector<Forwarded> sent;

    ProcPublisher::PostFunc sender() {
        return [this](const std::string& room, const std::string& action, const Data& payload,
                      const std::optional<Data>& data) {
            std::lock_guard lock(mutex);
            sent.push_back({room, action, payload, data});
        };
    }
    std::vector<Forwarded> snapshot() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

std::uint64_t counter(Stats::Event event) {
    const auto all = Stats::global()->counter();
    const auto it = all.find(Stats::counterName(event));
    return it == all.end() ? 0 : it->second;
}

// A private local publisher and destination list per test, with fresh counters.
class UpdatePublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousStats_ = Stats::global();
        Stats::setGlobal(std::make_shared<Stats>());
    }
    void TearDown() override {
        drainMainQueue();
        Stats::setGlobal(previousStats_);
    }

    void linkToOtherProcess() { center->append(ProcPublisher::recorderToApp(link.sender())); }

    std::shared_ptr<SameProcessPublisher> local = SameProcessPublisher::create();
    std::shared_ptr<UpdatePublisherNotificationCenter> center =
        std::make_shared<UpdatePublisherNotificationCenter>(
            std::vector<std::shared_ptr<UpdatePublisherCenter>>{local});
    FakeLink link;

private:
    std::shared_ptr<Stats> previousStats_;
};

// MARK: byte forms

TEST(DataRepresentableTest, EncodesEachKindInItsWireForm) {
    const Visit visit{7, "https://a.example/x?q=1", Date{10.5}, 1};
    EXPECT_EQ(text(DataRepresentable<Visit>::data(visit)),
              R"({"id":7,"start":10.5,"url":"https://a.example/x?q=1","weight":1})");
    EXPECT_EQ(DataRepresentable<Visit>::from(DataRepresentable<Visit>::data(visit)), visit);

    // A web-session id is a bare JSON number.
    EXPECT_EQ(text(DataRepresentable<int>::data(42)), "42");
    EXPECT_EQ(DataRepresentable<int>::from(bytes("42")), 42);
    // Dates count seconds since 2001-01-01 UTC.
    EXPECT_EQ(text(DataRepresentable<Date>::data(Date::fromTimeIntervalSince1970(978307260.25))), "60.25");

    const Data raw{0x00, 0xff, 0x7b, 0x22};
    EXPECT_EQ(DataRepresentable<Data>::data(raw), raw);
    EXPECT_EQ(DataRepresentable<Data>::from(raw), raw);

    google::protobuf::Int64Value message;
    message.set_value(300);
    EXPECT_EQ(DataRepresentable<google::protobuf::Int64Value>::data(message), (Data{0x08, 0xac, 0x02}));
    EXPECT_EQ(DataRepresentable<google::protobuf::Int64Value>::from(Data{0x08, 0xac, 0x02}).value(), 300);
}

TEST(DataRepresentableTest, RefusesWhatItCannotRepresent) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"truncated protobuf",
         [] {
             DataRepresentable<google::protobuf::Int64Value>::from(Data{0x08, 0xac});
         }},
        {"malformed JSON", [] { DataRepresentable<Visit>::from(bytes(R"({"id":7,)")); }},
        {"JSON of another shape", [] { DataRepresentable<Visit>::from(bytes("42")); }},
        {"text for a number", [] { DataRepresentable<int>::from(bytes(R"("42")")); }},
        {"non-finite number",
         [] {
             DataRepresentable<Visit>::data(Visit{1, "u", Date{0}, std::numeric_limits<double>::quiet_NaN()});
         }},
        {"text that is not UTF-8", [] { DataRepresentable<std::string>::data(std::string("\xff\xfe")); }},
    };
    for (const auto& c : cases) EXPECT_ANY_THROW(c.run()) << c.name;
}

// MARK: delivery inside the process

TEST_F(UpdatePublisherTest, SubscribersOfTheRoomReceiveInSubscriptionOrderOnTheMainThread) {
    UpdatePublisher<Visit> visits(UpdateRoom::webURLVisit, center);
    UpdatePublisher<Visit> other(UpdateRoom::webURL, center);
    std::vector<std::string> seen;
    auto first =
        visits.subscribe([&](const std::string& action, const Visit& v, const std::optional<Data>& data) {
            EXPECT_TRUE(isMainThread());
            EXPECT_FALSE(data.has_value());
            seen.push_back("first " + action + " " + std::to_string(v.id));
        });
    auto second =
        visits.subscribe([&](const std::string& action, const Visit& v, const std::optional<Data>&) {
            seen.push_back("second " + action + " " + std::to_string(v.id));
        });
    auto elsewhere = other.subscribe([&](const std::string& action, const Visit&,
                                         const std::optional<Data>&) { seen.push_back("other " + action); });

    visits.post("insert", Visit{1, "u", Date{1}, 0});
    visits.post("update", Visit{1, "u", Date{2}, 0});
    // Delivery is queued even when the post comes from the main thread.
    EXPECT_TRUE(seen.empty());
    drainMainQueue();

    EXPECT_EQ(seen, (std::vector<std::string>{"first insert 1", "second insert 1", "first update 1",
                                              "second update 1"}));
    EXPECT_EQ(counter(Stats::Event::updatePublisherMsgSent), 2u);
    EXPECT_EQ(counter(Stats::Event::updatePublisherMsgDeliverd), 4u);
}

TEST_F(UpdatePublisherTest, ExtraDataTravelsUnchanged) {
    UpdatePublisher<int> shots(UpdateRoom::tabScreenshotUpdates, center);
    std::vector<std::optional<Data>> received;
    auto token = shots.subscribe(
        [&](const std::string&, const int&, const std::optional<Data>& data) { received.push_back(data); });
    const Data tiff{'I', 'I', 42, 0, 0, 0xff};
    shots.post("newScreenshot", 1, tiff);
    shots.post("newScreenshot", 2);
    drainMainQueue();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], tiff);
    EXPECT_EQ(received[1], std::nullopt);
}

TEST_F(UpdatePublisherTest, DroppingTheTokenEndsTheSubscription) {
    UpdatePublisher<int> sessions(UpdateRoom::webSessionUpdates, center);
    std::vector<int> kept, dropped;
    auto keep = sessions.subscribe(
        [&](const std::string&, const int& id, const std::optional<Data>&) { kept.push_back(id); });
    auto drop = sessions.subscribe(
        [&](const std::string&, const int& id, const std::optional<Data>&) { dropped.push_back(id); });
    ASSERT_EQ(local->subscriptions().size(), 2u);

    sessions.post("connected", 1);
    drainMainQueue();
    sessions.post("connected", 2);  // queued, then the token goes before it runs
    drop.reset();
    sessions.post("disconnected", 3);
    drainMainQueue();

    EXPECT_EQ(kept, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(dropped, (std::vector<int>{1}));
    // Only the dropped subscription went, found by identity though both share the room.
    ASSERT_EQ(local->subscriptions().size(), 1u);
}

TEST_F(UpdatePublisherTest, TokenKeepsItsPublisherAlive) {
    std::weak_ptr<SameProcessPublisher> weak = local;
    auto token = local->subscribe("room", [](const std::string&, const Data&, const std::optional<Data>&) {});
    center.reset();
    local.reset();
    EXPECT_FALSE(weak.expired());
    token.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(UpdatePublisherTest, UndecodablePayloadSkipsOnlyThatSubscriber) {
    testsupport::LogCapture log;
    UpdatePublisher<Data> raw(UpdateRoom::webSessionUpdates, center);
    UpdatePublisher<int> sessions(UpdateRoom::webSessionUpdates, center);
    std::vector<int> ids;
    std::vector<Data> payloads;
    auto asInt = sessions.subscribe(
        [&](const std::string&, const int& id, const std::optional<Data>&) { ids.push_back(id); });
    auto asData = raw.subscribe([&](const std::string&, const Data& payload, const std::optional<Data>&) {
        payloads.push_back(payload);
    });

    raw.post("connected", bytes("not json"));
    raw.post("connected", bytes("17"));
    drainMainQueue();

    EXPECT_EQ(ids, (std::vector<int>{17}));
    EXPECT_EQ(payloads, (std::vector<Data>{bytes("not json"), bytes("17")}));
    EXPECT_EQ(counter(Stats::Event::updatePublisherMsgDeliverd), 3u);
    int errors = 0;
    for (const auto& r : log.records())
        if (r.message.rfind("subscribe error  ", 0) == 0) {
            ++errors;
            EXPECT_EQ(r.category, "default");
        }
    EXPECT_EQ(errors, 1);
}

TEST_F(UpdatePublisherTest, ValueThatCannotBeEncodedIsPostedNowhere) {
    testsupport::LogCapture log;
    linkToOtherProcess();
    UpdatePublisher<Visit> visits(UpdateRoom::webURLVisit, center);
    int delivered = 0;
    auto token =
        visits.subscribe([&](const std::string&, const Visit&, const std::optional<Data>&) { ++delivered; });

    visits.post("insert", Visit{1, "u", Date{0}, std::numeric_limits<double>::infinity()});
    drainMainQueue();

    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(link.snapshot().empty());
    EXPECT_EQ(counter(Stats::Event::updatePublisherMsgSent), 1u);
    EXPECT_TRUE(log.contains("post error  "));
}

// MARK: the other process

TEST_F(UpdatePublisherTest, EveryPostIsForwardedOnceEvenWithoutLocalSubscribers) {
    linkToOtherProcess();
    UpdatePublisher<Data> windows(UpdateRoom::applicationWindow, center);
    google::protobuf::StringValue row;  // stands in for a window row message
    row.set_value("Terminal");
    const Data rowBytes = DataRepresentable<google::protobuf::StringValue>::data(row);

    windows.post("insert", rowBytes);
    windows.post("delete", rowBytes);

    const auto sent = link.snapshot();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].room, "ApplicationWindow");
    EXPECT_EQ(sent[0].action, "insert");
    EXPECT_EQ(sent[0].payload, rowBytes);
    EXPECT_EQ(sent[0].data, std::nullopt);
    EXPECT_EQ(sent[1].action, "delete");
    EXPECT_EQ(counter(Stats::Event::updatePublisherMsgSentRec2App), 2u);
    EXPECT_EQ(counter(Stats::Event::updatePublisherMsgSentApp2Rec), 0u);

    // The forwarder keeps no subscription of its own.
    std::vector<std::string> rows;
    auto token =
        windows.subscribe([&](const std::string& action, const Data& payload, const std::optional<Data>&) {
            rows.push_back(action + " " +
                           DataRepresentable<google::protobuf::StringValue>::from(payload).value());
        });
    EXPECT_EQ(local->subscriptions().size(), 1u);
    windows.post("update", rowBytes);
    drainMainQueue();
    EXPECT_EQ(rows, (std::vector<std::string>{"update Terminal"}));
    EXPECT_EQ(link.snapshot().size(), 3u);
}

TEST_F(UpdatePublisherTest, AppForwarderCountsItsOwnDirection) {
    center->append(ProcPublisher::appToRecorder(link.sender()));
    UpdatePublisher<int>(UpdateRoom::webSessionUpdates, center).post("connected", 5);
    EXPECT_EQ(counter(Stats::Event::updatePublisherMsgSentApp2Rec), 1u);
    EXPECT_EQ(counter(Stats::Event::updatePublisherMsgSentRec2App), 0u);
    ASSERT_EQ(link.snapshot().size(), 1u);
    EXPECT_EQ(text(link.snapshot()[0].payload), "5");
}

TEST_F(UpdatePublisherTest, FailedSendLosesOnlyTheForwardedCopy) {
    center->append(std::make_shared<ProcPublisher>(
        [](const std::string&, const std::string&, const Data&, const std::optional<Data>&) {
            throw std::runtime_error("connection invalid");
        }));
    UpdatePublisher<int> sessions(UpdateRoom::webSessionUpdates, center);
    int delivered = 0;
    auto token =
        sessions.subscribe([&](const std::string&, const int&, const std::optional<Data>&) { ++delivered; });
    EXPECT_NO_THROW(sessions.post("connected", 1));
    drainMainQueue();
    EXPECT_EQ(delivered, 1);
}

// Uses the process-wide lists: without a link posts stay local; an update
// from the other process reaches local subscribers and is never sent back.
// The link registered here stays for the rest of the process, as in the app.
TEST_F(UpdatePublisherTest, ProcessWideListsAndUpdatesFromTheOtherProcess) {
    static FakeLink processLink;
    static bool linked = false;
    EXPECT_EQ(updatePublisherNotificationCenter()->destinations()[0], theLocalPublisher());

    UpdatePublisher<int> sessions(UpdateRoom::webSessionUpdates);
    std::vector<std::string> seen;
    auto token =
        sessions.subscribe([&](const std::string& action, const int& id, const std::optional<Data>&) {
            seen.push_back(action + " " + std::to_string(id));
        });
    if (!linked) {
        ASSERT_EQ(updatePublisherNotificationCenter()->destinations().size(), 1u);
        sessions.post("connected", 1);
        drainMainQueue();
        EXPECT_EQ(seen, (std::vector<std::string>{"connected 1"}));
        updatePublisherNotificationCenter()->append(ProcPublisher::appToRecorder(processLink.sender()));
        linked = true;
    }
    ASSERT_EQ(updatePublisherNotificationCenter()->destinations().size(), 2u);
    seen.clear();
    const auto sentBefore = processLink.snapshot().size();

    deliverUpdateFromOtherProcess(UpdateRoom::webSessionUpdates, "disconnected", bytes("2"), std::nullopt);
    drainMainQueue();
    EXPECT_EQ(processLink.snapshot().size(), sentBefore);

    sessions.post("connected", 3);
    drainMainQueue();
    EXPECT_EQ(seen, (std::vector<std::string>{"disconnected 2", "connected 3"}));
    ASSERT_EQ(processLink.snapshot().size(), sentBefore + 1);
    EXPECT_EQ(text(processLink.snapshot().back().payload), "3");
}

// MARK: threads

TEST_F(UpdatePublisherTest, PostsFromWorkerThreadsArriveOnTheMainThreadInPostingOrder) {
    linkToOtherProcess();
    constexpr int threads = 8;
    constexpr int postsPerThread = 200;
    UpdatePublisher<std::vector<int>> frames(UpdateRoom::frameForPublish, center);

    std::map<int, int> lastSeen;  // poster -> last sequence number
    int received = 0;
    bool orderKept = true, onMain = true;
    auto steady =
        frames.subscribe([&](const std::string&, const std::vector<int>& v, const std::optional<Data>&) {
            onMain = onMain && isMainThread();
            auto [it, fresh] = lastSeen.try_emplace(v[0], -1);
            orderKept = orderKept && v[1] == it->second + 1;
            it->second = v[1];
            ++received;
        });

    std::atomic<int> finished{0};
    std::vector<std::unique_ptr<DispatchQueue>> queues;
    for (int t = 0; t < threads; ++t) {
        queues.push_back(std::make_unique<DispatchQueue>("poster" + std::to_string(t)));
        queues.back()->async([&, t] {
            for (int i = 0; i < postsPerThread; ++i) frames.post("frameGrabbed", {t, i}, Data{1, 2, 3});
            ++finished;
        });
    }
    // Subscriptions come and go on the main thread while the posts run.
    int churned = 0;
    while (finished.load() < threads) {
        auto passing =
            frames.subscribe([&](const std::string&, const std::vector<int>&, const std::optional<Data>&) {
                EXPECT_TRUE(isMainThread());
                ++churned;
            });
        QCoreApplication::processEvents();
    }
    queues.clear();
    ASSERT_TRUE(spinUntil([&] { return received == threads * postsPerThread; }));

    EXPECT_TRUE(onMain);
    EXPECT_TRUE(orderKept);
    EXPECT_EQ(link.snapshot().size(), static_cast<std::size_t>(threads * postsPerThread));
    EXPECT_EQ(counter(Stats::Event::updatePublisherMsgSent),
              static_cast<std::uint64_t>(threads * postsPerThread));
    EXPECT_EQ(local->subscriptions().size(), 1u);
}

}  // namespace
}  // namespace mnemix
