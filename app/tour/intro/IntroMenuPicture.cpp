#include "tour/intro/IntroMenuPicture.h"

#include <algorithm>

namespace tavrinox {

std::vector<StatusMenuRow> statusMenuAroundTutorial(const std::vector<StatusMenuRow>& menu) {
    using Kind = StatusMenuRow::Kind;
    // The main rows' "Show Tutorial": the last one, after the debug rows'.
    const auto tutorial = std::find_if(menu.rbegin(), menu.rend(), [](const StatusMenuRow& row) {
        return row.kind != Kind::separator && row.title == QStringLiteral("Show Tutorial");
    });
    if (tutorial == menu.rend()) return {};
    const auto at = static_cast<std::ptrdiff_t>(menu.size()) - 1 - (tutorial - menu.rbegin());
    const auto shownRows = [&](std::ptrdiff_t from, int step) {
        std::ptrdiff_t end = from;
        for (int shown = 0; shown < 2;) {
            const std::ptrdiff_t next = end + step;
            if (next < 0 || next >= static_cast<std::ptrdiff_t>(menu.size())) break;
            end = next;
            shown += menu[static_cast<std::size_t>(end)].kind != Kind::separator;
        }
        return end;
    };
    std::vector<StatusMenuRow> part;
    for (std::ptrdiff_t i = shownRows(at, -1); i <= shownRows(at, 1); ++i) {
        const StatusMenuRow& row = menu[static_cast<std::size_t>(i)];
        const bool separator = row.kind == Kind::separator;
        if (separator && (part.empty() || part.back().kind == Kind::separator)) continue;
        part.push_back(row);
    }
    while (!part.empty() && part.back().kind == Kind::separator) part.pop_back();
    return part;
}

}  // namespace tavrinox
