#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>
#include <cstdint>
#include <vector>

namespace mnemix {

// Where the text of a screen picture lies, found without the recogniser:
// the picture's contrast edges, with the long straight edges of panes,
// borders and rules taken out, cut recursively at empty columns and rows
// (XY-cut) into blocks of uniform background, each cut into lines at empty
// rows, and lines whose tall glyphs touch (a font at its own line spacing)
// at the sparse rows between them. Panes of opposite brightness that touch are parted first where the
// background flips, even when their texts leave no empty columns or rows
// between them (a dark sidebar against a light editor); a border shorter
// than its block (a dark terminal above a light page, beside a light
// editor) parts it too where no text crosses its line. Screens are laid
// out on a grid of panes, so this finds in a few milliseconds what the
// recogniser's own page analysis takes seconds for, and unlike it sees light
// text on dark panes as well as dark on light.
struct TextBlock {
    QRect rect;                // the block's ink, pixels of the picture
    QRgb background = 0;       // the most common colour around the ink
    std::vector<QRect> lines;  // ink boxes, top to bottom, inside rect
};

class ScreenTextLayout {
public:
    // Tuned on DejaVu and desktop fonts of 11 to 40 pixels.
    struct Parameters {
        int edgeContrast = 28;        // a neighbour differing this much in a channel is an edge
        int longHorizontalEdge = 64;  // runs this long are rules and pane borders, not text
        int longVerticalEdge = 40;
        int columnGap = 18;         // empty columns that part two blocks side by side
        int rowGap = 14;            // empty rows that part two blocks one above the other
        int minimumLineHeight = 5;  // lower ink is dropped (underlines, dots, separators)
        int minimumLineWidth = 3;
        // A straight run at least this long where the brightness flips
        // between neighbouring pixels, with even background on both sides,
        // is a border between panes; 0 leaves the panes to the gaps alone.
        int paneBorder = 100;
    };

    // The blocks of `image` in reading order (top to bottom, left to right
    // within the cuts).
    static std::vector<TextBlock> blocks(const QImage& image);
    static std::vector<TextBlock> blocks(const QImage& image, const Parameters& parameters);
};

}  // namespace mnemix
