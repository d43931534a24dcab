#include "tags/browser/results/ResultSections.h"

namespace tavrinox {

namespace {

using Layout = ResultSection::Layout;

constexpr double tileInset = 6;

ResultSection makeSection(Layout layout, std::vector<int> items, bool momentsFirst = false) {
    return ResultSection{layout, momentsFirst, std::move(items)};
}

struct Split {
    std::vector<int> m, s;
};

Split splitPending(const std::vector<int>& pending, const std::vector<bool>& momentEntries) {
    Split out;
    for (int i : pending) (momentEntries[i] ? out.m : out.s).push_back(i);
    return out;
}

ResultSection lastSection(const Split& p) {
    if (p.m.empty()) return makeSection(Layout::v3, p.s);
    if (p.s.empty()) return makeSection(Layout::h3, p.m);
    if (p.m.size() == 2) return makeSection(Layout::h2v2, {p.m[0], p.m[1], p.s[0]}, true);
    if (p.s.size() == 2) return makeSection(Layout::h2v2, {p.s[0], p.s[1], p.m[0]}, false);
    if (p.m[0] < p.s[0]) return makeSection(Layout::h1v2, {p.m[0], p.s[0]});
    return makeSection(Layout::v1h2, {p.s[0], p.m[0]});
}

}  // namespace

std::vector<ResultSection> buildResultSections(const std::vector<bool>& momentEntries) {
    std::vector<ResultSection> sections;
    std::vector<int> pending;
    for (int i = 0; i < static_cast<int>(momentEntries.size()); ++i) {
        pending.push_back(i);
        if (pending.size() < 4) continue;
        const Split p = splitPending(pending, momentEntries);
        switch (p.m.size()) {
            case 0:
            case 1:
                sections.push_back(makeSection(Layout::v3, {p.s[0], p.s[1], p.s[2]}));
                pending = {p.m.empty() ? p.s[3] : p.m[0]};
                break;
            case 2:
                if (p.m[0] < p.s[0])
                    sections.push_back(makeSection(Layout::h2v2, {p.m[0], p.m[1], p.s[0], p.s[1]}, true));
                else
                    sections.push_back(makeSection(Layout::h2v2, {p.s[0], p.s[1], p.m[0], p.m[1]}, false));
                pending.clear();
                break;
            default:
                sections.push_back(makeSection(Layout::h3, {p.m[0], p.m[1], p.m[2]}));
                pending = {p.m.size() == 3 ? p.s[0] : p.m[3]};
                break;
        }
    }
    if (!pending.empty()) sections.push_back(lastSection(splitPending(pending, momentEntries)));
    return sections;
}

double resultSectionHeight(const ResultSection& section, double width) {
    return section.layout == Layout::h3 ? width / 4 : width / 2;
}

std::vector<QRectF> resultSectionSlots(const ResultSection& section, double width) {
    const double w = width;
    const QSizeF landscape(w / 3, w / 4), portrait(w / 3, w / 2);
    std::vector<QRectF> tileFrames;
    switch (section.layout) {
        case Layout::h3:
            for (int k = 0; k < 3; ++k) tileFrames.emplace_back(QPointF(k * w / 3, 0), landscape);
            break;
        case Layout::v3:
            for (int k = 0; k < 3; ++k) tileFrames.emplace_back(QPointF(k * w / 3, 0), portrait);
            break;
        case Layout::h2v2:
            if (section.momentsFirst) {
                tileFrames = {QRectF(QPointF(0, 0), landscape), QRectF(QPointF(0, w / 4), landscape),
                         QRectF(QPointF(w / 3, 0), portrait), QRectF(QPointF(2 * w / 3, 0), portrait)};
            } else {
                tileFrames = {QRectF(QPointF(0, 0), portrait), QRectF(QPointF(w / 3, 0), portrait),
                         QRectF(QPointF(2 * w / 3, 0), landscape), QRectF(QPointF(2 * w / 3, w / 4), landscape)};
            }
            break;
        case Layout::h1v2:
            // The large moment, then the pair whose upper slot takes the
            // screenshot; the last sixth stays empty.
            tileFrames = {QRectF(0, 0, w / 2, w / 2), QRectF(QPointF(w / 2, 0), landscape)};
            break;
        case Layout::v1h2:
            // The screenshot as a portrait tile, the moment in the upper slot
            // of the pair beside it: both inside the row.
            tileFrames = {QRectF(QPointF(0, 0), portrait), QRectF(QPointF(w / 3, 0), landscape)};
            break;
    }
    tileFrames.resize(std::min(tileFrames.size(), section.items.size()));
    for (QRectF& slot : tileFrames) slot.adjust(tileInset, tileInset, -tileInset, -tileInset);
    return tileFrames;
}

}  // namespace tavrinox
