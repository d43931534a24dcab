#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "HexText.h"
#include "history/WindowMessages.h"

using namespace mnemix;

namespace {

// The generated messages keep their bare names in the global namespace.
static_assert(std::is_class_v<::ApplicationWindowPB> && std::is_class_v<::ValueAtBoolStore>);

using testsupport::hex;

Data bytes(std::initializer_list<int> values) {
    Data out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Data concat(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

::ApplicationWindowPB sampleMessageWindow() {
    ::ApplicationWindowPB pb;
    pb.set_dbid(1);
    pb.set_applicationrunid(2);
    pb.set_number(3);
    pb.set_firstseenatdbl(0.5);
    pb.set_lastseenatdbl(1.0);
    pb.set_isonscreen(true);
    pb.set_orderint64(-1);
    pb.set_name("ab");
    for (double v : {1.0, 2.0, 3.0, 4.0}) pb.add_boundsdbl(v);
    pb.set_stateopt(0);
    pb.set_focus(false);
    auto* change = pb.mutable_focushistoryopt()->add_values();
    change->set_time(600);
    change->set_value(true);
    pb.set_groupidopt(7);
    pb.set_groupmsgopt("g");
    return pb;
}

// Fields in ascending number; order -1 as a ten-byte varint, bounds as four
// separate tag-49 doubles, state 0 as 60 00, group id under the two-byte tag 80 01.
const Data& sampleBytes() {
    static const Data b = bytes({
        0x08, 0x01, 0x10, 0x02, 0x18, 0x03,                                // dbID, applicationRunID, number
        0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f,              // firstSeenAtDbl 0.5
        0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f,              // lastSeenAtDbl 1.0
        0x30, 0x01,                                                        // isOnscreen
        0x38, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,  // orderInt64 -1
        0x42, 0x02, 0x61, 0x62,                                            // name "ab"
        0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f,              // boundsDbl 1
        0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,              // 2
        0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x40,              // 3
        0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x40,              // 4
        0x60, 0x00,                                                        // stateOpt 0
        0x70, 0x00,                                                        // focus
        0x7a, 0x07, 0x0a, 0x05, 0x08, 0xd8, 0x04, 0x10, 0x01,              // focusHistoryOpt
        0x80, 0x01, 0x07,                                                  // groupIdOpt
        0x8a, 0x01, 0x01, 0x67,                                            // groupMsgOpt "g"
    });
    return b;
}

TEST(WindowMessageBytes, ApplicationWindowGolden) {
    EXPECT_EQ(hex(serializedData(sampleMessageWindow())), hex(sampleBytes()));
    const auto back = parsedMessage<::ApplicationWindowPB>(sampleBytes());
    EXPECT_TRUE(messagesEqual(back, sampleMessageWindow()));
    EXPECT_FALSE(back.has_metaspaceidstringopt());
    EXPECT_FALSE(back.has_historyblobopt());
    EXPECT_FALSE(back.has_documentopt());
}

TEST(WindowMessageBytes, PresenceIsPartOfTheMessage) {
    ::ApplicationWindowPB withState = sampleMessageWindow();
    ::ApplicationWindowPB without = sampleMessageWindow();
    without.clear_stateopt();
    EXPECT_EQ(without.stateopt(), withState.stateopt()) << "both read 0";
    EXPECT_FALSE(messagesEqual(withState, without));
    const Data a = serializedData(withState);
    const Data b = serializedData(without);
    EXPECT_EQ(a.size(), b.size() + 2);
}

TEST(WindowMessageBytes, EmptyBoundsWriteNothingAndPackedBoundsAreRead) {
    ::ApplicationWindowPB pb = sampleMessageWindow();
    pb.clear_boundsdbl();
    const Data noBounds = serializedData(pb);
    EXPECT_EQ(noBounds.size(), sampleBytes().size() - 4 * 9);

    // The same message with bounds packed under tag 4A, placed at the end.
    Data packed = noBounds;
    packed.insert(packed.end(), {0x4a, 0x20});
    for (double v : {1.0, 2.0, 3.0, 4.0}) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) packed.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    const auto back = parsedMessage<::ApplicationWindowPB>(packed);
    ASSERT_EQ(back.boundsdbl_size(), 4);
    EXPECT_EQ(back.boundsdbl(3), 4.0);
    EXPECT_EQ(hex(serializedData(back)), hex(sampleBytes())) << "written unpacked again";
}

TEST(WindowMessageBytes, UnknownFieldSurvivesAndIsWrittenLast) {
    // Field 18 (varint 42) arriving right after field 1.
    const Data& s = sampleBytes();
    Data input(s.begin(), s.begin() + 2);
    input.insert(input.end(), {0x90, 0x01, 0x2a});
    input.insert(input.end(), s.begin() + 2, s.end());
    const auto pb = parsedMessage<::ApplicationWindowPB>(input);
    EXPECT_EQ(hex(serializedData(pb)), hex(concat(s, bytes({0x90, 0x01, 0x2a}))));
    EXPECT_FALSE(messagesEqual(pb, sampleMessageWindow())) << "kept unknown fields count for equality";
}

TEST(WindowMessageBytes, EmptyStore) {
    EXPECT_TRUE(serializedData(::ValueAtBoolStore()).empty());
    const auto store = parsedMessage<::ValueAtBoolStore>(Data{});
    EXPECT_EQ(store.values_size(), 0);
    EXPECT_TRUE(store.IsInitialized());
}

TEST(WindowMessageCompleteness, IncompleteMessagesAreNotWritten) {
    ::ValueAtBool timeOnly;
    timeOnly.set_time(600);
    EXPECT_FALSE(timeOnly.IsInitialized());

    ::ValueAtBoolStore store;
    *store.add_values() = timeOnly;
    ::ApplicationWindowPB withBadHistory = sampleMessageWindow();
    *withBadHistory.mutable_focushistoryopt() = store;
    ::ApplicationWindowPB noName = sampleMessageWindow();
    noName.clear_name();

    const google::protobuf::Message* cases[] = {&timeOnly, &store, &withBadHistory, &noName};
    for (const auto* m : cases) {
        try {
            serializedData(*m);
            ADD_FAILURE() << m->GetTypeName() << " was written";
        } catch (const MessageCodingError& e) {
            EXPECT_EQ(e.kind(), MessageCodingError::Kind::missingRequiredFields);
            EXPECT_STREQ(e.what(), "missingRequiredFields");
        }
    }
}

TEST(WindowMessageParsing, BadInputIsRejected) {
    const Data& s = sampleBytes();
    // name (field 8, bytes 37..40) left out.
    Data noName(s.begin(), s.begin() + 37);
    noName.insert(noName.end(), s.begin() + 41, s.end());
    struct Case {
        const char* name;
        Data input;
        MessageCodingError::Kind kind;
    };
    const Case cases[] = {
        {"truncated by one byte", Data(s.begin(), s.end() - 1), MessageCodingError::Kind::malformedProtobuf},
        {"truncated inside the order varint", Data(s.begin(), s.begin() + 30),
         MessageCodingError::Kind::malformedProtobuf},
        {"required name missing", noName, MessageCodingError::Kind::missingRequiredFields},
        {"stateOpt as length-delimited", concat(s, bytes({0x62, 0x00})),
         MessageCodingError::Kind::malformedProtobuf},
        {"nested time as fixed64", concat(s, bytes({0x7a, 0x0b, 0x0a, 0x09, 0x09, 0, 0, 0, 0, 0, 0, 0, 0})),
         MessageCodingError::Kind::malformedProtobuf},
        {"tag zero", concat(s, bytes({0x00})), MessageCodingError::Kind::malformedProtobuf},
    };
    for (const auto& c : cases) {
        ::ApplicationWindowPB pb = sampleMessageWindow();
        try {
            parseMessage(c.input, pb);
            ADD_FAILURE() << c.name << ": parsed";
        } catch (const MessageCodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_FALSE(pb.has_dbid()) << c.name << ": no half-read message is left";
        }
    }
}

TEST(WindowMessageParsing, RepeatedSingularKeepsLastAndNestedMerge) {
    // dbID twice, focus history twice: the second store's change is added.
    Data input =
        concat(sampleBytes(), bytes({0x08, 0x09, 0x7a, 0x07, 0x0a, 0x05, 0x08, 0xb0, 0x09, 0x10, 0x00}));
    const auto pb = parsedMessage<::ApplicationWindowPB>(input);
    EXPECT_EQ(pb.dbid(), 9);
    ASSERT_EQ(pb.focushistoryopt().values_size(), 2);
    EXPECT_EQ(pb.focushistoryopt().values(1).time(), 1200);
}

}  // namespace
