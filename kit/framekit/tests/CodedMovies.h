#pragma once

// Recording folders whose frames carry their own index as black and white
// stripes, so a test can read which frame a decoded picture is.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "recorder/Frame.h"
#include "recorder/MultiMovieWriter.h"

namespace codedmovies {

constexpr int indexBits = 12;
constexpr std::int64_t firstPts = 1'765'000'000LL * 600;

// Bit k of `index` is stripe k from the left: white for 1, black for 0.
inline QImage codedImage(int width, int height, int index) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int k = 0; k < indexBits; ++k) {
        const int left = k * width / indexBits;
        const int right = (k + 1) * width / indexBits;
        painter.fillRect(left, 0, right - left, height, (index >> k) & 1 ? Qt::white : Qt::black);
    }
    return image;
}

// The index a decoded picture shows; -1 for a null picture.
inline int decodedIndex(const QImage& image) {
    if (image.isNull()) return -1;
    int index = 0;
    for (int k = 0; k < indexBits; ++k) {
        const int x = (2 * k + 1) * image.width() / (2 * indexBits);
        if (qGray(image.pixel(x, image.height() / 2)) > 128) index |= 1 << k;
    }
    return index;
}

// Frame `index`: one second after the previous one, the mouse at
// (2 * index, 3 * index).
inline mnemix::Frame codedFrame(int width, int height, int index, std::int64_t first = firstPts,
                                std::int64_t step = 600) {
    mnemix::Frame frame;
    frame.cgImage = codedImage(width, height, index);
    frame.absoluteTime = mnemix::CMTime::make(first + index * step, 600);
    frame.mouseLocation = QPointF(2.0 * index, 3.0 * index);
    frame.config = {width, height, "sRGB"};
    return frame;
}

inline const std::vector<mnemix::MovieWriter::Config>& threeRenditions() {
    static const std::vector<mnemix::MovieWriter::Config> configs{
        {384, 216, "high"}, {192, 108, "half"}, {96, 54, "small"}};
    return configs;
}

// A closed recording folder of `count` frames. `image` replaces the coded
// picture when given.
inline void writeRecording(const std::filesystem::path& folder, int count,
                           const std::vector<mnemix::MovieWriter::Config>& configs,
                           std::int64_t first = firstPts, std::int64_t step = 600,
                           const std::function<QImage(int)>& image = {}) {
    const auto& top = configs.front();
    auto frameAt = [&](int i) {
        auto frame = codedFrame(top.width, top.height, i, first, step);
        if (image) frame.cgImage = image(i);
        return frame;
    };
    mnemix::MultiMovieWriter writer(folder, frameAt(0), configs);
    for (int i = 0; i < count; ++i) {
        writer.write(frameAt(i));
        if (i % 30 == 29) writer.flush([](const auto&) {});
    }
    writer.close([] {});
}

}  // namespace codedmovies
