#include "tags/selection/ContentDetection.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "communicator/CommunicatorLog.h"
#include "ocr/TesseractEngine.h"
#include "tags/selection/SelectionBoxes.h"

namespace tavrinox {

namespace {

// Tesseract's level of text lines.
constexpr int textLineLevel = 2;

// Pixel rectangles of an image (rows from the top) as fractions of it, y up.
std::vector<QRectF> normalised(const std::vector<QRect>& pixels, QSize image) {
    std::vector<QRectF> rects;
    rects.reserve(pixels.size());
    const double w = image.width(), h = image.height();
    for (const QRect& r : pixels)
        rects.emplace_back(r.x() / w, (h - r.y() - r.height()) / h, r.width() / w, r.height() / h);
    return rects;
}

QSizeF scaleSize(const QImage& image, QSizeF screen) {
    return screen.isEmpty() ? QSizeF(image.size()) : screen;
}

std::uint8_t clampByte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// Lanczos down-scaling of a grey image. swscale reads and writes whole
// blocks past a row's end: both sides are padded.
QImage lanczosScaled(const QImage& grey, QSize to) {
    const int inWidth = (grey.width() + 31) & ~31;
    QImage in(inWidth, grey.height() + 1, QImage::Format_Grayscale8);
    in.fill(255);
    for (int y = 0; y < grey.height(); ++y) std::copy_n(grey.constScanLine(y), grey.width(), in.scanLine(y));
    QImage out((to.width() + 31) & ~31, to.height() + 1, QImage::Format_Grayscale8);
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> scale(
        sws_getContext(grey.width(), grey.height(), AV_PIX_FMT_GRAY8, to.width(), to.height(),
                       AV_PIX_FMT_GRAY8, SWS_LANCZOS, nullptr, nullptr, nullptr),
        &sws_freeContext);
    if (!scale) return {};
    const std::uint8_t* inPlanes[1] = {in.constBits()};
    const int inStrides[1] = {static_cast<int>(in.bytesPerLine())};
    std::uint8_t* outPlanes[1] = {out.bits()};
    const int outStrides[1] = {static_cast<int>(out.bytesPerLine())};
    sws_scale(scale.get(), inPlanes, inStrides, 0, grey.height(), outPlanes, outStrides);
    return out.copy(0, 0, to.width(), to.height());
}

// How much of a row or column segment of `mask` is set (below 127).
double drawnFraction(const QImage& mask, int x0, int y0, int x1, int y1) {
    int set = 0, all = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x, ++all)
            if (mask.constScanLine(y)[x] < 127) ++set;
    return all ? static_cast<double>(set) / all : 0;
}

// The better drawn of an edge line and the line just inside it, so an
// anti-aliased or one-pixel-off edge still counts.
double edgeFraction(const QImage& mask, const Bounds& b, int side) {
    auto line = [&](int inset) {
        switch (side) {
            case 0:
                return drawnFraction(mask, b.minX, b.minY + inset, b.maxX, b.minY + inset);
            case 1:
                return drawnFraction(mask, b.minX, b.maxY - inset, b.maxX, b.maxY - inset);
            case 2:
                return drawnFraction(mask, b.minX + inset, b.minY, b.minX + inset, b.maxY);
            default:
                return drawnFraction(mask, b.maxX - inset, b.minY, b.maxX - inset, b.maxY);
        }
    };
    return std::max(line(0), line(1));
}

}  // namespace

std::vector<QRectF> detectTextBoxes(const QImage& image, QSizeF screen) {
    if (image.isNull()) {
        ostrivan::printLine("Error performing text detection request: no image");
        return {};
    }
    mnemix::TesseractEngine engine("eng");
    engine.setPageSegMode(mnemix::TesseractEngine::psmAuto);
    engine.setImage(image);
    // Without its language data the engine takes no image.
    if (!engine.hasImage()) {
        ostrivan::printLine("Error performing text detection request: the text engine could not be loaded");
        return {};
    }
    // A page without text gives no list: no boxes, and no failure.
    const auto lines = engine.componentBoxes(textLineLevel);
    if (!lines) return {};
    const QSizeF size = scaleSize(image, screen);
    return screenRects(normalised(*lines, image.size()), size.width(), size.height());
}

std::vector<QRectF> detectRectangles(const QImage& image, QSizeF screen) {
    if (image.isNull()) return {};
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The background is the most common grey; shapes are what differs from
    // it clearly, darker or lighter.
    std::array<int, 256> histogram{};
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) ++histogram[grey.constScanLine(y)[x]];
    const int background =
        static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    QImage mask(grey.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const std::uint8_t* in = grey.constScanLine(y);
        std::uint8_t* out = mask.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) out[x] = std::abs(in[x] - background) > 40 ? 0 : 255;
    }
    // Strokes of letters are not shapes.
    constexpr int minimumSide = 8;
    std::vector<QRect> found;
    for (const Bounds& b : componentBounds(mask)) {
        const int w = b.maxX - b.minX + 1, h = b.maxY - b.minY + 1;
        if (w < minimumSide || h < minimumSide) continue;
        if (static_cast<double>(std::min(w, h)) / std::max(w, h) < 0.05) continue;
        double confidence = 1;
        for (int side = 0; side < 4; ++side) confidence = std::min(confidence, edgeFraction(mask, b, side));
        if (confidence >= 0.8) found.emplace_back(b.minX, b.minY, w, h);
    }
    const QSizeF size = scaleSize(image, screen);
    return screenRects(normalised(found, image.size()), size.width(), size.height());
}

QImage prepareForContentFinding(const QImage& image) {
    if (image.isNull()) return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            r += qRed(row[x]);
            g += qGreen(row[x]);
            b += qBlue(row[x]);
        }
    }
    const double count = static_cast<double>(rgb.width()) * rgb.height();
    // The average as one pixel of whole bytes.
    const double luminance =
        0.3 * std::round(r / count) + 0.59 * std::round(g / count) + 0.11 * std::round(b / count);
    const bool invert = luminance < 127;
    QImage grey(rgb.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        std::uint8_t* out = grey.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            double cr = qRed(in[x]) / 255.0, cg = qGreen(in[x]) / 255.0, cb = qBlue(in[x]) / 255.0;
            if (invert) cr = 1 - cr, cg = 1 - cg, cb = 1 - cb;
            // Saturation 0 leaves the luma; then contrast 25 around the middle.
            const double luma = 0.2125 * cr + 0.7154 * cg + 0.0721 * cb;
            out[x] = clampByte(std::clamp((luma - 0.5) * 25 + 0.5, 0.0, 1.0) * 255);
        }
    }
    const QSize quarter(std::max(1, grey.width() / 4), std::max(1, grey.height() / 4));
    return lanczosScaled(grey, quarter);
}

std::vector<QRectF> findContentBoxes(const QImage& image, double screenWidth) {
    const QImage prepared = prepareForContentFinding(image);
    if (prepared.isNull()) {
        ostrivan::printLine("Error: couldn't apply filters for content finding.");
        return {};
    }
    return contentRects(componentBounds(prepared), prepared.size(),
                        screenWidth > 0 ? screenWidth : image.width());
}

}  // namespace tavrinox
