#pragma once

#include <QImage>
#include <optional>
#include <vector>

namespace mnemix {

// The whole image scaled down, aspect kept, so that its longer side is at most
// `size` pixels; an image already small enough is returned at its own size.
// None for a null image or a size below 1.
std::optional<QImage> thumbnail(const QImage& image, int size);

// Every image drawn in order over the previous ones, each scaled to the first
// image's size, on a premultiplied RGBA canvas of the first image's size and
// depth. None for an empty list, or when the first image's pixels do not fit
// four colour-and-alpha components (a canvas of its layout cannot be made).
std::optional<QImage> compositeImages(const std::vector<QImage>& images);

// The largest difference of the two colours' red, green and blue channels.
int channelDistance(QRgb a, QRgb b);

}  // namespace mnemix
