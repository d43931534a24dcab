#pragma once

#include <QRectF>
#include <vector>

namespace tavrinox {

// One row of the results grid: three or four tiles in a fixed arrangement.
// Landscape tiles hold moments (M), portrait ones screenshots (S).
struct ResultSection {
    enum class Layout {
        h2v2,  // two M beside two S; `momentsFirst` says which pair leads
        h3,    // up to three M
        v3,    // up to three S
        h1v2,  // one large M, then one S
        v1h2,  // one S, then one M
    };
    Layout layout = Layout::h3;
    bool momentsFirst = false;
    // Positions in the grid's list, in the order the slots take them.
    std::vector<int> items;

    bool operator==(const ResultSection&) const = default;
};

// Sections for a list whose entry i is a moment when `momentEntries[i]`: the
// entries are packed four at a time; one that does not fit its section is
// carried to the front of the next.
std::vector<ResultSection> buildResultSections(const std::vector<bool>& momentEntries);

// The section's height at `width`.
double resultSectionHeight(const ResultSection& section, double width);
// The frame of each filled slot (in `items` order) at `width`, the tile
// inset already taken off, relative to the section's top left.
std::vector<QRectF> resultSectionSlots(const ResultSection& section, double width);

}  // namespace tavrinox
