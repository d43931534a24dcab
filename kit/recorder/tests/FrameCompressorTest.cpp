// test-labels: threads
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <random>
#include <regex>
#include <thread>

#include "LogCapture.h"
#include "MovieTestSupport.h"
#include "common/MainThread.h"
#include "recorder/FrameCompressor.h"

namespace mnemix {
namespace {

using movietest::makeFrame;

struct Output {
    std::int64_t pts = 0;
    bool key = false;
    bool dropped = false;
    std::uint32_t subType = 0;
    std::size_t parameterSets = 0;
};

class RecordingDelegate : public FrameCompressorDelegate {
public:
    void write(const std::optional<EncodedSample>& sample) override {
        std::lock_guard lock(mutex);
        if (!sample) {
            outputs.push_back({0, false, true, 0, 0});
            return;
        }
        outputs.push_back(
            {sample->pts, sample->keyFrame, false, sample->mediaSubType, sample->parameterSets.size()});
        EXPECT_EQ(sample->timescale, 60);
        EXPECT_FALSE(sample->data.empty());
    }
    std::vector<Output> snapshot() {
        std::lock_guard lock(mutex);
        return outputs;
    }
    std::mutex mutex;
    std::vector<Output> outputs;
};

TEST(FrameCompressorTest, ThreeRenditionsGetEveryFrameOutAtFlushAndGoOnAfterIt) {
    struct Rendition {
        int width;
        int height;
    };
    // The half rendition of 1366x768 has an odd width, which 4:2:0 cannot take.
    const std::vector<Rendition> renditions = {{1366, 768}, {683, 384}, {455, 256}};
    std::vector<std::unique_ptr<FrameCompressor>> compressors;
    std::vector<std::unique_ptr<RecordingDelegate>> delegates;
    for (const auto& r : renditions) {
        compressors.push_back(std::make_unique<FrameCompressor>(r.width, r.height, "sRGB"));
        delegates.push_back(std::make_unique<RecordingDelegate>());
        compressors.back()->setDelegate(delegates.back().get());
    }
    constexpr int frameCount = 120;
    for (int i = 0; i < frameCount; ++i) {
        const Frame frame = makeFrame(1366, 768, i);
        for (auto& c : compressors) c->compress(frame);
    }
    for (auto& c : compressors) c->flush();

    for (std::size_t r = 0; r < renditions.size(); ++r) {
        SCOPED_TRACE(::testing::Message() << renditions[r].width << "x" << renditions[r].height);
        const auto outputs = delegates[r]->snapshot();
        ASSERT_EQ(outputs.size(), static_cast<std::size_t>(frameCount));
        int sinceKey = 0;
        for (int i = 0; i < frameCount; ++i) {
            EXPECT_EQ(outputs[i].pts, i);
            EXPECT_FALSE(outputs[i].dropped);
            EXPECT_EQ(outputs[i].subType, compressors[r]->codec());
            EXPECT_GE(outputs[i].parameterSets, 2u);
            sinceKey = outputs[i].key ? 0 : sinceKey + 1;
            EXPECT_LT(sinceKey, 50) << "no key frame for 50 frames at " << i;
        }
        EXPECT_TRUE(outputs[0].key);
        EXPECT_EQ(compressors[r]->framesReceivedCount(), frameCount);
        EXPECT_EQ(compressors[r]->framesCompressedCount(), frameCount);
    }

    // The flush did not end the stream.
    for (auto& c : compressors) c->compress(makeFrame(1366, 768, frameCount));
    for (auto& c : compressors) c->flush();
    for (auto& d : delegates) {
        const auto outputs = d->snapshot();
        ASSERT_EQ(outputs.size(), static_cast<std::size_t>(frameCount + 1));
        EXPECT_EQ(outputs.back().pts, frameCount);
    }
}

TEST(FrameCompressorTest, LimitHWTurnsHardwareOffAboveWidth4095) {
    struct Case {
        int width;
        bool limitHW;
        bool disabled;
    };
    const Case cases[] = {
        {4095, true, false},  {4096, true, true},  {5120, true, true},
        {4096, false, false}, {1920, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameCompressor::hardwareDisabled(c.width, c.limitHW), c.disabled)
            << c.width << " LIMIT_HW=" << c.limitHW;
}

TEST(FrameCompressorTest, FailedEncodeUsesUpNoTimeAndClosedRefusesEverything) {
    FrameCompressor compressor(320, 240, "sRGB");
    RecordingDelegate delegate;
    compressor.setDelegate(&delegate);
    compressor.compress(makeFrame(320, 240, 0));

    Frame broken = makeFrame(320, 240, 1);
    broken.cgImage = QImage();  // no pixels
    try {
        compressor.compress(broken);
        FAIL() << "a frame without pixels was encoded";
    } catch (const FrameCompressorError& error) {
        EXPECT_EQ(error.code(), FrameCompressorError::Code::compressionError);
        EXPECT_TRUE(
            std::regex_search(error.what(), std::regex("^status=-\\d+ called from compress\\(frame:\\) "
                                                       ".*FrameCompressor\\.cpp:\\d+$")))
            << error.what();
    }
    compressor.compress(makeFrame(320, 240, 2));
    compressor.flush();
    const auto outputs = delegate.snapshot();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1].pts, 1);

    compressor.close();
    auto refusedAsClosed = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const FrameCompressorError& error) {
            return error.code() == FrameCompressorError::Code::closed;
        }
        return false;
    };
    EXPECT_TRUE(refusedAsClosed([&] { compressor.compress(makeFrame(320, 240, 3)); }));
    EXPECT_TRUE(refusedAsClosed([&] { compressor.flush(); }));
    EXPECT_TRUE(refusedAsClosed([&] { compressor.close(); }));
    EXPECT_TRUE(compressor.closed());
}

TEST(FrameCompressorTest, OutputFailureTerminatesTheRecorderOnceOnTheMainThread) {
    testsupport::LogCapture logs;
    int calls = 0;
    bool onMain = false;
    FrameCompressor::closeRecorderAndTermiate() = [&] {
        ++calls;
        onMain = isMainThread();
    };
    FrameCompressor compressor(320, 240, "sRGB");
    RecordingDelegate delegate;
    compressor.setDelegate(&delegate);

    std::thread encoderThread([&] { compressor.didCompress(AVERROR_INVALIDDATA, nullptr); });
    encoderThread.join();
    for (int i = 0; i < 200 && calls == 0; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
    FrameCompressor::closeRecorderAndTermiate() = nullptr;

    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(delegate.snapshot().empty()) << "nothing is handed on after a failure";
    std::string line;
    for (const auto& m : logs.messages())
        if (m.starts_with("[FrameCompressor] error")) line = m;
    EXPECT_TRUE(std::regex_match(line, std::regex("^\\[FrameCompressor\\] error status=-\\d+ called from "
                                                  "didCompress\\(status:flags:sampleBuffer:\\) .*:\\d+, "
                                                  "terminating recorder$")))
        << line;

    // A dropped frame counts and reaches the delegate without a sample.
    compressor.didCompress(0, nullptr);
    EXPECT_EQ(compressor.framesCompressedCount(), 1);
    ASSERT_EQ(delegate.snapshot().size(), 1u);
    EXPECT_TRUE(delegate.snapshot()[0].dropped);
}

TEST(FrameCompressorTest, IdentityAndPropertyReportHaveTheirFormats) {
    FrameCompressor compressor(640, 360, "sRGB");
    EXPECT_TRUE(
        std::regex_match(compressor.compressorId(), std::regex("^(HW|SW): 640x360 \\S+ maxFrameDelay:0$")))
        << compressor.compressorId();
    EXPECT_EQ(compressor.compressorId().starts_with("HW"), compressor.usesHW());
    EXPECT_TRUE(std::regex_match(compressor.description(),
                                 std::regex("^\\[FrameCompressor\\] .* framesReceivedCount: 0, "
                                            "framesCompressedCount: 0$")));

    const std::string info = compressor.compressorInfo();
    ASSERT_FALSE(info.empty());
    EXPECT_NE(info.back(), '\n');
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start <= info.size()) {
        const std::size_t end = std::min(info.find('\n', start), info.size());
        const std::string line = info.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("^\"([^\"]+)\" = (.*);$"))) << line;
        keys.push_back(m[1]);
        start = end + 1;
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_NE(std::find(keys.begin(), keys.end(), "g"), keys.end()) << "key-frame interval";
}

TEST(FrameCompressorTest, CheckOSStatusPassesSuccessAndNamesTheCaller) {
    EXPECT_NO_THROW(checkOSStatus(0, "a.cpp", "f()", 1));
    EXPECT_NO_THROW(checkOSStatus(3, "a.cpp", "f()", 1));
    try {
        checkOSStatus(-22, "Movie.cpp", "init(width:height:colorSpace:)", 42);
        FAIL();
    } catch (const FrameCompressorError& error) {
        EXPECT_EQ(error.code(), FrameCompressorError::Code::compressionError);
        EXPECT_STREQ(error.what(), "status=-22 called from init(width:height:colorSpace:) Movie.cpp:42");
    }
}

TEST(FrameCompressorTest, EncoderListNamesTheSoftwareEncoders) {
    bool h264 = false;
    for (const auto& e : FrameCompressor::encoderList())
        if (e.encoderID == "libx264" && e.codecType == EncodedSample::subTypeH264 && !e.isHardwareAccelerated)
            h264 = true;
    EXPECT_TRUE(h264);
    EXPECT_NE(FrameCompressor::encoderListDescription().find("EncoderID = \"libx264\";"), std::string::npos);
    // Hardware input needs even sizes.
    EXPECT_FALSE(FrameCompressor::selectEncoder(683, 384).has_value());
}

// Every sample a session hands out, to be decoded again.
class SampleKeeper : public FrameCompressorDelegate {
public:
    void write(const std::optional<EncodedSample>& sample) override {
        std::lock_guard lock(mutex);
        if (sample) samples.push_back(*sample);
    }
    std::mutex mutex;
    std::vector<EncodedSample> samples;
};

// The first picture of the samples (Annex B; the parameter sets go in front).
QImage firstPicture(const std::vector<EncodedSample>& samples) {
    if (samples.empty()) return {};
    const bool hevc = samples.front().mediaSubType == EncodedSample::subTypeHEVC;
    const AVCodec* decoder = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* dec = avcodec_alloc_context3(decoder);
    avcodec_open2(dec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    SwsContext* toRGB = nullptr;
    std::vector<std::uint8_t> bytes;
    for (const auto& set : samples.front().parameterSets) {
        bytes.insert(bytes.end(), {0, 0, 0, 1});
        bytes.insert(bytes.end(), set.begin(), set.end());
    }
    bytes.insert(bytes.end(), samples.front().data.begin(), samples.front().data.end());
    av_new_packet(packet, static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet->data);
    avcodec_send_packet(dec, packet);
    avcodec_send_packet(dec, nullptr);
    QImage image;
    if (avcodec_receive_frame(dec, picture) == 0) image = movietest::rgbImage(picture, toRGB);
    sws_freeContext(toRGB);
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    return image;
}

// Renditions of every size show the frame: the full one as it is, the half
// and smaller ones (scaled from a four-pixel mean of the frame) with the
// same colours at the same places, also from an odd-sized half, and a fine
// pattern as its mean grey; scaled from the frame's one conversion and, with
// "convertEachRendition", each converting the frame by itself.
TEST(FrameCompressorTest, RenditionsOfEverySizeShowTheFramesColoursInPlace) {
    struct Case {
        QSize frame;
        QSize rendition;
    };
    const std::vector<Case> cases = {
        {{1920, 1080}, {1920, 1080}}, {{1920, 1080}, {960, 540}}, {{1920, 1080}, {250, 140}},
        {{1366, 768}, {683, 384}},    {{1366, 768}, {455, 256}},  {{1366, 768}, {1000, 562}},
    };
    const QColor quadrant[4] = {QColor(200, 40, 40), QColor(40, 180, 60), QColor(40, 60, 200),
                                QColor(230, 230, 60)};
    for (const bool eachConverts : {false, true})
        for (const Case& c : cases) {
            if (eachConverts)
                setenv("convertEachRendition", "true", 1);
            else
                unsetenv("convertEachRendition");
            SCOPED_TRACE(::testing::Message()
                         << c.frame.width() << "x" << c.frame.height() << " to " << c.rendition.width() << "x"
                         << c.rendition.height() << (eachConverts ? ", each converting" : ""));
            Frame frame = makeFrame(c.frame.width(), c.frame.height(), 0);
            QImage image(c.frame, QImage::Format_RGB32);
            const int w = c.frame.width() / 2;
            const int h = c.frame.height() / 2;
            QPainter p(&image);
            p.fillRect(0, 0, w, h, quadrant[0]);
            p.fillRect(w, 0, c.frame.width() - w, h, quadrant[1]);
            p.fillRect(0, h, w, c.frame.height() - h, quadrant[2]);
            p.fillRect(w, h, c.frame.width() - w, c.frame.height() - h, quadrant[3]);
            // One-pixel black and white checks in the middle of the first quadrant.
            for (int y = h / 4; y < h * 3 / 4; ++y)
                for (int x = w / 4; x < w * 3 / 4; ++x)
                    image.setPixel(x, y, (x + y) % 2 ? 0xffffffff : 0xff000000);
            p.end();
            frame.cgImage = image;

            FrameCompressor compressor(c.rendition.width(), c.rendition.height(), "sRGB");
            unsetenv("convertEachRendition");
            SampleKeeper keeper;
            compressor.setDelegate(&keeper);
            compressor.compress(frame);
            compressor.flush();
            const QImage decoded = firstPicture(keeper.samples);
            ASSERT_EQ(decoded.size(), c.rendition);

            auto near = [](QColor a, QColor b, int tolerance) {
                return std::abs(a.red() - b.red()) <= tolerance &&
                       std::abs(a.green() - b.green()) <= tolerance &&
                       std::abs(a.blue() - b.blue()) <= tolerance;
            };
            const int rw = c.rendition.width();
            const int rh = c.rendition.height();
            const QPoint centres[4] = {
                {rw / 16, rh / 16}, {rw * 3 / 4, rh / 4}, {rw / 4, rh * 3 / 4}, {rw * 3 / 4, rh * 3 / 4}};
            for (int q = 1; q < 4; ++q) {
                const QColor got = decoded.pixelColor(centres[q]);
                EXPECT_TRUE(near(got, quadrant[q], 16))
                    << "quadrant " << q << ": " << got.red() << "," << got.green() << "," << got.blue();
            }
            EXPECT_TRUE(near(decoded.pixelColor(centres[0]), quadrant[0], 16)) << "first quadrant's corner";
            if (c.rendition.width() < c.frame.width()) {
                const QColor grey = decoded.pixelColor(rw / 4, rh / 4);
                EXPECT_TRUE(near(grey, QColor(128, 128, 128), 24))
                    << "checks: " << grey.red() << "," << grey.green() << "," << grey.blue();
            }
        }
}

// The settings of each rendition, and the one setting of all of them that
// "uniformEncoderSettings" brings back.
TEST(FrameCompressorTest, EachRenditionHasItsEncoderSettingsUnlessUniformIsAskedFor) {
    unsetenv("uniformEncoderSettings");
    const EncoderSettings high = EncoderSettings::forRendition("high");
    const EncoderSettings half = EncoderSettings::forRendition("half");
    const EncoderSettings small = EncoderSettings::forRendition("small");
    for (const auto& s : {high, half, small}) {
        EXPECT_EQ(s.encoder, "libx264");
        EXPECT_EQ(s.keyFrameInterval, 50) << "the key-frame interval stays at 50 frames";
    }
    EXPECT_GT(small.crf, high.crf);
    EXPECT_EQ(EncoderSettings::forRendition("other").description(), high.description());

    setenv("uniformEncoderSettings", "true", 1);
    for (const char* name : {"high", "half", "small"})
        EXPECT_EQ(EncoderSettings::forRendition(name).description(), "libx264 superfast crf 26 keyint 50")
            << name;
    unsetenv("uniformEncoderSettings");

    // The session takes them: its options name the CRF.
    FrameCompressor compressor(320, 240, "sRGB", small);
    if (!compressor.usesHW()) {
        EXPECT_NE(compressor.compressorInfo().find("\"crf\" = " + std::to_string(small.crf) + ".000000;"),
                  std::string::npos)
            << compressor.compressorInfo();
    }
}

// A page scrolled by a few lines between two frames: the moved text is
// found by the renditions' motion search, so the second frame costs a small
// part of what it costs when the encoder looks no further than its preset.
TEST(FrameCompressorTest, AScrolledPageCostsAFractionOfItsBytesWithTheRenditionsSettings) {
    unsetenv("uniformEncoderSettings");
    if (FrameCompressor(64, 64, "sRGB").usesHW()) GTEST_SKIP() << "a hardware session takes no such settings";
    constexpr int width = 1920;
    constexpr int height = 1080;
    constexpr int scrolled = 96;  // four lines of 24 pixels
    // Glyph-like strokes in lines of text, dark on white, longer than the screen.
    QImage page(width, height + scrolled, QImage::Format_RGB32);
    page.fill(Qt::white);
    std::mt19937 random(29);
    for (int top = 6; top + 18 < page.height(); top += 24) {
        for (int x = 40 + int(random() % 40); x < width - 60;) {
            const int end = x + 20 + int(random() % 90);  // a word
            for (; x < end; x += 3 + int(random() % 4))
                for (int y = top + int(random() % 6); y < top + 14 + int(random() % 5); ++y)
                    page.setPixel(x, y, 0xff202020);
            x += 10;
        }
    }
    struct Case {
        const char* rendition;
        QSize size;
    };
    for (const Case& c : {Case{"high", {width, height}}, Case{"half", {width / 2, height / 2}}}) {
        SCOPED_TRACE(c.rendition);
        auto scrolledBytes = [&](const EncoderSettings& settings) {
            FrameCompressor compressor(c.size.width(), c.size.height(), "sRGB", settings);
            SampleKeeper keeper;
            compressor.setDelegate(&keeper);
            for (int shift : {0, scrolled}) {
                Frame frame = makeFrame(width, height, shift);
                frame.cgImage = page.copy(0, shift, width, height);
                compressor.compress(frame);
            }
            compressor.flush();
            EXPECT_EQ(keeper.samples.size(), 2u);
            return keeper.samples.size() == 2 ? keeper.samples[1].data.size() : std::size_t(0);
        };
        const EncoderSettings settings = EncoderSettings::forRendition(c.rendition);
        EncoderSettings presetOnly = settings;
        presetOnly.params.clear();
        const std::size_t with = scrolledBytes(settings);
        const std::size_t without = scrolledBytes(presetOnly);
        EXPECT_LT(with * 3, without) << with << " bytes with the settings, " << without << " without";
    }
}

// A screen that did not change since the frame before is encoded from the
// picture converted for that frame: the samples are those of converting
// every frame, for the full rendition and for those scaled from the halved
// frame, and only screens equal to the one before count as reused.
TEST(FrameCompressorTest, UnchangedScreensGiveTheSamplesOfConvertingEveryFrame) {
    unsetenv("convertUnchangedFrames");
    if (FrameCompressor(64, 64, "sRGB").usesHW()) GTEST_SKIP() << "a hardware session encodes its own way";
    constexpr int width = 640;
    constexpr int height = 360;
    const QImage a = movietest::syntheticImage(width, height, 1);
    const QImage b = movietest::syntheticImage(width, height, 2);
    QImage lastPixel = a.copy();
    lastPixel.setPixel(width - 1, height - 1, 0xff000000);
    // Each a new image of its pixels, as the grabber hands them out.
    const std::vector<QImage> screens = {a, a.copy(), a.copy(), lastPixel, lastPixel.copy(), b, a};
    constexpr std::int64_t unchanged = 3;

    struct Run {
        std::vector<std::vector<std::uint8_t>> samples;
        std::int64_t reused = 0;
    };
    auto encode = [&](QSize size) {
        const std::int64_t reusedBefore = FrameCompressor::reusedPicturesCount();
        FrameCompressor compressor(size.width(), size.height(), "sRGB",
                                   EncoderSettings::forRendition(size.width() == width ? "high" : "half"));
        SampleKeeper keeper;
        compressor.setDelegate(&keeper);
        for (std::size_t i = 0; i < screens.size(); ++i) {
            Frame frame = makeFrame(width, height, static_cast<int>(i));
            frame.cgImage = screens[i];
            compressor.compress(frame);
        }
        compressor.flush();
        Run run;
        for (const EncodedSample& sample : keeper.samples) run.samples.push_back(sample.data);
        run.reused = FrameCompressor::reusedPicturesCount() - reusedBefore;
        return run;
    };
    for (const QSize size : {QSize(width, height), QSize(width / 2, height / 2), QSize(214, 120)}) {
        SCOPED_TRACE(size.width());
        unsetenv("convertUnchangedFrames");
        const Run now = encode(size);
        setenv("convertUnchangedFrames", "true", 1);
        const Run before = encode(size);
        unsetenv("convertUnchangedFrames");
        EXPECT_EQ(now.reused, unchanged);
        EXPECT_EQ(before.reused, 0);
        ASSERT_EQ(now.samples.size(), screens.size());
        EXPECT_TRUE(now.samples == before.samples);
    }
}

}  // namespace
}  // namespace mnemix
