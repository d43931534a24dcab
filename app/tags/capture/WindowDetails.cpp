#include "tags/capture/WindowDetails.h"

#include <algorithm>
#include <limits>

#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "sql/Row.h"
#include "tags/capture/TagMaker.h"

namespace tavrinox {

using mnemix::Date;

std::string visitAddress(mnemix::sql::Database& db, const mnemix::WebURLVisit& visit) {
    if (auto cached = mnemix::WebURL::urlFor(visit.webURLId)) return cached->url;
    // The app's address cache follows the recorder; a page seen since it
    // loaded is read from the store.
    if (auto stored =
            mnemix::sql::fetchValue<std::string>(db, "select url from WebUrl where id = ?", {visit.webURLId}))
        return *stored;
    return visit.urlString();
}

std::vector<TabVisit> tabVisitsAt(mnemix::sql::Database& db, Date date) {
    std::vector<TabVisit> out;
    for (const mnemix::WebURLVisitRef& visit : mnemix::WebURLVisit::allActiveAt(db, date)) {
        const mnemix::WebURLVisitRef then = visit->at(date);
        TabVisit tab;
        tab.visitId = visit->id.value_or(0);
        tab.urlString = visitAddress(db, *visit);
        tab.title = then->title;
        tab.hasFocus = then->hasFocus;
        tab.index = then->index;
        tab.applicationWindowId = then->applicationWindowId;
        if (auto ranges = visit->focusRanges()) {
            tab.focusRanges.emplace();
            for (const auto& r : *ranges) tab.focusRanges->push_back({r.lowerBound, r.upperBound});
        }
        out.push_back(std::move(tab));
    }
    return out;
}

bool textRecognisedIn(mnemix::sql::Database& db, std::int64_t windowId, Date date) {
    // The date binds as the text store writes it, so equal instants match.
    return mnemix::sql::Row::fetchOne(db, "SELECT * FROM FrameOCR WHERE applicationWindowID = ? AND date = ?",
                                      {windowId, date})
        .has_value();
}

std::map<std::int64_t, std::vector<TabVisit>> tabsByWindow(const std::vector<mnemix::ActiveWindow>& windows,
                                                           const std::vector<TabVisit>& visits) {
    std::map<std::int64_t, std::vector<TabVisit>> table;
    for (const auto& w : windows)
        if (w.isOnscreen.value_or(false) && w.isSupportedBrowser()) table[w.id];
    for (const TabVisit& visit : visits) {
        if (!visit.applicationWindowId) continue;
        auto found = table.find(*visit.applicationWindowId);
        if (found != table.end()) found->second.push_back(visit);
    }
    static constexpr auto last = std::numeric_limits<std::int64_t>::max();
    for (auto& [id, tabs] : table)
        std::stable_sort(tabs.begin(), tabs.end(), [](const TabVisit& a, const TabVisit& b) {
            return a.index.value_or(last) < b.index.value_or(last);
        });
    return table;
}

const TabVisit* focusedTab(const std::vector<TabVisit>& tabs) {
    for (const TabVisit& tab : tabs)
        if (tab.hasFocus.value_or(false)) return &tab;
    return nullptr;
}

std::vector<mnemix::ActiveWindow> onscreenInOrder(const std::vector<mnemix::ActiveWindow>& windows) {
    std::vector<mnemix::ActiveWindow> out;
    for (const auto& w : windows)
        if (w.isOnscreen.value_or(false)) out.push_back(w);
    return sortedByWindowOrder(std::move(out));
}

WindowDetailsTexts windowDetailsTexts(const mnemix::ActiveWindow& window, const TabVisit* focused) {
    static const QString none = QStringLiteral("n/a");
    const auto text = [](const std::optional<std::string>& s) -> std::optional<QString> {
        if (!s) return std::nullopt;
        return QString::fromStdString(*s);
    };
    WindowDetailsTexts out;
    out.app = QString::fromStdString(window.localizedName);
    if (focused) {
        out.url = QString::fromStdString(focused->urlString);
        out.doc = text(focused->title).value_or(text(window.document).value_or(none));
    } else {
        out.url = none;
        out.doc = text(window.document).value_or(none);
    }
    return out;
}

std::optional<std::size_t> firstRectContaining(const std::vector<QRectF>& rects, QPointF p) {
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const QRectF& r = rects[i];
        if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom()) return i;
    }
    return std::nullopt;
}

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

}  // namespace tavrinox
