#include "calls/speaker-tile/GreenBoxCore.h"

#include <sys/resource.h>
#include <time.h>

#include <QColorSpace>
#include <QImageReader>
#include <algorithm>
#include <climits>
#include <cstring>

namespace mnemix::GreenBoxCore {

bool RGBAImage::isWellFormed() const {
    if (width < 0 || height < 0 || bytesPerRow < 0) return false;
    std::int64_t rowBytes = 0;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(width, std::int64_t(4), &rowBytes) || bytesPerRow < rowBytes) return false;
    if (__builtin_mul_overflow(bytesPerRow, height, &total)) return false;
    return std::uint64_t(total) <= data.size();
}

std::optional<RGBAImage> loadImage(const std::filesystem::path& url) {
    QImageReader reader(QString::fromStdString(url.string()));
    // The pixels as stored; an orientation tag is not applied.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // Qt keeps a file's colour profile beside the pixels without applying
    // it; a Display P3 screenshot would otherwise shift every green.
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;
    RGBAImage out;
    out.width = image.width();
    out.height = image.height();
    out.bytesPerRow = 4 * out.width;
    out.data.resize(std::size_t(out.bytesPerRow) * std::size_t(out.height));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out.data.data() + std::size_t(y) * std::size_t(out.bytesPerRow), image.constScanLine(y),
                    std::size_t(out.bytesPerRow));
    return out;
}

std::optional<QImage> makeCGImage(const RGBAImage& img) {
    if (!img.isWellFormed() || img.width > INT_MAX || img.height > INT_MAX || img.bytesPerRow > INT_MAX)
        return std::nullopt;
    QImage image(int(img.width), int(img.height), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;
    for (std::int64_t y = 0; y < img.height; ++y)
        std::memcpy(image.scanLine(int(y)), img.data.data() + y * img.bytesPerRow,
                    std::size_t(img.width) * 4);
    image.setColorSpace(QColorSpace::SRgb);
    return image;
}

GreenMask greenMask(const RGBAImage& img, const Options& opts) {
    GreenMask mask;
    mask.step = std::max<std::int64_t>(opts.downsample, 1);
    if (!img.isWellFormed()) return mask;
    const std::int64_t s = mask.step;
    mask.width = img.width / s;
    mask.height = img.height / s;
    mask.cells.assign(std::size_t(mask.width) * std::size_t(mask.height), 0);
    const std::uint8_t* pixels = img.data.data();
    for (std::int64_t y = 0; y < mask.height; ++y) {
        const std::uint8_t* row = pixels + y * s * img.bytesPerRow;
        std::uint8_t* out = mask.cells.data() + y * mask.width;
        for (std::int64_t x = 0; x < mask.width; ++x) {
            const std::uint8_t* p = row + x * s * 4;
            const std::int64_t r = p[0], g = p[1], b = p[2];
            out[x] = (g - r >= opts.greenDelta && g >= opts.minGreen && g - b >= opts.greenDelta) ? 1 : 0;
        }
    }
    return mask;
}

namespace {

// A mask that holds a cell for every position of a width × height grid.
bool fits(std::span<const std::uint8_t> mask, std::int64_t width, std::int64_t height) {
    std::int64_t cells = 0;
    return width >= 0 && height >= 0 && !__builtin_mul_overflow(width, height, &cells) &&
           std::uint64_t(cells) <= mask.size();
}

}  // namespace

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> rowColumnSums(
    std::span<const std::uint8_t> mask, std::int64_t width, std::int64_t height) {
    if (!fits(mask, width, height)) return {};
    std::vector<std::int64_t> rowSums(std::size_t(height), 0);
    std::vector<std::int64_t> colSums(std::size_t(width), 0);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = mask.data() + y * width;
        for (std::int64_t x = 0; x < width; ++x) {
            rowSums[std::size_t(y)] += row[x];
            colSums[std::size_t(x)] += row[x];
        }
    }
    return {std::move(rowSums), std::move(colSums)};
}

std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> topTwoPeaks(
    std::span<const std::int64_t> values, std::int64_t minSeparation) {
    if (values.empty()) return std::nullopt;
    const auto n = std::int64_t(values.size());
    std::int64_t first = 0;
    for (std::int64_t i = 1; i < n; ++i)
        if (values[std::size_t(i)] > values[std::size_t(first)]) first = i;
    std::optional<std::int64_t> second;
    for (std::int64_t i = 0; i < n; ++i) {
        // |i - first| without overflow for any separation.
        const std::int64_t distance = i > first ? i - first : first - i;
        if (distance < minSeparation) continue;
        if (!second || values[std::size_t(i)] > values[std::size_t(*second)]) second = i;
    }
    return std::pair{first, second};
}

std::pair<double, double> borderCoverage(std::span<const std::uint8_t> mask, std::int64_t width,
                                         std::int64_t height, std::int64_t x0, std::int64_t y0,
                                         std::int64_t x1, std::int64_t y1) {
    if (width <= 0 || height <= 0 || !fits(mask, width, height)) return {0.0, 0.0};
    x0 = std::clamp<std::int64_t>(x0, 0, width - 1);
    x1 = std::clamp<std::int64_t>(x1, 0, width - 1);
    y0 = std::clamp<std::int64_t>(y0, 0, height - 1);
    y1 = std::clamp<std::int64_t>(y1, 0, height - 1);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    auto cell = [&](std::int64_t x, std::int64_t y) {
        return std::int64_t(mask[std::size_t(y * width + x)]);
    };
    std::int64_t top = 0, bottom = 0, left = 0, right = 0;
    for (std::int64_t x = x0; x <= x1; ++x) {
        top += cell(x, y0);
        bottom += cell(x, y1);
    }
    for (std::int64_t y = y0; y <= y1; ++y) {
        left += cell(x0, y);
        right += cell(x1, y);
    }
    const double horizontal = double(top + bottom) / (2.0 * double(std::max<std::int64_t>(1, x1 - x0 + 1)));
    const double vertical = double(left + right) / (2.0 * double(std::max<std::int64_t>(1, y1 - y0 + 1)));
    return {horizontal, vertical};
}

std::vector<LabelStats> labelComponents(std::span<const std::uint8_t> mask, std::int64_t width,
                                        std::int64_t height) {
    // Labels are 32-bit; a grid with more cells than that cannot be labelled.
    if (!fits(mask, width, height) || width * height > std::int64_t(INT32_MAX)) return {};
    const std::size_t cells = std::size_t(width) * std::size_t(height);
    std::vector<std::int32_t> labels(cells, 0);
    std::vector<std::int32_t> parent{0};
    std::int32_t next = 1;
    auto find = [&parent](std::int32_t x) {
        while (x != parent[std::size_t(x)]) {
            parent[std::size_t(x)] = parent[std::size_t(parent[std::size_t(x)])];
            x = parent[std::size_t(x)];
        }
        return x;
    };

    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y * width + x);
            if (!mask[i]) continue;
            const std::int32_t up =
                (y > 0 && mask[i - std::size_t(width)]) ? labels[i - std::size_t(width)] : 0;
            const std::int32_t left = (x > 0 && mask[i - 1]) ? labels[i - 1] : 0;
            if (left && up) {
                labels[i] = std::min(left, up);
                if (left != up) {
                    const std::int32_t rootLeft = find(left);
                    const std::int32_t rootUp = find(up);
                    if (rootLeft != rootUp) parent[std::size_t(rootUp)] = rootLeft;
                }
            } else if (left || up) {
                labels[i] = left ? left : up;
            } else {
                labels[i] = next;
                parent.push_back(next);
                ++next;
            }
        }
    }

    std::vector<LabelStats> components;
    components.reserve(std::size_t(next - 1));
    std::vector<std::int32_t> indexOfRoot(std::size_t(next), -1);
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const std::int32_t label = labels[std::size_t(y * width + x)];
            if (!label) continue;
            const std::int32_t root = find(label);
            std::int32_t& index = indexOfRoot[std::size_t(root)];
            if (index < 0) {
                index = std::int32_t(components.size());
                components.push_back({x, y, x, y, 1});
                continue;
            }
            LabelStats& c = components[std::size_t(index)];
            c.minX = std::min(c.minX, x);
            c.maxX = std::max(c.maxX, x);
            c.minY = std::min(c.minY, y);
            c.maxY = std::max(c.maxY, y);
            ++c.area;
        }
    }
    return components;
}

Box imageBox(std::int64_t minX, std::int64_t minY, std::int64_t maxX, std::int64_t maxY, std::int64_t step) {
    const std::int64_t s = std::max<std::int64_t>(step, 1);
    return {minX * s, minY * s, maxX * s, maxY * s};
}

std::uint64_t uptimeNanoseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1'000'000'000ull + std::uint64_t(ts.tv_nsec);
}

double processCPUMilliseconds() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

}  // namespace mnemix::GreenBoxCore
