// The window groups, with the views they make when first opened, and the
// addresses the app opens (pilvar://..., web links the desktop hands over).
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "ask/AIChatModel.h"
#include "ask/ChatPromptDebugView.h"
#include "ask/ChatWindow.h"
#include "ask/LLMRegistry.h"
#include "calls/views/TranscriptionModelDownloadView.h"
#include "edgedb/EdgeDB.h"
#include "edgedb/views/EdgeDBView.h"
#include "extensions/WebEngineModule.h"
#include "extensions/views/ExtensionsWindow.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsController.h"
#include "start/MenuBarParts.h"
#include "tour/intro/IntroServices.h"

namespace tavrinox::wiring {

void wireWindowGroups(AppConfig& config, mnemix::MnemixSession* const session,
                      std::optional<DockModeVisibility>& dock, std::optional<mnemix::WindowGroups>& groups) {
    // Views register with the groups as their subsystems land.
    auto& dockVisibility = dock.emplace();
    auto& windowGroups = groups.emplace(&dockVisibility, platform::UserDefaults::standard());
    // The Ask window and the prompt editor, over the process's conversation
    // and registry, made when first opened.
    windowGroups.registerView("chat", [](mnemix::WindowGroups&) {
        return std::make_unique<tavrinox::ChatWindow>(tavrinox::AIChatModelNew::shared(),
                                                      tavrinox::LLMRegistry::shared());
    });
    windowGroups.registerView("debugChat", [](mnemix::WindowGroups& groups) {
        return std::make_unique<tavrinox::ChatPromptDebugView>(groups.chatDebugInstructions());
    });
    windowGroups.registerView("edgedb", [](mnemix::WindowGroups&) {
        return std::make_unique<tavrinox::edgedb::EdgeDBView>(tavrinox::edgedb::EdgeDB::shared());
    });
    windowGroups.registerView("transcriptionModels", [&config](mnemix::WindowGroups&) {
        return std::make_unique<tavrinox::TranscriptionModelDownloadView>(
            tavrinox::TranscriptionModelDownloader::shared(), config);
    });
    // The Extensions window ("Extension Manager", pilvar://extensions).
    {
        tavrinox::extensions::ExtensionsWindowServices services;
        services.extensionsFolder = [&config] { return config.baseURL() / "Extensions"; };
        services.chatDebugAllowed = [session] { return session->user && session->user->chatDebugAllowed; };
        tavrinox::extensions::ExtensionsWindow::registerWith(windowGroups, services);
    }
    tavrinox::setChatWindowOpener([&windowGroups] { windowGroups.open("chat"); });
}

void wireAddresses(AppConfig& config, mnemix::WindowGroups& windowGroups,
                   const std::weak_ptr<StatusMenuManager>& hintTarget, AddressParts& addresses,
                   const std::optional<std::filesystem::path>& socketPath,
                   const std::optional<QString>& url) {
    addresses.showIntro = [&hintTarget](bool hintOnClose) {
        tavrinox::IntroServices intro;
        intro.hint.statusItem = [&hintTarget] {
            const auto menu = hintTarget.lock();
            return menu ? menu->statusItemGeometry() : QRect();
        };
        if (auto* web = tavrinox::webEngineModule()) web->showIntro(hintOnClose, std::move(intro));
    };
    const auto& showIntro = addresses.showIntro;
    addresses.openURL = [&config, &windowGroups, showIntro](const QString& address) {
        // A web link the desktop handed over ("pilvar://link?url=...").
        if (const auto activity = tavrinox::activityForAddress(address)) {
            tavrinox::continueUserActivity(*activity, QString::fromStdString(config.productWebHost()),
                                           [](const QUrl& page) { QDesktopServices::openUrl(page); });
            return;
        }
        if (address == QLatin1String("pilvar://intro")) return showIntro(true);
        if (!tavrinox::SettingsController::shared().openURL(address)) windowGroups.openURL(address);
    };
    const auto& openURL = addresses.openURL;
    auto& listener = addresses.listener.emplace(openURL);
    if (socketPath) listener.listen(*socketPath);
    // Once the settings' services below are in place.
    if (url) QTimer::singleShot(0, [openURL, address = *url] { openURL(address); });
}

}  // namespace tavrinox::wiring
