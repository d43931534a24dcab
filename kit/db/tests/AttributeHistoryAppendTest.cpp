#include <gtest/gtest.h>

#include <QRectF>
#include <QUuid>
#include <optional>
#include <string>

#include "LogCapture.h"
#include "db/HistoryValues.h"

using namespace mnemix;
using namespace mnemix::history;

namespace {

constexpr double kNow1970 = 1700000000.0;          // 2023-11-14T22:13:20Z, the clock of these tests
constexpr double kT1970 = 1622505600.0;            // 2021-06-01T00:00:00Z
constexpr double kEarliest1970 = 1514764800.0;     // 2018-01-01T00:00:00Z
constexpr double kMay2020Noon1970 = 1590494400.0;  // 2020-05-26T12:00:00Z

Date now() {
    return Date::fromTimeIntervalSince1970(kNow1970);
}
Date at1970(double seconds) {
    return Date::fromTimeIntervalSince1970(seconds);
}

// One attribute kind: its list type, two different values and how seconds
// since 1970 become its time kind.
template <class V, class T>
struct Kind {
    using List = Values<V, T>;
    static T time(double seconds1970) {
        if constexpr (std::is_same_v<T, Ticks>)
            return static_cast<Ticks>(seconds1970 * 600);
        else
            return seconds1970;
    }
};

struct WindowBounds : Kind<QRectF, Seconds> {
    static QRectF a() { return {0, 0, 800, 600}; }
    static QRectF b() { return {10, 0, 800, 600}; }
};
struct WindowOrder : Kind<std::int64_t, Seconds> {
    static std::int64_t a() { return 0; }
    static std::int64_t b() { return 3; }
};
struct WindowIsOnscreen : Kind<bool, Seconds> {
    static bool a() { return true; }
    static bool b() { return false; }
};
struct WindowName : Kind<std::string, Seconds> {
    static std::string a() { return "Inbox"; }
    static std::string b() { return "Drafts"; }
};
struct WindowDocument : Kind<std::optional<std::string>, Seconds> {
    static std::optional<std::string> a() { return std::nullopt; }
    static std::optional<std::string> b() { return "/home/u/a.txt"; }
};
struct WindowMetaSpaceId : Kind<std::optional<QUuid>, Seconds> {
    static std::optional<QUuid> a() { return QUuid("{12345678-9abc-def0-1234-56789abcdef0}"); }
    static std::optional<QUuid> b() { return std::nullopt; }
};
struct VisitTitle : Kind<std::string, Ticks> {
    static std::string a() { return "Start"; }
    static std::string b() { return ""; }
};
struct VisitApplicationWindowId : Kind<std::optional<std::int64_t>, Ticks> {
    static std::optional<std::int64_t> a() { return std::nullopt; }
    static std::optional<std::int64_t> b() { return 0; }
};
struct VisitFocus : Kind<bool, Ticks> {
    static bool a() { return false; }
    static bool b() { return true; }
};
// Visit index and windowId share this kind.
struct VisitIndex : Kind<std::int64_t, Ticks> {
    static std::int64_t a() { return 1; }
    static std::int64_t b() { return -1; }
};

template <class K>
class AppendEveryKind : public ::testing::Test {};

using AllKinds =
    ::testing::Types<WindowBounds, WindowOrder, WindowIsOnscreen, WindowName, WindowDocument,
                     WindowMetaSpaceId, VisitTitle, VisitApplicationWindowId, VisitFocus, VisitIndex>;
TYPED_TEST_SUITE(AppendEveryKind, AllKinds);

TYPED_TEST(AppendEveryKind, AppendsOnlyRealForwardPlausibleChanges) {
    using K = TypeParam;
    typename K::List list;
    const auto t = K::time(kT1970);

    EXPECT_EQ(list.append(K::a(), t, now()), HistoryResult::ok());
    ASSERT_EQ(list.values.size(), 1u);

    // The repeated value wins over every time check.
    for (double s : {kT1970 + 100, kT1970, kT1970 - 50, kEarliest1970 - 1, kNow1970 + 3600})
        EXPECT_EQ(list.append(K::a(), K::time(s), now()), HistoryResult::valueIdentical()) << s;

    const Date lastDate = TimeKind<typename K::List::Time>::date(t);
    EXPECT_EQ(list.append(K::b(), t, now()), HistoryResult::cronoUnlogical(lastDate, lastDate));
    EXPECT_EQ(list.append(K::b(), K::time(kT1970 - 50), now()),
              HistoryResult::cronoUnlogical(lastDate, at1970(kT1970 - 50)));
    // Out of order and before 2018: the order check comes first.
    EXPECT_EQ(list.append(K::b(), K::time(kEarliest1970 - 1), now()).kind,
              HistoryResult::Kind::cronoUnlogical);
    EXPECT_EQ(list.append(K::b(), K::time(kNow1970 + 60), now()),
              HistoryResult::tooNew(at1970(kNow1970 + 60)));
    ASSERT_EQ(list.values.size(), 1u);

    EXPECT_EQ(list.append(K::b(), K::time(kT1970 + 100), now()), HistoryResult::ok());
    ASSERT_EQ(list.values.size(), 2u);
    EXPECT_EQ(list.values[1].time, K::time(kT1970 + 100));
    EXPECT_TRUE(valueEqual(list.values[1].value, K::b()));
}

TYPED_TEST(AppendEveryKind, FirstEntryIsCheckedAgainstEarliestDateAndClock) {
    using K = TypeParam;
    {
        typename K::List list;
        EXPECT_EQ(list.append(K::a(), K::time(kEarliest1970 - 1), now()),
                  HistoryResult::tooOld(at1970(kEarliest1970 - 1)));
        EXPECT_TRUE(list.values.empty());
        EXPECT_EQ(list.append(K::a(), K::time(kEarliest1970), now()), HistoryResult::ok());
    }
    {
        typename K::List list;
        EXPECT_EQ(list.append(K::a(), K::time(kNow1970 + 1), now()),
                  HistoryResult::tooNew(at1970(kNow1970 + 1)));
        EXPECT_TRUE(list.values.empty());
        EXPECT_EQ(list.append(K::a(), K::time(kNow1970), now()), HistoryResult::ok())
            << "the present is not future";
    }
    {
        typename K::List list;
        EXPECT_EQ(list.append(K::a(), K::time(kMay2020Noon1970), now()), HistoryResult::ok());
    }
}

TEST(AttributeHistoryAppend, VisitTicksBecomeDatesAtSixHundredPerSecond) {
    Values<std::int64_t, Ticks> list;
    EXPECT_EQ(list.append(1, 600, now()), HistoryResult::tooOld(at1970(1.0)));
    EXPECT_EQ(list.append(1, 1514764800LL * 600 - 1, now()).kind, HistoryResult::Kind::tooOld);
    EXPECT_EQ(list.append(1, 1514764800LL * 600, now()), HistoryResult::ok());
}

TEST(AttributeHistoryAppend, DefaultClockIsTheSystemClock) {
    Values<bool, Seconds> list;
    const double in1h = Date::now().timeIntervalSince1970() + 3600;
    EXPECT_EQ(list.append(true, in1h).kind, HistoryResult::Kind::tooNew);
    EXPECT_EQ(list.append(true, kT1970).kind, HistoryResult::Kind::ok);
}

TEST(AttributeHistoryAppend, ValueEqualityFollowsEachKind) {
    struct Case {
        const char* name;
        bool equal;
        bool result;
    };
    const std::string composed = "Caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "Cafe\xCC\x81";  // e + combining acute
    const Case cases[] = {
        {"canonically equivalent texts", true, valueEqual(composed, decomposed)},
        {"different texts", false, valueEqual(std::string("a"), std::string("b"))},
        {"two different broken UTF-8 texts", false, valueEqual(std::string("\xFF"), std::string("\xFE"))},
        {"same broken UTF-8 bytes", true, valueEqual(std::string("x\xFF"), std::string("x\xFF"))},
        {"rect with negative size equals its standard form", true,
         valueEqual(QRectF(0, 0, 10, 10), QRectF(10, 10, -10, -10))},
        {"rect differing far below Qt's fuzzy limit", false,
         valueEqual(QRectF(0, 0, 10, 10), QRectF(0, 0, 10, 10.000000000001))},
        {"absent and absent", true, valueEqual(std::optional<std::string>(), std::optional<std::string>())},
        {"absent and empty text", false,
         valueEqual(std::optional<std::string>(), std::optional<std::string>(""))},
        {"optional texts compare canonically", true,
         valueEqual(std::optional<std::string>(composed), std::optional<std::string>(decomposed))},
        {"uuids by their bytes", false,
         valueEqual(std::optional<QUuid>(QUuid("{00000000-0000-0000-0000-000000000001}")),
                    std::optional<QUuid>(QUuid("{00000000-0000-0000-0000-000000000002}")))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.equal) << c.name;

    Values<std::string, Seconds> names;
    ASSERT_EQ(names.append(composed, kT1970, now()), HistoryResult::ok());
    EXPECT_EQ(names.append(decomposed, kT1970 + 1, now()), HistoryResult::valueIdentical());
}

TEST(AttributeHistoryAppend, AppendingSkipsAndLogsRefusedEntries) {
    testsupport::LogCapture log;
    using List = Values<std::string, Seconds>;
    const List list = List::appending(
        {
            {kT1970, "a"},
            {kT1970 + 10, "a"},     // valueIdentical
            {kT1970 - 5, "b"},      // cronoUnlogical
            {kT1970 + 20, "b"},     // ok
            {kNow1970 + 100, "c"},  // tooNew
            {kT1970 + 30, "c"},     // ok
        },
        now());
    const List expected{{{kT1970, "a"}, {kT1970 + 20, "b"}, {kT1970 + 30, "c"}}};
    EXPECT_EQ(list, expected) << list.description();

    std::vector<std::string> lines;
    for (const auto& m : log.messages())
        if (m.rfind("History(appending:) ", 0) == 0) lines.push_back(m);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "History(appending:) valueIdentical (1622505610, \"a\")");
    EXPECT_EQ(lines[1],
              "History(appending:) cronoUnlogical(01.06.2021 00:00:00.0000, 31.05.2021 23:59:55.0000) "
              "(1622505595, \"b\")");
    EXPECT_EQ(lines[2], "History(appending:) tooNew(14.11.2023 22:15:00.0000) (1700000100, \"c\")");
}

TEST(AttributeHistoryAppend, EarliestDateIsNewYear2018Utc) {
    EXPECT_EQ(earliestDate().timeIntervalSince1970(), kEarliest1970);
}

}  // namespace
