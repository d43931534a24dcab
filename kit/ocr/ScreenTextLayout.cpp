#include "ocr/ScreenTextLayout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "common/ImageHelpers.h"

namespace mnemix {

namespace {

// One byte per pixel: 1 where the pixel differs clearly from its right or
// lower neighbour.
struct EdgeMap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;

    std::uint8_t* row(int y) { return bits.data() + static_cast<std::size_t>(y) * width; }
    const std::uint8_t* row(int y) const { return bits.data() + static_cast<std::size_t>(y) * width; }
};

EdgeMap edges(const QImage& image, int contrast) {
    EdgeMap map;
    map.width = image.width();
    map.height = image.height();
    map.bits.assign(static_cast<std::size_t>(map.width) * map.height, 0);
    for (int y = 0; y < map.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* below =
            y + 1 < map.height ? reinterpret_cast<const QRgb*>(image.constScanLine(y + 1)) : nullptr;
        std::uint8_t* out = map.row(y);
        for (int x = 0; x < map.width; ++x) {
            const QRgb p = line[x];
            bool edge = false;
            if (x + 1 < map.width && line[x + 1] != p && channelDistance(p, line[x + 1]) > contrast)
                edge = true;
            if (!edge && below && below[x] != p && channelDistance(p, below[x]) > contrast) edge = true;
            out[x] = edge ? 1 : 0;
        }
    }
    return map;
}

// Clears runs of edge pixels longer than the limits: pane borders, rules,
// frames and the edges of coloured bars are straight and long, glyph edges
// are not. A shorter vertical run that meets long horizontal runs at both
// ends is the side of a frame (a text field one line high, a table cell)
// and goes too: a field's side two pixels before its text was read as "{".
void removeLongEdges(EdgeMap& map, int horizontal, int vertical) {
    constexpr int frameSide = 8;
    constexpr int reach = 2;  // how near its ends the frame's rules lie
    std::vector<std::uint8_t> keep = map.bits;
    std::vector<std::uint8_t> rules(map.bits.size(), 0);
    for (int y = 0; y < map.height; ++y) {
        const std::uint8_t* in = map.row(y);
        const std::size_t row = static_cast<std::size_t>(y) * map.width;
        for (int x = 0; x < map.width;) {
            if (!in[x]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < map.width && in[end]) ++end;
            if (end - x >= horizontal) {
                std::fill(keep.begin() + std::ptrdiff_t(row) + x, keep.begin() + std::ptrdiff_t(row) + end,
                          0);
                std::fill(rules.begin() + std::ptrdiff_t(row) + x, rules.begin() + std::ptrdiff_t(row) + end,
                          1);
            }
            x = end;
        }
    }
    auto ruleNear = [&](int x, int y) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const int px = x + dx, py = y + dy;
                if (px >= 0 && py >= 0 && px < map.width && py < map.height &&
                    rules[static_cast<std::size_t>(py) * map.width + px])
                    return true;
            }
        return false;
    };
    for (int x = 0; x < map.width; ++x) {
        // Single pixels every other row down a long column: the side of a
        // stippled bar (a scroll bar's pattern), which lay in the line of the
        // text beside it ("Hlpomegranate").
        int chainStart = -1, chainNext = -1;
        const auto endChain = [&] {
            if (chainStart >= 0 && chainNext - chainStart >= vertical)
                for (int k = chainStart; k < chainNext; k += 2)
                    keep[static_cast<std::size_t>(k) * map.width + x] = 0;
            chainStart = -1;
        };
        for (int y = 0; y < map.height;) {
            if (!map.row(y)[x]) {
                ++y;
                continue;
            }
            int end = y;
            while (end < map.height && map.row(end)[x]) ++end;
            if (end - y >= vertical || (end - y >= frameSide && ruleNear(x, y) && ruleNear(x, end - 1)))
                for (int k = y; k < end; ++k) keep[static_cast<std::size_t>(k) * map.width + x] = 0;
            if (end == y + 1) {
                if (chainStart < 0 || y != chainNext) {
                    endChain();
                    chainStart = y;
                }
                chainNext = y + 2;
            } else {
                endChain();
            }
            y = end;
        }
        endChain();
    }
    map.bits = std::move(keep);
}

// Where the background flips between dark and light along a straight run:
// for a vertical border between columns `at` and `at` + 1 over rows
// [begin, end), for a horizontal one between rows `at` and `at` + 1 over
// columns [begin, end).
struct PaneBorder {
    bool vertical;
    int at;
    int begin;
    int end;
};

// Runs along a line of flip marks, allowing `slack` missing marks in a row
// (glyphs touching the border); those at least `minimum` long and marked at
// `density` of their places at least. Fed the marked places only, in order:
// a run ends when the next mark comes too late, or at the end.
class RunTracker {
public:
    RunTracker(int slack, int minimum, double density)
        : slack_(slack), minimum_(minimum), density_(density) {}
    // A run that ends is given to `done` as [begin, end).
    template <typename Done>
    void mark(int i, Done&& done) {
        if (begin_ >= 0 && i - last_ > slack_ + 1) finish(done);
        if (begin_ < 0) begin_ = i;
        last_ = i;
        ++marks_;
    }
    template <typename Done>
    void finish(Done&& done) {
        const int length = last_ + 1 - begin_;
        if (begin_ >= 0 && length >= minimum_ && marks_ >= density_ * length) done(begin_, last_ + 1);
        begin_ = -1;
        marks_ = 0;
    }

private:
    int slack_;
    int minimum_;
    double density_;
    int begin_ = -1;
    int last_ = -1;
    int marks_ = 0;
};

// The eight classes from `a` and from `b` are the same.
bool sameClasses(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}

// The pane borders of the picture. A pixel is dark below half brightness
// (red, twice green and blue, averaged).
// Across a vertical border three pixels of one class meet three of the
// other, so the stems of glyphs, one or two pixels wide, never make one. A
// horizontal border flips at nearly every column of its run, where the tops
// and bottoms of a line of glyphs flip at half of them or less; lines packed
// tight against a highlighted one leave no room for the vertical test.
std::vector<PaneBorder> paneBorders(const QImage& image, int minimum) {
    constexpr int band = 3;
    constexpr int slack = 3;
    constexpr int rowSlack = 8;
    constexpr double rowDensity = 0.85;
    const int w = image.width(), h = image.height();
    std::vector<PaneBorder> out;
    if (minimum <= 0 || w < 2 * band || h < 2 * band) return out;
    // One pass, row by row: each row's classes against its own neighbours
    // (vertical borders) and against the row above (horizontal ones).
    std::vector<RunTracker> columns(w, RunTracker(slack, minimum, 0.0));
    std::vector<std::uint8_t> above(w), d(w);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[x];
            d[x] = (c >> 16 & 0xff) + 2 * (c >> 8 & 0xff) + (c & 0xff) < 4 * 128;
        }
        for (int x = band - 1; x + band < w; ++x) {
            // Most of a row is one class: skip eight places at once where
            // no neighbours differ.
            if (x + 9 + band <= w && sameClasses(d.data() + x, d.data() + x + 1)) {
                x += 7;
                continue;
            }
            if (d[x] == d[x + 1]) continue;
            bool mark = true;
            for (int k = 1; mark && k < band; ++k) mark = d[x - k] == d[x] && d[x + 1 + k] == d[x + 1];
            if (mark) columns[x].mark(y, [&](int begin, int end) { out.push_back({true, x, begin, end}); });
        }
        if (y > 0) {
            RunTracker row(rowSlack, minimum, rowDensity);
            auto done = [&](int begin, int end) { out.push_back({false, y - 1, begin, end}); };
            for (int x = 0; x < w; ++x) {
                if (x + 8 <= w && sameClasses(d.data() + x, above.data() + x)) {
                    x += 7;
                    continue;
                }
                if (d[x] != above[x]) row.mark(x, done);
            }
            row.finish(done);
        }
        std::swap(above, d);
    }
    for (int x = 0; x < w; ++x)
        columns[x].finish([&](int begin, int end) { out.push_back({true, x, begin, end}); });
    return out;
}

struct Gap {
    int begin;
    int end;  // exclusive
};

// Runs of zero in `profile` at least `minimum` long, inside the first and
// last non-zero entries.
std::vector<Gap> gaps(const std::vector<int>& profile, int minimum) {
    std::vector<Gap> out;
    int first = 0;
    int last = static_cast<int>(profile.size()) - 1;
    while (first <= last && profile[first] == 0) ++first;
    while (last >= first && profile[last] == 0) --last;
    for (int i = first; i <= last;) {
        if (profile[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end <= last && profile[end] == 0) ++end;
        if (end - i >= minimum) out.push_back({i, end});
        i = end;
    }
    return out;
}

class Cutter {
public:
    Cutter(const EdgeMap& map, const ScreenTextLayout::Parameters& p, std::vector<PaneBorder> borders)
        : map_(map), p_(p), borders_(std::move(borders)) {}

    // `bound` is the side of the last border cut that the block lies on:
    // trimming takes in the pixel after the ink, which must not take the
    // border back in, or the block is cut there again and again and its
    // rows are read once for every cut.
    void cut(QRect rect, const QRect& bound, std::vector<QRect>& leaves, int depth = 0) {
        rect = trimmed(rect) & bound;
        if (rect.isEmpty()) return;
        // A border across the whole block parts two panes: cut there first,
        // each side then read against its own background.
        if (partAtBorder(rect, leaves, depth, true)) return;
        std::vector<int> rows(rect.height(), 0);
        std::vector<int> columns(rect.width(), 0);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const std::uint8_t* line = map_.row(y);
            int count = 0;
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (line[x]) {
                    ++count;
                    ++columns[x - rect.left()];
                }
            }
            rows[y - rect.top()] = count;
        }
        const std::vector<Gap> vertical = gaps(columns, p_.columnGap);
        const std::vector<Gap> horizontal = gaps(rows, p_.rowGap);
        if ((vertical.empty() && horizontal.empty()) || depth > 64) {
            // Left with no gap: a border shorter than the block (a terminal
            // above a page, beside the editor) parts it where no text
            // crosses its line beyond it.
            if (!partAtBorder(rect, leaves, depth, false)) leaves.push_back(rect);
            return;
        }
        auto widest = [](const std::vector<Gap>& g) {
            int w = 0;
            for (const Gap& x : g) w = std::max(w, x.end - x.begin);
            return w;
        };
        // The cut with the wider gap first, relative to its minimum: panes
        // part more clearly than the paragraphs inside them.
        const bool byColumns =
            !vertical.empty() &&
            (horizontal.empty() || widest(vertical) * p_.rowGap >= widest(horizontal) * p_.columnGap);
        int start = 0;
        const std::vector<Gap>& chosen = byColumns ? vertical : horizontal;
        for (const Gap& g : chosen) {
            if (byColumns)
                cut(QRect(rect.left() + start, rect.top(), g.begin - start, rect.height()), bound, leaves,
                    depth + 1);
            else
                cut(QRect(rect.left(), rect.top() + start, rect.width(), g.begin - start), bound, leaves,
                    depth + 1);
            start = g.end;
        }
        if (byColumns)
            cut(QRect(rect.left() + start, rect.top(), rect.width() - start, rect.height()), bound, leaves,
                depth + 1);
        else
            cut(QRect(rect.left(), rect.top() + start, rect.width(), rect.height() - start), bound, leaves,
                depth + 1);
    }

    // Cuts the block at the first border across it (`whole`) or at the first
    // shorter one no text crosses; false when there is none.
    bool partAtBorder(const QRect& rect, std::vector<QRect>& leaves, int depth, bool whole) {
        if (depth > 64) return false;
        for (const PaneBorder& b : borders_) {
            const int from = b.vertical ? rect.left() : rect.top();
            const int to = b.vertical ? rect.right() : rect.bottom();
            const int across0 = b.vertical ? rect.top() : rect.left();
            const int across1 = b.vertical ? rect.bottom() : rect.right();
            if (b.at < from || b.at >= to || b.end <= across0 || b.begin >= across1) continue;
            const bool spans = b.begin <= across0 + 2 && b.end >= across1 - 1;
            if (whole != spans || (!spans && inkAcross(b, across0, across1))) continue;
            const QRect first = b.vertical
                                    ? QRect(QPoint(rect.left(), rect.top()), QPoint(b.at, rect.bottom()))
                                    : QRect(QPoint(rect.left(), rect.top()), QPoint(rect.right(), b.at));
            const QRect second = b.vertical ? QRect(QPoint(b.at + 1, rect.top()), rect.bottomRight())
                                            : QRect(QPoint(rect.left(), b.at + 1), rect.bottomRight());
            cut(first, first, leaves, depth + 1);
            cut(second, second, leaves, depth + 1);
            return true;
        }
        return false;
    }

    // The block's lines: runs of rows with ink, each trimmed to its ink.
    std::vector<QRect> lines(const QRect& rect) const {
        std::vector<QRect> out;
        int y = rect.top();
        while (y <= rect.bottom()) {
            if (!rowHasInk(y, rect)) {
                ++y;
                continue;
            }
            int end = y;
            while (end <= rect.bottom() && rowHasInk(end, rect)) ++end;
            int from = y;
            for (const int cut : touchingLineCuts(y, end, rect)) {
                addLine(out, trimmed(QRect(rect.left(), from, rect.width(), cut + 1 - from)));
                from = cut + 1;
            }
            addLine(out, trimmed(QRect(rect.left(), from, rect.width(), end - from)));
            y = end;
        }
        return out;
    }

private:
    void addLine(std::vector<QRect>& out, const QRect& line) const {
        if (line.height() >= p_.minimumLineHeight && line.width() >= p_.minimumLineWidth)
            out.push_back(line);
        else if (!out.empty() && line.top() - out.back().bottom() <= 2 && line.width() >= p_.minimumLineWidth)
            // Thin ink just below a line is its own: the underscore of
            // "_init" lies apart from letters without descenders.
            out.back() = out.back().united(line);
    }

    // Where rows [top, end) hold several lines whose tall glyphs touch
    // (brackets, slashes and descenders of a terminal's 12-pixel font at its
    // own line spacing leave no empty row): the last row of each line but
    // the last, at the sparsest row of a stretch of rows much sparser than
    // the densest row near them. Only a run that parts into lines of
    // about one height is cut: a single line's sparse rows (descenders,
    // accents, dots) lie at its ends.
    std::vector<int> touchingLineCuts(int top, int end, const QRect& rect) const {
        constexpr int shortestLine = 9;
        constexpr double sparse = 0.12;
        const int n = end - top;
        if (n < 2 * shortestLine) return {};
        std::vector<int> counts(n);
        for (int y = top; y < end; ++y) {
            const std::uint8_t* line = map_.row(y);
            counts[y - top] = int(std::count(line + rect.left(), line + rect.right() + 1, std::uint8_t(1)));
        }
        std::vector<bool> isSparse(n);
        for (int i = 0; i < n; ++i) {
            const int from = std::max(0, i - shortestLine), to = std::min(n, i + shortestLine + 1);
            isSparse[i] = counts[i] <= sparse * *std::max_element(counts.begin() + from, counts.begin() + to);
        }
        std::vector<int> cuts;
        for (int i = 0; i < n;) {
            if (!isSparse[i]) {
                ++i;
                continue;
            }
            int stop = i, lowest = i;
            for (; stop < n && isSparse[stop]; ++stop)
                if (counts[stop] < counts[lowest]) lowest = stop;
            // Of two stretches closer than a line, the later one parts the
            // lines: between them lie underscores and descenders, which
            // hang below the line above.
            if (i > 0 && stop < n) {
                if (!cuts.empty() && top + lowest - cuts.back() < shortestLine) cuts.pop_back();
                cuts.push_back(top + lowest);
            }
            i = stop;
        }
        // Ink hanging below the last line (underscores) is its own, as
        // are marks above the first.
        while (!cuts.empty() && end - (cuts.back() + 1) < shortestLine) cuts.pop_back();
        while (!cuts.empty() && cuts.front() + 1 - top < shortestLine) cuts.erase(cuts.begin());
        if (cuts.empty()) return {};
        std::vector<int> heights;
        int from = top;
        for (const int cut : cuts) {
            heights.push_back(cut + 1 - from);
            from = cut + 1;
        }
        heights.push_back(end - from);
        std::vector<int> middle = heights;
        std::nth_element(middle.begin(), middle.begin() + middle.size() / 2, middle.end());
        const double typical = middle[middle.size() / 2];
        for (const int h : heights)
            if (h < shortestLine || h < 0.6 * typical || h > 1.6 * typical) return {};
        return cuts;
    }

    // Text crossing the border's line between `from` and `to` away from its
    // runs (one border may be broken where glyphs touch it): ink within four
    // pixels on both sides of the line in one row or column. Text clipped at
    // a pane's edge touches it from one side only.
    bool inkAcross(const PaneBorder& b, int from, int to) const {
        constexpr int slack = 3;
        constexpr int reach = 4;
        const int limit = (b.vertical ? map_.width : map_.height) - 1;
        auto ink = [&](int i, int k0, int k1) {
            for (int k = std::max(0, k0); k <= std::min(limit, k1); ++k)
                if (b.vertical ? map_.row(i)[k] : map_.row(k)[i]) return true;
            return false;
        };
        for (int i = from; i <= to; ++i) {
            const bool onRun = std::any_of(borders_.begin(), borders_.end(), [&](const PaneBorder& o) {
                return o.vertical == b.vertical && std::abs(o.at - b.at) <= 1 && i >= o.begin - slack &&
                       i < o.end + slack;
            });
            if (!onRun && ink(i, b.at - reach + 1, b.at) && ink(i, b.at + 1, b.at + reach)) return true;
        }
        return false;
    }

    bool rowHasInk(int y, const QRect& rect) const {
        const std::uint8_t* line = map_.row(y);
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (line[x]) return true;
        return false;
    }

    QRect trimmed(const QRect& rect) const {
        int top = rect.top(), bottom = rect.bottom(), left = rect.left(), right = rect.right();
        while (top <= bottom && !rowHasInk(top, rect)) ++top;
        while (bottom >= top && !rowHasInk(bottom, rect)) --bottom;
        if (top > bottom) return {};
        auto columnHasInk = [&](int x) {
            for (int y = top; y <= bottom; ++y)
                if (map_.row(y)[x]) return true;
            return false;
        };
        while (left <= right && !columnHasInk(left)) ++left;
        while (right >= left && !columnHasInk(right)) --right;
        // Edges are marked on the pixel before a change: take in the pixel after.
        return QRect(QPoint(left, top),
                     QPoint(std::min(right + 1, map_.width - 1), std::min(bottom + 1, map_.height - 1)));
    }

    const EdgeMap& map_;
    const ScreenTextLayout::Parameters& p_;
    std::vector<PaneBorder> borders_;
};

// The most common colour of the rectangle's frame and inside, sampled.
QRgb dominantColour(const QImage& image, const QRect& rect) {
    std::unordered_map<QRgb, int> counts;
    const int step = std::max(1, rect.width() * rect.height() / 4096);
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (n++ % step == 0) ++counts[line[x] | 0xff000000u];
    }
    QRgb best = qRgb(255, 255, 255);
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            best = colour;
        }
    return best;
}

}  // namespace

std::vector<TextBlock> ScreenTextLayout::blocks(const QImage& image) {
    return blocks(image, Parameters{});
}

std::vector<TextBlock> ScreenTextLayout::blocks(const QImage& source, const Parameters& parameters) {
    if (source.isNull() || source.width() < 2 || source.height() < 2) return {};
    const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                             ? source
                             : source.convertToFormat(QImage::Format_RGB32);
    EdgeMap map = edges(image, parameters.edgeContrast);
    removeLongEdges(map, parameters.longHorizontalEdge, parameters.longVerticalEdge);
    Cutter cutter(map, parameters, paneBorders(image, parameters.paneBorder));
    std::vector<QRect> leaves;
    cutter.cut(image.rect(), image.rect(), leaves);
    std::vector<TextBlock> out;
    out.reserve(leaves.size());
    for (const QRect& leaf : leaves) {
        TextBlock block;
        block.rect = leaf;
        block.lines = cutter.lines(leaf);
        if (block.lines.empty()) continue;
        block.background = dominantColour(image, leaf.adjusted(-2, -2, 2, 2).intersected(image.rect()));
        out.push_back(std::move(block));
    }
    return out;
}

}  // namespace mnemix
