// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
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

}  // namespace
}  // namespace mnemix
