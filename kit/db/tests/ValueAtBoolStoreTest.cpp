#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "HexText.h"
#include "LogCapture.h"
#include "common/JSONCoding.h"
#include "db/ValueAtBoolStore.h"

using namespace mnemix;
using Result = ValueAtBoolAppendResult;

namespace {

using testsupport::hex;

Data storeBytes(std::initializer_list<int> values) {
    Data out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

::ValueAtBoolStore storeOf(std::initializer_list<std::pair<std::int64_t, bool>> changes) {
    ::ValueAtBoolStore store;
    for (auto [t, v] : changes) {
        auto* c = store.add_values();
        c->set_time(t);
        c->set_value(v);
    }
    return store;
}

std::vector<std::pair<std::int64_t, bool>> changesOf(const ::ValueAtBoolStore& store) {
    std::vector<std::pair<std::int64_t, bool>> out;
    for (const auto& c : store.values()) out.emplace_back(c.time(), c.value());
    return out;
}

const Data& goldenStore() {
    // [(1020000000000, true), (1020000006000, false)]: two 11-byte changes.
    static const Data g = storeBytes({0x0a, 0x09, 0x08, 0x80, 0xb0, 0xf3, 0xe5, 0xd7, 0x1d, 0x10, 0x01,  //
                                      0x0a, 0x09, 0x08, 0xf0, 0xde, 0xf3, 0xe5, 0xd7, 0x1d, 0x10, 0x00});
    return g;
}

TEST(ValueAtBoolStoreAppend, KeepsOnlyChangesAtIncreasingTimes) {
    ::ValueAtBoolStore store;
    const std::vector<Result> results = {append(store, 100, true), append(store, 100, false),
                                         append(store, 50, false), append(store, 200, true),
                                         append(store, 300, false)};
    EXPECT_EQ(results, (std::vector<Result>{Result::appended, Result::sameTime, Result::olderTime,
                                            Result::sameValue, Result::appended}));
    EXPECT_EQ(changesOf(store), (std::vector<std::pair<std::int64_t, bool>>{{100, true}, {300, false}}));
}

TEST(ValueAtBoolStoreAppend, FirstChangeRecordsEitherValue) {
    ::ValueAtBoolStore store;
    EXPECT_EQ(append(store, 100, false), Result::appended);
    EXPECT_EQ(append(store, 50, false), Result::sameValue) << "value is checked before time";
    EXPECT_EQ(append(store, 101, true), Result::appended);
    ASSERT_EQ(store.values_size(), 2);
    EXPECT_TRUE(store.values(1).has_time() && store.values(1).has_value());
}

TEST(ValueAtBoolStoreQueries, AtFollowsTheTable) {
    const auto two = storeOf({{100, true}, {300, false}});
    const auto one = storeOf({{100, false}});
    const ::ValueAtBoolStore empty;
    struct Case {
        const char* name;
        const ::ValueAtBoolStore& store;
        std::int64_t time, lastEnd;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"before the first change", two, 50, 400, std::nullopt},
        {"at the first change", two, 100, 400, true},
        {"just before the second change", two, 299, 400, true},
        {"at the last change within lastEnd", two, 300, 400, false},
        {"at lastEnd", two, 400, 400, false},
        {"after lastEnd", two, 500, 400, std::nullopt},
        {"after lastEnd but exactly at a change", two, 300, 200, false},
        {"inside the first range with lastEnd 300", two, 299, 300, true},
        {"single change at lastEnd", one, 100, 100, false},
        {"single change after lastEnd", one, 101, 100, std::nullopt},
        {"empty store", empty, 100, 400, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.store, c.time, c.lastEnd), c.expected) << c.name;
}

TEST(ValueAtBoolStoreQueries, RangesFollowTheTable) {
    using R = std::vector<BoolValueRange>;
    const auto two = storeOf({{100, true}, {300, false}});
    EXPECT_EQ(ranges(two, 400), (R{{{100, 300}, true}, {{300, 400}, false}}));
    EXPECT_EQ(ranges(two, 300), (R{{{100, 300}, true}}));
    EXPECT_EQ(ranges(two, 250), (R{{{100, 300}, true}}));
    EXPECT_EQ(ranges(storeOf({{100, false}}), 100), R{});
    EXPECT_EQ(ranges(storeOf({{100, false}}), 101), (R{{{100, 101}, false}}));
    EXPECT_EQ(ranges(::ValueAtBoolStore(), 400), R{});
}

TEST(ValueAtBoolStoreQueries, OutOfOrderStoredChangesDoNotBreakQueries) {
    // Only bytes written elsewhere can hold this; the queries must still answer.
    const auto odd = storeOf({{300, true}, {100, false}, {200, true}});
    const auto r = ranges(odd, 400);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(r[0].range.isEmpty());
    EXPECT_FALSE(r[0].range.contains(150));
    EXPECT_EQ(at(odd, 250, 400), std::nullopt) << "before the first stored change";
    EXPECT_EQ(at(odd, 350, 400), true) << "after the last stored change";
    EXPECT_EQ(at(odd, 500, 400), std::nullopt);
}

TEST(ValueAtBoolStoreBytes, GoldenStoreIsTwentyTwoBytes) {
    const auto store = storeOf({{1020000000000, true}, {1020000006000, false}});
    const sql::DatabaseValue value = databaseValue(store);
    ASSERT_NE(value.asBlob(), nullptr);
    EXPECT_EQ(hex(*value.asBlob()), hex(goldenStore()));

    const auto back = valueAtBoolStoreFromDatabaseValue(sql::DatabaseValue::blob(goldenStore()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(changesOf(*back), changesOf(store));
}

TEST(ValueAtBoolStoreBytes, NegativeTimeTakesTenVarintBytes) {
    const auto store = storeOf({{-600, true}});
    const Data expected = storeBytes(
        {0x0a, 0x0d, 0x08, 0xa8, 0xfb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x10, 0x01});
    const sql::DatabaseValue value = databaseValue(store);
    ASSERT_NE(value.asBlob(), nullptr);
    EXPECT_EQ(hex(*value.asBlob()), hex(expected));
    const auto back = valueAtBoolStoreFromDatabaseValue(value);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(changesOf(*back), changesOf(store));
}

TEST(ValueAtBoolStoreBytes, UnknownFieldsReEncodeByteIdentical) {
    // A change with an extra varint field 3, a plain change, then a
    // store-level field 2.
    const Data input = storeBytes({0x0a, 0x06, 0x08, 0x64, 0x10, 0x01, 0x18, 0x05,  //
                                   0x0a, 0x05, 0x08, 0xc8, 0x01, 0x10, 0x00,        //
                                   0x12, 0x02, 0x68, 0x69});
    const auto store = valueAtBoolStoreFromDatabaseValue(sql::DatabaseValue::blob(input));
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(changesOf(*store), (std::vector<std::pair<std::int64_t, bool>>{{100, true}, {200, false}}));
    EXPECT_EQ(hex(*databaseValue(*store).asBlob()), hex(input));
}

TEST(ValueAtBoolStoreBytes, DatabaseValueReadingByStorageClass) {
    testsupport::LogCapture log;
    const std::string goldenText(goldenStore().begin(), goldenStore().end());
    struct Case {
        const char* name;
        sql::DatabaseValue value;
        std::optional<std::size_t> changes;  // none: no store
    };
    const Case cases[] = {
        {"BLOB", sql::DatabaseValue::blob(goldenStore()), 2},
        {"TEXT as its UTF-8 bytes", sql::DatabaseValue::text(goldenText), 2},
        {"empty BLOB", sql::DatabaseValue::blob({}), 0},
        {"empty TEXT", sql::DatabaseValue::text(""), 0},
        {"NULL", sql::DatabaseValue(), std::nullopt},
        {"INTEGER", sql::DatabaseValue::integer(1), std::nullopt},
        {"REAL", sql::DatabaseValue::real(1.5), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto store = valueAtBoolStoreFromDatabaseValue(c.value);
        ASSERT_EQ(store.has_value(), c.changes.has_value()) << c.name;
        if (store) {
            EXPECT_EQ(static_cast<std::size_t>(store->values_size()), *c.changes) << c.name;
        }
    }
    EXPECT_TRUE(log.messages().empty()) << "no storage class mismatch is logged";

    // The sql layer's own conversion goes the same way.
    EXPECT_EQ(sql::DatabaseValue::blob(goldenStore()).as<::ValueAtBoolStore>()->values_size(), 2);
    EXPECT_FALSE(sql::DatabaseValue::integer(7).as<::ValueAtBoolStore>().has_value());
    const sql::DatabaseValue bound = ::ValueAtBoolStore();
    ASSERT_NE(bound.asBlob(), nullptr);
    EXPECT_TRUE(bound.asBlob()->empty()) << "an empty store is an empty BLOB";
}

TEST(ValueAtBoolStoreBytes, UndecodableBytesLogAndGiveNone) {
    struct Case {
        const char* name;
        Data data;
        std::string line;
    };
    const Case cases[] = {
        {"change without value", storeBytes({0x0a, 0x02, 0x08, 0x64}),
         "ValueAtBoolStore: missingRequiredFields, 4 bytes"},
        {"truncated golden", Data(goldenStore().begin(), goldenStore().end() - 1),
         "ValueAtBoolStore: malformedProtobuf, 21 bytes"},
        {"length past the end", storeBytes({0x0a, 0x7f, 0x08}),
         "ValueAtBoolStore: malformedProtobuf, 3 bytes"},
        {"wire type against the schema", storeBytes({0x08, 0x01}),
         "ValueAtBoolStore: malformedProtobuf, 2 bytes"},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        EXPECT_FALSE(valueAtBoolStoreFromDatabaseValue(sql::DatabaseValue::blob(c.data)).has_value())
            << c.name;
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].message, c.line);
        EXPECT_EQ(records[0].type, QtCriticalMsg);
    }
}

// A change that holds `depth` nested unknown groups (field 3): the parser
// descends into groups, so they count against the nesting limit of 100.
Data changeWithNestedGroups(int depth) {
    Data inner;
    for (int i = 0; i < depth; ++i) inner.push_back(0x1b);  // field 3, start group
    for (int i = 0; i < depth; ++i) inner.push_back(0x1c);  // field 3, end group
    inner.insert(inner.end(), {0x08, 0x01, 0x10, 0x01});
    Data out{0x0a, static_cast<std::uint8_t>(0x80 | (inner.size() & 0x7f)),
             static_cast<std::uint8_t>(inner.size() >> 7)};
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

TEST(ValueAtBoolStoreBytes, NestingDeeperThanTheLimitIsRejected) {
    EXPECT_TRUE(
        valueAtBoolStoreFromDatabaseValue(sql::DatabaseValue::blob(changeWithNestedGroups(20))).has_value());
    testsupport::LogCapture log;
    EXPECT_FALSE(
        valueAtBoolStoreFromDatabaseValue(sql::DatabaseValue::blob(changeWithNestedGroups(120))).has_value());
    EXPECT_TRUE(log.contains("ValueAtBoolStore: malformedProtobuf"));
}

TEST(ValueAtBoolStoreCoding, OneDataValueInJson) {
    const auto store = storeOf({{1020000000000, true}, {1020000006000, false}});
    const nlohmann::json j = store;
    ASSERT_TRUE(j.is_string());
    EXPECT_EQ(j.get<std::string>(), base64Encoded(goldenStore()));
    const auto back = j.get<::ValueAtBoolStore>();
    EXPECT_EQ(changesOf(back), changesOf(store));

    const nlohmann::json broken = base64Encoded(storeBytes({0x0a, 0x02, 0x08, 0x64}));
    EXPECT_THROW(broken.get<::ValueAtBoolStore>(), MessageCodingError);
}

TEST(ValueAtBoolStoreCoding, IncompleteChangeIsNotWritten) {
    ::ValueAtBoolStore store;
    store.add_values()->set_time(100);  // only through the raw accessors
    EXPECT_THROW(databaseValue(store), MessageCodingError);
}

TEST(ValueAtBoolDescription, DateTextAndValue) {
    const auto store = storeOf({{1020000000000, true}, {1020000000300, false}});
    EXPECT_EQ(description(store.values(0)), "14.11.2023 22:13:20.0000 true");
    EXPECT_EQ(description(store.values(1)), "14.11.2023 22:13:20.5000 false");
    EXPECT_EQ(description(::ValueAtBool()), "01.01.1970 00:00:00.0000 false");
}

}  // namespace
