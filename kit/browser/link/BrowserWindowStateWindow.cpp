#include "browser/link/BrowserWindowStateWindow.h"

#include <cstdio>

#include "browser/link/BrowserWindowState.h"
#include "browser/link/TabScreenshotTaker.h"
#include "common/Debouncer.h"

namespace mnemix {

namespace {

std::int64_t requiredInteger(const nlohmann::json& json, const char* key) {
    if (!json.is_object()) throw BrowserWindowStateError(BrowserWindowStateError::Kind::invalidParameter);
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer())
        throw BrowserWindowStateError(BrowserWindowStateError::Kind::invalidParameter);
    return it->get<std::int64_t>();
}

bool requiredBool(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_boolean())
        throw BrowserWindowStateError(BrowserWindowStateError::Kind::invalidParameter);
    return it->get<bool>();
}

// A window the extension cannot place cannot be matched on screen.
QRectF requiredBounds(const nlohmann::json& json) {
    auto bounds = BrowserWindowState::windowBounds(json);
    if (!bounds) throw BrowserWindowStateError(BrowserWindowStateError::Kind::invalidParameter);
    return *bounds;
}

// A number with at least one fractional digit: 25 -> "25.0", 0.5 -> "0.5".
std::string decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string out = text;
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

BrowserWindowStateWindow::BrowserWindowStateWindow(const nlohmann::json& json,
                                                   const std::shared_ptr<BrowserWindowState>& state)
    : id(requiredInteger(json, "id")),
      incognito(requiredBool(json, "incognito")),
      bounds(requiredBounds(json)),
      windowState(state),
      fullJSON(json) {
    std::vector<const nlohmann::json*> activeTabs;
    if (auto tabs = json.find("tabs"); tabs != json.end() && tabs->is_array())
        for (const auto& tab : *tabs)
            if (tab.is_object() && tab.value("active", nlohmann::json()) == true) activeTabs.push_back(&tab);
    if (activeTabs.size() == 1) {
        const auto& tab = *activeTabs.front();
        if (auto t = tab.find("title"); t != tab.end() && t->is_string()) createTitle = t->get<std::string>();
        if (auto u = tab.find("url"); u != tab.end() && u->is_string()) createUrl = u->get<std::string>();
    } else {
        std::printf("Window.init - no title set\n");
    }
    // The debouncer goes with the window, so `this` is alive when it fires;
    // the pipeline itself holds the window only weakly.
    debouncedScreenShot =
        std::make_unique<Debouncer>(0.2, [this] { TabScreenshotTaker::takeWindowShot(weak_from_this()); });
}

BrowserWindowStateWindow::~BrowserWindowStateWindow() = default;

std::shared_ptr<BrowserWindowStateTab> BrowserWindowStateWindow::activeTab() const {
    auto state = windowState.lock();
    if (!state) return nullptr;
    for (const auto& tab : state->tabs)
        if (tab->windowId() == id && tab->active()) return tab;
    return nullptr;
}

std::string BrowserWindowStateWindow::description() const {
    auto state = windowState.lock();
    std::string session = "-";
    if (state && state->webSession && state->webSession->id) session = std::to_string(*state->webSession->id);
    auto tab = activeTab();
    return "[window:" + std::to_string(id) + " sessionId:" + session +
           " cgWindowId:" + std::to_string(cgWindowID) + " bounds:(" + decimal(bounds.x()) + ", " +
           decimal(bounds.y()) + ", " + decimal(bounds.width()) + ", " + decimal(bounds.height()) +
           ") incognito:" + (incognito ? "true" : "false") + " activeTab:'" +
           (tab ? tab->description() : std::string("nil")) + "' createTitle:'" + createTitle.value_or("nil") +
           "' createUrl:'" + createUrl.value_or("nil") + "']";
}

}  // namespace mnemix
