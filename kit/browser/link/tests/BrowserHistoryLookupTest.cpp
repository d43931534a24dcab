#include <gtest/gtest.h>

#include "BrowserWindowStateFixture.h"
#include "browser/link/BrowserHistoryLookup.h"

using namespace mnemix;
using namespace statetest;
using json = nlohmann::json;

namespace {

struct Lookup {
    std::optional<BrowserVisits::List> visits;
    std::optional<std::string> error;
};

// Runs one lookup against an extension that answers `reply` (or fails with
// `error`) and waits for its outcome.
Lookup lookUp(FakeBrowser& browser, const std::string& url, std::optional<json> reply,
              std::optional<json> error = std::nullopt) {
    browser.rules["getVisits"] = [reply, error](const json&) {
        return FakeBrowser::Answer{reply, error, 1'700'000'000'000};
    };
    Lookup out;
    bool settled = false;
    BrowserVisits::getVisits(
        url, browser,
        [&](BrowserVisits::List list) {
            out.visits = std::move(list);
            settled = true;
        },
        [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                out.error = x.what();
            }
            settled = true;
        });
    EXPECT_TRUE(spinUntil([&] { return settled; }));
    return out;
}

TEST(BrowserHistoryLookupTest, AsksAsynchronouslyForTheAddressAndTakesTheFirstArrayOfTheReply) {
    struct Case {
        const char* name;
        json reply;
        std::size_t count;
    };
    const Case cases[] = {
        {"empty list inside the reply", json::parse("[[]]"), 0},
        {"empty reply", json::array(), 0},
        {"object reply", json::object(), 0},
        {"first element not a list", json::parse(R"([{"visitId": 1}, [{"visitId": 2}]])"), 0},
        {"two visits", json::parse(R"([[{"visitId": 1}, {"visitId": 2}], [{"visitId": 3}]])"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBrowser browser;
        auto result = lookUp(browser, "https://example.org/a?b=c", c.reply);
        ASSERT_TRUE(result.visits);
        EXPECT_EQ(result.visits->size(), c.count);
        ASSERT_EQ(browser.calls.size(), 1u);
        EXPECT_EQ(browser.calls[0]->function, "getVisits");
        EXPECT_TRUE(browser.calls[0]->async);
        EXPECT_EQ(browser.calls[0]->args, json({{"url", "https://example.org/a?b=c"}}));
    }
    FakeBrowser browser;
    auto ordered = lookUp(browser, "u", json::parse(R"([[{"visitId": 5}, {"visitId": 4}, {"visitId": 9}]])"));
    ASSERT_EQ(ordered.visits->size(), 3u);
    EXPECT_EQ((*ordered.visits)[0]->visitId, 5);
    EXPECT_EQ((*ordered.visits)[1]->visitId, 4);
    EXPECT_EQ((*ordered.visits)[2]->visitId, 9);
}

TEST(BrowserHistoryLookupTest, AFailedCallRejectsWithTheError) {
    FakeBrowser browser;
    auto result = lookUp(browser, "https://example.org/", std::nullopt, json("no such tab"));
    EXPECT_FALSE(result.visits);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, "\"no such tab\"");
}

TEST(BrowserHistoryLookupTest, ReadsEachVisitByTheIntegerAndTimeViews) {
    struct Case {
        const char* name;
        json item;
        std::int64_t id;
        std::int64_t visitId;
        double seconds1970;
        std::optional<std::int64_t> referrer;
        std::string transition;
    };
    const Case cases[] = {
        {"numbers", json::parse(R"({"id": 3, "visitId": 17, "visitTime": 1500, "referringVisitId": 4,
                                    "transition": "link"})"),
         3, 17, 1.5, 4, "link"},
        {"decimal texts", json::parse(R"({"id": "3", "visitId": "17", "visitTime": "1500.5",
                                          "referringVisitId": "17", "transition": "typed"})"),
         3, 17, 1.5005, 17, "typed"},
        {"referrer text 0 is none", json::parse(R"({"visitId": 8, "referringVisitId": "0"})"), 0, 8, 0,
         std::nullopt, ""},
        {"referrer number 0 is none", json::parse(R"({"visitId": 8, "referringVisitId": 0})"), 0, 8, 0,
         std::nullopt, ""},
        {"referrer missing is 0", json::parse(R"({"visitId": 8})"), 0, 8, 0, 0, ""},
        {"other values read as 0", json::parse(R"({"id": "x1", "visitId": true, "visitTime": null,
                                                   "referringVisitId": "abc", "transition": 7})"),
         0, 0, 0, 0, ""},
        {"fractions cut off", json::parse(R"({"id": 2.9, "visitId": "-4.5"})"), 2, -4, 0, 0, ""},
        {"not an object", json(5), 0, 0, 0, 0, ""},
        {"large ids", json::parse(R"({"id": "9007199254740993", "visitId": 9007199254740993})"),
         9007199254740993, 9007199254740993, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserVisits v(c.item);
        EXPECT_EQ(v.id, c.id);
        EXPECT_EQ(v.visitId, c.visitId);
        EXPECT_NEAR(v.visitTime.timeIntervalSince1970(), c.seconds1970, 1e-6);
        EXPECT_EQ(v.referringVisitId, c.referrer);
        EXPECT_EQ(v.transition, c.transition);
    }
}

TEST(BrowserHistoryLookupTest, TextForms) {
    BrowserVisits linked(json::parse(R"({"visitId": 17, "visitTime": 1500, "transition": "link",
                                         "referringVisitId": 4})"));
    EXPECT_EQ(linked.description(), "   17 01.01.1970 00:00:01.5000 link 4");
    BrowserVisits typed(json::parse(R"({"visitId": 123456, "visitTime": 0, "transition": "typed",
                                        "referringVisitId": "0"})"));
    EXPECT_EQ(typed.description(), "123456 01.01.1970 00:00:00.0000 typed ");

    BrowserHistory item{
        3, 1, "Example", 9, Date::fromTimeIntervalSince1970(1'700'000'000.75), "https://e.org/"};
    EXPECT_EQ(item.description(), "'https://e.org/' last:2023-11-14 22:13:20 +0000, visits:3, typedCount:1");
}

}  // namespace
