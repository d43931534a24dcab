#pragma once

#include <QImage>
#include <QPointF>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "common/MediaTime.h"
#include "monitor/WindowListFilter.h"
#include "platform/x11/CGWindow.h"
#include "platform/x11/OverlayWindows.h"

namespace mnemix {

// Makes the picture of all screens that shows only the windows the filter
// keeps: a root grab where every dropped window is blanked and the kept
// windows behind it are painted back from their own off-screen copies
// (Composite). Menus and tooltips of a dropped window's application go with
// it. Without Composite the dropped parts stay blank. Main thread only.
class ScreenComposer {
public:
    ScreenComposer();
    ~ScreenComposer();
    ScreenComposer(const ScreenComposer&) = delete;
    ScreenComposer& operator=(const ScreenComposer&) = delete;

    // The process's composer. Made early (the frame grabber does), windows
    // keep an off-screen copy from then on.
    static ScreenComposer& shared();

    // `visible` front to back; `kept` the part of it the filter keeps.
    // nullopt when the screen cannot be grabbed.
    std::optional<QImage> image(const std::vector<platform::CGWindow>& visible,
                                const std::vector<platform::CGWindow>& kept, const WindowListFilter& filter);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether a frame may show an override-redirect window (a menu, a tooltip):
// as the visible window it is transient for or led by; else dropped when
// its owner has a dropped visible window, kept when the owner has only kept
// ones; else as the filter judges a window of its owner.
bool keepsOverlayWindow(const platform::OverlayWindow& overlay,
                        const std::vector<platform::CGWindow>& visible,
                        const std::set<std::uint32_t>& keptNumbers, const WindowListFilter& filter);

// Where a screenshot's parts come from; ScreenShotSources::display() is the
// process's window monitor, pointer and composer.
struct ScreenShotSources {
    // Re-reads the window list; true when it changed.
    std::function<bool()> refreshWindows;
    // Every visible window, front to back.
    std::function<std::vector<platform::CGWindow>()> visibleWindows;
    // Root coordinates, origin top-left.
    std::function<QPointF()> mouseLocation;
    // The capture time; empty: the clock.
    std::function<CMTime()> now;
    // The picture showing only `kept` of `visible`; nullopt when none.
    std::function<std::optional<QImage>(const std::vector<platform::CGWindow>& visible,
                                        const std::vector<platform::CGWindow>& kept,
                                        const WindowListFilter& filter)>
        image;

    static ScreenShotSources display();
};

// One picture of all screens with the window list and pointer of its moment.
struct ScreenShot {
    QImage cgImage;
    std::vector<platform::CGWindow> windowList;  // every visible window, also those left out of the image
    CMTime time;                                 // seconds since 1970 at timescale 600
    QPointF mouseLocation;

    static constexpr int maxAttempts = 20;

    // Up to maxAttempts immediate tries; a try counts only when the window
    // list did not change while the image was made. nullopt after the last.
    static std::optional<ScreenShot> capture(const WindowListFilter& filter);
    static std::optional<ScreenShot> capture(const WindowListFilter& filter,
                                             const ScreenShotSources& sources);
};

}  // namespace mnemix
