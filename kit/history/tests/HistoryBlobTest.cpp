#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "BlobBytes.h"
#include "HexText.h"
#include "common/SizeData.h"
#include "db/AttributeSets.h"

using namespace mnemix;
using namespace mnemix::history;

namespace {

using testsupport::hex;

using testsupport::Bytes;

constexpr double kT = 1622505600.0;  // 2021-06-01T00:00:00Z
constexpr Ticks kTicks = 1622505600LL * 600;
const QUuid kSpace("{00112233-4455-6677-8899-aabbccddeeff}");

Date clock() {
    return Date::fromTimeIntervalSince1970(1700000000.0);
}

WindowAttributes sampleWindow() {
    WindowAttributes w;
    EXPECT_EQ(w.bounds.append(QRectF(1, 2, 3, 4), kT, clock()), HistoryResult::ok());
    EXPECT_EQ(w.order.append(5, kT, clock()), HistoryResult::ok());
    EXPECT_EQ(w.isOnscreen.append(true, kT, clock()), HistoryResult::ok());
    EXPECT_EQ(w.name.append("ab", kT, clock()), HistoryResult::ok());
    EXPECT_EQ(w.document.append(std::nullopt, kT, clock()), HistoryResult::ok());
    EXPECT_EQ(w.metaSpaceId.append(kSpace, kT, clock()), HistoryResult::ok());
    return w;
}

WebUrlVisitAttributes sampleVisit() {
    WebUrlVisitAttributes v;
    EXPECT_EQ(v.index.append(2, kTicks, clock()), HistoryResult::ok());
    EXPECT_EQ(v.focus.append(false, kTicks, clock()), HistoryResult::ok());
    EXPECT_EQ(v.focus.append(true, kTicks + 300, clock()), HistoryResult::ok());
    EXPECT_EQ(v.windowId.append(-7, kTicks, clock()), HistoryResult::ok());
    EXPECT_EQ(v.applicationWindowId.append(std::nullopt, kTicks, clock()), HistoryResult::ok());
    EXPECT_EQ(v.applicationWindowId.append(42, kTicks + 600, clock()), HistoryResult::ok());
    EXPECT_EQ(v.title.append("ab", kTicks, clock()), HistoryResult::ok());
    return v;
}

TEST(HistoryBlobGolden, EmptySetsAreVersionAndZeroLengths) {
    Bytes window;
    window.raw({0x4E, 0x3C, 0x34, 0x01, 0, 0, 0, 0});
    for (int i = 0; i < 6; ++i) window.i64(0);
    EXPECT_EQ(hex(WindowAttributes().asData()), hex(window.data));
    EXPECT_EQ(window.data.size(), 56u);

    Bytes visit;
    visit.raw({0x10, 0x3D, 0x34, 0x01, 0, 0, 0, 0});
    for (int i = 0; i < 5; ++i) visit.i64(0);
    EXPECT_EQ(hex(WebUrlVisitAttributes().asData()), hex(visit.data));
    EXPECT_EQ(visit.data.size(), 48u);
}

TEST(HistoryBlobGolden, WindowRecordsAndTexts) {
    Bytes expected;
    expected.i64(20200526);
    expected.segment(Bytes().f64(kT).f64(1).f64(2).f64(3).f64(4));
    expected.segment(Bytes().f64(kT).i64(5));
    expected.segment(Bytes().f64(kT).raw({1}).fill(0, 7));
    expected.segment(Bytes().f64(kT).i64(2).text("ab").fill(0x20, 6));
    expected.segment(Bytes().f64(kT).i64(0));  // absent document: an empty text
    expected.segment(Bytes()
                         .f64(kT)
                         .raw({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                               0xdd, 0xee, 0xff})
                         .raw({0})
                         .fill(0, 7));
    EXPECT_EQ(hex(sampleWindow().asData()), hex(expected.data));
}

TEST(HistoryBlobGolden, VisitRecordsAndTitleEntryOfTwentyFourBytes) {
    Bytes title;
    title.i64(kTicks).raw({0x02, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62}).fill(0x20, 6);
    ASSERT_EQ(title.data.size(), 24u);

    Bytes expected;
    expected.i64(20200720);
    expected.segment(Bytes().i64(kTicks).i64(2));
    expected.segment(Bytes().i64(kTicks).raw({0}).fill(0, 7).i64(kTicks + 300).raw({1}).fill(0, 7));
    expected.segment(Bytes().i64(kTicks).i64(-7));
    expected.segment(
        Bytes().i64(kTicks).i64(0).raw({1}).fill(0, 7).i64(kTicks + 600).i64(42).raw({0}).fill(0, 7));
    expected.segment(title);
    EXPECT_EQ(hex(sampleVisit().asData()), hex(expected.data));
}

TEST(HistoryBlobRoundTrip, SetsMadeByAppendsComeBackEqual) {
    WindowAttributes w = sampleWindow();
    ASSERT_EQ(
        w.name.append("Caf\xC3\xA9 \xE2\x80\x94 long title spanning more than eight bytes", kT + 1, clock()),
        HistoryResult::ok());
    ASSERT_EQ(w.name.append("", kT + 2, clock()), HistoryResult::ok());
    ASSERT_EQ(w.document.append("/tmp/x", kT + 1, clock()), HistoryResult::ok());
    ASSERT_EQ(w.metaSpaceId.append(std::nullopt, kT + 1, clock()), HistoryResult::ok());
    ASSERT_EQ(w.bounds.append(QRectF(-1.5, 0.25, 1e6, 3), kT + 0.125, clock()), HistoryResult::ok());
    ASSERT_EQ(w.order.append(-1, kT + 3, clock()), HistoryResult::ok());
    EXPECT_EQ(decodeWindowAttributes(w.asData()), w) << w.description();

    const WebUrlVisitAttributes v = sampleVisit();
    EXPECT_EQ(WebUrlVisitAttributes(v.asData()), v) << v.description();
}

TEST(HistoryBlobRoundTrip, EmptyTextsAsStored) {
    WindowAttributes w;
    w.document.values.push_back({kT, std::string()});
    w.name.values.push_back({kT, std::string()});
    const WindowAttributes back = decodeWindowAttributes(w.asData());
    ASSERT_EQ(back.document.values.size(), 1u);
    EXPECT_FALSE(back.document.values[0].value.has_value()) << "an empty document reads back absent";
    ASSERT_EQ(back.name.values.size(), 1u);
    EXPECT_EQ(back.name.values[0].value, "") << "an empty title stays the empty title";
}

TEST(HistoryBlobRoundTrip, NoVisitBlobGivesEmptyLists) {
    EXPECT_EQ(WebUrlVisitAttributes(std::nullopt), WebUrlVisitAttributes());
}

TEST(HistoryBlobRoundTrip, WindowBlobWithoutSpaceSegment) {
    const WindowAttributes w = sampleWindow();
    Data blob = w.asData();
    blob.resize(blob.size() - (8 + 32));  // drop the metaSpaceId segment
    const WindowAttributes back = decodeWindowAttributes(blob);
    EXPECT_TRUE(back.metaSpaceId.values.empty());
    EXPECT_EQ(back.name, w.name);
    EXPECT_EQ(back.document, w.document);
}

TEST(HistoryBlobRoundTrip, TrailingBytesAfterTheLastListAreIgnored) {
    Data blob = sampleVisit().asData();
    Bytes extra;
    extra.segment(Bytes().text("future list"));
    blob.insert(blob.end(), extra.data.begin(), extra.data.end());
    EXPECT_EQ(WebUrlVisitAttributes(blob), sampleVisit());
}

TEST(HistoryBlobRoundTrip, OddFlagAndPresenceBytes) {
    Bytes blob;
    blob.i64(20200526);
    blob.segment(Bytes()).segment(Bytes());
    blob.segment(Bytes().f64(kT).raw({2}).fill(0xAB, 7));  // flag 2, garbage padding
    blob.segment(Bytes()).segment(Bytes());
    blob.segment(Bytes().f64(kT).fill(0x11, 16).raw({7}).fill(0, 7));  // presence 7
    const WindowAttributes w = decodeWindowAttributes(blob.data);
    ASSERT_EQ(w.isOnscreen.values.size(), 1u);
    EXPECT_TRUE(w.isOnscreen.values[0].value);
    ASSERT_EQ(w.metaSpaceId.values.size(), 1u);
    EXPECT_FALSE(w.metaSpaceId.values[0].value.has_value());
}

TEST(HistoryBlobRoundTrip, FixedListRemainderIsIgnored) {
    Bytes blob;
    blob.i64(20200526);
    blob.segment(Bytes()).segment(Bytes().f64(kT).i64(9).fill(0x55, 8));  // 24 bytes: one 16-byte record
    blob.segment(Bytes()).segment(Bytes()).segment(Bytes());
    const WindowAttributes w = decodeWindowAttributes(blob.data);
    ASSERT_EQ(w.order.values.size(), 1u);
    EXPECT_EQ(w.order.values[0].value, 9);
}

TEST(HistoryBlobVersion, WrongVersionsAreRejectedWithTheirNumbers) {
    Bytes old;
    old.i64(20200525);
    for (int i = 0; i < 6; ++i) old.i64(0);
    struct Case {
        const char* name;
        Data blob;
        bool asWindow;
        std::string message;
    };
    const Case cases[] = {
        {"visit blob read as window", sampleVisit().asData(), true,
         "version mismatch expected 20200526 got 20200720"},
        {"window blob read as visit", sampleWindow().asData(), false,
         "version mismatch expected 20200720 got 20200526"},
        {"empty window blob", {}, true, "version mismatch expected 20200526 got 0"},
        {"empty visit blob", {}, false, "version mismatch expected 20200720 got 0"},
        {"one version too old", old.data, true, "version mismatch expected 20200526 got 20200525"},
    };
    for (const auto& c : cases) {
        try {
            if (c.asWindow)
                decodeWindowAttributes(c.blob);
            else
                WebUrlVisitAttributes{std::span<const std::uint8_t>(c.blob)};
            ADD_FAILURE() << c.name << ": no error";
        } catch (const AttributesError& e) {
            EXPECT_EQ(e.kind(), AttributesError::Kind::versionMismatch) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
            const bool rightType = c.asWindow
                                       ? dynamic_cast<const WindowAttributesError*>(&e) != nullptr
                                       : dynamic_cast<const WebUrlVisitAttributesError*>(&e) != nullptr;
            EXPECT_TRUE(rightType) << c.name;
        }
    }
}

TEST(HistoryBlobDamage, DamagedBlobsThrowInsteadOfReadingPastTheEnd) {
    const Data good = sampleWindow().asData();
    auto withLengthAt = [&](std::size_t offset, std::int64_t length) {
        Data d = good;
        for (int i = 0; i < 8; ++i)
            d[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i));
        return d;
    };
    // Offsets of the segments in the sample: bounds at 8, order at 56,
    // isOnscreen at 80, name at 104 (its text length at 120).
    Bytes cutText;
    cutText.i64(20200526);
    cutText.segment(Bytes()).segment(Bytes()).segment(Bytes());
    cutText.segment(Bytes().f64(kT).raw({1, 2, 3, 4}).fill(0x20, 4));  // time, then half a length
    cutText.segment(Bytes());

    struct Case {
        const char* name;
        Data blob;
    };
    const Case cases[] = {
        {"shorter than a version", Data(good.begin(), good.begin() + 5)},
        {"ends after the version", Data(good.begin(), good.begin() + 8)},
        {"ends inside a length", Data(good.begin(), good.begin() + 60)},
        {"ends inside the title list", Data(good.begin(), good.begin() + 128)},
        {"negative segment length", withLengthAt(56, -16)},
        {"segment length past the end", withLengthAt(56, 1 << 20)},
        {"huge segment length", withLengthAt(8, INT64_MAX)},
        {"text length past its list", withLengthAt(120, 4096)},
        {"negative text length", withLengthAt(120, -1)},
        {"text entry cut short", cutText.data},
    };
    for (const auto& c : cases) {
        try {
            decodeWindowAttributes(c.blob);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const WindowAttributesError& e) {
            EXPECT_EQ(e.kind(), AttributesError::Kind::damaged) << c.name << ": " << e.what();
        }
    }
}

// Random damage must end in a value or an AttributesError, never in a read
// past the buffer (ASan) or undefined arithmetic (UBSan).
TEST(HistoryBlobDamage, RandomDamageNeverCrashes) {
    std::mt19937 rng(20200526);
    WindowAttributes w = sampleWindow();
    ASSERT_EQ(w.name.append("second title", kT + 5, clock()), HistoryResult::ok());
    const Data goodWindow = w.asData();
    const Data goodVisit = sampleVisit().asData();
    int decoded = 0;
    int rejected = 0;
    for (int round = 0; round < 4000; ++round) {
        const bool window = round % 2 == 0;
        Data blob = window ? goodWindow : goodVisit;
        switch (rng() % 4) {
            case 0:  // truncate
                blob.resize(rng() % (blob.size() + 1));
                break;
            case 1:  // flip bytes after the version
                for (int k = 0; k < 3; ++k)
                    blob[8 + rng() % (blob.size() - 8)] = static_cast<std::uint8_t>(rng());
                break;
            case 2: {  // a wild length at an aligned place
                const std::size_t at = 8 * (1 + rng() % (blob.size() / 8 - 1));
                const std::uint64_t v = (static_cast<std::uint64_t>(rng()) << 32) | rng();
                for (int i = 0; i < 8; ++i) blob[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
                break;
            }
            default:  // random tail
                blob.resize(8 + rng() % 200);
                for (std::size_t k = 8; k < blob.size(); ++k) blob[k] = static_cast<std::uint8_t>(rng());
        }
        try {
            if (window) {
                const WindowAttributes back = decodeWindowAttributes(blob);
                (void)back.name.value(Date::fromTimeIntervalSince1970(kT), clock());
                (void)back.bounds.valueRanges(kT + 100);
            } else {
                const WebUrlVisitAttributes back(blob);
                (void)back.focus.value(Date::fromTimeIntervalSince1970(kT), clock());
            }
            ++decoded;
        } catch (const AttributesError&) {
            ++rejected;
        }
    }
    EXPECT_GT(decoded, 0);
    EXPECT_GT(rejected, 0);
}

TEST(HistoryTexts, DebugViewForms) {
    WindowAttributes w;
    ASSERT_EQ(w.name.append("Inbox", kT, clock()), HistoryResult::ok());
    ASSERT_EQ(w.order.append(0, kT, clock()), HistoryResult::ok());
    EXPECT_EQ(w.description(),
              "History: name:[(1622505600, \"Inbox\")] order:[(1622505600, 0)] bounds:[] isOnscreen:[] "
              "document:[] metaSpaceId:[]");
    WebUrlVisitAttributes v;
    ASSERT_EQ(v.focus.append(true, kTicks, clock()), HistoryResult::ok());
    EXPECT_EQ(
        v.description(),
        "WebUrlVisitAttributes: index:[] focus:[(973503360000, true)] windowId:[] applicationWindowId:[] "
        "title:[] ");
}

}  // namespace
