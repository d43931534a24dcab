#pragma once

#include <QImage>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/FrameMeta.h"
#include "reminders/RemindersViewModel.h"

namespace mnemix {
class WebURLVisit;
}

namespace tavrinox {

// The window's rectangle on a grabbed frame: moved into the coordinates of
// screen `screenIndex` with the origin at its bottom left, the screen's
// offset taken relative to the bounding box of all screens (which always
// holds the origin). The main screen's frame when the window has no bounds
// or the index is outside either list.
QRectF prefillCropRect(const std::optional<QRectF>& window, std::size_t screenIndex,
                       const std::vector<QRectF>& screens, const std::vector<QRectF>& metaScreens);

// A new reminder from a frame the recorder just grabbed: the on-screen
// window numbered `source` (the one the user came from), else its first
// focused on-screen window, as the source; that window's visits as the
// tabs, the frame and the window's rectangle as the snapshot; none without
// image, metadata or such a window. `address` names a visit's page.
// remindAt is left for the caller.
std::optional<Reminder> prefilledReminder(
    const std::optional<QImage>& image, const std::optional<mnemix::FrameMeta>& meta, std::size_t screenIndex,
    const std::vector<QRectF>& screens, const std::function<std::string(const mnemix::WebURLVisit&)>& address,
    std::optional<std::uint32_t> source = std::nullopt);

}  // namespace tavrinox
