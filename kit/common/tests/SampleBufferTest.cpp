#include "common/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <vector>

using namespace mnemix;

namespace {

struct PacketSpec {
    int size = 100;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 10;
    int flags = AV_PKT_FLAG_KEY;
    std::int32_t timescale = 600;
    int samples = 1;
};

SampleBuffer makeBuffer(const PacketSpec& spec, std::optional<FormatDescription> format = std::nullopt) {
    std::vector<std::uint8_t> bytes(std::size_t(spec.size), 0xab);
    AVPacketPtr packet = makePacket(bytes.data(), spec.size);
    packet->pts = spec.pts;
    packet->dts = spec.dts;
    packet->duration = spec.duration;
    packet->flags = spec.flags;
    return SampleBuffer(std::move(packet), spec.timescale, spec.samples, format);
}

}  // namespace

TEST(FormatDescription, DebugTextAndCodes) {
    EXPECT_EQ((FormatDescription{0x68766331, 1920, 1080}).debugStr(), "hvc1_1920x1080");
    EXPECT_EQ((FormatDescription{0x61760000, 8, 6}).debugStr(), "av_8x6");

    AVCodecParameters* params = avcodec_parameters_alloc();
    params->codec_id = AV_CODEC_ID_HEVC;
    params->width = 1920;
    params->height = 1080;
    params->codec_tag = MKTAG('h', 'e', 'v', '1');
    EXPECT_EQ(FormatDescription::fromCodecParameters(*params).debugStr(), "hev1_1920x1080");
    params->codec_tag = 0;
    EXPECT_EQ(FormatDescription::fromCodecParameters(*params).debugStr(), "hvc1_1920x1080");
    avcodec_parameters_free(&params);
}

TEST(SampleBuffer, ValidForT52Table) {
    struct Case {
        const char* name;
        PacketSpec spec;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"recorder frame", {}, true},
        {"not a key frame still counts", {.flags = 0}, true},
        {"same 1/60 s at timescale 1200", {.duration = 20, .timescale = 1200}, false},
        {"two samples", {.samples = 2}, false},
        {"no data", {.size = 0}, false},
        {"11 ticks", {.duration = 11}, false},
        {"unknown duration", {.duration = 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(makeBuffer(c.spec).validForT52(), c.valid) << c.name;
    EXPECT_FALSE(SampleBuffer().validForT52());
}

TEST(SampleBuffer, KeyFrameAndDoNotDisplayFlags) {
    struct Case {
        int flags;
        bool key, doNotDisplay;
    };
    const std::vector<Case> cases = {
        {AV_PKT_FLAG_KEY, true, false},
        {0, false, false},
        {AV_PKT_FLAG_DISCARD, false, true},
        {AV_PKT_FLAG_KEY | AV_PKT_FLAG_DISCARD, true, true},
    };
    for (const auto& c : cases) {
        auto buffer = makeBuffer({.flags = c.flags});
        EXPECT_EQ(buffer.isKeyFrame(), c.key) << c.flags;
        EXPECT_EQ(buffer.doNotDisplay(), c.doNotDisplay) << c.flags;
    }
    // No attachments at all: a key frame that may be displayed.
    EXPECT_TRUE(SampleBuffer().isKeyFrame());
    EXPECT_FALSE(SampleBuffer().doNotDisplay());
}

TEST(SampleBuffer, Timings) {
    auto buffer = makeBuffer({.pts = 6000, .dts = 5990, .duration = 10});
    const std::vector<SampleTimingInfo> expected = {
        {CMTime::make(10, 600), CMTime::make(6000, 600), CMTime::make(5990, 600)}};
    EXPECT_EQ(buffer.timings(), expected);
    EXPECT_EQ(buffer.timings().front().debugStr(), "00:00:10.0000 00:00:09.9833 00:00:00.0166");

    auto untimed = makeBuffer({.pts = AV_NOPTS_VALUE, .dts = AV_NOPTS_VALUE, .duration = 0});
    EXPECT_TRUE(untimed.timings().empty());
    EXPECT_TRUE(SampleBuffer().timings().empty());
}

TEST(SampleBuffer, CopyWithTimingSharesDataAndCarriesTheTiming) {
    auto original = makeBuffer({.pts = 600, .dts = 600, .duration = 20, .timescale = 1200},
                               FormatDescription{0x68766331, 64, 48});
    const SampleTimingInfo timing{CMTime::make(10, 600), CMTime::make(1200, 600), CMTime::invalid()};
    auto copy = original.copyWithTiming(timing);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->packet()->data, original.packet()->data);  // shared, not copied
    EXPECT_EQ(copy->totalSampleSize(), original.totalSampleSize());
    EXPECT_EQ(copy->timings(), std::vector<SampleTimingInfo>{timing});
    EXPECT_TRUE(copy->validForT52());
    EXPECT_EQ(copy->formatDescription()->debugStr(), "hvc1_64x48");
    // The original keeps its own timing.
    EXPECT_EQ(original.duration(), CMTime::make(20, 1200));

    // Mixed timescales are brought to the duration's.
    auto mixed =
        original.copyWithTiming({CMTime::make(10, 600), CMTime::make(2000, 1000), CMTime::make(1000, 1000)});
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->presentationTimeStamp(), CMTime::make(1200, 600));
    EXPECT_EQ(mixed->decodeTimeStamp(), CMTime::make(600, 600));
    EXPECT_EQ(mixed->timescale(), 600);
    EXPECT_EQ(mixed->presentationTimeStamp().value, 1200);

    EXPECT_FALSE(SampleBuffer().copyWithTiming(timing).has_value());
}

TEST(SampleBuffer, DebugText) {
    FormatDescription format{0x68766331, 1920, 1080};
    EXPECT_EQ(makeBuffer({.size = 1234, .pts = 900, .dts = 900}, format).debugStr(),
              "* 00:00:01.5000 00:00:01.5000 00:00:00.0166  1234 hvc1_1920x1080");
    EXPECT_EQ(makeBuffer({.size = 7, .pts = 900, .dts = AV_NOPTS_VALUE, .flags = 0}).debugStr(),
              "  00:00:01.5000 invalid 00:00:00.0166  7 ?");
}
