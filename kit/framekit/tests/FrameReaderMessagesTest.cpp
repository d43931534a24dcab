#include <gtest/gtest.h>

#include "HexText.h"
#include "framekit/FrameReaderMessages.pb.h"

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

TEST(FrameReaderMessages, BinaryForm) {
    struct Case {
        const char* name;
        PBFrameReaderResult message;
        std::vector<std::uint8_t> encoded;
    };
    PBFrameReaderResult twoFrames;
    twoFrames.add_frames(1);
    twoFrames.add_frames(300);
    PBFrameReaderResult negative;
    negative.add_frames(-1);
    PBFrameReaderResult withFile;
    auto* file = withFile.add_ptsfiles();
    file->set_path("a");
    file->set_firstframe(1);
    file->set_lastframe(2);
    const std::vector<Case> cases = {
        {"empty", PBFrameReaderResult(), {}},
        {"frames unpacked", twoFrames, {0x08, 0x01, 0x08, 0xAC, 0x02}},
        {"negative frame takes ten bytes",
         negative,
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"pts file", withFile, {0x12, 0x07, 0x0A, 0x01, 'a', 0x10, 0x01, 0x18, 0x02}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.message.IsInitialized()) << c.name;
        EXPECT_EQ(testsupport::hex(bytes(c.message.SerializeAsString())), testsupport::hex(c.encoded))
            << c.name;
    }
}

TEST(FrameReaderMessages, ParsingChecksRequiredFieldsAndAcceptsPackedFrames) {
    PBFrameReaderResult incomplete;
    auto* file = incomplete.add_ptsfiles();
    file->set_path("/r/frames.pts");
    file->set_firstframe(1);
    EXPECT_FALSE(incomplete.IsInitialized());
    const std::string wire = incomplete.SerializePartialAsString();
    PBFrameReaderResult parsed;
    EXPECT_FALSE(parsed.ParseFromString(wire));
    EXPECT_TRUE(parsed.ParsePartialFromString(wire));
    EXPECT_FALSE(parsed.ptsfiles(0).has_lastframe());
    EXPECT_EQ(parsed.ptsfiles(0).lastframe(), 0);

    // frames packed: key 0x0A, length 3, varints 1 and 300.
    const std::string packed("\x0A\x03\x01\xAC\x02", 5);
    ASSERT_TRUE(parsed.ParseFromString(packed));
    EXPECT_EQ(std::vector<std::int64_t>(parsed.frames().begin(), parsed.frames().end()),
              (std::vector<std::int64_t>{1, 300}));

    // Unknown fields are kept and written back.
    const std::string unknown("\x08\x05\x28\x07", 4);
    ASSERT_TRUE(parsed.ParseFromString(unknown));
    EXPECT_EQ(parsed.SerializeAsString(), unknown);
}
