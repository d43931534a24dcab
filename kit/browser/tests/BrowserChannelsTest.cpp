#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BrowserStoreFixture.h"
#include "LogCapture.h"
#include "browser/BrowserChannels.h"
#include "browser/BrowserThreadStore.h"
#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "db/UpdatePublisher.h"

using namespace mnemix;
using namespace mnemix::browser;

namespace {

// The other process: its own local publisher, reached through a forwarder
// appended once to this process's destinations, as the process link does.
struct OtherProcess {
    std::shared_ptr<SameProcessPublisher> local = SameProcessPublisher::create();
    std::shared_ptr<UpdatePublisherNotificationCenter> center =
        std::make_shared<UpdatePublisherNotificationCenter>(
            std::vector<std::shared_ptr<UpdatePublisherCenter>>{local});

    static OtherProcess& shared() {
        static OtherProcess p = [] {
            OtherProcess other;
            // The bytes cross as a copy; the receiver hands them to its own
            // subscribers only.
            updatePublisherNotificationCenter()->append(ProcPublisher::recorderToApp(
                [local = other.local](const std::string& room, const std::string& action, const Data& payload,
                                      const std::optional<Data>& data) {
                    local->post(room, action, Data(payload),
                                data ? std::optional<Data>(Data(*data)) : std::nullopt);
                }));
            return other;
        }();
        return p;
    }
};

template <class T>
struct Received {
    std::vector<std::string> actions;
    std::vector<T> values;
    std::vector<std::optional<Data>> extras;
    UpdateSubscription subscription;

    explicit Received(const UpdatePublisher<T>& publisher) {
        subscription =
            publisher.subscribe([this](const std::string& a, const T& v, const std::optional<Data>& d) {
                actions.push_back(a);
                values.push_back(v);
                extras.push_back(d);
            });
    }
    bool await(std::size_t n) {
        const bool ok = browsertest::spinUntil([&] { return values.size() >= n; });
        browsertest::drainMainQueue();
        return ok && values.size() == n;
    }
};

}  // namespace

TEST(BrowserChannels, RoomsOfTheChannels) {
    EXPECT_EQ(WebURLVisit::publisher().room(), "WebURLVisit");
    EXPECT_EQ(WebURL::publisher().room(), "WebURL");
    EXPECT_EQ(tabScreenshotUpdate().room(), "TabScreenshotUpdates");
    EXPECT_EQ(webSessionUpdates().room(), "WebSessionUpdates");
    EXPECT_EQ(connectionUpdates().room(), "connectionUpdates");
    EXPECT_EQ(BrowserThreadStore::newThreadUpdate().room(), "BrowserThreadCreation");
    EXPECT_EQ(BrowserThreadStore::updatedThreadUpdate().room(), "BrowserThreadUpdates");
    EXPECT_EQ(BrowserThreadStore::threadIDUpdate().room(), "BrowserThreadIDUpdates");
}

// A new thread crosses without the keys it has no value for, and its
// creation time survives to the last fraction.
TEST(BrowserChannels, ThreadsCrossWithAbsentKeysLeftOutAndExactTimes) {
    auto& other = OtherProcess::shared();
    Received<BrowserThreadRef> remote(
        UpdatePublisher<BrowserThreadRef>("BrowserThreadCreation", other.center));
    auto thread =
        std::make_shared<BrowserThread>(Date{736340700.123456789}, "Reading", std::nullopt,
                                        std::vector<std::string>{"work"}, std::vector<std::int64_t>{4}, 1);
    BrowserThreadStore::newThreadUpdate().post("newThread", thread);
    ASSERT_TRUE(remote.await(1));
    EXPECT_EQ(remote.actions[0], "newThread");
    EXPECT_FALSE(remote.extras[0]);
    const auto& arrived = *remote.values[0];
    EXPECT_FALSE(arrived.id || arrived.dateUpdated || arrived.tagType);
    EXPECT_EQ(arrived.dateCreated, thread->dateCreated);
    EXPECT_NE(arrived.dateCreated.sinceReference, 736340700.0);
    EXPECT_EQ(arrived.data(), thread->data());
    const auto keys = nlohmann::json::parse(browsertest::text(thread->data()));
    EXPECT_FALSE(keys.contains("id") || keys.contains("dateUpdated") || keys.contains("tagType"));
}

TEST(BrowserChannels, ScreenshotNoticeWithExactDateAndImageBytes) {
    OtherProcess::shared();
    Received<TabScreenshot> local(tabScreenshotUpdate());
    const TabScreenshot shot{Date{645000000.123456}, 12, 345};
    EXPECT_EQ(browsertest::text(shot.data()),
              "{\"date\":645000000.123456,\"webSessionId\":12,\"tabID\":345}");

    // Not JSON, with bytes no text holds.
    Data tiff = {'I', 'I', 42, 0, 0x00, 0xff, 0xfe, 0x80, '{', 0x00};
    tabScreenshotUpdate().post("newScreenshot", shot, tiff);
    ASSERT_TRUE(local.await(1));
    EXPECT_EQ(local.actions[0], "newScreenshot");
    EXPECT_EQ(local.values[0], shot);
    EXPECT_EQ(local.values[0].date.sinceReference, 645000000.123456);
    EXPECT_EQ(local.extras[0], std::optional<Data>(tiff));
}

TEST(BrowserChannels, SessionIdIsABareNumberAndSessionsKeepAbsentFieldsAbsent) {
    std::vector<Data> payloads;
    auto token = theLocalPublisher()->subscribe(
        "WebSessionUpdates", [&](const std::string&, const Data& payload, const std::optional<Data>&) {
            payloads.push_back(payload);
        });
    Received<std::int64_t> ids(webSessionUpdates());
    webSessionUpdates().post("disconnected", 42);
    ASSERT_TRUE(ids.await(1));
    EXPECT_EQ(ids.values[0], 42);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(browsertest::text(payloads[0]), "42");

    Received<WebSession> sessions(connectionUpdates());
    WebSession s("guid", "ua", "port", "ext", "1.0", Date{600000000.000001}, "", "", Date{600000000.5});
    connectionUpdates().post("connect", s);
    ASSERT_TRUE(sessions.await(1));
    EXPECT_EQ(sessions.actions[0], "connect");
    EXPECT_FALSE(sessions.values[0].id);
    EXPECT_FALSE(sessions.values[0].profileName);
    EXPECT_EQ(sessions.values[0].startedAt.sinceReference, 600000000.000001);
    EXPECT_EQ(sessions.values[0].data(), s.data());
}

TEST(BrowserChannels, ARoomWithoutLocalSubscriberStillReachesTheOtherProcess) {
    auto& other = OtherProcess::shared();
    Received<WebURLVisitRef> remote(UpdatePublisher<WebURLVisitRef>("WebURLVisit", other.center));
    auto v = WebURLVisit::fromJSON(nlohmann::json{
        {"id", 5}, {"createdAt", 644400000.123456}, {"webSessionId", 1}, {"tabId", 2}, {"webURLId", 3}});
    v->title = "T";
    WebURLVisit::publisher().post("update", v);
    ASSERT_TRUE(remote.await(1));
    EXPECT_EQ(remote.actions[0], "update");
    EXPECT_EQ(remote.values[0]->data(), v->data());
    EXPECT_EQ(remote.values[0]->createdAt.sinceReference, 644400000.123456);

    // What arrives from the other process goes to local subscribers only and
    // is not sent back.
    Received<WebURLVisitRef> local(WebURLVisit::publisher());
    deliverUpdateFromOtherProcess("WebURLVisit", "insert", v->data(), std::nullopt);
    ASSERT_TRUE(local.await(1));
    EXPECT_TRUE(remote.await(1)) << "not forwarded again";
}

TEST(BrowserChannels, UnreadablePayloadIsLoggedAndDropped) {
    Received<WebURLVisitRef> local(WebURLVisit::publisher());
    testsupport::LogCapture log;
    theLocalPublisher()->post("WebURLVisit", "insert", browsertest::bytes("{\"createdAt\":1}"), std::nullopt);
    browsertest::drainMainQueue();
    browsertest::spinUntil([&] { return log.contains("subscribe error  "); });
    EXPECT_TRUE(log.contains("subscribe error  "));
    EXPECT_TRUE(local.values.empty());

    // An object without a JSON form is not sent.
    auto broken = WebURLVisit::fromJSON(
        nlohmann::json{{"createdAt", 1.0}, {"webSessionId", 1}, {"tabId", 2}, {"webURLId", 3}});
    broken->focusDuration = std::numeric_limits<double>::infinity();
    WebURLVisit::publisher().post("update", broken);
    EXPECT_TRUE(log.contains("post error  "));
    EXPECT_TRUE(local.await(0));
}
