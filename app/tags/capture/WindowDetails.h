#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"
#include "history/ActiveWindow.h"

namespace mnemix {
class WebURLVisit;
}
namespace mnemix::sql {
class Database;
}

namespace tavrinox {

// One browser tab as it was at a moment: a web visit's attributes then.
struct TabVisit {
    std::int64_t visitId = 0;
    // The address, or "WebURL#<id>" when its text is not stored.
    std::string urlString;
    std::optional<std::string> title;
    std::optional<bool> hasFocus;
    std::optional<std::int64_t> index;
    std::optional<std::int64_t> applicationWindowId;
    // The visit's focus periods; none when it has no recorded history.
    std::optional<std::vector<mnemix::HalfOpenDateRange>> focusRanges;
};

// A visit's address: the app's address cache, else the store (a page seen
// since the cache loaded), else its "WebURL#<id>" stand-in.
std::string visitAddress(mnemix::sql::Database& db, const mnemix::WebURLVisit& visit);

// The web visits running at a date, each in its state then, in order of
// creation. Throws the database's errors.
std::vector<TabVisit> tabVisitsAt(mnemix::sql::Database& db, mnemix::Date date);

// Whether the text store holds a reading of the window in the frame of
// that date. Throws the database's errors.
bool textRecognisedIn(mnemix::sql::Database& db, std::int64_t windowId, mnemix::Date date);

// The tabs of every on-screen supported-browser window, by window id; each
// list in tab order (a missing index last, equal ones as read).
std::map<std::int64_t, std::vector<TabVisit>> tabsByWindow(const std::vector<mnemix::ActiveWindow>& windows,
                                                           const std::vector<TabVisit>& visits);

// The first focused tab of a list, or null.
const TabVisit* focusedTab(const std::vector<TabVisit>& tabs);

// The windows on screen, by window order (a missing order counts as −1),
// equal ones as received.
std::vector<mnemix::ActiveWindow> onscreenInOrder(const std::vector<mnemix::ActiveWindow>& windows);

// The texts the window details show for a window and its focused tab.
struct WindowDetailsTexts {
    QString app;
    QString doc;
    QString url;
};
WindowDetailsTexts windowDetailsTexts(const mnemix::ActiveWindow& window, const TabVisit* focused);

// The index of the first rectangle holding the point: a point on a minimum
// edge is inside, one on a maximum edge outside.
std::optional<std::size_t> firstRectContaining(const std::vector<QRectF>& rects, QPointF point);

// Recorded addresses come from browser pages: only web pages are handed to
// the desktop's opener, so a recorded file: or custom-scheme link cannot
// start a program.
bool isWebAddress(const QUrl& url);

}  // namespace tavrinox
