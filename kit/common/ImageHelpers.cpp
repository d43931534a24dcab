#include "common/ImageHelpers.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace mnemix {

std::optional<QImage> thumbnail(const QImage& image, int size) {
    if (image.isNull() || size < 1) return std::nullopt;
    const int longest = std::max(image.width(), image.height());
    if (longest <= size) return image.copy();
    const double scale = double(size) / longest;
    const int width = std::max(1, int(std::lround(image.width() * scale)));
    const int height = std::max(1, int(std::lround(image.height() * scale)));
    QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) return std::nullopt;
    return scaled;
}

std::optional<QImage> compositeImages(const std::vector<QImage>& images) {
    if (images.empty()) return std::nullopt;
    const QImage& first = images.front();
    if (first.isNull()) return std::nullopt;

    // The canvas keeps the first image's component depth; any other layout
    // (palette, grey, packed 16- or 24-bit pixels) has no RGBA canvas.
    QImage::Format format;
    switch (first.depth()) {
        case 32:
            format = QImage::Format_RGBA8888_Premultiplied;
            break;
        case 64:
            format = QImage::Format_RGBA64_Premultiplied;
            break;
        default:
            return std::nullopt;
    }
    QImage canvas(first.width(), first.height(), format);
    if (canvas.isNull()) return std::nullopt;
    canvas.fill(Qt::transparent);

    QPainter painter(&canvas);
    if (!painter.isActive()) return std::nullopt;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target(0, 0, first.width(), first.height());
    for (const QImage& image : images) {
        if (image.isNull()) continue;
        painter.drawImage(target, image);
    }
    painter.end();
    return canvas;
}

int channelDistance(QRgb a, QRgb b) {
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace mnemix
