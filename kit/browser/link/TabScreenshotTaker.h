#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mnemix {

class BrowserWindowState;
class BrowserWindowStateTab;
class BrowserWindowStateWindow;

// The screenshots of browser tabs: a window's screen window, captured alone
// and scaled to at most 400 pixels, stored as TIFF on the tab that was
// active before and after the capture, and posted as "newScreenshot" on
// "TabScreenshotUpdates" when it differs from the tab's previous one.
// Private windows are left alone while BrowserWindowState::
// ignoreIncognitoWindows is set. Main thread only.
class TabScreenshotTaker {
public:
    // One screen window's image by its number; nullopt when none results.
    using WindowImageCapture = std::function<std::optional<QImage>(std::uint32_t number)>;

    // What a window's screenshot debouncer runs.
    static void takeWindowShot(const std::weak_ptr<BrowserWindowStateWindow>& window);

    // Asks the extension which tab of browser window `windowId` is active.
    // `completion` gets the tab id on the main thread; it is not called
    // when the call fails or the reply holds no tab id (both logged).
    static void activeTabForWindow(const std::shared_ptr<BrowserWindowState>& windowState,
                                   std::int64_t windowId, std::function<void(std::int64_t tabID)> completion);

    // The screen window alone, at its own bounds, frame decoration included
    // as the window list counts it: its Composite copy (also when covered),
    // else the root grab of its rectangle.
    static std::optional<QImage> captureWindow(std::uint32_t number);
    // Starts the off-screen copies of windows; windows painted only on
    // expose have full images once they repaint after this.
    static void startWindowImages();
};

}  // namespace mnemix
