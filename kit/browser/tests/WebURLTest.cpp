// test-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BrowserStoreFixture.h"
#include "LogCapture.h"
#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "common/Failure.h"
#include "db/UpdatePublisher.h"
#include "sql/Row.h"

using namespace mnemix;
using browsertest::BrowserStoreTest;

namespace {

std::int64_t rowCount(sql::DatabasePool& pool) {
    return pool.read(
        [](sql::Database& db) { return *sql::fetchValue<std::int64_t>(db, "select count(*) from WebUrl"); });
}

WebURL findOrCreate(sql::DatabasePool& pool, const std::string& url) {
    return pool.write([&](sql::Database& db) { return WebURL::findOrCreate(db, url); });
}

std::size_t roomSubscriptions(const std::string& room) {
    std::size_t n = 0;
    for (auto& s : theLocalPublisher()->subscriptions())
        if (s->room == room) ++n;
    return n;
}

}  // namespace

TEST_F(BrowserStoreTest, BrowserPagesAreRefusedOtherAddressesStored) {
    struct Case {
        std::string url;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"chrome://newtab/", true},
        {"chrome-extension://abc/page.html", true},
        {"chromeos", true},
        {"https://chrome.example/", false},
        {"Chrome://upper-case/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto before = rowCount(*pool);
        if (c.refused) {
            try {
                findOrCreate(*pool, c.url);
                ADD_FAILURE() << c.url << " was stored";
            } catch (const TextError& error) {
                EXPECT_EQ(std::string(error.what()), "don't store chrome " + c.url);
            }
            EXPECT_EQ(rowCount(*pool), before) << c.url;
        } else {
            const WebURL stored = findOrCreate(*pool, c.url);
            EXPECT_TRUE(stored.id) << c.url;
            EXPECT_EQ(stored.url, c.url);
            EXPECT_EQ(rowCount(*pool), before + 1) << c.url;
        }
    }
}

TEST_F(BrowserStoreTest, AnAddressIsStoredOnceAndAnnouncedOnce) {
    std::vector<std::pair<std::string, WebURL>> posts;
    auto subscription = WebURL::publisher().subscribe(
        [&](const std::string& action, const WebURL& url, const std::optional<Data>& data) {
            EXPECT_FALSE(data);
            posts.emplace_back(action, url);
        });
    const WebURL first = findOrCreate(*pool, "https://a.example/page");
    const WebURL again = findOrCreate(*pool, "https://a.example/page");
    EXPECT_EQ(first.id, again.id);
    ASSERT_TRUE(browsertest::spinUntil([&] { return !posts.empty(); }));
    browsertest::drainMainQueue();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].first, "insert");
    EXPECT_EQ(posts[0].second.id, first.id);
    EXPECT_EQ(posts[0].second.url, "https://a.example/page");
    EXPECT_EQ(posts[0].second.createdAt.sinceReference, first.createdAt.sinceReference)
        << "dates travel exactly";
}

TEST_F(BrowserStoreTest, FindByIdAndByText) {
    const WebURL stored = findOrCreate(*pool, "https://b.example/");
    pool->read([&](sql::Database& db) {
        EXPECT_EQ(WebURL::find(db, *stored.id).url, "https://b.example/");
        EXPECT_EQ(WebURL::find(db, std::string("https://b.example/"))->id, stored.id);
        EXPECT_FALSE(WebURL::find(db, std::string("https://nowhere/")));
        EXPECT_EQ(WebURL::find(db, *stored.id).visitCount, 0);
        try {
            WebURL::find(db, std::int64_t{4242});
            ADD_FAILURE() << "found a missing row";
        } catch (const TextError& error) {
            EXPECT_EQ(std::string(error.what()), "record not found WebURL#4242");
        }
    });
}

TEST_F(BrowserStoreTest, CacheLoadsOnceAndFollowsInserts) {
    const WebURL a = findOrCreate(*pool, "https://cached.example/");
    browsertest::drainMainQueue();
    EXPECT_FALSE(WebURL::urlFor(*a.id)) << "nothing before the load";

    testsupport::LogCapture log;
    const auto subscriptionsBefore = roomSubscriptions("WebURL");
    WebURL::loadAndStartRealTimeCache();
    EXPECT_TRUE(log.contains("WebURL: preloading WebURL.urlLookupDict"));
    ASSERT_TRUE(WebURL::urlFor(*a.id));
    EXPECT_EQ(WebURL::urlFor(*a.id)->url, "https://cached.example/");
    EXPECT_EQ(WebURL::urlFor(std::string("https://cached.example/"))->id, a.id);
    EXPECT_EQ(WebURL::urlFor(*a.id)->visitCount, 0);
    EXPECT_EQ(roomSubscriptions("WebURL"), subscriptionsBefore + 1);

    log.clear();
    WebURL::loadAndStartRealTimeCache();
    EXPECT_FALSE(log.contains("preloading"));
    EXPECT_EQ(roomSubscriptions("WebURL"), subscriptionsBefore + 1);

    // An address the other process stored arrives as its forwarded notice.
    WebURL remote =
        WebURL::fromJSON(nlohmann::json{{"id", 777}, {"createdAt", 10.5}, {"url", "https://remote/"}});
    deliverUpdateFromOtherProcess("WebURL", "insert", remote.data(), std::nullopt);
    ASSERT_TRUE(browsertest::spinUntil([] { return WebURL::urlFor(777).has_value(); }));
    EXPECT_EQ(WebURL::urlFor(777)->url, "https://remote/");

    // And one this process stores.
    const WebURL b = findOrCreate(*pool, "https://local.example/");
    ASSERT_TRUE(browsertest::spinUntil([&] { return WebURL::urlFor(*b.id).has_value(); }));
}

TEST_F(BrowserStoreTest, CacheStaysUnloadedWithoutDatabase) {
    browser::setActivityPool(nullptr);
    const auto subscriptionsBefore = roomSubscriptions("WebURL");
    WebURL::loadAndStartRealTimeCache();
    EXPECT_EQ(roomSubscriptions("WebURL"), subscriptionsBefore);
    // A later call with the database does load.
    browser::setActivityPool(pool);
    const WebURL a = findOrCreate(*pool, "https://later.example/");
    WebURL::loadAndStartRealTimeCache();
    EXPECT_TRUE(WebURL::urlFor(*a.id));
}

TEST(WebURLForms, JSONAndDescription) {
    WebURL u = WebURL::fromJSON(nlohmann::json{{"createdAt", 1.25}, {"url", "https://x/"}});
    EXPECT_EQ(browsertest::text(u.data()), "{\"createdAt\":1.25,\"url\":\"https://x/\"}");
    EXPECT_EQ(u.description(), "WebURL(-1) https://x/");
    u.id = 3;
    EXPECT_EQ(browsertest::text(u.data()), "{\"id\":3,\"createdAt\":1.25,\"url\":\"https://x/\"}");
    EXPECT_EQ(u.description(), "WebURL(3) https://x/");
    u.recordVisit();
    u.recordVisit();
    EXPECT_EQ(u.visitCount, 2);
    EXPECT_EQ(WebURL::from(u.data()).visitCount, 0) << "not part of the JSON form";
    EXPECT_THROW(WebURL::fromJSON(nlohmann::json{{"url", "x"}}), nlohmann::json::exception);
}

// Views and the visit store read the table from their own threads while the
// notices arrive on the main thread.
TEST_F(BrowserStoreTest, CacheIsReadFromOtherThreadsWhileNoticesArrive) {
    WebURL::loadAndStartRealTimeCache();
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (std::int64_t id = 1000; id < 1050; ++id)
                    if (auto url = WebURL::urlFor(id)) found += url->url.empty() ? 0 : 1;
                WebURL::urlFor(std::string("https://n/1049"));
            }
        });
    for (std::int64_t id = 1000; id < 1050; ++id) {
        WebURL u = WebURL::fromJSON(
            nlohmann::json{{"id", id}, {"createdAt", 1.0}, {"url", "https://n/" + std::to_string(id)}});
        deliverUpdateFromOtherProcess("WebURL", "insert", u.data(), std::nullopt);
    }
    EXPECT_TRUE(browsertest::spinUntil([] { return WebURL::urlFor(1049).has_value(); }));
    stop = true;
    for (auto& t : readers) t.join();
    for (std::int64_t id = 1000; id < 1050; ++id) EXPECT_TRUE(WebURL::urlFor(id)) << id;
}
