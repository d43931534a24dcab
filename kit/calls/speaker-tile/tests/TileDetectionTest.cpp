#include <gtest/gtest.h>

#include <functional>

#include "SpeakerTileFixtures.h"
#include "calls/speaker-tile/TileDetection.h"

using namespace mnemix::GreenBoxCore;
namespace st = speakertile;

namespace {

constexpr Method allMethods[] = {Method::best, Method::border, Method::component, Method::corner};

Box cellBox(std::int64_t minX, std::int64_t minY, std::int64_t maxX, std::int64_t maxY) {
    return imageBox(minX, minY, maxX, maxY, 4);
}

// A frame whose outline is green in dashes of 6 cells out of every 10.
void drawDashedFrame(QImage& image, int minX, int minY, int maxX, int maxY) {
    for (int x = minX; x <= maxX; ++x)
        if ((x - minX) % 10 < 6) {
            st::fillCells(image, x, minY, x, minY);
            st::fillCells(image, x, maxY, x, maxY);
        }
    for (int y = minY; y <= maxY; ++y)
        if ((y - minY) % 10 < 6) {
            st::fillCells(image, minX, y, minX, y);
            st::fillCells(image, maxX, y, maxX, y);
        }
}

}  // namespace

// Pictures of a 1920 x 1080 screenshot (a 480 x 270 grid at the default
// step) and what each method finds in them.
TEST(TileDetection, FindsTheGreenTileByEachMethod) {
    using Found = std::optional<Box>;
    struct Case {
        const char* name;
        std::function<void(QImage&)> draw;
        Found best, border, component, corner;
    };
    const Box frame = cellBox(100, 60, 299, 179);
    const Case cases[] = {
        {"nothing green", [](QImage&) {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a one-cell frame of 200 x 120 cells", [](QImage& i) { st::drawFrame(i, 100, 60, 299, 179); }, frame,
         frame, frame, frame},
        {"a solid 30 x 20 block: the relaxed pass only",
         [](QImage& i) { st::fillCells(i, 200, 100, 229, 119); }, cellBox(200, 100, 229, 119), std::nullopt,
         std::nullopt, std::nullopt},
        {"a frame within the edge margin", [](QImage& i) { st::drawFrame(i, 2, 60, 201, 179); }, std::nullopt,
         cellBox(2, 60, 201, 179), cellBox(2, 60, 201, 179), cellBox(2, 60, 201, 179)},
        {"a frame on the grid's first row", [](QImage& i) { st::drawFrame(i, 100, 0, 299, 119); },
         std::nullopt, cellBox(100, 0, 299, 119), cellBox(100, 0, 299, 119), std::nullopt},
        {"60 % of the outline green", [](QImage& i) { drawDashedFrame(i, 100, 60, 299, 179); }, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"an L whose arms reach the least run: corner ignores the open sides",
         [](QImage& i) {
             st::fillCells(i, 100, 60, 199, 60);
             st::fillCells(i, 100, 60, 100, 159);
         },
         cellBox(100, 60, 199, 159), std::nullopt, cellBox(100, 60, 199, 159), cellBox(100, 60, 199, 159)},
        {"a strict candidate keeps the relaxed pass from running (its U would score higher)",
         [](QImage& i) {
             st::drawFrame(i, 300, 30, 399, 89);
             st::fillCells(i, 50, 100, 50, 259);
             st::fillCells(i, 349, 100, 349, 259);
             st::fillCells(i, 50, 259, 349, 259);
         },
         cellBox(300, 30, 399, 89), std::nullopt, cellBox(50, 100, 349, 259), cellBox(300, 30, 399, 89)},
        {"least side 27 cells: 100 x 27", [](QImage& i) { st::drawFrame(i, 100, 60, 199, 86); },
         cellBox(100, 60, 199, 86), std::nullopt, cellBox(100, 60, 199, 86), std::nullopt},
        {"least side 27 cells: 100 x 26 (too flat for the relaxed pass)",
         [](QImage& i) { st::drawFrame(i, 100, 60, 199, 85); }, std::nullopt, std::nullopt,
         cellBox(100, 60, 199, 85), std::nullopt},
        {"relaxed least side 19 cells: 30 x 19", [](QImage& i) { st::fillCells(i, 200, 100, 229, 118); },
         cellBox(200, 100, 229, 118), std::nullopt, std::nullopt, std::nullopt},
        {"relaxed least side 19 cells: 30 x 18", [](QImage& i) { st::fillCells(i, 200, 100, 229, 117); },
         std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"equal frames: the first in raster order",
         [](QImage& i) {
             st::drawFrame(i, 50, 100, 149, 159);
             st::drawFrame(i, 300, 40, 399, 99);
         },
         cellBox(300, 40, 399, 99), std::nullopt, cellBox(300, 40, 399, 99), cellBox(300, 40, 399, 99)},
    };
    for (const Case& c : cases) {
        QImage picture = st::canvas();
        c.draw(picture);
        const RGBAImage img = st::toRGBA(picture);
        const Found expected[] = {c.best, c.border, c.component, c.corner};
        for (int m = 0; m < 4; ++m)
            EXPECT_EQ(detect(img, allMethods[m], Options()), expected[m])
                << c.name << ": " << rawValue(allMethods[m]);
    }
}

TEST(TileDetection, GivesNothingForImagesWithoutPixels) {
    RGBAImage broken = st::toRGBA(st::canvas());
    broken.data.resize(100);
    for (const RGBAImage& img : {broken, RGBAImage{}, RGBAImage{3, 3, 12, std::vector<std::uint8_t>(36, 0)}})
        for (Method m : allMethods) EXPECT_FALSE(detect(img, m, Options())) << rawValue(m);
}

TEST(TileDetection, EdgeMarginOfAnySize) {
    QImage picture = st::canvas();
    st::drawFrame(picture, 100, 60, 299, 179);
    const RGBAImage img = st::toRGBA(picture);
    struct Case {
        std::int64_t margin;
        bool found;
    };
    for (const Case& c :
         {Case{INT64_MIN, true}, Case{-1, true}, Case{59, true}, Case{60, false}, Case{INT64_MAX, false}}) {
        Options opts;
        opts.edgeMarginPx = c.margin;
        EXPECT_EQ(detect(img, Method::best, opts).has_value(), c.found) << c.margin;
    }
}

TEST(TileDetection, StatsTimeTheBestMethod) {
    QImage picture = st::canvas();
    // Corner would find this frame; best does not (it touches the edge margin).
    st::drawFrame(picture, 1, 1, 200, 120);
    Options opts;
    opts.method = "corner";
    const auto [box, stats] = detectWithStats(st::toRGBA(picture), opts);
    EXPECT_FALSE(box);
    for (double ms : {stats.mask_ms, stats.ccl_ms, stats.score_ms, stats.cpu_mask_ms, stats.cpu_ccl_ms,
                      stats.cpu_score_ms})
        EXPECT_GE(ms, 0.0);
    EXPECT_GE(stats.total_ms + 1e-9, stats.mask_ms + stats.ccl_ms + stats.score_ms);

    QImage framed = st::canvas();
    st::drawFrame(framed, 100, 60, 299, 179);
    EXPECT_EQ(detectWithStats(st::toRGBA(framed), Options()).first, cellBox(100, 60, 299, 179));
    // Without green the stages are still timed.
    const auto [none, emptyStats] = detectWithStats(st::toRGBA(st::canvas()), Options());
    EXPECT_FALSE(none);
    EXPECT_GT(emptyStats.total_ms, 0.0);
}

TEST(TileDetection, MethodNamesAreCaseSensitive) {
    for (Method m : allMethods) EXPECT_EQ(methodFromRaw(rawValue(m)), m);
    EXPECT_STREQ(rawValue(Method::component), "component");
    for (const char* raw : {"Best", "BORDER", "", "best ", "corners"})
        EXPECT_FALSE(methodFromRaw(raw)) << raw;
}
