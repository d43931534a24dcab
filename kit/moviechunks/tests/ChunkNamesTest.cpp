// test-labels: threads
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <atomic>
#include <thread>

#include "MovieChunkFixtures.h"
#include "common/FourCharCode.h"
#include "moviechunks/ChunkNames.h"

namespace {

using namespace mnemix;
using namespace chunkfixtures;

TEST(TimeText, FormsAndReadsBackEveryValue) {
    struct Case {
        std::int64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970.01.01-00.00.00.0000"},
        {1, "1970.01.01-00.00.00.0020"},
        {2, "1970.01.01-00.00.00.0030"},
        {1'020'000'000'000, "2023.11.14-22.13.20.0000"},
        {1'020'000'000'001, "2023.11.14-22.13.20.0020"},
        {1'020'000'000'300, "2023.11.14-22.13.20.5000"},
        {-1, "1969.12.31-23.59.59.9980"},
        // 2024-02-29, a leap day, at 23:59:59.9
        {(1'709'251'199LL) * 600 + 540, "2024.02.29-23.59.59.9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(getTimeString(c.value), c.text);
        EXPECT_EQ(getTimeValue(c.text), c.value);
    }
}

TEST(TimeText, RefusesTextOutsideThePatternOrCalendar) {
    for (const char* text :
         {"", "2023.11.14-22.13.20", "2023.11.14 22.13.20.0000", "2023.13.14-22.13.20.0000",
          "2023.02.29-22.13.20.0000", "2023.11.14-24.00.00.0000", "2023.11.14-22.60.20.0000",
          "2023.11.14-22.13.20.00a0", "２023.11.14-22.13.20.0000"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(getTimeValue(text), std::nullopt);
    }
}

TEST(TimeText, FrameTimeAsProgressShowsIt) {
    EXPECT_EQ(frameTimeText(1'020'000'000'300), "2023-11-14 22:13:20 +0000");
    EXPECT_EQ(frameTimeText(firstTime + 599), "2025-12-06 05:46:40 +0000");
}

TEST(ChunkName, TemporaryNameAndRoundTrip) {
    EXPECT_EQ(getChunkName(0, 0, 0, ResolutionSpecifier::half, 1512, 982, ""),
              "1970.01.01-00.00.00.0000-0-0-movie-half-1512x982");
    struct Case {
        std::int64_t time;
        std::string colorId;
    };
    for (const Case& c : std::vector<Case>{{1, ""}, {2, "p3d65"}, {1'020'000'000'001, "0a1b2c3d"}, {0, ""}}) {
        SCOPED_TRACE(c.time);
        const std::string name =
            getChunkName(c.time, 120, 142800, ResolutionSpecifier::small, 756, 491, c.colorId);
        const ParsedChunkName parsed = parseChunkName(name + ".mov");
        EXPECT_EQ(parsed.timeValue, c.time);
        EXPECT_EQ(parsed.frameCount, 120);
        EXPECT_EQ(parsed.timeSpan, 142800);
        EXPECT_EQ(parsed.resolution, ResolutionSpecifier::small);
        EXPECT_EQ(parsed.width, 756);
        EXPECT_EQ(parsed.height, 491);
        EXPECT_EQ(parsed.colorId, c.colorId);
    }
}

TEST(ChunkName, ColourIdWithAndWithoutItsHyphen) {
    struct Case {
        const char* name;
        const char* colorId;
    };
    const Case cases[] = {
        {"2023.11.14-22.13.20.0000-120-142800-movie-high-3024x1964.mov", ""},
        {"2023.11.14-22.13.20.0000-120-142800-movie-high-3024x1964-0a1b2c3d.mov", "0a1b2c3d"},
        {"2023.11.14-22.13.20.0000-120-142800-movie-high-3024x1964p3d65.mov", "p3d65"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedChunkName parsed = parseChunkName(c.name);
        EXPECT_EQ(parsed.colorId, c.colorId);
        EXPECT_EQ(parsed.timeValue, 1'020'000'000'000);
        EXPECT_EQ(parsed.width, 3024);
        EXPECT_EQ(parsed.height, 1964);
    }
}

TEST(ChunkName, ErrorsNameTheText) {
    struct Case {
        std::string text;
        FrameSupportError::Case errorCase;
        std::string message;
    };
    const std::string large = "2023.11.14-22.13.20.0000-120-142800-movie-large-3024x1964.mov";
    const std::string overflow = "2023.11.14-22.13.20.0000-99999999999999999999-1-movie-high-1x1.mov";
    const std::string badDate = "2023.02.30-22.13.20.0000-1-0-movie-high-1x1.mov";
    const Case cases[] = {
        {large, FrameSupportError::Case::invalidChunk, large + " has an invalid resolution specifier: large"},
        {"movie-high-3024x1964.mov", FrameSupportError::Case::invalidChunk,
         "movie-high-3024x1964.mov is not a valid chunk name"},
        {overflow, FrameSupportError::Case::invalidChunk, overflow + " is not a valid chunk name"},
        {badDate, FrameSupportError::Case::invalidChunk, badDate + " is not a valid chunk name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto error = frameSupportError([&] { parseChunkName(c.text); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), c.errorCase);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->url(), std::nullopt);
    }
}

TEST(RecordingName, ReadsAPathAndRefusesOthers) {
    const ParsedRecordingName parsed =
        parseRecordingName("/Users/a/2023.11.14-3024x1964/movie-small-756x491.mov");
    EXPECT_EQ(parsed.resolution, ResolutionSpecifier::small);
    EXPECT_EQ(parsed.width, 756);
    EXPECT_EQ(parsed.height, 491);
    EXPECT_EQ(recordingMovieName(ResolutionSpecifier::half, 1512, 982), "movie-half-1512x982.mov");

    auto error = frameSupportError([] { parseRecordingName("movie-high.mov"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), FrameSupportError::Case::invalidRecording);
    EXPECT_EQ(error->message(), "movie-high.mov is not a valid recording name");
    error = frameSupportError([] { parseRecordingName("/r/movie-huge-8x8.mov"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), FrameSupportError::Case::invalidChunk);
    EXPECT_EQ(error->message(), "/r/movie-huge-8x8.mov has an invalid resolution specifier: huge");
}

TEST(TimestampFile, ReadsWholeValuesLittleEndian) {
    const fs::path folder = scratch("pts");
    std::string bytes;
    for (std::int64_t v : {std::int64_t{0x0102030405060708}, std::int64_t{-2}})
        for (int b = 0; b < 8; ++b)
            bytes += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * b)) & 0xff);
    writeBytes(folder / "a.pts", bytes + "x");  // 17 bytes
    EXPECT_EQ(readTimestampFile(folder / "a.pts"), (std::vector<std::int64_t>{0x0102030405060708, -2}));
    writeBytes(folder / "b.pts", bytes.substr(0, 7));
    EXPECT_EQ(readTimestampFile(folder / "b.pts"), std::vector<std::int64_t>{});
    EXPECT_EQ(readTimestampFile(folder / "missing.pts"), std::nullopt);
    ASSERT_TRUE(writeTimestampFile(folder / "c.pts", {0x0102030405060708, -2}));
    EXPECT_EQ(readBytes(folder / "c.pts"), bytes);
}

TEST(IccProfile, SizeChecksAndDigest) {
    struct Case {
        std::uint32_t header;
        std::int32_t size;
        std::int32_t expected;
    };
    const Case cases[] = {
        {200, 200, 200},  // header equals the data size
        {128, 200, 200},  // header smaller than the data
        {127, 200, 0},    // header below the ICC minimum
        {201, 200, 0},    // header one above the size
        {200, 0, 0},      // no data
        {200, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto bytes = iccProfile(200);
        bytes[0] = static_cast<std::uint8_t>(c.header >> 24);
        bytes[1] = static_cast<std::uint8_t>(c.header >> 16);
        bytes[2] = static_cast<std::uint8_t>(c.header >> 8);
        bytes[3] = static_cast<std::uint8_t>(c.header);
        EXPECT_EQ(validateIccProfileSize(bytes.data(), c.size), c.expected);
    }
    EXPECT_EQ(validateIccProfileSize(nullptr, 200), 0);

    const auto profile = iccProfile(160);
    const QByteArray sha1 = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(profile.data()), static_cast<int>(profile.size())),
        QCryptographicHash::Sha1);
    EXPECT_EQ(getIccProfileSha1(profile.data(), 160), sha1.toHex().left(8).toStdString());
    for (const std::int32_t size : {0, -3}) {
        const auto error = frameSupportError([&] { getIccProfileSha1(profile.data(), size); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->textForm(), R"(invalidRecording("ICC profile is invalid", nil))");
    }
}

TEST(FrameSupportError, TextFormNamesCaseMessageAndFile) {
    EXPECT_EQ(FrameSupportError::invalidArg("path does not exist",
                                            fs::path("/Users/a/rec/movie-high-3024x1964.mov"))
                  .textForm(),
              R"(invalidArg("path does not exist", Optional(file:///Users/a/rec/movie-high-3024x1964.mov)))");
    EXPECT_EQ(FrameSupportError::eof("say \"no\"", fs::path("/a b/c.mov")).textForm(),
              R"(eof("say \"no\"", Optional(file:///a%20b/c.mov)))");
    EXPECT_EQ(FrameSupportError::invalidArg("maxSize should be between 1 and 50 MB").textForm(),
              R"(invalidArg("maxSize should be between 1 and 50 MB", nil))");
    EXPECT_EQ(errorTextForm(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
}

TEST(Helpers, HexFourCharCodesAndMicroseconds) {
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x10, 0x77};
    EXPECT_EQ(printHex(bytes, 0, 3), "00 ab 10 ");
    EXPECT_EQ(printHex(bytes, 1, 0), "");
    EXPECT_EQ(fourCharCodeString(0x61766331), "avc1");
    EXPECT_EQ(microseconds(1, 600), 1667);
    EXPECT_EQ(microseconds(-1, 600), -1667);
    EXPECT_EQ(microseconds(10, 600), 16667);
    EXPECT_EQ(progressStep(45, 20), 3);
    EXPECT_EQ(progressStep(1, 5), 1);
    EXPECT_EQ(progressStep(0, 5), 1);
    EXPECT_EQ(percentage(1, 45), 2);
    EXPECT_EQ(percentage(43, 45), 96);
}

// The chunk container's options keep the track's time scale at 600 and
// carry the colour rows.
TEST(ChunkContainer, TimescaleAndColourOfEachRow) {
    const fs::path folder = scratch("mux");
    MovieSpec spec;
    spec.frames = 3;
    const fs::path source = folder / "source.mov";
    writeMovie(source, spec);
    const auto sourcePackets = readPackets(source).packets;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> icc;
        std::string colorId;
        AVColorPrimaries primaries;
    };
    const auto profile = iccProfile(160);
    const Case cases[] = {{"plain.mov", {}, "", AVCOL_PRI_UNSPECIFIED},
                          {"p3.mov", {}, "p3d65", AVCOL_PRI_SMPTE432},
                          {"icc.mov", profile, "", AVCOL_PRI_UNSPECIFIED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputContext input = openInputMovie(source);
        const fs::path target = folder / c.name;
        OutputContext output =
            createChunkOutput(target, input->streams[0]->codecpar, c.icc.empty() ? nullptr : c.icc.data(),
                              static_cast<std::int32_t>(c.icc.size()), c.colorId);
        Packet packet = allocatePacket();
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            packet->stream_index = 0;
            ASSERT_GE(av_interleaved_write_frame(output.get(), packet.get()), 0);
            av_packet_unref(packet.get());
        }
        finishChunkOutput(output);
        const MovieContent written = readPackets(target);
        EXPECT_EQ(written.timeBase.num, 1);
        EXPECT_EQ(written.timeBase.den, 600);
        ASSERT_EQ(written.packets.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(written.packets[k].pts, sourcePackets[k].pts);
        EXPECT_EQ(written.icc, c.icc);
        if (c.primaries != AVCOL_PRI_UNSPECIFIED) {
            EXPECT_EQ(written.primaries, c.primaries);
        }
        InputContext reread = openInputMovie(target);
        const StreamColor color = streamColor(reread->streams[0]);
        EXPECT_EQ(color.colorId,
                  c.icc.empty() ? c.colorId
                                : getIccProfileSha1(c.icc.data(), static_cast<std::int32_t>(c.icc.size())));
        EXPECT_EQ(color.iccProfileSize, static_cast<std::int32_t>(c.icc.size()));
    }
}

// Lines of warning level or more severe reach the latest live receiver,
// without their line break; a receiver that ended gets nothing more and the
// one before it receives again.
TEST(FFmpegLog, ForwardsToTheLatestLiveReceiver) {
    std::vector<std::string> outer, inner;
    {
        FFmpegLogForwarding first([&](auto, auto, std::optional<std::string> m) { outer.push_back(*m); });
        av_log(nullptr, AV_LOG_WARNING, "one %d\n", 1);
        av_log(nullptr, AV_LOG_INFO, "not at info\n");
        {
            FFmpegLogForwarding second(
                [&](auto, auto, std::optional<std::string> m) { inner.push_back(*m); });
            av_log(nullptr, AV_LOG_ERROR, "two\n");
            FFmpegLogForwarding silent({});
            av_log(nullptr, AV_LOG_ERROR, "three\n");
        }
        av_log(nullptr, AV_LOG_ERROR, "four\n");
    }
    av_log(nullptr, AV_LOG_ERROR, "to stderr only\n");
    EXPECT_EQ(outer, (std::vector<std::string>{"one 1", "four"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"two", "three"}));
}

// FFmpeg logs from any thread; a receiver ending meanwhile is never called
// after its destructor returned.
TEST(FFmpegLog, ReceiverEndsSafelyWhileAnotherThreadLogs) {
    std::atomic<bool> stop{false};
    // Takes the lines between the receivers below, instead of stderr.
    FFmpegLogForwarding base([](auto, auto, auto) {});
    std::thread logger([&] {
        while (!stop) av_log(nullptr, AV_LOG_WARNING, "busy\n");
    });
    for (int i = 0; i < 200; ++i) {
        auto alive = std::make_shared<std::atomic<bool>>(true);
        std::atomic<int> afterEnd{0};
        {
            FFmpegLogForwarding forwarding([alive, &afterEnd](auto, auto, auto) {
                if (!*alive) ++afterEnd;
            });
            std::this_thread::yield();
        }
        *alive = false;
        std::this_thread::yield();
        EXPECT_EQ(afterEnd.load(), 0);
    }
    stop = true;
    logger.join();
}

}  // namespace
