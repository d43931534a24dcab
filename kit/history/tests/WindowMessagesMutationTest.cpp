#include <gtest/gtest.h>

#include "Mutation.h"
#include "db/WindowMessages.h"

using namespace mnemix;

namespace {

::ApplicationWindowPB sampleWindow(int changes) {
    ::ApplicationWindowPB pb;
    pb.set_dbid(41);
    pb.set_applicationrunid(-2);
    pb.set_number(3);
    pb.set_firstseenatdbl(0.5);
    pb.set_lastseenatdbl(1e9);
    pb.set_isonscreen(true);
    pb.set_orderint64(-1);
    pb.set_name("Inbox \xe2\x80\x94 Mail");
    for (double v : {1.0, 2.0, 300.0, 400.0}) pb.add_boundsdbl(v);
    pb.set_historyblobopt(std::string("\x01\x00\x00\x00\x00\x00\x00\x00\xff", 9));
    pb.set_documentopt("file:///home/user/a.txt");
    pb.set_stateopt(2);
    pb.set_focus(false);
    for (int i = 0; i < changes; ++i) {
        auto* change = pb.mutable_focushistoryopt()->add_values();
        change->set_time(600 * i);
        change->set_value(i % 2 == 0);
    }
    pb.set_groupidopt(7);
    pb.set_groupmsgopt("g");
    return pb;
}

// Damaged window messages and focus histories end in a message that
// re-encodes or in a MessageCodingError, never in a crash or a huge
// allocation from a length prefix.
TEST(WindowMessagesMutation, DamagedMessagesAreRefusedOrKept) {
    const std::vector<Data> windowSeeds = {serializedData(sampleWindow(0)), serializedData(sampleWindow(3)),
                                           serializedData(sampleWindow(40))};
    const std::vector<Data> storeSeeds = {serializedData(sampleWindow(5).focushistoryopt()), Data{}};
    testsupport::Mutator mutator(0x9B);
    const std::size_t before = testsupport::residentBytes();
    int parsed = 0, refused = 0;
    for (int round = 0; round < 40000; ++round) {
        try {
            if (round % 4 == 3) {
                const auto store =
                    parsedMessage<::ValueAtBoolStore>(mutator.mutate(storeSeeds[round / 4 % storeSeeds.size()]));
                EXPECT_NO_THROW(parsedMessage<::ValueAtBoolStore>(serializedData(store)));
            } else {
                const auto window =
                    parsedMessage<::ApplicationWindowPB>(mutator.mutate(windowSeeds[round % windowSeeds.size()]));
                // What was taken in writes out again and reads back (NaN fields forbid
                // an equality check).
                EXPECT_NO_THROW(parsedMessage<::ApplicationWindowPB>(serializedData(window)));
            }
            ++parsed;
        } catch (const MessageCodingError&) {
            ++refused;
        }
    }
    EXPECT_GT(parsed, 0);
    EXPECT_GT(refused, 0);
    EXPECT_LT(testsupport::residentBytes(), before + testsupport::mutationMemoryBound);
}

// Nested groups and messages far deeper than any real message: refused by the
// depth limit rather than followed down the stack.
TEST(WindowMessagesMutation, DeepNestingIsRefused) {
    for (const std::uint8_t open : {std::uint8_t(0x7a) /* field 15, length-delimited */,
                                    std::uint8_t(0x0b) /* field 1, start group */}) {
        SCOPED_TRACE(int(open));
        Data bytes;
        for (int i = 0; i < 200000; ++i) {
            bytes.push_back(open);
            if (open == 0x7a) bytes.push_back(0x7f);  // a length that is never met
        }
        EXPECT_THROW(parsedMessage<::ApplicationWindowPB>(bytes), MessageCodingError);
        EXPECT_THROW(parsedMessage<::ValueAtBoolStore>(bytes), MessageCodingError);
    }
}

}  // namespace
