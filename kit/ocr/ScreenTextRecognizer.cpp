#include "ocr/ScreenTextRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QLoggingCategory>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "common/ImageHelpers.h"
#include "common/RecentlyUsedMemory.h"
#include "ocr/GlyphShapes.h"
#include "ocr/OCRLog.h"
#include "ocr/ScreenTextLayout.h"
#include "ocr/TesseractUse.h"
#include "platform/UserDefaults.h"

namespace mnemix {

namespace {

// Lines are scaled so that their ink is about this high: Tesseract's
// line finding and binarisation lose thin strokes of small screen fonts.
// The enlargement is cubic (see cubicScaled): bilinear lost the dot of
// "tl.py" and read "ice" as "Ice" in a 13-pixel sans. Blocks enlarged
// further (lines under 10 pixels, text at half size) stay bilinear: there
// the cubic kernel's overshoot cost the half rendition 56 of its 4603
// words (58.8 % of the full rendition's instead of 59.6 %).
constexpr double targetLineHeight = 16.0;
constexpr double largestCubicScale = 1.8;
// Lines of fonts of 12 pixels and less are scaled further: their slashes,
// dashes and the stems of "l" and "r" (paths, permission strings) were
// read as other letters. Larger lines keep their size, which costs least.
constexpr double smallLineHeight = 15.0;
constexpr double smallLineTarget = 18.0;
constexpr double maximumScale = 2.5;
// White around what Tesseract is given; it expects a margin.
constexpr int padding = 8;
// Blocks of such small lines that fill a pane (terminal listings, logs,
// paths: lines at least this many times wider than high) are read line by
// line, each as one raw line laid straight at the recognition network's
// height, its text at `rawTextHeight` of those rows: Tesseract's own word
// boxes around each short field ("1", "-l", "ls") leave each of them a
// margin that shrinks the text the network sees, and it read the digit one
// as the letter l, "rw" as "tw". Runs of empty columns longer than
// `rawLongestGap` line heights (aligned columns) are shortened to that,
// which keeps a space a space and costs no network time for the rest; the
// faint edges of light strokes are darkened a little (a gamma below 1), and
// the line is enlarged by cubic convolution (see cubicScaled).
constexpr double denseLineWidth = 15.0;
constexpr int networkHeight = 36;  // the rows of Tesseract's line networks
constexpr double rawTextHeight = 28.0;
constexpr double rawLongestGap = 0.6;
constexpr double rawInkGamma = 0.8;
// Lines lower than this (text at half size and less, as in the half
// rendition) are read in blocks: laid at the network's height as raw lines
// they were enlarged three times and more, and the half rendition kept a
// quarter fewer of the full one's words.
constexpr int smallestRawLine = 12;
// A line read in a block with less of Tesseract's confidence than this is
// read again alone, as a raw line, and the more confident reading kept:
// names of files in sidebars and lists ("__init__.py", "subprocess.py",
// "result.py") were read in their blocks with their underscores merged,
// a space before the dot or the dot lost, at a confidence of 0 to 65, and
// most read right alone at the network's height. Lines read with more
// confidence (most of them) cost nothing more, nor do blocks of lines that
// fill their pane: a terminal of 16-pixel paths was doubted line by line
// and read again at twice the time, no better.
constexpr float doubtfulLine = 70;
// An underscore's width over its line's height.
constexpr double underscoreShare = 0.45;
// The narrowest space over its line's height (a sans space is about a
// quarter of an em).
constexpr double spaceShare = 0.15;

std::string trimmed(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A line's text as Tesseract read it, with its box relative to the line's
// top-left corner and Tesseract's confidence; a line may be read as more
// than one piece.
struct Piece {
    std::string text;
    QRect box;
    float confidence = 0;
};

// The identity of a line's pixels: its size and every pixel inside its box.
std::uint64_t lineKey(const QImage& image, const QRect& line) {
    std::uint64_t key = (std::uint64_t(line.width()) << 32) ^ std::uint64_t(line.height());
    const std::size_t rowBytes = std::size_t(line.width()) * 4;
    for (int y = line.top(); y <= line.bottom(); ++y) {
        const auto* row =
            reinterpret_cast<const char*>(image.constScanLine(y)) + std::size_t(line.left()) * 4;
        const std::uint64_t h = std::hash<std::string_view>{}(std::string_view(row, rowBytes));
        // boost's combine, widened to 64 bits
        key ^= h + 0x9e3779b97f4a7c15ull + (key << 12) + (key >> 4);
    }
    return key;
}

// The pieces of lines seen recently, by their pixels.
using LineMemory = RecentlyUsedMemory<std::uint64_t, std::vector<Piece>>;

// Dark on white whatever the block's colours: each pixel's distance from the
// background, stretched so that the strongest ink is black (with `gamma`
// below 1 faint pixels darker). Only lines[first..last]'s own rows are
// copied, `margin` white pixels around them; the gaps stay white.
QImage inkCanvas(const QImage& image, const TextBlock& block, std::size_t first, std::size_t last, int margin,
                 double gamma) {
    QRect area;
    int strongest = 1;
    for (std::size_t i = first; i <= last; ++i) {
        const QRect& line = block.lines[i];
        area = area.united(line);
        for (int y = line.top(); y <= line.bottom(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = line.left(); x <= line.right(); ++x)
                strongest = std::max(strongest, channelDistance(row[x], block.background));
        }
    }
    std::array<uchar, 256> grey{};
    for (int d = 0; d < 256; ++d)
        grey[d] = static_cast<uchar>(
            255 - (gamma == 1.0 ? std::min(d, strongest) * 255 / strongest
                                : int(255 * std::pow(double(std::min(d, strongest)) / strongest, gamma))));
    QImage canvas(area.width() + 2 * margin, area.height() + 2 * margin, QImage::Format_Grayscale8);
    canvas.fill(255);
    for (std::size_t i = first; i <= last; ++i) {
        const QRect& line = block.lines[i];
        for (int y = line.top(); y <= line.bottom(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            uchar* out = canvas.scanLine(y - area.top() + margin);
            for (int x = line.left(); x <= line.right(); ++x)
                out[x - area.left() + margin] = grey[channelDistance(row[x], block.background)];
        }
    }
    return canvas;
}

// The canvas with every run of blank columns longer than `longest` cut to
// that length; `kept` gets the canvas column of each column left.
QImage withShortGaps(const QImage& canvas, int longest, std::vector<int>& kept) {
    constexpr uchar blank = 224;  // lighter is no ink
    kept.clear();
    kept.reserve(std::size_t(canvas.width()));
    int run = 0;
    for (int x = 0; x < canvas.width(); ++x) {
        bool ink = false;
        for (int y = 0; y < canvas.height() && !ink; ++y) ink = canvas.constScanLine(y)[x] < blank;
        run = ink ? 0 : run + 1;
        if (run <= longest) kept.push_back(x);
    }
    if (int(kept.size()) == canvas.width()) return canvas;
    QImage narrow(int(kept.size()), canvas.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < canvas.height(); ++y) {
        const uchar* in = canvas.constScanLine(y);
        uchar* out = narrow.scanLine(y);
        for (std::size_t k = 0; k < kept.size(); ++k) out[k] = in[kept[k]];
    }
    return narrow;
}

// The taps of one output pixel of a cubic enlargement: four source
// indices (clamped to the edge) and their weights in 1/4096.
struct CubicTaps {
    std::array<int, 4> index{};
    std::array<int, 4> weight{};
};

// Keys' cubic convolution kernel with a = -0.75, the bicubic of most image
// tools.
double cubicKernel(double x) {
    constexpr double a = -0.75;
    x = std::fabs(x);
    if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    return 0;
}

std::vector<CubicTaps> cubicTaps(int from, int to) {
    std::vector<CubicTaps> taps(static_cast<std::size_t>(to));
    const double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
        const double centre = (i + 0.5) * step - 0.5;
        const int first = int(std::floor(centre)) - 1;
        std::array<double, 4> w{};
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += w[k] = cubicKernel(centre - (first + k));
        for (int k = 0; k < 4; ++k) {
            taps[std::size_t(i)].index[std::size_t(k)] = std::clamp(first + k, 0, from - 1);
            taps[std::size_t(i)].weight[std::size_t(k)] = int(std::lround(w[k] / sum * 4096));
        }
    }
    return taps;
}

// The grey canvas enlarged to width x height by cubic convolution, rows
// first. Qt's smooth scaling is bilinear when it enlarges, and blurred the
// one-pixel details that tell "r" from "f" and "0" from "6" in a small
// monospace: read this way, the raw lines of terminal listings lost about
// half as many words at the same size, for the same work.
QImage cubicScaled(const QImage& canvas, int width, int height) {
    const std::vector<CubicTaps> across = cubicTaps(canvas.width(), width);
    const std::vector<CubicTaps> down = cubicTaps(canvas.height(), height);
    // Each row enlarged, in 1/8 of a grey level.
    std::vector<int> rows(std::size_t(width) * std::size_t(canvas.height()));
    for (int y = 0; y < canvas.height(); ++y) {
        const uchar* in = canvas.constScanLine(y);
        int* out = rows.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const CubicTaps& t = across[std::size_t(x)];
            out[x] = (t.weight[0] * in[t.index[0]] + t.weight[1] * in[t.index[1]] +
                      t.weight[2] * in[t.index[2]] + t.weight[3] * in[t.index[3]] + 256) >>
                     9;
        }
    }
    QImage scaled(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        const CubicTaps& t = down[std::size_t(y)];
        const int* r0 = rows.data() + std::size_t(t.index[0]) * std::size_t(width);
        const int* r1 = rows.data() + std::size_t(t.index[1]) * std::size_t(width);
        const int* r2 = rows.data() + std::size_t(t.index[2]) * std::size_t(width);
        const int* r3 = rows.data() + std::size_t(t.index[3]) * std::size_t(width);
        uchar* out = scaled.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int v = (t.weight[0] * r0[x] + t.weight[1] * r1[x] + t.weight[2] * r2[x] +
                           t.weight[3] * r3[x] + (1 << 14)) >>
                          15;
            out[x] = static_cast<uchar>(std::clamp(v, 0, 255));
        }
    }
    return scaled;
}

// The strongest distance of a pixel of `area` from the block's background.
int strongestInk(const QImage& image, const TextBlock& block, const QRect& area) {
    int strongest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            strongest = std::max(strongest, channelDistance(row[x], block.background));
    }
    return strongest;
}

// The underscores drawn in `area` (a part of a line, pixels of the
// picture) as runs of columns: thin straight runs of ink in the line's
// lowest rows, below the baseline (the lowest ink of most columns), with
// nothing drawn just above them.
std::vector<std::pair<int, int>> underscoreRuns(const QImage& image, const TextBlock& block,
                                                const QRect& area) {
    std::vector<std::pair<int, int>> runs;
    if (area.height() < 6 || area.width() < 4) return runs;
    const int strongest = strongestInk(image, block, area);
    auto ink = [&](int x, int y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        return 2 * channelDistance(row[x], block.background) >= strongest;
    };
    // The baseline: the most common lowest ink row of the columns whose
    // lowest ink is a stroke's end, not a thin line (underscores, dots).
    std::vector<int> lowest(std::size_t(area.height()), 0);
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.bottom(); y > area.top(); --y)
            if (ink(x, y)) {
                if (ink(x, y - 1)) ++lowest[std::size_t(y - area.top())];
                break;
            }
    const int baseline = area.top() + int(std::max_element(lowest.begin(), lowest.end()) - lowest.begin());
    const int shortest = std::max(4, area.height() / 3);
    std::vector<bool> taken(std::size_t(area.width()), false);
    for (int y = area.bottom(); y >= std::max(baseline + 2, area.bottom() - 2); --y) {
        for (int x = area.left(); x <= area.right();) {
            if (!ink(x, y) || taken[std::size_t(x - area.left())]) {
                ++x;
                continue;
            }
            int end = x;
            while (end <= area.right() && ink(end, y)) ++end;
            if (end - x >= shortest) {
                int blank = 0;
                for (int k = x; k < end; ++k) blank += !ink(k, y - 2) && !ink(k, y - 3);
                if (blank * 10 >= (end - x) * 9) {
                    runs.emplace_back(x, end - 1);
                    for (int k = x; k < end; ++k) taken[std::size_t(k - area.left())] = true;
                }
            }
            x = end;
        }
    }
    std::sort(runs.begin(), runs.end());
    return runs;
}

// Whether a column of `line` has clear ink in both its first and its last
// row of clear ink, as a caret has: most lines have none, and cost no more.
// Clear ink is ink at any contrast (at least half the strongest), so a
// caret of half the full contrast or more is found.
bool mayHoldCaret(const QImage& image, const TextBlock& block, const QRect& line) {
    constexpr int clear = 128;
    auto dark = [&](int x, int y) {
        return channelDistance(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x], block.background) >=
               clear;
    };
    auto anyInk = [&](int y) {
        for (int x = line.left(); x <= line.right(); ++x)
            if (dark(x, y)) return true;
        return false;
    };
    int top = line.top(), bottom = line.bottom();
    while (top < bottom && !anyInk(top)) ++top;
    while (bottom > top && !anyInk(bottom)) --bottom;
    if (bottom - top + 1 < 8) return false;
    for (int x = line.left(); x <= line.right(); ++x)
        if (dark(x, top) && dark(x, bottom)) return true;
    return false;
}

// A text caret in a line: a stroke one or two pixels wide apart from the
// glyphs, with ink in every row of the line, reaching at least three rows
// in all beyond the rest of the line's ink (a caret spans the whole line
// box). It is painted over with the background and the line brought to the
// rest of its ink: the caret after a word typed into a browser's text area
// made its line so high that it was not enlarged, and "zephyrnuggle" was
// read as "zephymuggle|".
void takeOutCarets(QImage& image, TextBlock& block) {
    constexpr int overshoot = 3;
    for (QRect& line : block.lines) {
        if (line.height() < 8 || !mayHoldCaret(image, block, line)) continue;
        const int strongest = strongestInk(image, block, line);
        auto ink = [&](int x, int y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            return 2 * channelDistance(row[x], block.background) >= strongest;
        };
        // The line's box is found on contrast edges, a row wider than its ink.
        int inkTop = line.bottom() + 1, inkBottom = line.top() - 1;
        for (int y = line.top(); y <= line.bottom(); ++y)
            for (int x = line.left(); x <= line.right(); ++x)
                if (ink(x, y)) {
                    inkTop = std::min(inkTop, y);
                    inkBottom = std::max(inkBottom, y);
                    break;
                }
        if (inkBottom - inkTop + 1 < 8) continue;
        std::vector<bool> full(std::size_t(line.width()), true);
        for (int x = line.left(); x <= line.right(); ++x)
            for (int y = inkTop; y <= inkBottom && full[std::size_t(x - line.left())]; ++y)
                full[std::size_t(x - line.left())] = ink(x, y);
        for (int x = line.left(); x <= line.right();) {
            if (!full[std::size_t(x - line.left())]) {
                ++x;
                continue;
            }
            int end = x;
            while (end <= line.right() && full[std::size_t(end - line.left())]) ++end;
            const int first = x, last = end - 1;
            x = end;
            if (last - first > 1) continue;
            // Apart from the glyphs (the stem of a "4" is not).
            bool apart = true;
            for (int y = inkTop; y <= inkBottom && apart; ++y)
                apart = (first == line.left() || !ink(first - 1, y)) &&
                        (last == line.right() || !ink(last + 1, y));
            if (!apart) continue;
            // The rows of the rest of the line's ink.
            int top = inkBottom + 1, bottom = inkTop - 1;
            for (int y = inkTop; y <= inkBottom; ++y)
                for (int c = line.left(); c <= line.right(); ++c)
                    if ((c < first || c > last) && ink(c, y)) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                        break;
                    }
            if (top > bottom || top == inkTop || bottom == inkBottom ||
                (top - inkTop) + (inkBottom - bottom) < overshoot)
                continue;
            for (int y = line.top(); y <= line.bottom(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int c = first; c <= last; ++c) row[c] = block.background;
            }
            line.setTop(top);
            line.setBottom(bottom);
        }
    }
}

// A terminal's block cursor after the last character of a line: a solid
// rectangle at the line's right end, apart from the text before it, at
// least 0.7 of the line high and a third to one of its height wide (a bold
// stem is narrower). It is painted over with the background: xterm's
// cursor after a word typed at the prompt was read into it ("quebec" as
// "quebeclf"). Only the line's last columns are looked at.
void takeOutBlockCursors(QImage& image, TextBlock& block) {
    for (QRect& line : block.lines) {
        if (line.height() < 8) continue;
        const int strongest = strongestInk(image, block, line);
        auto ink = [&](int x, int y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            return 2 * channelDistance(row[x], block.background) >= strongest;
        };
        auto anyInk = [&](int x, int from, int to) {
            for (int y = from; y <= to; ++y)
                if (ink(x, y)) return true;
            return false;
        };
        int right = line.right();
        while (right > line.left() && !anyInk(right, line.top(), line.bottom())) --right;
        // The longest run of ink down the last column.
        int top = 0, bottom = -1;
        for (int y = line.top(); y <= line.bottom(); ++y) {
            if (!ink(right, y)) continue;
            int end = y;
            while (end < line.bottom() && ink(right, end + 1)) ++end;
            if (end - y > bottom - top) {
                top = y;
                bottom = end;
            }
            y = end;
        }
        const int high = bottom - top + 1;
        if (10 * high < 7 * line.height()) continue;
        auto solid = [&](int x) {
            for (int y = top; y <= bottom; ++y)
                if (!ink(x, y)) return false;
            return true;
        };
        int left = right;
        while (left > line.left() && right - left + 1 < high && solid(left - 1)) --left;
        const int wide = right - left + 1;
        if (3 * wide < high || left <= line.left() || anyInk(left - 1, top, bottom)) continue;
        // Text before it.
        int text = left - 1;
        while (text > line.left() && !anyInk(text, line.top(), line.bottom())) --text;
        if (!anyInk(text, line.top(), line.bottom())) continue;
        for (int y = line.top(); y <= line.bottom(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = left; x <= right; ++x) row[x] = block.background;
        }
    }
}

// The colour a line lies on when it is not the block's: a selected or
// highlighted row of a list (white names on a coloured bar across a white
// list) was turned light on dark against the block's white and read as
// nothing. Told by the rows just above and below the line's ink, which a
// bar across the row fills with one colour.
std::optional<QRgb> ownBackground(const QImage& image, const TextBlock& block, const QRect& line) {
    constexpr int contrast = 40;
    std::optional<QRgb> colour;
    int same = 0, total = 0;
    for (const int y : {line.top() - 1, line.bottom() + 1}) {
        if (y < 0 || y >= image.height()) return std::nullopt;
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = line.left(); x <= line.right(); ++x) {
            const QRgb c = row[x] | 0xff000000u;
            ++total;
            if (channelDistance(c, block.background) < contrast) return std::nullopt;
            if (!colour) colour = c;
            same += channelDistance(c, *colour) < contrast / 2;
        }
    }
    if (!colour || same * 10 < total * 9) return std::nullopt;
    return colour;
}

// The upper median of values, not empty.
template <typename T>
T median(std::vector<T> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

template <typename Of>
int medianOf(const std::vector<QRect>& lines, Of of) {
    std::vector<int> values;
    values.reserve(lines.size());
    for (const QRect& l : lines) values.push_back(of(l));
    return median(std::move(values));
}

bool settingOn(const char* name) {
    if (auto value = platform::UserDefaults::standard().boolValue(name)) return *value;
    const char* env = std::getenv(name);
    return env && std::strcmp(env, "true") == 0;
}

}  // namespace

std::string straightenQuotes(std::string text) {
    static const std::pair<std::string_view, char> curly[] = {
        {"\xE2\x80\x98", '\''}, {"\xE2\x80\x99", '\''}, {"\xE2\x80\x9C", '"'}, {"\xE2\x80\x9D", '"'}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (static_cast<unsigned char>(text[i]) == 0xE2) {
            for (const auto& [from, to] : curly) {
                if (std::string_view(text).substr(i, from.size()) == from) {
                    out += to;
                    i += from.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string withUnderscoresCounted(const std::string& text, const std::vector<std::pair<int, int>>& runs,
                                   int left, double advance) {
    if (runs.empty() || advance <= 0) return text;
    std::vector<std::pair<std::size_t, std::size_t>> groups;  // where each run of '_' is, and how long
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '_') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] == '_') ++end;
        groups.emplace_back(i, end - i);
        i = end;
    }
    auto count = [&](const std::pair<int, int>& run) {
        return std::clamp(int(std::lround((run.second - run.first + 1) / advance)), 1, 4);
    };
    std::string head;
    std::size_t skipped = 0;  // runs before the first group
    std::size_t from = 0;     // of the text, after what the head replaces
    if (runs.size() == groups.size() + 1 && runs.front().first - left <= advance / 2 &&
        (groups.empty() || groups.front().first > 0)) {
        // A leading underscore read as a quote, or not at all.
        head = std::string(std::size_t(count(runs.front())), '_');
        static constexpr std::string_view quotes = "'\"`,";
        if (!text.empty() && quotes.find(text.front()) != std::string_view::npos) from = 1;
        skipped = 1;
    } else if (runs.size() != groups.size()) {
        return text;
    }
    std::string out = head;
    std::size_t at = from;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        out += text.substr(at, groups[g].first - at);
        out += std::string(std::size_t(count(runs[g + skipped])), '_');
        at = groups[g].first + groups[g].second;
    }
    out += text.substr(at);
    return out;
}

namespace {

// The piece's text with its underscores counted from the line's pixels;
// the first piece of a line reaches to the line's start (Tesseract's box
// left a leading underscore out), the last to its end.
void countUnderscores(const QImage& image, const TextBlock& block, const QRect& line, Piece& piece,
                      bool first, bool last) {
    if (piece.text.empty()) return;
    const QRect box = piece.box.translated(line.topLeft());
    const QRect area = QRect(QPoint(first ? line.left() : box.left(), line.top()),
                             QPoint(last ? line.right() : box.right(), line.bottom()))
                           .intersected(line);
    // An underscore is about half an em wide, a little less than half the
    // line's height, whatever else the line holds: an advance taken over the
    // text as read grew when a pair of underscores was read as one
    // ("_main_.py") until the pair counted one, and shrank when a pair was
    // read as three until it counted three.
    const std::vector<std::pair<int, int>> runs = underscoreRuns(image, block, area);
    piece.text = withUnderscoresCounted(piece.text, runs, area.left(), underscoreShare * line.height());
    // A space read after underscores whose ink runs on into the next glyph
    // is none ("__ init__.py").
    if (runs.empty()) return;
    const int strongest = strongestInk(image, block, area);
    auto inkAt = [&](int x) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (2 * channelDistance(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x],
                                    block.background) >=
                strongest)
                return true;
        return false;
    };
    const int narrowest = std::max(2, int(spaceShare * line.height() + 0.5));
    std::string& text = piece.text;
    std::size_t groups = 0;
    for (std::size_t i = 0; i < text.size(); ++i) groups += text[i] == '_' && (i == 0 || text[i - 1] != '_');
    if (groups != runs.size()) return;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size() && run < runs.size(); ++i) {
        if (text[i] != '_' || (i + 1 < text.size() && text[i + 1] == '_')) continue;
        int blank = 0;
        for (int x = runs[run].second + 1; x <= area.right() && !inkAt(x); ++x) ++blank;
        ++run;
        if (i + 2 < text.size() && text[i + 1] == ' ' && text[i + 2] != '_' && blank < narrowest)
            text.erase(i + 1, 1);
    }
}

// The text of the line or symbol at `it`, read on `canvas`: letters
// whose ink shows another letter put right, quotes straightened.
std::string readText(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level,
                     const QImage& canvas) {
    return trimmed(straightenQuotes(checkedText(it, level, canvas)));
}

// A raw line as Tesseract read it: its words, with the columns of each
// character's ink in the line.
struct RawWord {
    std::string text;
    std::vector<std::pair<double, double>> characters;  // left, right
    // Each character as read and Tesseract's likeliest reading of it of
    // the other class (a letter for a digit, a digit for a letter), with
    // how much less likely it held that one (its likelihood over the
    // reading's; 0 when it had none).
    std::vector<std::string> glyphs;
    std::vector<std::pair<std::string, float>> others;
    // For a capital, how much less likely Tesseract held its small letter.
    std::vector<float> small;
};

enum class GlyphClass { letter, digit, other };

GlyphClass classOf(const std::string& glyph) {
    if (glyph.size() != 1) return GlyphClass::other;
    const auto c = static_cast<unsigned char>(glyph.front());
    return std::isalpha(c) ? GlyphClass::letter : std::isdigit(c) ? GlyphClass::digit : GlyphClass::other;
}

// A digit read in front of letters ("/1ib/") gives way to the letter
// Tesseract held nearly as likely, and a letter in front of digits to the
// digit, when the character before is not of its own class. One after its
// own class ("cp1256", "x86_64") keeps its reading, and so does one whose
// alternative was far less likely ("lib2to3"); so do digits that end a
// word of letters, as most names have them ("fts5", "sha1", "crt1.o":
// their digits' letter alternatives were as close as that of "1ib").
void mendClasses(RawWord& word) {
    constexpr float close = 0.75f;
    const std::size_t n = word.glyphs.size();
    if (word.others.size() != n) return;
    std::vector<GlyphClass> classes(n);
    for (std::size_t i = 0; i < n; ++i) classes[i] = classOf(word.glyphs[i]);
    bool changed = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (classes[i] == GlyphClass::other || word.others[i].second < close) continue;
        const GlyphClass own = classes[i];
        const GlyphClass other = own == GlyphClass::letter ? GlyphClass::digit : GlyphClass::letter;
        const GlyphClass before = i ? classes[i - 1] : GlyphClass::other;
        const GlyphClass after = i + 1 < n ? classes[i + 1] : GlyphClass::other;
        if (before == own || after != other) continue;
        word.glyphs[i] = word.others[i].first;
        changed = true;
    }
    // A capital that begins a word of small letters after no letter
    // ("/usr/Lib/", "Fixes/") gives way to its small letter when Tesseract
    // held it nearly as likely; one inside a name ("ElementInclude") stays.
    for (std::size_t i = 0; i + 1 < n && word.small.size() == n; ++i) {
        const auto c = static_cast<unsigned char>(word.glyphs[i].front());
        const bool lowerAfter = word.glyphs[i + 1].size() == 1 &&
                                std::islower(static_cast<unsigned char>(word.glyphs[i + 1].front()));
        if (word.glyphs[i].size() != 1 || !std::isupper(c) || !lowerAfter || word.small[i] < close) continue;
        if (i && classes[i - 1] == GlyphClass::letter) continue;
        word.glyphs[i] = std::string(1, char(std::tolower(c)));
        changed = true;
    }
    if (!changed) return;
    word.text.clear();
    for (const std::string& g : word.glyphs) word.text += g;
}

// The words Tesseract read from where `at` stands to the end of its line
// (or of the page, `toEnd`), each character's columns given by `column`
// from the canvas's; `boxed` false when a character had no box. With
// `alternatives` (Tesseract kept them), digits and letters are mended.
template <typename Column>
std::vector<RawWord> wordsOf(const tesseract::ResultIterator& at, const QImage& canvas, bool toEnd,
                             bool alternatives, Column column, bool& boxed) {
    std::vector<RawWord> words;
    tesseract::ResultIterator it(at);
    for (bool more = true; more;
         more = it.Next(tesseract::RIL_SYMBOL) && (toEnd || !it.IsAtBeginningOf(tesseract::RIL_TEXTLINE))) {
        if (!it.Empty(tesseract::RIL_SYMBOL)) {
            const std::string raw = readText(it, tesseract::RIL_SYMBOL, canvas);
            if (!raw.empty()) {
                int left = 0, top = 0, right = 0, bottom = 0;
                boxed = boxed && it.BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom);
                if (words.empty() || it.IsAtBeginningOf(tesseract::RIL_WORD)) words.push_back({});
                RawWord& word = words.back();
                word.text += raw;
                word.glyphs.emplace_back(raw);
                word.characters.emplace_back(column(left), column(right));
                if (!alternatives) continue;
                // The choices' likelihoods: the reading's own and the best
                // of the other class.
                const GlyphClass own = classOf(word.glyphs.back());
                float mine = 0, best = 0, lowered = 0;
                std::string other;
                const unsigned char first = static_cast<unsigned char>(word.glyphs.back().front());
                const std::string small(1, char(std::tolower(first)));
                const bool capital = word.glyphs.back().size() == 1 && std::isupper(first);
                tesseract::ChoiceIterator choice(it);
                do {
                    const char* text = choice.GetUTF8Text();
                    if (!text) continue;
                    const GlyphClass c = classOf(text);
                    if (capital && small == text) lowered = std::max(lowered, choice.Confidence());
                    if (word.glyphs.back() == text)
                        mine = std::max(mine, choice.Confidence());
                    else if (own != GlyphClass::other && c != GlyphClass::other && c != own &&
                             choice.Confidence() > best) {
                        best = choice.Confidence();
                        other = text;
                    }
                } while (choice.Next());
                word.others.emplace_back(other, mine > 0 ? best / mine : 0.0f);
                word.small.push_back(mine > 0 ? lowered / mine : 0.0f);
            }
        }
    }
    if (alternatives)
        for (RawWord& word : words) mendClasses(word);
    return words;
}

// The words joined by one space each, as Tesseract joins a line's.
std::string joinedWords(const std::vector<RawWord>& words) {
    std::string text;
    for (const RawWord& w : words) text += (text.empty() ? "" : " ") + w.text;
    return text;
}

// The columns of `line` that hold ink (at least half the strongest
// contrast), from its left edge. Its top and bottom fifth are left out:
// where lines touch at the font's own spacing, they hold the neighbouring
// lines' descenders and tall glyphs, which filled the blank cells.
std::vector<bool> inkColumns(const QImage& image, const TextBlock& block, const QRect& line) {
    const int strongest = strongestInk(image, block, line);
    std::vector<bool> ink(std::size_t(line.width()), false);
    const int rim = line.height() / 5;
    for (int y = line.top() + rim; y <= line.bottom() - rim; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = line.left(); x <= line.right(); ++x)
            if (2 * channelDistance(row[x], block.background) >= strongest)
                ink[std::size_t(x - line.left())] = true;
    }
    return ink;
}

// Whether the block's lines stand on one grid of cells (a monospace
// terminal's): at some advance between 0.4 and 0.8 of the lines' height,
// the columns between cells are blank in most lines (glyphs keep apart
// from their cell's sides), while proportional text moves its gaps from
// line to line. Told from the pixels before any reading, so only such
// blocks pay for Tesseract's alternatives (see mendClasses); a block of
// fewer than four lines is not told.
bool onCellGrid(const QImage& image, const TextBlock& block, int lineHeight) {
    constexpr std::size_t fewest = 4;
    if (block.lines.size() < fewest || lineHeight <= 0) return false;
    const int left = block.rect.left();
    const std::size_t width = std::size_t(block.rect.width());
    std::vector<int> covered(width, 0), blank(width, 0);
    for (const QRect& line : block.lines) {
        const std::vector<bool> ink = inkColumns(image, block, line);
        const auto first = std::find(ink.begin(), ink.end(), true);
        if (first == ink.end()) continue;
        const auto last = std::find(ink.rbegin(), ink.rend(), true).base();
        for (auto c = first; c != last; ++c) {
            const std::size_t x = std::size_t(line.left() - left + (c - ink.begin()));
            ++covered[x];
            blank[x] += !*c;
        }
    }
    // The blank share of each column most lines reach.
    std::vector<double> share(width, -1);
    for (std::size_t x = 0; x < width; ++x)
        if (std::size_t(covered[x]) >= fewest) share[x] = double(blank[x]) / covered[x];
    for (double advance = 0.4 * lineHeight; advance <= 0.8 * lineHeight; advance += 0.1) {
        for (double phase = 0; phase < advance; phase += 0.5) {
            double sum = 0;
            int cells = 0;
            for (double x = phase; x < double(width); x += advance) {
                const double s = share[std::size_t(x)];
                if (s < 0) continue;
                sum += s;
                ++cells;
            }
            if (cells >= 8 && sum >= 0.8 * cells) return true;
        }
    }
    return false;
}

// The words of a line `lineHeight` high with a space only where a blank
// cell lies between two of them, when their characters stand on a grid of
// one advance (a monospace terminal's); nothing otherwise. Tesseract reads
// a space where a narrow glyph leaves a wide gap in its cell
// ("compileall. py", "build-4. log", "python3 .11"); in a monospace line a
// space is a cell of its own: the two words' edge characters are two
// advances apart or more, and a run of blank columns (`ink`, the line's
// columns from `left`; the characters' columns are the picture's) near
// their boxes is most of a cell wide. After a gap Tesseract's boxes of a
// block's words drift by up to half a cell ("compiler .py"), and only the
// pixels tell. A character's box
// that is wider than a cell and a half (the prompt's last one can reach
// over the whole line) gives way to its neighbour's centre and one advance.
std::optional<std::string> monospaceText(const std::vector<RawWord>& words, int lineHeight,
                                         const std::vector<bool>& ink, int left) {
    std::vector<double> steps;
    auto centre = [](const std::pair<double, double>& c) { return (c.first + c.second) / 2; };
    for (const RawWord& w : words)
        for (std::size_t i = 1; i < w.characters.size(); ++i)
            steps.push_back(centre(w.characters[i]) - centre(w.characters[i - 1]));
    if (words.size() < 2 || steps.size() < 8) return std::nullopt;
    const double advance = median(steps);
    // A monospace cell is about half the line's height; a proportional
    // line of narrow letters (i, l, t, f) steps evenly too, but by less.
    if (advance < 0.4 * lineHeight) return std::nullopt;
    // Steps within a word are one advance in a monospace line, but for
    // the boxes' rounding; a proportional line's spread several times as
    // far. A quarter of them may stray a little further: Tesseract's boxes
    // of a block's proportional heading stepped evenly by the median.
    std::vector<double> deviations;
    for (const double d : steps) deviations.push_back(std::abs(d - advance));
    std::sort(deviations.begin(), deviations.end());
    if (deviations[deviations.size() / 2] > 0.1 * advance ||
        deviations[deviations.size() * 3 / 4] > 0.12 * advance)
        return std::nullopt;
    // A piece the block's reading gave a line it mostly lies outside of
    // keeps Tesseract's spaces: that line's pixels cannot tell them.
    if (words.front().characters.empty() || words.back().characters.empty() ||
        words.front().characters.front().first < left - advance ||
        words.back().characters.back().second > left + double(ink.size()) + advance)
        return std::nullopt;
    auto narrow = [&](const std::pair<double, double>& c) { return c.second - c.first <= 1.5 * advance; };
    // The centre of a word's last or first character, by its own box or its
    // neighbour's; none when neither is narrow.
    auto end = [&](const RawWord& w, bool last) -> std::optional<double> {
        const std::size_t n = w.characters.size();
        if (n == 0) return std::nullopt;
        const auto& edge = w.characters[last ? n - 1 : 0];
        if (narrow(edge)) return centre(edge);
        if (n < 2) return std::nullopt;
        const auto& next = w.characters[last ? n - 2 : 1];
        if (!narrow(next)) return std::nullopt;
        return centre(next) + (last ? advance : -advance);
    };
    // The widest run of blank columns from half a cell before `a` to half
    // a cell after `b`.
    auto widestBlank = [&](double a, double b) {
        const int from = std::max(0, int(std::floor(a - advance / 2)) - left);
        const int to = std::min(int(ink.size()) - 1, int(std::ceil(b + advance / 2)) - left);
        int widest = 0, run = 0;
        for (int x = from; x <= to; ++x) {
            run = ink[std::size_t(x)] ? 0 : run + 1;
            widest = std::max(widest, run);
        }
        return widest;
    };
    std::string text = words.front().text;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::optional<double> a = end(words[i - 1], true), b = end(words[i], false);
        if (!a || !b || (std::lround((*b - *a) / advance) >= 2 && widestBlank(*a, *b) >= 0.6 * advance))
            text += ' ';
        text += words[i].text;
    }
    return text;
}

}  // namespace

struct ScreenTextRecognizer::Impl {
    explicit Impl(std::size_t cachedLines) : memory(cachedLines) {}

    tesseract::TessBaseAPI api;
    LineMemory memory;
    Statistics statistics;

    // Reads lines[first..last] of the block in one go and gives each line
    // its pieces.
    std::vector<std::vector<Piece>> read(const QImage& image, const TextBlock& block, std::size_t first,
                                         std::size_t last);
    // Reads one line of a dense block of small lines (see denseLineWidth)
    // as a raw line; `lineHeight` is the block's median.
    std::vector<Piece> readRawLine(const QImage& image, const TextBlock& block, std::size_t index,
                                   int lineHeight);
    // Hands the canvas to Tesseract and recognises it as `mode` says, with
    // each character's alternatives when `withAlternatives` (mendClasses).
    void recognize(const QImage& canvas, tesseract::PageSegMode mode);
    // Whether the block being read fills its pane (terminals, logs, paths:
    // where digits and letters mix in names), and whether Tesseract is set
    // to keep alternatives now. Elsewhere they cost without a use.
    bool withAlternatives = false;
    bool keepsAlternatives = false;
};

ScreenTextRecognizer::ScreenTextRecognizer(const std::string& language, std::size_t cachedLines)
    : impl_(std::make_unique<Impl>(cachedLines)) {
    limitOpenMPToThisThread();
    const TesseractUse use;
    if (!use) throw OCRError::recognizer("the process is ending");
    if (impl_->api.Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw OCRError::recognizer("could not load the recognition data of \"" + language + "\"");
    TesseractUse::loaded();
    // Blocks come in as dark text on white already; Tesseract's own
    // inversion test would only cost time and misread some lines.
    impl_->api.SetVariable("tessedit_do_invert", "0");
    impl_->api.SetVariable("debug_file", "/dev/null");
    // One pass of the alternatives' search (of five by default) is enough
    // for each character's best alternative and costs little.
    impl_->api.SetVariable("lstm_choice_iterations", "1");
}

ScreenTextRecognizer::~ScreenTextRecognizer() {
    endTesseract(impl_);
}

const ScreenTextRecognizer::Statistics& ScreenTextRecognizer::statistics() const {
    return impl_->statistics;
}

std::vector<std::vector<Piece>> ScreenTextRecognizer::Impl::read(const QImage& image, const TextBlock& block,
                                                                 std::size_t first, std::size_t last) {
    QRect area;
    std::vector<int> heights;
    for (std::size_t i = first; i <= last; ++i) {
        area = area.united(block.lines[i]);
        heights.push_back(block.lines[i].height());
    }
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double median = heights[heights.size() / 2];
    const double scale = std::clamp((median <= smallLineHeight ? smallLineTarget : targetLineHeight) / median,
                                    1.0, maximumScale);

    QImage canvas = inkCanvas(image, block, first, last, padding, 1.0);
    const int width = int(canvas.width() * scale + 0.5), height = int(canvas.height() * scale + 0.5);
    if (scale > largestCubicScale)
        canvas = canvas.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    else if (scale > 1.0)
        canvas = cubicScaled(canvas, width, height);
    recognize(canvas, tesseract::PSM_SINGLE_BLOCK);

    std::vector<std::vector<Piece>> pieces(last - first + 1);
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
            std::string text = readText(*it, tesseract::RIL_TEXTLINE, canvas);
            if (text.empty()) continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            // Back to the picture's pixels.
            const QRect box(
                QPoint(int(left / scale) - padding + area.left(), int(top / scale) - padding + area.top()),
                QPoint(int(right / scale) - padding + area.left() - 1,
                       int(bottom / scale) - padding + area.top() - 1));
            // The line the piece overlaps most; the nearest when none.
            std::size_t best = 0;
            int bestOverlap = -1;
            int bestDistance = 1 << 30;
            for (std::size_t i = first; i <= last; ++i) {
                const QRect& line = block.lines[i];
                const int overlap = std::min(line.bottom(), box.bottom()) - std::max(line.top(), box.top());
                const int distance = std::abs(line.center().y() - box.center().y());
                if (overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
                    best = i;
                    bestOverlap = overlap;
                    bestDistance = distance;
                }
            }
            // In a block that fills its pane (a terminal's) a space on a
            // monospace grid is a blank cell, as in a raw line, and a digit
            // among letters, a letter among digits is mended.
            if (withAlternatives) {
                bool boxed = true;
                const std::vector<RawWord> words = wordsOf(
                    *it, canvas, false, true, [&](int x) { return x / scale - padding + area.left(); },
                    boxed);
                const QRect& line = block.lines[best];
                const std::optional<std::string> joined =
                    boxed && !words.empty()
                        ? monospaceText(words, line.height(), inkColumns(image, block, line), line.left())
                        : std::nullopt;
                if (!words.empty()) text = trimmed(straightenQuotes(joined ? *joined : joinedWords(words)));
            }
            pieces[best - first].push_back({std::move(text), box.translated(-block.lines[best].topLeft()),
                                            it->Confidence(tesseract::RIL_TEXTLINE)});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto& line = pieces[i];
        std::stable_sort(line.begin(), line.end(),
                         [](const Piece& a, const Piece& b) { return a.box.left() < b.box.left(); });
        for (std::size_t k = 0; k < line.size(); ++k)
            countUnderscores(image, block, block.lines[first + i], line[k], k == 0, k + 1 == line.size());
    }
    return pieces;
}

void ScreenTextRecognizer::Impl::recognize(const QImage& canvas, tesseract::PageSegMode mode) {
    api.SetPageSegMode(mode);
    if (keepsAlternatives != withAlternatives) {
        api.SetVariable("lstm_choice_mode", withAlternatives ? "2" : "0");
        keepsAlternatives = withAlternatives;
    }
    api.SetImage(canvas.constBits(), canvas.width(), canvas.height(), 1,
                 static_cast<int>(canvas.bytesPerLine()));
    // Screens have no physical resolution; said once so that Tesseract does
    // not guess per image.
    api.SetSourceResolution(70);
    ++statistics.recognitions;
    statistics.recognizedPixels += std::int64_t(canvas.width()) * canvas.height();
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw OCRError::recognizer("text recognition failed");
    }
}

std::vector<Piece> ScreenTextRecognizer::Impl::readRawLine(const QImage& image, const TextBlock& block,
                                                           std::size_t index, int lineHeight) {
    const QRect& line = block.lines[index];
    const double scale = rawTextHeight / lineHeight;
    const int margin = std::max(0, int((networkHeight / scale - lineHeight) / 2 + 0.5));
    std::vector<int> kept;
    QImage canvas = withShortGaps(inkCanvas(image, block, index, index, margin, rawInkGamma),
                                  std::max(3, int(rawLongestGap * line.height() + 0.5)), kept);
    const int cutWidth = canvas.width();
    canvas = cubicScaled(canvas, int(canvas.width() * scale + 0.5), networkHeight);
    recognize(canvas, tesseract::PSM_RAW_LINE);
    // One line: its pieces joined, the whole line's box (the gaps were cut).
    Piece piece{{}, QRect(QPoint(0, 0), line.size()), 100};
    std::vector<RawWord> words;
    bool boxed = true;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
            const std::string text = readText(*it, tesseract::RIL_TEXTLINE, canvas);
            if (text.empty()) continue;
            piece.text += (piece.text.empty() ? "" : " ") + text;
            piece.confidence = std::min(piece.confidence, it->Confidence(tesseract::RIL_TEXTLINE));
        } while (it->Next(tesseract::RIL_TEXTLINE));
        // Columns of the scaled canvas back to the picture's: the gaps
        // were cut before the enlargement.
        auto column = [&](int x) {
            // Between the kept columns, as far as the enlargement puts it:
            // whole columns made steps of 7 and 8 of an advance of 7.2.
            const double at = std::clamp(x / scale, 0.0, double(cutWidth - 1));
            const int whole = int(at);
            return kept[std::size_t(whole)] + (at - whole) - margin + line.left();
        };
        it->Begin();
        words = wordsOf(*it, canvas, true, keepsAlternatives, column, boxed);
    }
    api.Clear();
    if (const std::optional<std::string> joined =
            boxed ? monospaceText(words, line.height(), inkColumns(image, block, line), line.left())
                  : std::nullopt)
        piece.text = trimmed(straightenQuotes(*joined));
    else if (keepsAlternatives && !words.empty())
        piece.text = trimmed(straightenQuotes(joinedWords(words)));
    if (piece.text.empty()) return {};
    countUnderscores(image, block, line, piece, true, true);
    return {std::move(piece)};
}

std::vector<DetectedText> ScreenTextRecognizer::detectText(const QImage& source) {
    limitOpenMPToThisThread();
    const TesseractUse use;
    if (!use || source.isNull() || source.width() <= 0 || source.height() <= 0) return {};
    const double started = threadCpuSeconds();
    QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                       ? source
                       : source.convertToFormat(QImage::Format_RGB32);
    Statistics& counts = impl_->statistics;
    const Statistics before = counts;
    ++counts.readings;

    std::vector<TextBlock> blocks = ScreenTextLayout::blocks(image);
    for (TextBlock& block : blocks) {
        takeOutCarets(image, block);
        takeOutBlockCursors(image, block);
    }
    const double w = image.width();
    const double h = image.height();
    std::vector<DetectedText> lines;
    for (const TextBlock& block : blocks) {
        const std::size_t n = block.lines.size();
        std::vector<std::uint64_t> keys(n);
        std::vector<std::vector<Piece>> found(n);
        std::vector<bool> known(n, false);
        for (std::size_t i = 0; i < n; ++i) {
            keys[i] = lineKey(image, block.lines[i]);
            if (const auto* pieces = impl_->memory.find(keys[i])) {
                found[i] = *pieces;
                known[i] = true;
            }
        }
        counts.lines += std::int64_t(n);
        const int lineHeight = n ? medianOf(block.lines, [](const QRect& l) { return l.height(); }) : 0;
        // Lines that fill their pane (terminals, logs): read raw when small.
        const bool filling = n && medianOf(block.lines, [](const QRect& l) { return l.width(); }) >=
                                      denseLineWidth * lineHeight;
        const bool dense = filling && lineHeight >= smallestRawLine && lineHeight <= smallLineHeight;
        // Told only when a line is read: a block read from memory costs
        // nothing more. Raw lines go without: laid at the network's height
        // they read digits and letters as drawn, and the alternatives cost
        // a terminal of listings 3 % more for nothing.
        impl_->withAlternatives = filling && !dense &&
                                  std::find(known.begin(), known.end(), false) != known.end() &&
                                  onCellGrid(image, block, lineHeight);
        // A line on a colour of its own (a selected row) is read alone,
        // against that colour.
        std::vector<std::optional<QRgb>> own(n);
        for (std::size_t i = 0; i < n; ++i)
            if (!known[i]) own[i] = ownBackground(image, block, block.lines[i]);
        // Each run of unknown lines is read as one block of its own; the
        // lines of a dense block of small lines one by one.
        for (std::size_t i = 0; i < n;) {
            if (known[i]) {
                ++counts.reusedLines;
                ++i;
                continue;
            }
            const bool raw = dense && block.lines[i].height() <= 1.5 * lineHeight;
            if (own[i]) {
                const TextBlock alone{block.rect, *own[i], {block.lines[i]}};
                found[i] = raw ? impl_->readRawLine(image, alone, 0, lineHeight)
                               : std::move(impl_->read(image, alone, 0, 0).front());
                impl_->memory.insert(keys[i], found[i]);
                ++i;
                continue;
            }
            // A raw line is one line at the network's height: ink of several
            // lines the layout could not part reads as garbage so.
            if (raw) {
                found[i] = impl_->readRawLine(image, block, i, lineHeight);
                impl_->memory.insert(keys[i], found[i]);
                ++i;
                continue;
            }
            std::size_t end = i;
            while (!dense && end + 1 < n && !known[end + 1] && !own[end + 1]) ++end;
            std::vector<std::vector<Piece>> read = impl_->read(image, block, i, end);
            for (std::size_t k = i; k <= end; ++k) {
                if (!filling && !read[k - i].empty() && block.lines[k].height() >= smallestRawLine) {
                    float least = 100;
                    for (const Piece& piece : read[k - i]) least = std::min(least, piece.confidence);
                    if (least < doubtfulLine) {
                        const TextBlock alone{block.rect, block.background, {block.lines[k]}};
                        std::vector<Piece> again =
                            impl_->readRawLine(image, alone, 0, block.lines[k].height());
                        if (!again.empty() && again.front().confidence > least)
                            read[k - i] = std::move(again);
                    }
                }
                found[k] = std::move(read[k - i]);
                impl_->memory.insert(keys[k], found[k]);
            }
            i = end + 1;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const QPoint origin = block.lines[i].topLeft();
            for (const Piece& piece : found[i]) {
                const QRect box = piece.box.translated(origin);
                // Kept with the origin at the lower-left, as fractions of the image.
                lines.push_back(
                    {piece.text,
                     QRectF(box.left() / w, (h - box.bottom() - 1) / h, box.width() / w, box.height() / h),
                     piece.confidence});
            }
        }
    }
    qCDebug(ocrLog(), "read %lldx%lld: %lld lines, %lld reused, %lld recognitions, %.0f ms",
            static_cast<long long>(image.width()), static_cast<long long>(image.height()),
            static_cast<long long>(counts.lines - before.lines),
            static_cast<long long>(counts.reusedLines - before.reusedLines),
            static_cast<long long>(counts.recognitions - before.recognitions),
            (threadCpuSeconds() - started) * 1e3);
    return lines;
}

std::unique_ptr<TextRecognizer> makeScreenRecognizer() {
    if (settingOn("OCRPageLayout")) return std::make_unique<TesseractRecognizer>();
    return std::make_unique<ScreenTextRecognizer>();
}

}  // namespace mnemix
