#include "ocr/GlyphShapes.h"

#include <QPoint>
#include <QRect>
#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace mnemix {

namespace {

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

std::string utf8(const tesseract::LTRResultIterator& at, tesseract::PageIteratorLevel level) {
    std::unique_ptr<char[], TextDeleter> raw(at.GetUTF8Text(level));
    return raw ? std::string(raw.get()) : std::string();
}

// Ink: darker than half grey on the dark-on-white canvas.
bool ink(const QImage& canvas, int x, int y) {
    return x >= 0 && y >= 0 && x < canvas.width() && y < canvas.height() && canvas.constScanLine(y)[x] < 128;
}

// The ink connected (eight ways) to `seed` inside `window`; `seen` is the
// window's, shared by the calls so that each pixel is taken once.
std::vector<QPoint> connectedInk(const QImage& canvas, const QRect& window, QPoint seed,
                                 std::vector<bool>& seen) {
    std::vector<QPoint> out, todo{seed};
    auto index = [&](QPoint p) {
        return std::size_t(p.y() - window.top()) * std::size_t(window.width()) +
               std::size_t(p.x() - window.left());
    };
    seen[index(seed)] = true;
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        out.push_back(p);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint q(p.x() + dx, p.y() + dy);
                if (!window.contains(q) || seen[index(q)] || !ink(canvas, q.x(), q.y())) continue;
                seen[index(q)] = true;
                todo.push_back(q);
            }
    }
    return out;
}

// One symbol: its box on the canvas (Tesseract's, whose sides the network
// only guesses) and the baseline and x-height top of its line there.
struct Glyph {
    QRect box;
    int baseline = 0;
    int xTop = 0;
    int xHeight() const { return baseline - xTop; }
};

// A "g" or a "q" told by its descender: a "q"'s is one straight stem under
// the right side of its bowl (a serif's foot reaches a little either side),
// a "g"'s hook or loop reaches back under the bowl. The glyph is the
// largest piece of ink that reaches below the baseline within the box.
std::optional<char> descenderLetter(const QImage& canvas, const Glyph& g) {
    const int xh = g.xHeight();
    const int deepest = std::max(2, xh / 5);
    if (g.box.bottom() - g.baseline + 1 < deepest) return std::nullopt;
    const QRect window =
        QRect(QPoint(g.box.left() - xh, g.xTop - xh / 2), QPoint(g.box.right() + xh, g.box.bottom() + xh / 2))
            .intersected(canvas.rect());
    std::vector<bool> seen(std::size_t(window.width()) * std::size_t(window.height()), false);
    std::vector<QPoint> glyph;
    int most = 0;
    const int descends = g.baseline + std::max(1, xh / 6);
    for (int y = descends; y <= std::min(g.box.bottom() + 1, window.bottom()); ++y)
        for (int x = std::max(g.box.left(), window.left()); x <= std::min(g.box.right(), window.right());
             ++x) {
            if (!ink(canvas, x, y) || seen[std::size_t(y - window.top()) * std::size_t(window.width()) +
                                           std::size_t(x - window.left())])
                continue;
            std::vector<QPoint> piece = connectedInk(canvas, window, QPoint(x, y), seen);
            const int inside =
                int(std::count_if(piece.begin(), piece.end(), [&](QPoint p) { return g.box.contains(p); }));
            if (inside > most) {
                most = inside;
                glyph = std::move(piece);
            }
        }
    if (glyph.empty()) return std::nullopt;
    // The bowl's sides in its middle rows, the descender's leftmost ink.
    int bowlLeft = window.right() + 1, bowlRight = window.left() - 1;
    int descLeft = window.right() + 1, descRight = window.left() - 1, lowest = g.baseline;
    for (const QPoint p : glyph) {
        if (p.y() >= g.xTop + xh / 4 && p.y() <= g.baseline - xh / 4) {
            bowlLeft = std::min(bowlLeft, p.x());
            bowlRight = std::max(bowlRight, p.x());
        }
        if (p.y() >= descends) {
            descLeft = std::min(descLeft, p.x());
            descRight = std::max(descRight, p.x());
            lowest = std::max(lowest, p.y());
        }
    }
    const int wide = bowlRight - bowlLeft + 1;
    // Ink of two letters that touch, or no bowl: no judgement.
    if (wide < 3 || 2 * wide > 3 * xh || lowest - g.baseline + 1 < deepest) return std::nullopt;
    const double reach = double(descLeft - bowlLeft) / wide;
    // A "p"'s stem under the left of its bowl is neither.
    if (4 * (bowlRight - descRight) > wide) return std::nullopt;
    if (reach >= 0.5) return 'q';
    if (reach <= 0.25) return 'g';
    return std::nullopt;
}

// The stems standing near the glyph's box, each as its first and last
// column: columns with ink in every row of the lower middle of the x-height
// (below the arches, above the serifs).
std::vector<std::pair<int, int>> stems(const QImage& canvas, const Glyph& g) {
    const int xh = g.xHeight();
    const int top = g.baseline - xh * 6 / 10, bottom = g.baseline - std::max(1, xh / 5);
    auto full = [&](int c) {
        for (int y = top; y <= bottom; ++y)
            if (!ink(canvas, c, y)) return false;
        return true;
    };
    std::vector<std::pair<int, int>> out;
    for (int x = g.box.left() - xh / 2; x <= g.box.right() + xh / 2;) {
        if (!full(x)) {
            ++x;
            continue;
        }
        int end = x;
        while (full(end + 1)) ++end;
        out.emplace_back(x, end);
        x = end + 1;
    }
    return out;
}

// The lightest column between two stems: the darkest grey of each column
// in the x-height, the lightest of those.
int lightestColumn(const QImage& canvas, const Glyph& g, int from, int to) {
    int lightest = 0;
    for (int x = from; x <= to; ++x) {
        int darkest = 255;
        for (int y = std::max(0, g.xTop - 1); y < g.baseline && y < canvas.height(); ++y)
            darkest = std::min(darkest, int(canvas.constScanLine(y)[x]));
        lightest = std::max(lightest, darkest);
    }
    return lightest;
}

std::optional<std::string> checkedSymbol(const tesseract::LTRResultIterator& at, const QImage& canvas,
                                         const std::string& read) {
    if (read != "g" && read != "q" && read != "m") return std::nullopt;
    Glyph g;
    int left = 0, top = 0, right = 0, bottom = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!at.BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom) ||
        !at.Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2))
        return std::nullopt;
    g.box = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    const int centre = g.box.center().x();
    g.baseline = x2 == x1 ? y1 : y1 + (y2 - y1) * (centre - x1) / (x2 - x1);
    g.xTop = top;
    if (g.xHeight() < 6) return std::nullopt;
    if (read == "m") {
        const std::vector<std::pair<int, int>> s = stems(canvas, g);
        // The three stems that cover most of the box.
        std::size_t best = 0;
        int most = -1;
        for (std::size_t i = 0; i + 2 < s.size(); ++i) {
            const int covered = std::min(s[i + 2].second, g.box.right()) - std::max(s[i].first, g.box.left());
            if (covered > most) {
                most = covered;
                best = i;
            }
        }
        if (most < 0) return std::nullopt;
        const auto& [first, second, third] = std::tie(s[best], s[best + 1], s[best + 2]);
        // An "r" and an "n" read as one "m": two glyphs, so a clear column
        // stands between the first two stems (an "m"'s first arch joins
        // them), and the r's stem stands further from the n's than the n's
        // two stems from each other, but not half as far again (then the
        // first stem is a letter's before the box's "m", as Tesseract's box
        // around the "m" of "form" took in the "r").
        const double one = (first.first + first.second) / 2.0, two = (second.first + second.second) / 2.0,
                     three = (third.first + third.second) / 2.0;
        if (lightestColumn(canvas, g, first.second + 1, second.first - 1) >= 128 && two - one > three - two &&
            2 * (two - one) <= 3 * (three - two))
            return std::string("rn");
        return std::nullopt;
    }
    const std::optional<char> letter = descenderLetter(canvas, g);
    if (!letter || *letter == read.front()) return std::nullopt;
    return std::string(1, *letter);
}

}  // namespace

std::string checkedText(const tesseract::LTRResultIterator& at, tesseract::PageIteratorLevel level,
                        const QImage& canvas) {
    const std::string text = utf8(at, level);
    if (text.find_first_of("gqm") == std::string::npos) return text;
    if (level == tesseract::RIL_SYMBOL) return checkedSymbol(at, canvas, text).value_or(text);
    // A line or a word: built again from its symbols when one of them is put
    // right, its words parted by one space as Tesseract parts them.
    std::string rebuilt;
    bool changed = false;
    tesseract::LTRResultIterator symbol(at);
    do {
        if (symbol.Empty(tesseract::RIL_SYMBOL)) continue;
        if (symbol.IsAtBeginningOf(tesseract::RIL_WORD) && !rebuilt.empty()) rebuilt += ' ';
        const std::string read = utf8(symbol, tesseract::RIL_SYMBOL);
        const std::optional<std::string> fixed = checkedSymbol(symbol, canvas, read);
        changed = changed || fixed.has_value();
        rebuilt += fixed.value_or(read);
    } while (!symbol.IsAtFinalElement(level, tesseract::RIL_SYMBOL) && symbol.Next(tesseract::RIL_SYMBOL));
    return changed ? rebuilt : text;
}

}  // namespace mnemix
