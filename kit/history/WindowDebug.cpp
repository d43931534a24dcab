#include "history/WindowDebug.h"

#include <algorithm>

#include "common/DateFormatting.h"
#include "db/ApplicationWindowDB.h"
#include "db/AttributeSets.h"
#include "monitor/WindowFacts.h"
#include "platform/x11/CGWindow.h"

namespace mnemix::history {

namespace {

std::optional<WindowAttributes> decodedHistory(const ::ApplicationWindowPB& window) {
    // An absent blob reads as no bytes, which fail the version check.
    const std::string& blob = window.historyblobopt();
    try {
        return decodeWindowAttributes(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    } catch (const AttributesError&) {
        return std::nullopt;
    }
}

QRectF boundsOf(const ::ApplicationWindowPB& window) {
    double v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < window.boundsdbl_size(); ++i) v[i] = window.boundsdbl(i);
    return QRectF(v[0], v[1], v[2], v[3]);
}

std::string timeText(double secondsSince1970) {
    return asDate(Date::fromTimeIntervalSince1970(secondsSince1970));
}

template <class V, class Text>
void listValues(std::vector<std::string>& out, const char* header, const Values<V, Seconds>& values,
                Text text) {
    out.push_back(header);
    for (const auto& v : values.values) out.push_back(timeText(v.time) + " " + text(v.value));
}

}  // namespace

std::optional<QTransform> overlayTransform(const std::optional<QSizeF>& presentationSize,
                                           const std::vector<QRectF>& screenFrames, double viewWidth) {
    if (!presentationSize) return std::nullopt;
    double minX = 0, maxY = 0, h = 0;
    if (!screenFrames.empty()) {
        minX = screenFrames.front().left();
        maxY = screenFrames.front().bottom();
        for (const QRectF& s : screenFrames) {
            minX = std::min(minX, s.left());
            maxY = std::max(maxY, s.bottom());
        }
        h = screenFrames.front().height();
    }
    const double scale = viewWidth / presentationSize->width();
    // Qt applies the left factor first: translate, then scale.
    return QTransform::fromTranslate(-minX, maxY - h) * QTransform::fromScale(scale, scale);
}

bool isActiveWindow(const ::ApplicationWindowPB& window) {
    if (!window.isonscreen()) return false;
    if (!window.has_stateopt()) return true;
    return window.stateopt() != 1 && window.stateopt() != 2;
}

bool isListed(const ::ApplicationWindowPB& window, bool showHidden, bool showClosed) {
    if (isActiveWindow(window)) return true;
    if (!window.isonscreen() && showHidden) return true;
    return window.has_stateopt() && window.stateopt() == 2 && showClosed;
}

LiveWindowOwnerLookup systemLiveWindowOwner() {
    return [](std::uint32_t number) -> std::optional<LiveWindowOwner> {
        for (const auto& window : platform::CGWindow::all()) {
            if (window.number() != number) continue;
            auto id = WindowFacts::current()->bundleIdentifier(window.pid());
            if (!id) return LiveWindowOwner{};
            return LiveWindowOwner{id->toStdString()};
        }
        return std::nullopt;
    };
}

std::string searchText(const ::ApplicationWindowPB& window, const LiveWindowOwnerLookup& owner) {
    std::string bundle = "noBundle";
    if (auto o = owner ? owner(window.number()) : std::nullopt) bundle = o->bundleIdentifier.value_or("nil");
    return (window.has_documentopt() ? window.documentopt() : std::string("noDoc")) + " " + window.name() +
           " " + bundle;
}

bool matchesSearch(const ::ApplicationWindowPB& window, const QString& searchString,
                   const LiveWindowOwnerLookup& owner) {
    if (searchString.isEmpty()) return true;
    return QString::fromStdString(searchText(window, owner)).toLower().contains(searchString.toLower());
}

std::vector<::ApplicationWindowPB> listedWindows(const std::vector<::ApplicationWindowPB>& windows,
                                                 bool showHidden, bool showClosed,
                                                 const QString& searchString,
                                                 const LiveWindowOwnerLookup& owner) {
    std::vector<::ApplicationWindowPB> out;
    for (const auto& w : windows)
        if (isListed(w, showHidden, showClosed) && matchesSearch(w, searchString, owner)) out.push_back(w);
    return out;
}

QString hiddenToggleText(bool showHidden) {
    return showHidden ? QStringLiteral("[hide hidden]") : QStringLiteral("[show hidden]");
}

QString closedToggleText(bool showClosed) {
    return showClosed ? QStringLiteral("[hide closed]") : QStringLiteral("[show closed]");
}

std::string windowSummaryLine(const ::ApplicationWindowPB& w) {
    return "id:" + std::to_string(w.dbid()) + " " + rectText(boundsOf(w)) +
           " cg:" + std::to_string(w.number()) + " run:" + std::to_string(w.applicationrunid()) +
           " state:" + (w.has_stateopt() ? std::to_string(w.stateopt()) : std::string("open")) +
           " isOnscreen:" + (w.isonscreen() ? "true" : "false") + " order:" + std::to_string(w.orderint64());
}

std::string windowDatesLine(const ::ApplicationWindowPB& w) {
    return "firstSeenAt:" + asDate(Date::fromTimeIntervalSinceReferenceDate(w.firstseenatdbl())) +
           " lastSeenAt:" + asDate(Date::fromTimeIntervalSinceReferenceDate(w.lastseenatdbl()));
}

std::string windowHistoryLine(const ::ApplicationWindowPB& w) {
    const auto history = decodedHistory(w);
    const int focusEntries = w.has_focushistoryopt() ? w.focushistoryopt().values_size() : -1;
    return (history ? history->description() : std::string("??")) + " focus:" + std::to_string(focusEntries) +
           " [dblclick to open]";
}

std::vector<std::string> windowHistoryListing(const ::ApplicationWindowPB& w) {
    std::vector<std::string> out;
    const auto history = decodedHistory(w);
    if (!history) return out;
    listValues(out, "*bounds*", history->bounds, [](const QRectF& r) { return rectText(r); });
    listValues(out, "*name*", history->name, [](const std::string& s) { return s; });
    listValues(out, "*isOnscreen*", history->isOnscreen,
               [](bool b) { return std::string(b ? "true" : "false"); });
    listValues(out, "*order*", history->order, [](std::int64_t o) { return std::to_string(o); });
    listValues(out, "*document*", history->document,
               [](const std::optional<std::string>& d) { return d.value_or("<nil>"); });
    if (w.has_focushistoryopt()) {
        out.push_back("*focus*");
        for (const auto& change : w.focushistoryopt().values())
            out.push_back(
                asDate(Date::fromTimeIntervalSince1970(static_cast<double>(change.time()) / 600.0)) + " " +
                (change.value() ? "true" : "false"));
    }
    return out;
}

}  // namespace mnemix::history
