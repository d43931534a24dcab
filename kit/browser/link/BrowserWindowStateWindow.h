#pragma once

#include <QRectF>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace mnemix {

class BrowserWindowState;
class BrowserWindowStateTab;
class Debouncer;

// One window of a connected browser, as its extension describes it, tied to
// a screen window once detected. Main thread only.
class BrowserWindowStateWindow : public std::enable_shared_from_this<BrowserWindowStateWindow> {
public:
    // Takes "id" and "incognito" (required), the bounds "left", "top",
    // "width", "height" (required integers) and, when exactly one tab of
    // "tabs" is active, that tab's title and address. Throws
    // BrowserWindowStateError invalidParameter for a missing required value,
    // so no half-filled window is made.
    BrowserWindowStateWindow(const nlohmann::json& json,
                             const std::shared_ptr<BrowserWindowState>& windowState);
    ~BrowserWindowStateWindow();
    BrowserWindowStateWindow(const BrowserWindowStateWindow&) = delete;
    BrowserWindowStateWindow& operator=(const BrowserWindowStateWindow&) = delete;

    const std::int64_t id;
    const bool incognito;
    const QRectF bounds;
    std::weak_ptr<BrowserWindowState> windowState;
    // 0 until detected.
    std::uint32_t cgWindowID = 0;
    std::int64_t applicationWindowId = 0;
    // Takes the window's tab screenshot 0.2 s after the last request
    // (TabScreenshotTaker::takeWindowShot).
    std::unique_ptr<Debouncer> debouncedScreenShot;
    std::optional<std::string> createTitle;
    std::optional<std::string> createUrl;
    const nlohmann::json fullJSON;

    // The first tab of the state in this window that is active.
    std::shared_ptr<BrowserWindowStateTab> activeTab() const;

    // "[window:<id> sessionId:<id|-> cgWindowId:<n> bounds:(x, y, w, h)
    // incognito:<bool> activeTab:'<tab|nil>' createTitle:'<text|nil>'
    // createUrl:'<text|nil>']"
    std::string description() const;
};

}  // namespace mnemix
