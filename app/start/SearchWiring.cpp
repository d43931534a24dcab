// The search and the Ask assistant: the keys that show and hide them, the
// search's developer options, the model registry's load.
#include "alerts/AppNames.h"
#include "ask/ChatWindow.h"
#include "ask/LLMRegistry.h"
#include "search/SearchWindow.h"
#include "start/MenuBarParts.h"
#include "timeline/launcher/MnemixModeLauncher.h"

namespace tavrinox::wiring {

std::function<SearchWindowServices()> wireSearch(mnemix::MnemixSession* const session,
                                                 LaunchServices& services, HotKeyTargets& timelineKeys) {
    timelineKeys.isSearchPanelKey = [] { return tavrinox::SearchPanel::isKey(); };
    timelineKeys.orderOutSearchPanel = [] {
        if (auto* panel = tavrinox::SearchPanel::existing()) panel->hide();
    };
    // The search shows developer options to an account the backend allows.
    std::function<SearchWindowServices()> searchServices = [session] {
        tavrinox::SearchWindowServices search;
        search.signedInUserChatDebugAllowed = [session]() -> std::optional<bool> {
            if (!session->user) return std::nullopt;
            return session->user->chatDebugAllowed;
        };
        return search;
    };
    timelineKeys.showSearchWindow = [searchServices](bool activate, bool disabled) {
        tavrinox::SearchPanel::showSearchWindow(activate, disabled, searchServices());
    };
    services.dismissLauncherHelper = [] { tavrinox::dismissLauncherHelper(); };
    return searchServices;
}

void wireAsk(LaunchServices& services, HotKeyTargets& timelineKeys) {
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
