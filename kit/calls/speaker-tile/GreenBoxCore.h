#pragma once

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The active-speaker tile facility: meeting applications frame the video
// tile of the person speaking with a green border and print the name in a
// label at the bottom of the tile. This header holds what finding the tile
// and reading its label share: pixel images, boxes, options, the green mask
// and the measures taken on it. All of it is pure and may run on any thread.
namespace mnemix::GreenBoxCore {

// Pixels in rows from the top, 4 bytes each: red, green, blue, alpha, sRGB,
// alpha premultiplied.
struct RGBAImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::vector<std::uint8_t> data;

    // Sizes that are not negative, rows of at least 4 × width bytes and data
    // for every row. Every operation takes an image that is not well formed
    // as one without pixels.
    bool isWellFormed() const;
};

// Inclusive pixel corners, origin at the top-left, y down.
struct Box {
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;

    friend bool operator==(const Box&, const Box&) = default;
};

// One connected component of the mask: its inclusive bounds in grid cells
// and its number of cells.
struct LabelStats {
    std::int64_t minX = 0;
    std::int64_t minY = 0;
    std::int64_t maxX = 0;
    std::int64_t maxY = 0;
    std::int64_t area = 0;

    friend bool operator==(const LabelStats&, const LabelStats&) = default;
};

// Settings of detection and label reading. Fields the facility does not read
// are the callers' to carry their own settings in.
struct Options {
    std::string inputPath = "screenshots";
    std::string method = "best";
    std::int64_t downsample = 4;
    std::int64_t margin = 8;
    std::int64_t minGreen = 120;
    std::int64_t greenDelta = 45;
    double rowColMinFrac = 0.45;
    bool verbose = false;
    bool noOCR = false;
    bool bench = false;
    bool simdMask = false;
    bool ocrGPU = false;
    std::optional<std::string> ocrLang;
    std::int64_t ocrTargetHeight = 0;
    bool ocrCache = false;
    std::int64_t threads = 0;
    double minCoverage = 0.65;
    std::int64_t edgeMarginPx = 2;
};

// The image file's first image, unscaled, top row first, converted to sRGB
// from its own colour profile; none when it cannot be read.
std::optional<RGBAImage> loadImage(const std::filesystem::path& url);

// A copy of the pixels as a platform image; none for an image that is not
// well formed or too large for one.
std::optional<QImage> makeCGImage(const RGBAImage& img);

// --- Measures on the mask, for the detection and the label reading.

// One byte per grid cell, 1 for green, rows from the top.
struct GreenMask {
    std::vector<std::uint8_t> cells;
    std::int64_t width = 0;   // grid columns
    std::int64_t height = 0;  // grid rows
    std::int64_t step = 1;    // pixels per cell side
};

// Samples one pixel per step × step block (its top-left one); green when
// green leads red and blue by `greenDelta` and is at least `minGreen`.
GreenMask greenMask(const RGBAImage& img, const Options& opts);

// Green cells per row and per column. A mask shorter than width × height
// gives empty sums.
std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> rowColumnSums(
    std::span<const std::uint8_t> mask, std::int64_t width, std::int64_t height);

// The index of the largest value and the index of the largest value at
// least `minSeparation` away from it (lowest index on ties); none for an
// empty list.
std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> topTwoPeaks(
    std::span<const std::int64_t> values, std::int64_t minSeparation);

// Shares of green cells on the rectangle's outline: (top and bottom rows,
// left and right columns), corners counted in both. The rectangle is
// clamped to the grid; an empty grid gives (0, 0).
std::pair<double, double> borderCoverage(std::span<const std::uint8_t> mask, std::int64_t width,
                                         std::int64_t height, std::int64_t x0, std::int64_t y0,
                                         std::int64_t x1, std::int64_t y1);

// The 4-connected components in the raster order of their first cells.
std::vector<LabelStats> labelComponents(std::span<const std::uint8_t> mask, std::int64_t width,
                                        std::int64_t height);

// A grid rectangle as image pixels: each corner is its cell's sampled pixel.
Box imageBox(std::int64_t minX, std::int64_t minY, std::int64_t maxX, std::int64_t maxY, std::int64_t step);

// The monotonic clock in nanoseconds and the process's CPU time (user plus
// system) in milliseconds, for the timed variants.
std::uint64_t uptimeNanoseconds();
double processCPUMilliseconds();

}  // namespace mnemix::GreenBoxCore
