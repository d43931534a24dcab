#pragma once

#include <QRectF>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "browser/link/AppToBrowserProtocol.h"
#include "browser/link/BrowserWindowStateWindow.h"
#include "common/Promise.h"
#include "db/Window.h"

namespace mnemix {

// Why a browser window could not be tied to a screen window.
class WindowDetectionError : public std::runtime_error {
public:
    enum class Kind { noWindowFound, getWindowReturnedNull, noCandidates, moreThanOneCandidate };

    static WindowDetectionError noWindowFound(std::string boundsAndTitle);
    static WindowDetectionError getWindowReturnedNull(std::int64_t windowId);
    static WindowDetectionError noCandidates();
    static WindowDetectionError moreThanOneCandidate();

    Kind kind() const { return kind_; }
    // The bounds-and-title text of noWindowFound.
    const std::string& text() const { return text_; }
    // The window id of getWindowReturnedNull.
    std::int64_t windowId() const { return windowId_; }

private:
    WindowDetectionError(Kind kind, const std::string& what, std::string text, std::int64_t windowId);
    Kind kind_;
    std::string text_;
    std::int64_t windowId_ = 0;
};

// Ties a browser window (extension id, bounds, title) to one entry of the
// display's window list: by size, exact position and title, else through a
// temporary tab titled with a fresh UUID. Every step runs on the main thread.
class WindowDetection {
public:
    struct BrowserWindow {
        std::shared_ptr<BrowserWindowStateWindow> browserWindow;
    };
    struct CGWindow {
        Window cgWindow;
        std::optional<BrowserWindow> browserWindow;
    };
    // The application-window row of a screen window: its id and group.
    struct ApplicationWindowRef {
        std::int64_t id = 0;
        std::optional<std::int64_t> groupId;
    };
    struct AppWindow {
        ApplicationWindowRef appWindow;
        CGWindow cgWindow;
    };

    // Where detection reads the window list and the application-window rows.
    // The default reads the display's full list and the window records.
    struct Services {
        std::function<std::vector<Window>()> windowList;
        std::function<ApplicationWindowRef(const Window&)> appWindow;
    };
    static void setServices(Services services);
    static void resetServices();

    // Rejected with getWindowReturnedNull when the reply holds no elements.
    static Promise<BrowserWindow> browserWindow(const AppToBrowserResult& fromGetWindowReply,
                                                std::int64_t windowId,
                                                const std::shared_ptr<BrowserWindowState>& windowState);
    static Promise<AppWindow> detectAppWindow(const BrowserWindow& window);
    static Promise<CGWindow> detect(const BrowserWindow& window);
    static Promise<CGWindow> getCGWindowFromWindowlist(const BrowserWindow& window);
    static Promise<CGWindow> matchWindow(const BrowserWindow& window);
    static std::vector<Window> candidateWindows(const BrowserWindow& window);
    static Promise<CGWindow> detectWithUUIDTab(const BrowserWindow& window);
    static Promise<Window> findUUIDWindow(const std::string& uuid, const AppToBrowserResult& createResult,
                                          const std::shared_ptr<AppToBrowserProtocol>& browserService);
    // Throws the window records' errors.
    static AppWindow appWindow(const CGWindow& window);

    // Pause between list attempts, 0.1 s.
    static constexpr double retryDelay = 0.1;
};

// Opens an empty tab titled with `uuid` (upper-case) in the window.
Promise<AppToBrowserResult> createEmptyUUIDTab(AppToBrowserProtocol& service, std::int64_t windowId,
                                               const std::string& uuid);
// Closes it again with what createEmptyUUIDTab answered; nothing waits.
void removeEmptyUUIDTab(AppToBrowserProtocol& service, const nlohmann::json& createResult);

}  // namespace mnemix
