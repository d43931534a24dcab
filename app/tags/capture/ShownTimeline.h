#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/Date.h"
#include "common/RegisteredInstance.h"

namespace tavrinox {

// What tag capture and the tagging flow read of the timeline window and do
// to it. The timeline sits above this folder, so it fills the interface and
// registers its one controller; until it does, there is no timeline.
class ShownTimeline {
public:
    virtual ~ShownTimeline() = default;

    // The registered timeline; null before the timeline is made.
    static ShownTimeline* active() { return mnemix::registeredInstance<ShownTimeline>(); }
    static void setActive(ShownTimeline* timeline) { mnemix::registeredInstance<ShownTimeline>() = timeline; }

    virtual QWidget* window() const = 0;
    // The time (1/600 s since 1970) of the frame the player shows.
    virtual std::optional<std::int64_t> shownFrame() const = 0;
    // The picture the player shows and its time; none without a frame.
    virtual std::optional<std::pair<QImage, mnemix::Date>> shownFrameImage() const = 0;
    // The recorded screens at the shown frame and the shown one (−1 for all).
    virtual std::vector<QRectF> screens() const = 0;
    virtual int currentScreen() const = 0;
    virtual bool controlsHidden() const = 0;
    virtual void showControls() = 0;
    virtual void hideControls(bool removeHint) = 0;
    virtual void setCloseButtonShown(bool shown) = 0;
    virtual QRectF currentScreenDisplayRect() const = 0;
    virtual std::optional<QImage> currentScreenImage() const = 0;
    virtual QRectF recordedScreenRect(const QRectF& screenRect) const = 0;
};

}  // namespace tavrinox
