#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <unordered_set>

#include "common/DateFormatting.h"
#include "db/EventMonitor.h"

using namespace mnemix;
using DataPoint = EventMonitor::DataPoint;

namespace {

const Date someDate = Date::fromTimeIntervalSince1970(1700000000.25);

std::shared_ptr<DataPoint> point(std::string event, std::optional<DataPoint::Attributes> data = std::nullopt,
                                 std::optional<CMTime> time = std::nullopt) {
    return std::make_shared<DataPoint>(someDate, std::move(event), std::move(data), time);
}

}  // namespace

TEST(EventMonitorDataPoint, EvidIsTheLastUUIDGroupAndEqualPointsDifferByIt) {
    auto a = point("window:focus", DataPoint::Attributes{{"app", "Safari"}}, CMTime::make(600, 600));
    auto b = point("window:focus", DataPoint::Attributes{{"app", "Safari"}}, CMTime::make(600, 600));
    EXPECT_TRUE(std::regex_match(a->evid, std::regex("[0-9A-F]{12}"))) << a->evid;
    EXPECT_NE(a->evid, b->evid);
    EXPECT_FALSE(*a == *b);
    EXPECT_EQ(std::hash<DataPoint>{}(*a), std::hash<DataPoint>{}(*b));
    b->evid = a->evid;
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(a->hasBeenLinked);
    EXPECT_FALSE(a->rowID);
}

TEST(EventMonitorDataPoint, MatchStringAndCacheKey) {
    auto full = point("window:focus", DataPoint::Attributes{{"app", "Safari"}, {"title", "News"}},
                      CMTime::make(600, 600));
    full->evid = "0123456789AB";
    EXPECT_EQ(full->matchString(), asDate(someDate) + " 0123456789AB window:focus " +
                                       CMTime::make(600, 600).asDate() + " Safari,News");
    EXPECT_EQ(full->description(), full->matchString());

    auto bare = point("event:pause");
    bare->evid = "0123456789AB";
    EXPECT_EQ(bare->matchString(), asDate(someDate) + " 0123456789AB event:pause ");
    EXPECT_EQ(bare->cacheKey(), "1700000000.250000");
}

TEST(EventMonitorDataPoint, AppNameUrlAndTitle) {
    EXPECT_EQ(point("window:focus", DataPoint::Attributes{{"app", "Xcode"}})->appName(), "Xcode");
    EXPECT_EQ(point("app:activate", DataPoint::Attributes{{"localizedName", "Notes"}})->appName(), "Notes");
    EXPECT_EQ(point("app:activate", DataPoint::Attributes{{"app", "Notes"}})->appName(), "[noApp]");
    EXPECT_EQ(point("event:keyDown", DataPoint::Attributes{{"app", "Notes"}})->appName(), "[noApp]");
    EXPECT_EQ(point("window:focus")->appName(), "[noApp]");

    auto withURL =
        point("window:focus", DataPoint::Attributes{{"url", "https://example.com/a?b=1"}, {"title", "T"}});
    ASSERT_TRUE(withURL->url());
    EXPECT_EQ(withURL->url()->host().toStdString(), "example.com");
    EXPECT_EQ(withURL->title(), "T");
    EXPECT_FALSE(point("window:focus", DataPoint::Attributes{{"url", "http://exa mple.com"}})->url());
    EXPECT_FALSE(point("window:focus", DataPoint::Attributes{{"url", ""}})->url());
    EXPECT_FALSE(point("window:focus")->title());
}

TEST(EventMonitorDataPoint, Classifiers) {
    struct Case {
        const char* name;
        std::string event;
        std::optional<DataPoint::Attributes> data;
        bool newApp, browser, email, social, isBreak;
    };
    const std::string social = "https://www.facebook.com/someone";
    const std::string mail = "https://mail.google.com/mail/u/0";
    const Case cases[] = {
        {"safari any case", "window:focus", DataPoint::Attributes{{"app", "SAFARI"}}, true, true, false,
         false, false},
        {"browser on social site", "window:focus",
         DataPoint::Attributes{{"app", "Google Chrome"}, {"url", social}}, true, true, false, true, false},
        {"social url without browser", "window:focus",
         DataPoint::Attributes{{"app", "Notes"}, {"url", social}}, true, false, false, false, false},
        {"Mail without url", "window:focus", DataPoint::Attributes{{"app", "Mail"}}, true, false, true, false,
         false},
        {"lower-case mail", "window:focus", DataPoint::Attributes{{"app", "mail"}}, true, false, false, false,
         false},
        {"lower-case mail on web mail", "window:focus", DataPoint::Attributes{{"app", "mail"}, {"url", mail}},
         true, false, true, false, false},
        {"web mail needs the scheme", "window:focus",
         DataPoint::Attributes{{"app", "Firefox"}, {"url", "mail.google.com/x"}}, true, true, false, false,
         false},
        {"activate without localizedName", "app:activate",
         DataPoint::Attributes{{"app", "Safari"}, {"url", mail}}, false, false, true, false, false},
        {"pause", "event:pause", std::nullopt, false, false, false, false, true},
        {"idle", "sys:idle:start", std::nullopt, false, false, false, false, true},
        {"sleep", "sys:sleep", std::nullopt, false, false, false, false, true},
        {"screen sleep is no break here", "screen:sleep", std::nullopt, false, false, false, false, false},
        {"focus is exact", "window:focused", DataPoint::Attributes{{"app", "Safari"}}, false, false, false,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = point(c.event, c.data);
        EXPECT_EQ(p->isNewApp(), c.newApp);
        EXPECT_EQ(p->isBrowser(), c.browser);
        EXPECT_EQ(p->isEmail(), c.email);
        EXPECT_EQ(p->isSocialMedia(), c.social);
        EXPECT_EQ(p->isBreak(), c.isBreak);
    }
}

TEST(EventMonitorDataPoint, ContainsFollowsTheChain) {
    auto first = point("window:focus", std::nullopt, CMTime::make(600, 600));
    auto second = point("window:focus", std::nullopt, CMTime::make(1200, 600));
    first->setNext(second);
    EXPECT_TRUE(first->hasBeenLinked);
    EXPECT_FALSE(first->contains(CMTime::make(599, 600)));
    EXPECT_TRUE(first->contains(CMTime::make(1, 1)));
    EXPECT_TRUE(first->contains(CMTime::make(1199, 600)));
    EXPECT_FALSE(first->contains(CMTime::make(2, 1)));
    // The last point covers everything after it.
    EXPECT_TRUE(second->contains(CMTime::make(2, 1)));
    EXPECT_TRUE(second->contains(CMTime::make(1000000, 600)));
    EXPECT_FALSE(second->contains(CMTime::make(1199, 600)));
    EXPECT_FALSE(point("x")->contains(CMTime::make(1, 1)));

    auto unlinked = point("x");
    unlinked->setNext(nullptr);
    EXPECT_TRUE(unlinked->hasBeenLinked);
}

TEST(EventMonitorDataPoint, IsOldFormatComparesDateWithPresentationTime) {
    EXPECT_TRUE(point("x", std::nullopt, CMTime::make(600, 600))->isOldFormat());
    EXPECT_FALSE(point("x", std::nullopt, CMTime::withSeconds(1700000001.0))->isOldFormat());
    EXPECT_FALSE(point("x")->isOldFormat());
}

TEST(EventMonitorDataPoint, AMillionPointChainIsReleasedWithoutRecursion) {
    auto head = point("x");
    std::weak_ptr<DataPoint> tail;
    {
        DataPoint* last = head.get();
        for (int i = 0; i < 1000000; ++i) {
            auto p = point("x");
            DataPoint* raw = p.get();
            tail = p;
            last->setNext(std::move(p));
            last = raw;
        }
    }
    ASSERT_FALSE(tail.expired());
    head.reset();
    EXPECT_TRUE(tail.expired());
}

TEST(EventMonitorDataPoint, ReleaseStopsAtAPointHeldElsewhere) {
    auto head = point("a");
    auto middle = point("b");
    auto last = point("c");
    middle->setNext(last);
    head->setNext(middle);
    std::weak_ptr<DataPoint> lastWeak = last;
    last.reset();
    head.reset();
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->next().get(), lastWeak.lock().get());
    EXPECT_FALSE(lastWeak.expired());
}
