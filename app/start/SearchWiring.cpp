// The search and the Ask assistant: the keys that show and hide them, the
// search's developer options, the model registry's load.
#include "alerts/AppNames.h"
#include "ask/ChatWindow.h"
#include "ask/LLMRegistry.h"
#include "search/SearchWindow.h"
#include "start/MenuBarParts.h"
#include "timeline/launcher/MnemixModeLauncher.h"

namespace tavrinox::wiring {

void wireSearch(MenuBarParts& parts) {
    auto* const session = parts.session;
    tavrinox::LaunchServices& services = parts.services;
    auto& timelineKeys = parts.hotKeys->targets();
    timelineKeys.isSearchPanelKey = [] { return tavrinox::SearchPanel::isKey(); };
    timelineKeys.orderOutSearchPanel = [] {
        if (auto* panel = tavrinox::SearchPanel::existing()) panel->hide();
    };
    // The search shows developer options to an account the backend allows.
    parts.searchServices = [session] {
        tavrinox::SearchWindowServices search;
        search.signedInUserChatDebugAllowed = [session]() -> std::optional<bool> {
            if (!session->user) return std::nullopt;
            return session->user->chatDebugAllowed;
        };
        return search;
    };
    const auto& searchServices = parts.searchServices;
    timelineKeys.showSearchWindow = [searchServices](bool activate, bool disabled) {
        tavrinox::SearchPanel::showSearchWindow(activate, disabled, searchServices());
    };
    services.dismissLauncherHelper = [] { tavrinox::dismissLauncherHelper(); };
}

void wireAsk(MenuBarParts& parts) {
    tavrinox::LaunchServices& services = parts.services;
    auto& timelineKeys = parts.hotKeys->targets();
    timelineKeys.isChatVisible = [] {
        auto* window = tavrinox::chatWindow();
        return window && window->isVisible();
    };
    timelineKeys.closeChat = [] {
        if (auto* window = tavrinox::chatWindow()) window->close();
    };
    timelineKeys.openAIChat = [](bool activate) { tavrinox::openAIChat(activate); };
    services.loadModelRegistry = [] {
        tavrinox::LLMRegistry::shared().load(tavrinox::LLMRegistry::defaultFileURL());
    };
}

}  // namespace tavrinox::wiring
