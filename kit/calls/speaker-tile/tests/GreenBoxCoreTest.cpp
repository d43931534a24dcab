#include <gtest/gtest.h>

#include <QColorSpace>
#include <QColorTransform>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <random>

#include "SpeakerTileFixtures.h"
#include "calls/speaker-tile/GreenBoxCore.h"

using namespace mnemix::GreenBoxCore;

namespace {

// An image of one pixel colour, straight bytes.
RGBAImage solid(std::int64_t w, std::int64_t h, std::array<std::uint8_t, 4> rgba) {
    RGBAImage img{w, h, 4 * w, {}};
    for (std::int64_t i = 0; i < w * h; ++i) img.data.insert(img.data.end(), rgba.begin(), rgba.end());
    return img;
}

std::vector<std::uint8_t> maskOf(const std::vector<std::string>& rows) {
    std::vector<std::uint8_t> mask;
    for (const auto& row : rows)
        for (char c : row) mask.push_back(c == '#' ? 1 : 0);
    return mask;
}

// Components by breadth-first search, in the raster order of their first
// cells: what the two-pass labelling must give.
std::vector<LabelStats> floodComponents(const std::vector<std::uint8_t>& mask, std::int64_t w,
                                        std::int64_t h) {
    std::vector<LabelStats> out;
    std::vector<bool> seen(mask.size());
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            if (!mask[std::size_t(y * w + x)] || seen[std::size_t(y * w + x)]) continue;
            LabelStats s{x, y, x, y, 0};
            std::deque<std::pair<std::int64_t, std::int64_t>> queue{{x, y}};
            seen[std::size_t(y * w + x)] = true;
            while (!queue.empty()) {
                auto [cx, cy] = queue.front();
                queue.pop_front();
                ++s.area;
                s.minX = std::min(s.minX, cx), s.maxX = std::max(s.maxX, cx);
                s.minY = std::min(s.minY, cy), s.maxY = std::max(s.maxY, cy);
                for (auto [nx, ny] : {std::pair{cx + 1, cy}, {cx - 1, cy}, {cx, cy + 1}, {cx, cy - 1}}) {
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const auto n = std::size_t(ny * w + nx);
                    if (mask[n] && !seen[n]) seen[n] = true, queue.push_back({nx, ny});
                }
            }
            out.push_back(s);
        }
    return out;
}

}  // namespace

TEST(GreenMask, DecidesOnTheSampledPixelOfEachCell) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> rgba;
        bool green;
    };
    const Case cases[] = {
        {"both leads exactly 45", {120, 165, 120, 255}, true},
        {"green one short", {120, 164, 120, 255}, false},
        {"alpha has no say", {120, 165, 120, 0}, true},
        {"green hue below the least green", {0, 119, 0, 255}, false},
        {"least green", {0, 120, 0, 255}, true},
        {"blue too close", {0, 200, 156, 255}, false},
        {"red too close", {156, 200, 0, 255}, false},
        {"grey", {200, 200, 200, 255}, false},
    };
    for (const Case& c : cases) {
        const GreenMask mask = greenMask(solid(8, 8, c.rgba), Options());
        ASSERT_EQ(mask.width, 2) << c.name;
        ASSERT_EQ(mask.height, 2) << c.name;
        EXPECT_EQ(mask.cells, std::vector<std::uint8_t>(4, c.green ? 1 : 0)) << c.name;
    }

    // Only the block's top-left pixel counts, without averaging.
    RGBAImage img = solid(8, 4, {0, 0, 0, 255});
    auto paint = [&](int x, int y) {
        std::uint8_t* p = img.data.data() + y * img.bytesPerRow + x * 4;
        p[1] = 255;
    };
    paint(1, 0);  // inside the first block, not sampled
    paint(4, 0);  // the second block's sample
    EXPECT_EQ(greenMask(img, Options()).cells, (std::vector<std::uint8_t>{0, 1}));

    // The thresholds are the options'.
    Options strict;
    strict.minGreen = 200;
    strict.greenDelta = 100;
    EXPECT_EQ(greenMask(solid(4, 4, {120, 165, 120, 255}), strict).cells, (std::vector<std::uint8_t>{0}));
}

TEST(GreenMask, GridFollowsTheStep) {
    struct Case {
        std::int64_t downsample;
        std::int64_t w, h;
        std::int64_t gw, gh, step;
    };
    const Case cases[] = {
        {4, 1920, 1080, 480, 270, 4},                         // the default grid of a screenshot
        {0, 5, 3, 5, 3, 1},                                   // no step below one: every pixel a cell
        {-3, 5, 3, 5, 3, 1},          {4, 3, 100, 0, 25, 4},  // narrower than the step: no cells
        {4, 0, 0, 0, 0, 4},
    };
    for (const Case& c : cases) {
        Options opts;
        opts.downsample = c.downsample;
        const GreenMask mask = greenMask(solid(c.w, c.h, {0, 255, 0, 255}), opts);
        EXPECT_EQ(mask.width, c.gw) << c.downsample << " " << c.w;
        EXPECT_EQ(mask.height, c.gh) << c.downsample << " " << c.w;
        EXPECT_EQ(mask.step, c.step);
        EXPECT_EQ(mask.cells.size(), std::size_t(c.gw * c.gh));
    }
    // Step 1 maps grid boxes to image boxes one to one.
    EXPECT_EQ(imageBox(3, 4, 7, 9, 1), (Box{3, 4, 7, 9}));
    // The box ends at the first pixel of the last block.
    EXPECT_EQ(imageBox(10, 0, 59, 0, 4), (Box{40, 0, 236, 0}));
}

TEST(GreenMask, ImagesOutsideTheContractHaveNoPixels) {
    struct Case {
        const char* name;
        RGBAImage img;
    };
    RGBAImage shortData = solid(8, 8, {0, 255, 0, 255});
    shortData.data.resize(shortData.data.size() - 1);
    RGBAImage narrowRows = solid(8, 8, {0, 255, 0, 255});
    narrowRows.bytesPerRow = 28;
    RGBAImage negative = solid(8, 8, {0, 255, 0, 255});
    negative.width = -8;
    RGBAImage overflowing = solid(8, 8, {0, 255, 0, 255});
    overflowing.width = INT64_MAX / 2;
    overflowing.bytesPerRow = INT64_MAX;
    const Case cases[] = {{"data short of the last row", shortData},
                          {"rows narrower than the width", narrowRows},
                          {"negative width", negative},
                          {"sizes that overflow", overflowing}};
    for (const Case& c : cases) {
        EXPECT_FALSE(c.img.isWellFormed()) << c.name;
        const GreenMask mask = greenMask(c.img, Options());
        EXPECT_TRUE(mask.cells.empty()) << c.name;
        EXPECT_EQ(mask.width * mask.height, 0) << c.name;
        EXPECT_FALSE(makeCGImage(c.img)) << c.name;
    }
    // Rows wider than the pixels (padding) are within it.
    RGBAImage padded{2, 2, 12, std::vector<std::uint8_t>(24, 0)};
    EXPECT_TRUE(padded.isWellFormed());
    // A mask shorter than its grid gives nothing to measure.
    const std::vector<std::uint8_t> three(3, 1);
    EXPECT_TRUE(rowColumnSums(three, 2, 2).first.empty());
    EXPECT_TRUE(labelComponents(three, 2, 2).empty());
    EXPECT_EQ(borderCoverage(three, 2, 2, 0, 0, 1, 1), (std::pair{0.0, 0.0}));
}

TEST(GreenMask, RowAndColumnSums) {
    const auto mask = maskOf({"#..#", "####", "...."});
    const auto [rows, cols] = rowColumnSums(mask, 4, 3);
    EXPECT_EQ(rows, (std::vector<std::int64_t>{2, 4, 0}));
    EXPECT_EQ(cols, (std::vector<std::int64_t>{2, 1, 1, 2}));
    EXPECT_TRUE(rowColumnSums({}, 0, 0).first.empty());
}

TEST(GreenMask, TopTwoPeaks) {
    using Peaks = std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>>;
    struct Case {
        const char* name;
        std::vector<std::int64_t> values;
        std::int64_t minSeparation;
        Peaks expected;
    };
    const Case cases[] = {
        {"empty", {}, 1, std::nullopt},
        {"all equal: the first index far enough", {5, 5, 5, 5, 5}, 2, Peaks{{0, 2}}},
        {"no index far enough", {5, 5, 5}, 3, Peaks{{0, std::nullopt}}},
        {"lowest index on ties", {1, 9, 3, 9, 2}, 2, Peaks{{1, 3}}},
        {"zero qualifies", {0, 0, 7, 0}, 2, Peaks{{2, 0}}},
        {"second before first", {4, 1, 1, 8}, 2, Peaks{{3, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(topTwoPeaks(c.values, c.minSeparation), c.expected) << c.name;
}

TEST(GreenMask, BorderCoverage) {
    // A hollow 10 x 6 rectangle whose top row lacks 2 cells in its middle.
    const auto hollow = maskOf({"####..####",  //
                                "#........#",  //
                                "#........#",  //
                                "#........#",  //
                                "#........#",  //
                                "##########"});
    struct Case {
        const char* name;
        std::int64_t x0, y0, x1, y1;
        std::pair<double, double> expected;
    };
    const Case cases[] = {
        {"hollow frame missing 2 top cells", 0, 0, 9, 5, {0.9, 1.0}},
        {"clamped to the grid", -5, -5, 40, 40, {0.9, 1.0}},
        {"one row counts twice", 0, 5, 9, 5, {1.0, 1.0}},
        {"inside: no green outline", 2, 2, 7, 3, {0.0, 0.0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(borderCoverage(hollow, 10, 6, c.x0, c.y0, c.x1, c.y1), c.expected) << c.name;
    const auto frame = maskOf({"###", "#.#", "###"});
    EXPECT_EQ(borderCoverage(frame, 3, 3, 0, 0, 2, 2), (std::pair{1.0, 1.0}));
    EXPECT_EQ(borderCoverage({}, 0, 0, 0, 0, 0, 0), (std::pair{0.0, 0.0}));
}

TEST(GreenMask, LabelsFourConnectedComponentsInRasterOrder) {
    // The arms of a U meet only at the bottom: one component.
    const auto u = maskOf({"#...#", "#...#", "#####"});
    EXPECT_EQ(labelComponents(u, 5, 3), (std::vector<LabelStats>{{0, 0, 4, 2, 9}}));
    // Diagonal neighbours are not connected; the list follows first cells.
    const auto diagonal = maskOf({"..#.", ".#..", "#..#"});
    EXPECT_EQ(labelComponents(diagonal, 4, 3),
              (std::vector<LabelStats>{{2, 0, 2, 0, 1}, {1, 1, 1, 1, 1}, {0, 2, 0, 2, 1}, {3, 2, 3, 2, 1}}));
    EXPECT_TRUE(labelComponents({}, 0, 0).empty());

    // Combs, spirals and noise merge labels in every order: random masks
    // against a flood fill.
    std::mt19937 random(2024);
    for (int round = 0; round < 200; ++round) {
        const std::int64_t w = 1 + random() % 40, h = 1 + random() % 30;
        const unsigned density = 30 + random() % 40;
        std::vector<std::uint8_t> mask(std::size_t(w * h));
        for (auto& cell : mask) cell = (random() % 100) < density ? 1 : 0;
        ASSERT_EQ(labelComponents(mask, w, h), floodComponents(mask, w, h)) << "round " << round;
    }
}

TEST(ImageFiles, LoadsPixelsTopRowFirstPremultiplied) {
    QTemporaryDir dir;
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    picture.setPixelColor(0, 0, QColor(255, 0, 0));
    picture.setPixelColor(2, 1, QColor(0, 0, 255));
    picture.setPixelColor(1, 0, QColor(200, 100, 50, 128));
    const QString path = dir.filePath("shot.png");
    ASSERT_TRUE(picture.save(path));

    const auto img = loadImage(path.toStdString());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 2);
    EXPECT_EQ(img->bytesPerRow, 12);
    ASSERT_EQ(img->data.size(), 24u);
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = img->data.data() + y * 12 + x * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(2, 1), (std::array<int, 4>{0, 0, 255, 255}));
    const auto half = pixel(1, 0);  // premultiplied by alpha 128
    EXPECT_NEAR(half[0], 100, 1);
    EXPECT_NEAR(half[1], 50, 1);
    EXPECT_NEAR(half[2], 25, 1);
    EXPECT_EQ(half[3], 128);

    // Back into a platform image, unchanged.
    const auto back = makeCGImage(*img);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), QSize(3, 2));
    EXPECT_EQ(back->pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(back->pixelColor(2, 1), QColor(0, 0, 255));

    // Files that are no images.
    EXPECT_FALSE(loadImage(dir.filePath("missing.png").toStdString()));
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    EXPECT_FALSE(loadImage(junk.fileName().toStdString()));
}

TEST(ImageFiles, ConvertsAColourProfileToSRGB) {
    // A Display P3 screenshot: its numbers are not green enough for the
    // mask, the colour they stand for in sRGB is.
    QTemporaryDir dir;
    const QColor stored(125, 168, 120);
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(stored);
    picture.setColorSpace(QColorSpace::DisplayP3);
    const QString path = dir.filePath("p3.png");
    ASSERT_TRUE(picture.save(path));
    ASSERT_TRUE(QImage(path).colorSpace().isValid()) << "the PNG keeps its profile";

    const QColor expected =
        QColorSpace(QColorSpace::DisplayP3).transformationToColorSpace(QColorSpace::SRgb).map(stored);
    const auto img = loadImage(path.toStdString());
    ASSERT_TRUE(img);
    EXPECT_NEAR(img->data[0], expected.red(), 1);
    EXPECT_NEAR(img->data[1], expected.green(), 1);
    EXPECT_NEAR(img->data[2], expected.blue(), 1);
    EXPECT_EQ(greenMask(speakertile::toRGBA(picture), Options()).cells[0], 0);
    EXPECT_EQ(greenMask(*img, Options()).cells[0], 1);
}
