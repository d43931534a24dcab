#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BlobBytes.h"
#include "BrowserStoreFixture.h"
#include "HexText.h"
#include "LogCapture.h"
#include "browser/WebURLVisit.h"
#include "common/SizeData.h"

using namespace mnemix;
using browsertest::utc;

namespace {

constexpr std::int64_t kTicks = 1622534400LL * 600;  // 2021-06-01 08:00:00 UTC
const Date historyCreated = Date::fromTimeIntervalSince1970(1622534400.0);
const Date kNow = utc(2024, 1, 1);

using testsupport::hex;

using testsupport::Bytes;

WebURLVisitRef visit(std::optional<std::int64_t> index, bool focus, std::optional<std::int64_t> windowId,
                     std::optional<std::int64_t> appWindow, std::optional<std::string> title,
                     Date at = historyCreated) {
    return WebURLVisit::make(1, at, 1, 1, 1, std::nullopt, "link", std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::move(title), windowId, appWindow, index, focus,
                             kNow);
}

}  // namespace

TEST(WebURLVisitHistory, FirstStepBlobIsByteExact) {
    const auto v = visit(2, true, 7, 42, "ab");
    Bytes expected;
    expected.i64(20200720);
    expected.segment(Bytes().i64(kTicks).i64(2));
    expected.segment(Bytes().i64(kTicks).flag(true));
    expected.segment(Bytes().i64(kTicks).i64(7));
    expected.segment(Bytes().i64(kTicks).i64(42).flag(false));
    expected.segment(Bytes().i64(kTicks).segment(Bytes().text("ab")));
    ASSERT_TRUE(v->historyBlob);
    EXPECT_EQ(hex(*v->historyBlob), hex(expected.data));
    EXPECT_EQ(v->historyUpdatedTs, kTicks);
    EXPECT_EQ(v->lastFocusChangeAt, historyCreated);
    EXPECT_EQ(v->focusDuration, 0.0);
}

TEST(WebURLVisitHistory, AbsentValuesAreRecordedAsPlaceholders) {
    const auto v = visit(std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
    Bytes expected;
    expected.i64(20200720);
    expected.segment(Bytes().i64(kTicks).i64(-42));
    expected.segment(Bytes().i64(kTicks).flag(false));
    expected.segment(Bytes().i64(kTicks).i64(-42));
    expected.segment(Bytes().i64(kTicks).i64(0).flag(true));  // absent screen window
    expected.segment(Bytes().i64(kTicks).i64(0));             // empty title
    EXPECT_EQ(hex(*v->historyBlob), hex(expected.data));

    // A later real index is read back as -42 before it.
    v->index = 3;
    v->applicationWindowId = 9;
    v->updateHistory(historyCreated.addingTimeInterval(10), kNow);
    const auto before = v->at(historyCreated.addingTimeInterval(5));
    EXPECT_EQ(before->index, -42);
    EXPECT_EQ(before->windowId, -42);
    EXPECT_EQ(before->title, "");
    EXPECT_FALSE(before->applicationWindowId) << "absent is a value of its own";
}

TEST(WebURLVisitHistory, MissingScreenWindowIsReported) {
    testsupport::LogCapture log;
    visit(1, false, 1, std::nullopt, "t");
    EXPECT_TRUE(log.contains(
        "breakpoint: !!! shouldNeverHappen applicationWindowId == nil  in 'DBStorage/WebURLVisit:"));
}

TEST(WebURLVisitHistory, UnchangedStepChangesNothing) {
    const auto v = visit(2, true, 7, 42, "ab");
    const auto blob = v->historyBlob;
    testsupport::LogCapture log;
    v->updateHistory(historyCreated.addingTimeInterval(30), kNow);
    EXPECT_EQ(v->historyBlob, blob);
    EXPECT_EQ(v->historyUpdatedTs, kTicks);
    EXPECT_EQ(v->lastFocusChangeAt, historyCreated);
    EXPECT_EQ(v->focusDuration, 0.0);
    EXPECT_FALSE(log.contains("WebUrlVisit.historize"));
}

TEST(WebURLVisitHistory, FocusRangesAndDurationEndAtTheLastChange) {
    const auto v = visit(2, true, 7, 42, "ab");
    EXPECT_EQ(v->focusRanges(), std::vector<history::HalfOpenRange<Date>>{})
        << "focused since creation, no change";

    const Date f = historyCreated.addingTimeInterval(12.5);
    v->hasFocus = false;
    v->updateHistory(f, kNow);
    EXPECT_EQ(v->focusRanges(), (std::vector<history::HalfOpenRange<Date>>{{historyCreated, f}}));
    EXPECT_DOUBLE_EQ(*v->focusDuration, 12.5);
    EXPECT_EQ(v->lastFocusChangeAt, f);

    // Focused again, then only the title changes: the open period counts up
    // to that change, not to now.
    v->hasFocus = true;
    v->updateHistory(historyCreated.addingTimeInterval(20), kNow);
    v->title = "cd";
    v->updateHistory(historyCreated.addingTimeInterval(26), kNow);
    EXPECT_DOUBLE_EQ(*v->focusDuration, 18.5);
    EXPECT_EQ(v->lastFocusChangeAt, historyCreated.addingTimeInterval(20));
    EXPECT_EQ(v->focusRanges()->size(), 2u);

    // Read back from its row form, the same periods.
    const auto back = WebURLVisit::from(v->data());
    EXPECT_EQ(back->focusRanges(), v->focusRanges());

    const auto noBlob = WebURLVisit::fromJSON(
        nlohmann::json{{"createdAt", 1.0}, {"webSessionId", 1}, {"tabId", 1}, {"webURLId", 1}});
    EXPECT_FALSE(noBlob->focusRanges()) << "absent, not empty";
    noBlob->historyBlob = v->historyBlob;
    EXPECT_FALSE(noBlob->focusRanges()) << "a blob without its time stamp counts as none";
}

TEST(WebURLVisitHistory, RefusedValuesAreLoggedAndLeftOut) {
    const auto v = visit(2, true, 7, 42, "ab");
    v->title = "later";
    v->index = 3;
    testsupport::LogCapture log;
    v->updateHistory(historyCreated, kNow);  // same time as the first step
    EXPECT_TRUE(log.contains("WebUrlVisit.historize 1 link 2021-06-01 08:00:00 +0000 [cronoUnlogical("));
    EXPECT_EQ(v->historyUpdatedTs, kTicks);

    for (const Date bad : {utc(2017, 12, 31, 23, 59, 59), kNow.addingTimeInterval(60)}) {
        const auto fresh = visit(2, true, 7, 42, "ab", bad);
        EXPECT_FALSE(fresh->historyBlob) << "nothing recorded";
        EXPECT_FALSE(fresh->historyUpdatedTs);
    }
    EXPECT_TRUE(log.contains("tooOld("));
    EXPECT_TRUE(log.contains("tooNew("));
}

TEST(WebURLVisitHistory, ValuesAtADate) {
    const auto v = visit(2, true, 7, 42, "first");
    v->title = "second";
    v->windowId = 8;
    v->updateHistory(historyCreated.addingTimeInterval(10), kNow);
    v->hasFocus = false;
    v->index = 5;
    v->updateHistory(historyCreated.addingTimeInterval(20), kNow);
    v->title = "current, not recorded";

    struct Case {
        const char* name;
        Date at;
        std::string title;
        std::int64_t windowId;
        std::int64_t index;
        bool focus;
    };
    const std::vector<Case> cases = {
        {"before creation: current values", historyCreated.addingTimeInterval(-1), "current, not recorded", 8,
         5, false},
        {"at creation", historyCreated, "first", 7, 2, true},
        {"between steps", historyCreated.addingTimeInterval(15), "second", 8, 2, true},
        {"same millisecond text as the last change", historyCreated.addingTimeInterval(20.0004), "second", 8,
         5, false},
        {"after the last change: current values", historyCreated.addingTimeInterval(21),
         "current, not recorded", 8, 5, false},
    };
    for (const auto& c : cases) {
        const auto then = v->at(c.at);
        EXPECT_NE(then, v) << c.name;
        EXPECT_EQ(then->title, c.title) << c.name;
        EXPECT_EQ(then->windowId, c.windowId) << c.name;
        EXPECT_EQ(then->index, c.index) << c.name;
        EXPECT_EQ(then->hasFocus, c.focus) << c.name;
        EXPECT_EQ(then->focusDuration, v->focusDuration) << c.name;
        EXPECT_FALSE(then->parsedHistory) << c.name;
    }
    EXPECT_EQ(v->title, "current, not recorded") << "the receiver is not changed";
}

TEST(WebURLVisitHistory, DamagedBlobs) {
    const auto v = visit(2, true, 7, 42, "ab");
    Data damaged = *v->historyBlob;
    damaged[0] = 0x11;  // another version
    const auto stored = WebURLVisit::from(v->data());
    stored->historyBlob = damaged;

    const std::string out =
        browsertest::capturedStdout([&] { EXPECT_EQ(stored->at(historyCreated)->title, "ab"); });
    EXPECT_EQ(out, "at(date:) cannot parse! 1 link 2021-06-01 08:00:00 +0000\n");
    EXPECT_EQ(stored->focusRanges(), std::vector<history::HalfOpenRange<Date>>{});

    // A step over a blob it cannot read keeps the stored bytes.
    const auto again = WebURLVisit::from(v->data());
    Data cut = *v->historyBlob;
    cut.resize(cut.size() - 5);
    again->historyBlob = cut;
    again->title = "new";
    testsupport::LogCapture log;
    again->updateHistory(historyCreated.addingTimeInterval(5), kNow);
    EXPECT_EQ(again->historyBlob, cut);
    EXPECT_EQ(again->historyUpdatedTs, kTicks);
    EXPECT_TRUE(log.contains("cannot parse!"));
}

TEST(WebURLVisitHistory, CopiesAndTakingOverValues) {
    const auto v = visit(2, true, 7, 42, "ab");
    v->referringWebURLVisit = visit(1, false, 1, 1, "r");
    v->webURL = "https://x/";
    const auto copy = WebURLVisit::copyOf(*v);
    EXPECT_EQ(copy->data(), v->data());
    EXPECT_FALSE(copy->referringWebURLVisit);
    EXPECT_EQ(copy->webURL, "");
    EXPECT_FALSE(copy->parsedHistory);

    const auto newer = WebURLVisit::copyOf(*v);
    newer->title = "cd";
    newer->updateHistory(historyCreated.addingTimeInterval(3), kNow);
    ASSERT_TRUE(v->parsedHistory);
    v->updateValues(*newer);
    EXPECT_FALSE(v->parsedHistory) << "the next step decodes the new blob";
    EXPECT_EQ(v->historyBlob, newer->historyBlob);
    EXPECT_EQ(v->title, "cd");
    EXPECT_TRUE(v->referringWebURLVisit) << "links stay";
    EXPECT_EQ(v->webURL, "https://x/");
    v->index = 9;
    v->updateHistory(historyCreated.addingTimeInterval(4), kNow);
    EXPECT_EQ(
        history::WebUrlVisitAttributes(std::span<const std::uint8_t>(*v->historyBlob)).title.values.size(),
        2u);
}
