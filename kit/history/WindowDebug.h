#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/WindowMessages.h"

// What the window debug views show, apart from the widgets: the overlay's
// geometry, which tracked windows the list shows, and the texts of a row.
namespace mnemix::history {

// One rectangle of the bounds overlay, in screen coordinates.
struct WindowBound {
    QRectF frame;
    QColor color;
};

// The mapping from screen coordinates into the overlay: a translation by
// (-minX, maxY - h) over the screen frames (h the first screen's height; all
// 0 without screens), then a uniform scale of viewWidth / presentation width.
// None without a presentation size: nothing is drawn then.
std::optional<QTransform> overlayTransform(const std::optional<QSizeF>& presentationSize,
                                           const std::vector<QRectF>& screenFrames, double viewWidth);

// On screen and neither lost (state 1) nor closed (state 2).
bool isActiveWindow(const ::ApplicationWindowPB& window);
// Active windows always; windows not on screen while hidden ones are shown;
// closed windows while closed ones are shown.
bool isListed(const ::ApplicationWindowPB& window, bool showHidden, bool showClosed);

// The owner of the live window with a number: none when no live window has
// it; inside, its bundle identifier when the window monitor knows it.
struct LiveWindowOwner {
    std::optional<std::string> bundleIdentifier;
};
using LiveWindowOwnerLookup = std::function<std::optional<LiveWindowOwner>(std::uint32_t number)>;
// The display's current window list and the process's window facts.
LiveWindowOwnerLookup systemLiveWindowOwner();

// "<document or noDoc> <name> <bundle id, nil or noBundle>"
std::string searchText(const ::ApplicationWindowPB& window, const LiveWindowOwnerLookup& owner);
// Every window passes an empty search; otherwise the search text must
// contain it, letter case ignored. The owner is looked up only when needed.
bool matchesSearch(const ::ApplicationWindowPB& window, const QString& searchString,
                   const LiveWindowOwnerLookup& owner);
// The windows the list shows, in their order.
std::vector<::ApplicationWindowPB> listedWindows(const std::vector<::ApplicationWindowPB>& windows,
                                                 bool showHidden, bool showClosed,
                                                 const QString& searchString,
                                                 const LiveWindowOwnerLookup& owner);

QString hiddenToggleText(bool showHidden);  // "[show hidden]" / "[hide hidden]"
QString closedToggleText(bool showClosed);  // "[show closed]" / "[hide closed]"

// "id:<dbID> (x, y, w, h) cg:<number> run:<run> state:<state|open> isOnscreen:<b> order:<n>";
// missing bounds numbers count as 0.
std::string windowSummaryLine(const ::ApplicationWindowPB& window);
// "firstSeenAt:<asDate> lastSeenAt:<asDate>"
std::string windowDatesLine(const ::ApplicationWindowPB& window);
// "<history text or ??> focus:<entries or -1> [dblclick to open]"
std::string windowHistoryLine(const ::ApplicationWindowPB& window);
// The attribute lists value by value under "*bounds*", "*name*",
// "*isOnscreen*", "*order*", "*document*" and, with a focus history,
// "*focus*"; empty when the blob does not decode.
std::vector<std::string> windowHistoryListing(const ::ApplicationWindowPB& window);

}  // namespace mnemix::history
