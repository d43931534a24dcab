// test-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "SpeakerTileFixtures.h"
#include "calls/speaker-tile/NameLabelOCR.h"

using namespace mnemix::GreenBoxCore;

namespace {

// Names each strip by its colour, so a wrong answer from the shared cache
// shows.
class ColourNames : public mnemix::TextRecognizer {
public:
    explicit ColourNames(std::atomic<int>& recognitions) : recognitions_(recognitions) {}
    std::vector<mnemix::DetectedText> detectText(const QImage& strip) override {
        ++recognitions_;
        const QColor c = strip.pixelColor(strip.width() / 2, strip.height() / 2);
        return {{"shade " + std::to_string(c.red()), QRectF(0, 0.2, 1, 0.5), 90}};
    }

private:
    std::atomic<int>& recognitions_;
};

RGBAImage shaded(int shade) {
    QImage image(400, 300, QImage::Format_RGBA8888_Premultiplied);
    image.fill(QColor(shade, 40, 40));
    return speakertile::toRGBA(image);
}

}  // namespace

// Threads read labels at once: each makes its own recogniser, and they share
// the cache.
TEST(NameLabelThreads, ThreadsShareTheCacheNotTheRecogniser) {
    std::atomic<int> recognitions{0};
    std::mutex madeLock;
    std::vector<std::thread::id> madeOn;
    setLabelRecognizerFactory([&](bool, const std::vector<std::string>&) {
        std::lock_guard guard(madeLock);
        madeOn.push_back(std::this_thread::get_id());
        return std::make_unique<ColourNames>(recognitions);
    });
    // Eight strips all threads read, and one of each thread's own that it
    // reads first: a thread started late would otherwise find every shared
    // strip cached already and never need a recogniser.
    std::vector<RGBAImage> images;
    for (int shade = 0; shade < 8; ++shade) images.push_back(shaded(100 + shade));
    for (int t = 0; t < 4; ++t) images.push_back(shaded(200 + t));
    Options opts;
    opts.ocrCache = true;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            if (ocrName(images[std::size_t(8 + t)], {0, 0, 399, 299}, 8, false, opts) !=
                "shade " + std::to_string(200 + t))
                ++wrong;
            for (int i = 0; i < 40; ++i) {
                const int shade = (i + t) % 8;
                const auto name = ocrName(images[std::size_t(shade)], {0, 0, 399, 299}, 8, false, opts);
                if (name != "shade " + std::to_string(100 + shade)) ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    setLabelRecognizerFactory({});

    EXPECT_EQ(wrong.load(), 0);
    std::sort(madeOn.begin(), madeOn.end());
    EXPECT_EQ(std::unique(madeOn.begin(), madeOn.end()) - madeOn.begin(), 4) << "one recogniser per thread";
    EXPECT_EQ(madeOn.size(), 4u);
    // Each strip is read at least once; two threads may read one at the
    // same time, but the cache spares most readings.
    EXPECT_GE(recognitions.load(), 12);
    EXPECT_LT(recognitions.load(), 164);
}
