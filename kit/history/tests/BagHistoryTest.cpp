#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "BlobBytes.h"
#include "HexText.h"
#include "LogCapture.h"
#include "common/SizeData.h"
#include "db/BagHistory.h"

using namespace mnemix;
using namespace mnemix::history;

namespace {

Date utcSeconds(double since1970) {
    return Date::fromTimeIntervalSince1970(since1970);
}

// The clock for conversions and the moment bags are read.
const Date kNow = utcSeconds(1700000000.0);  // 2023-11-14

History::Bag bag(double date, std::vector<History::Field> fields) {
    History::Bag b;
    b.date = date;
    b.fields = std::move(fields);
    b.validUntil = kNow;
    return b;
}

History decode(const std::string& json) {
    History h = nlohmann::json::parse(json).get<History>();
    for (auto& b : h.bags) b.validUntil = kNow;
    return h;
}

using testsupport::hex;

using testsupport::Bytes;

TEST(BagDate, ThreeReadingsOfTheStoredNumber) {
    struct Case {
        const char* name;
        double number;
        std::optional<double> since1970;
    } cases[] = {
        {"milliseconds since 1970", 1600000000000.0, 1600000000.0},
        {"seconds since 2001 (as ms it is 1970)", 630000000.0, 1608307200.0},
        {"seconds since 1970 (as since 2001 it is 2051)", 1600000000.0, 1600000000.0},
        {"lower end 2016-01-01 included", 1451606400.0, 1451606400.0},
        {"upper end: the moment the bag was read", kNow.timeIntervalSince1970(),
         kNow.timeIntervalSince1970()},
        {"after the bag was read under every reading", 4000000000.0, std::nullopt},
        {"before 2016 under every reading", 1000.0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto d = bag(c.number, {}).dateValue();
        ASSERT_EQ(d.has_value(), c.since1970.has_value()) << c.name;
        if (d) {
            EXPECT_DOUBLE_EQ(d->timeIntervalSince1970(), *c.since1970) << c.name;
        }
    }
}

TEST(BagValueDecoding, KindsInPriorityOrder) {
    using K = History::Value::Kind;
    struct Case {
        const char* json;
        K kind;
        std::string description;
    } cases[] = {
        {R"({"opt_int": null})", K::opt_int, "opt_int(nil)"},
        {R"({"opt_int": 7, "bool": true})", K::opt_int, "opt_int(Optional(7))"},
        {R"({"opt_string": null, "string": "x"})", K::opt_string, "opt_string(nil)"},
        {R"({"opt_string": "a"})", K::opt_string, "opt_string(Optional(\"a\"))"},
        {R"({"bool": true, "int": 3})", K::bool_, "bool(true)"},
        {R"({"bool": 1, "int": 3})", K::int_, "int(3)"},  // a number is no flag
        {R"({"int": 5})", K::int_, "int(5)"},
        {R"({"int": 5.0})", K::int_, "int(5)"},
        {R"({"int": -9223372036854775808})", K::int_, "int(-9223372036854775808)"},
        {R"({"string": "Inbox"})", K::string, "string(\"Inbox\")"},
        {R"({"date": 630000000})", K::date, "date(2020-12-18 16:00:00 +0000)"},
        {R"({"cgRect": [[0, 0], [10, 20]]})", K::cgRect, "cgRect((0.0, 0.0, 10.0, 20.0))"},
    };
    for (const Case& c : cases) {
        History::Value v;
        ASSERT_NO_THROW(v = nlohmann::json::parse(c.json).get<History::Value>()) << c.json;
        EXPECT_EQ(v.kind(), c.kind) << c.json;
        EXPECT_EQ(v.description(), c.description) << c.json;
    }
    const auto rect = nlohmann::json::parse(R"({"cgRect": [[0, 0], [10, 20]]})").get<History::Value>();
    EXPECT_EQ(std::get<QRectF>(rect.value), QRectF(0, 0, 10, 20));
    EXPECT_FALSE(nlohmann::json::parse(R"({"opt_int": null})").get<History::Value>().anyValue());
}

TEST(BagValueDecoding, FailuresAreThrown) {
    struct Case {
        const char* json;
        bool whoops;  // else a type error of the present optional key
    } cases[] = {
        {"{}", true},
        {R"({"bool": 1})", true},
        {R"({"int": 5.5})", true},
        {R"({"int": 9223372036854775808})", true},  // must not wrap to a negative number
        {R"({"cgRect": [[0, 0], [10]]})", true},
        {R"({"unknown": 1})", true},
        {"[1, 2]", true},
        {R"({"opt_int": "7"})", false},
        {R"({"opt_string": 7})", false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        try {
            (void)nlohmann::json::parse(c.json).get<History::Value>();
            ADD_FAILURE() << c.json << " decoded";
        } catch (const History::ValueCodingError& e) {
            EXPECT_TRUE(c.whoops) << c.json;
            EXPECT_EQ(std::string(e.what()).rfind("Whoops! ", 0), 0u) << e.what();
        } catch (const nlohmann::json::exception&) {
            EXPECT_FALSE(c.whoops) << c.json;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.whoops) {
            EXPECT_FALSE(out.empty()) << "the failing object is dumped: " << c.json;
        }
    }
    for (const char* json : {R"({})", R"({"bags": [{"date": 1}]})", R"({"bags": [{"fields": []}]})",
                             R"({"bags": [{"date": 1, "fields": [{"value": {"int": 1}}]}]})",
                             R"({"bags": [{"date": 1, "fields": [{"name": "order"}]}]})"})
        EXPECT_THROW(nlohmann::json::parse(json).get<History>(), nlohmann::json::exception) << json;
}

TEST(BagJSON, PersistedForm) {
    History h;
    h.bags.push_back(bag(
        630000000.0,
        {History::Field{"order", {History::Value::OptInt{}}}, History::Field{"bounds", {QRectF(1, 2, 3, 4)}},
         History::Field{"when", {Date::fromTimeIntervalSinceReferenceDate(5)}}}));
    EXPECT_EQ(
        nlohmann::json(h).dump(),
        R"({"bags":[{"date":630000000.0,"fields":[{"name":"order","value":{"opt_int":null}},)"
        R"({"name":"bounds","value":{"cgRect":[[1,2],[3,4]]}},{"name":"when","value":{"date":5.0}}]}]})");
    const History back = decode(nlohmann::json(h).dump());
    ASSERT_EQ(back.bags.size(), 1u);
    EXPECT_EQ(back.bags[0].description(),
              "630000000.0 : [order: opt_int(nil), bounds: cgRect((1.0, 2.0, 3.0, 4.0)), "
              "when: date(2001-01-01 00:00:05 +0000)]");
}

TEST(BagConversion, BlobIsByteExact) {
    // ms, s since 2001 and s since 1970 readings in one history.
    const double t1 = 1600000000.0, t2 = 1600000600.0, t3 = 1600001200.0;
    const History h = decode(R"({"bags": [
        {"date": 1600000000000, "fields": [{"name": "order", "value": {"int": 0}},
                                            {"name": "name", "value": {"string": "ab"}},
                                            {"name": "document", "value": {"opt_string": null}}]},
        {"date": )" + std::to_string(t2 - Date::referenceSince1970) +
                             R"(, "fields": [{"name": "order", "value": {"opt_int": 1}},
                                            {"name": "name", "value": {"opt_string": "ab"}}]},
        {"date": 1600001200, "fields": [{"name": "isOnscreen", "value": {"bool": false}},
                                         {"name": "bounds", "value": {"cgRect": [[1, 2], [3, 4]]}}]}]})");
    // isOnscreen is a one-byte flag padded to eight
    Bytes fixed;
    fixed.i64(20200526);
    fixed.segment(Bytes().f64(t3).f64(1).f64(2).f64(3).f64(4));
    fixed.segment(Bytes().f64(t1).i64(0).f64(t2).i64(1));
    fixed.segment(Bytes().f64(t3).i64(0));
    fixed.segment(Bytes().f64(t1).i64(2).text("ab").fill(0x20, 6));
    fixed.segment(Bytes().f64(t1).i64(0));
    fixed.segment(Bytes());
    testsupport::LogCapture log;
    const WindowAttributes a = h.windowAttributes(kNow);
    EXPECT_EQ(hex(a.asData()), hex(fixed.data));
    // The repeated name "ab" is refused and logged.
    EXPECT_TRUE(log.contains("History(appending:) valueIdentical"));
    EXPECT_EQ(decodeWindowAttributes(a.asData()), a);
}

TEST(BagConversion, RefusedEntriesAreLoggedAndLeftOut) {
    testsupport::LogCapture log;
    // Out of time order, a 2017 bag, a future-proof reading and fields of
    // the wrong kind.
    const History h = decode(R"({"bags": [
        {"date": 1600000600, "fields": [{"name": "order", "value": {"int": 2}}]},
        {"date": 1600000000, "fields": [{"name": "order", "value": {"int": 1}}]},
        {"date": 1500000000, "fields": [{"name": "name", "value": {"string": "old"}}]},
        {"date": 1600001200, "fields": [{"name": "order", "value": {"string": "3"}},
                                         {"name": "order", "value": {"opt_int": null}},
                                         {"name": "metaSpaceId", "value": {"opt_string": "x"}},
                                         {"name": "metaSpaceId", "value": {"opt_int": null}},
                                         {"name": "document", "value": {"string": "/a"}}]},
        {"date": 4000000000, "fields": [{"name": "order", "value": {"int": 9}}]}]})");
    const WindowAttributes a = h.windowAttributes(kNow);
    ASSERT_EQ(a.order.values.size(), 1u);
    EXPECT_EQ(a.order.values[0].value, 2);
    EXPECT_TRUE(a.name.values.empty());
    ASSERT_EQ(a.metaSpaceId.values.size(), 1u);
    EXPECT_FALSE(a.metaSpaceId.values[0].value.has_value());
    ASSERT_EQ(a.document.values.size(), 1u);
    EXPECT_EQ(a.document.values[0].value, std::optional<std::string>("/a"));
    EXPECT_TRUE(log.contains("History(appending:) cronoUnlogical"));
    EXPECT_TRUE(log.contains("History(appending:) tooOld"));
    EXPECT_TRUE(log.contains("no valid date"));
    EXPECT_TRUE(a.bounds.values.empty());
}

TEST(BagConversion, PairsOfOneAttribute) {
    const History h = decode(R"({"bags": [
        {"date": 1600000000, "fields": [{"name": "document", "value": {"string": "/a"}},
                                         {"name": "document", "value": {"opt_int": null}}]},
        {"date": 1600000600, "fields": [{"name": "document", "value": {"opt_string": null}},
                                         {"name": "documentX", "value": {"string": "/b"}}]}]})");
    const auto docs = h.optionalTexts("document");
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0].second, std::optional<std::string>("/a"));
    EXPECT_FALSE(docs[1].second);
    EXPECT_DOUBLE_EQ(docs[2].first.timeIntervalSince1970(), 1600000600.0);
    EXPECT_EQ(h.texts("document").size(), 1u);
}

// Random damage to stored bag JSON: decoding fails cleanly or gives lists
// whose blob reads back equal.
TEST(BagFuzz, DamagedHistoriesNeverCrash) {
    const std::string seed = R"({"bags": [
        {"date": 1600000000000, "fields": [{"name": "order", "value": {"int": 0}},
                                            {"name": "name", "value": {"string": "Inbox"}},
                                            {"name": "bounds", "value": {"cgRect": [[1, 2], [3, 4]]}}]},
        {"date": 630000000, "fields": [{"name": "isOnscreen", "value": {"bool": true}},
                                        {"name": "document", "value": {"opt_string": null}},
                                        {"name": "metaSpaceId", "value": {"opt_int": null}}]}]})";
    const char alphabet[] = "{}[]\":,0123456789.-e nulltruefalse\xff\x80";
    std::mt19937 random(20200526);
    int decoded = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
                case 0:
                    text[at] = alphabet[random() % (sizeof alphabet - 1)];
                    break;
                case 1:
                    text.erase(at, 1 + random() % 8);
                    break;
                default:
                    text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
            }
        }
        testing::internal::CaptureStdout();
        try {
            const History h = decode(text);
            const WindowAttributes a = h.windowAttributes(kNow);
            EXPECT_EQ(decodeWindowAttributes(a.asData()), a);
            ++decoded;
        } catch (const History::ValueCodingError&) {
        } catch (const nlohmann::json::exception&) {
        }
        (void)testing::internal::GetCapturedStdout();
    }
    EXPECT_GT(decoded, 0);
}

}  // namespace
