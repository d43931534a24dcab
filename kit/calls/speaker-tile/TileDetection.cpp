#include "calls/speaker-tile/TileDetection.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mnemix::GreenBoxCore {

const char* rawValue(Method method) {
    switch (method) {
        case Method::best:
            return "best";
        case Method::border:
            return "border";
        case Method::component:
            return "component";
        case Method::corner:
            return "corner";
    }
    return "best";
}

std::optional<Method> methodFromRaw(std::string_view raw) {
    for (Method m : {Method::best, Method::border, Method::component, Method::corner})
        if (raw == rawValue(m)) return m;
    return std::nullopt;
}

namespace {

// A rectangle on the grid and what the methods measure of it.
struct Candidate {
    std::int64_t minX, minY, maxX, maxY;
    std::int64_t count;  // green cells of the component

    std::int64_t bw() const { return maxX - minX + 1; }
    std::int64_t bh() const { return maxY - minY + 1; }
    std::int64_t boxArea() const { return bw() * bh(); }
    double thickness() const { return double(count) / (2.0 * double(bw() + bh())); }
    double aspect() const { return double(bw()) / double(bh()); }
};

std::pair<double, double> coverage(const GreenMask& mask, const Candidate& c) {
    return borderCoverage(mask.cells, mask.width, mask.height, c.minX, c.minY, c.maxX, c.maxY);
}

double byThickness(double score, double thickness) {
    return thickness >= 0.5 ? score / thickness : score * 2.0;
}

// Penalty of an aspect ratio outside [low, high].
double aspectPenalty(double a, double low, double high) {
    if (a < low) return 2.0 * (low - a);
    if (a > high) return 2.0 * (a - high);
    return 0.0;
}

Box mapped(const GreenMask& mask, const Candidate& c) {
    return imageBox(c.minX, c.minY, c.maxX, c.maxY, mask.step);
}

// Clock and CPU samples of the best method's stages.
struct StageClock {
    std::uint64_t wall[6] = {};
    double cpu[6] = {};

    void sample(int i, bool withCPU = true) {
        wall[i] = uptimeNanoseconds();
        if (withCPU) cpu[i] = processCPUMilliseconds();
    }
};

std::optional<Box> bestBox(const RGBAImage& img, const Options& opts, StageClock* clock) {
    if (clock) clock->sample(1);
    const GreenMask mask = greenMask(img, opts);
    if (clock) clock->sample(2);
    if (clock) clock->sample(3);
    const std::vector<LabelStats> components = labelComponents(mask.cells, mask.width, mask.height);
    if (clock) clock->sample(4);

    const std::int64_t gw = mask.width, gh = mask.height;
    const std::int64_t m = std::min(gw, gh);
    // Margins beyond these bounds decide the same; inside them the sums
    // below cannot overflow.
    const std::int64_t e = std::clamp<std::int64_t>(opts.edgeMarginPx, -1, std::max(gw, gh));
    auto awayFromEdges = [&](const Candidate& c) {
        return e < c.minX && e < c.minY && c.maxX < gw - 1 - e && c.maxY < gh - 1 - e;
    };
    const double cells = double(gw) * double(gh);

    std::optional<Candidate> chosen;
    double bestScore = -1;
    // Strict pass: a thin, well-covered frame of tile proportions.
    const std::int64_t minSide = std::max<std::int64_t>(10, m / 10);
    const auto minArea = std::int64_t(0.012 * cells);
    for (const LabelStats& s : components) {
        const Candidate c{s.minX, s.minY, s.maxX, s.maxY, s.area};
        if (c.bw() < minSide || c.bh() < minSide) continue;
        if (!awayFromEdges(c)) continue;
        if (c.boxArea() < minArea) continue;
        if (double(c.count) / double(c.boxArea()) >= 0.35) continue;
        const double thickness = c.thickness();
        if (thickness > 7) continue;
        const auto [h, v] = coverage(mask, c);
        if (h < opts.minCoverage || v < opts.minCoverage) continue;
        const double p = aspectPenalty(c.aspect(), 1.1, 2.3);
        const double score =
            byThickness((h + v) * std::max(1.0 - p, 0.1) * std::log(double(c.boxArea()) + 1.0), thickness);
        if (score > bestScore) {
            bestScore = score;
            chosen = c;
        }
    }
    // Relaxed pass: thicker or partly covered frames, and filled blocks.
    if (!chosen) {
        const std::int64_t minSide2 = m < 84 ? 6 : (m / 2) / 7;
        const auto minArea2 = std::int64_t(0.004 * cells);
        for (const LabelStats& s : components) {
            const Candidate c{s.minX, s.minY, s.maxX, s.maxY, s.area};
            if (c.bw() < minSide2 || c.bh() < minSide2) continue;
            if (!awayFromEdges(c)) continue;
            if (c.boxArea() < minArea2) continue;
            const double thickness = c.thickness();
            if (thickness > 10) continue;
            const double a = c.aspect();
            if (a < 1.0 || a > 3.0) continue;
            const auto [h, v] = coverage(mask, c);
            const double score = byThickness((h + v + 0.1) * double(c.boxArea()), thickness);
            if (score > bestScore) {
                bestScore = score;
                chosen = c;
            }
        }
    }
    if (clock) clock->sample(5);
    if (!chosen) return std::nullopt;
    return mapped(mask, *chosen);
}

std::optional<Box> borderBox(const RGBAImage& img, const Options& opts) {
    const GreenMask mask = greenMask(img, opts);
    const auto [rowSums, colSums] = rowColumnSums(mask.cells, mask.width, mask.height);
    const std::int64_t minSep = std::max<std::int64_t>(8, std::min(mask.width, mask.height) / 10);
    const auto rows = topTwoPeaks(rowSums, minSep);
    const auto cols = topTwoPeaks(colSums, minSep);
    if (!rows || !rows->second || !cols || !cols->second) return std::nullopt;
    const Candidate c{std::min(cols->first, *cols->second), std::min(rows->first, *rows->second),
                      std::max(cols->first, *cols->second), std::max(rows->first, *rows->second), 0};
    const auto [h, v] = coverage(mask, c);
    if (h < opts.minCoverage || v < opts.minCoverage) return std::nullopt;
    return mapped(mask, c);
}

std::optional<Box> componentBox(const RGBAImage& img, const Options& opts) {
    const GreenMask mask = greenMask(img, opts);
    const std::int64_t gw = mask.width, gh = mask.height;
    std::vector<std::uint8_t> visited(mask.cells.size(), 0);
    std::vector<std::pair<std::int64_t, std::int64_t>> stack;
    std::optional<Candidate> chosen;
    double bestScore = -1;
    for (std::int64_t y = 0; y < gh; ++y) {
        for (std::int64_t x = 0; x < gw; ++x) {
            const std::size_t start = std::size_t(y * gw + x);
            if (!mask.cells[start] || visited[start]) continue;
            Candidate c{x, y, x, y, 0};
            visited[start] = 1;
            stack.assign(1, {x, y});
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                ++c.count;
                c.minX = std::min(c.minX, cx);
                c.maxX = std::max(c.maxX, cx);
                c.minY = std::min(c.minY, cy);
                c.maxY = std::max(c.maxY, cy);
                const std::pair<std::int64_t, std::int64_t> neighbours[] = {
                    {cx + 1, cy}, {cx - 1, cy}, {cx, cy + 1}, {cx, cy - 1}};
                for (const auto& [nx, ny] : neighbours) {
                    if (nx < 0 || ny < 0 || nx >= gw || ny >= gh) continue;
                    const std::size_t n = std::size_t(ny * gw + nx);
                    if (!mask.cells[n] || visited[n]) continue;
                    visited[n] = 1;
                    stack.push_back({nx, ny});
                }
            }
            if (c.bw() < 8 || c.bh() < 8) continue;
            if (double(c.count) / double(c.boxArea()) >= 0.25) continue;
            const auto [h, v] = coverage(mask, c);
            const double p = aspectPenalty(c.aspect(), 1.3, 2.0);
            const double score = byThickness(
                (h + v) * std::max(1.0 - p, 0.1) * std::log(double(c.boxArea()) + 1.0), c.thickness());
            if (score > bestScore) {
                bestScore = score;
                chosen = c;
            }
        }
    }
    if (!chosen) return std::nullopt;
    return mapped(mask, *chosen);
}

std::optional<Box> cornerBox(const RGBAImage& img, const Options& opts) {
    const GreenMask mask = greenMask(img, opts);
    const std::int64_t gw = mask.width, gh = mask.height;
    if (gw == 0 || gh <= 1) return std::nullopt;
    const std::size_t cells = mask.cells.size();
    std::vector<std::int64_t> runRight(cells, 0), runDown(cells, 0);
    auto at = [gw](std::int64_t x, std::int64_t y) { return std::size_t(y * gw + x); };
    for (std::int64_t y = gh - 1; y >= 0; --y) {
        for (std::int64_t x = gw - 1; x >= 0; --x) {
            const std::size_t i = at(x, y);
            if (!mask.cells[i]) continue;
            runRight[i] = (x + 1 < gw ? runRight[at(x + 1, y)] : 0) + 1;
            runDown[i] = (y + 1 < gh ? runDown[at(x, y + 1)] : 0) + 1;
        }
    }
    const std::int64_t minRun = std::max<std::int64_t>(10, std::min(gw, gh) / 6);
    std::optional<Candidate> chosen;
    std::int64_t bestArea = 0;
    for (std::int64_t y = 1; y < gh; ++y) {
        for (std::int64_t x = 1; x < gw; ++x) {
            const std::size_t i = at(x, y);
            if (!mask.cells[i] || mask.cells[at(x - 1, y)] || mask.cells[at(x, y - 1)]) continue;
            if (runRight[i] < minRun || runDown[i] < minRun) continue;
            const std::int64_t area = runRight[i] * runDown[i];
            if (area > bestArea) {
                bestArea = area;
                chosen = Candidate{x, y, x + runRight[i] - 1, y + runDown[i] - 1, 0};
            }
        }
    }
    if (!chosen) return std::nullopt;
    return mapped(mask, *chosen);
}

}  // namespace

std::optional<Box> detect(const RGBAImage& img, Method method, const Options& opts) {
    switch (method) {
        case Method::best:
            return bestBox(img, opts, nullptr);
        case Method::border:
            return borderBox(img, opts);
        case Method::component:
            return componentBox(img, opts);
        case Method::corner:
            return cornerBox(img, opts);
    }
    return std::nullopt;
}

std::pair<std::optional<Box>, DetectStats> detectWithStats(const RGBAImage& img, const Options& opts) {
    StageClock clock;
    clock.sample(0, false);
    const std::optional<Box> box = bestBox(img, opts, &clock);
    DetectStats stats;
    stats.mask_ms = double(clock.wall[2] - clock.wall[1]) / 1e6;
    stats.ccl_ms = double(clock.wall[4] - clock.wall[3]) / 1e6;
    stats.score_ms = double(clock.wall[5] - clock.wall[4]) / 1e6;
    stats.total_ms = double(clock.wall[5] - clock.wall[0]) / 1e6;
    stats.cpu_mask_ms = std::max(0.0, clock.cpu[2] - clock.cpu[1]);
    stats.cpu_ccl_ms = std::max(0.0, clock.cpu[4] - clock.cpu[3]);
    stats.cpu_score_ms = std::max(0.0, clock.cpu[5] - clock.cpu[4]);
    return {box, stats};
}

}  // namespace mnemix::GreenBoxCore
