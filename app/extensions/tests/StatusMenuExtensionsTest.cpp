// test-labels: display dbus threads
// The status menu's "Extensions" submenu over the real extension platform:
// every private extension, turned on or not, in the platform's order, with
// the functions it registered, and none of the product's own; a click on a
// function runs it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <future>

#include "HangGuard.h"
#include "config/AppConfig.h"
#include "extensions/ExtensionManager.h"
#include "extensions/StatusMenuExtensions.h"
#include "menubar/StatusMenuManager.h"
#include "platform/UserDefaults.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ManualTimers.h"
#include "ui/tests/UiTestSupport.h"

namespace fs = std::filesystem;
using namespace tavrinox;
using namespace tavrinox::extensions;

namespace {

void writeManifest(const fs::path& folder, const std::string& id, const std::string& name) {
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json")
        << R"({"id":")" + id + R"(","name":")" + name + R"(","description":"","version":"1"})";
}

QStringList texts(const QMenu& menu) {
    QStringList all;
    for (QAction* action : menu.actions()) all << action->text();
    return all;
}

QAction* row(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Opens the submenu of `text` in the shown `menu` with a click on its row.
QMenu* openSubmenu(QMenu& menu, const QString& text) {
    QAction* action = row(menu, text);
    if (!action || !action->menu()) return nullptr;
    uitest::click(menu, menu.actionGeometry(action).center());
    QMenu* submenu = action->menu();
    return testsupport::spinUntil([&] { return submenu->isVisible(); }, testsupport::hangGuard) ? submenu
                                                                                                : nullptr;
}

TEST(StatusMenuExtensions, TheSubmenuListsEveryPrivateExtensionAndRunsItsFunctions) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path extensions = root / "Extensions";
    writeManifest(extensions / "digest", "DIGEST", "Digest");
    writeManifest(extensions / "quiet", "QUIET", "Quiet");
    ExtensionManager::Configuration configuration;
    configuration.resources = root;
    ExtensionManager manager(configuration);
    manager.configure([&] { return extensions; }, [] { return true; }, {});
    manager.loadExtensions();
    ASSERT_EQ(manager.privateExtensions().size(), 2u);
    // One of the product's own, which the submenu leaves out.
    writeManifest(root / "builtin", "BUILTIN", "Built In");
    ASSERT_TRUE(manager.registerPilvarExtension(root / "builtin"));
    // What a running extension registers (the handler waits for the main thread).
    auto registered = std::async(std::launch::async, [&] {
        manager.handleBridgeMessage(
            "DIGEST", "extension.register",
            R"({"capabilities":{"settings":[{"title":"Options","event":"digestOptions"}],)"
            R"("standalone":[{"title":"Summarize","event":"summarize"}]}})");
    });
    while (registered.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    registered.get();
    ASSERT_FALSE(manager.privateExtensions()[0]->enabled());

    QTemporaryDir settings;
    platform::UserDefaults defaults{"menubar.extensions.test", settings.path().toStdString()};
    AppConfigEnvironment environment;
    environment.defaults = &defaults;
    AppConfig config(std::move(environment));
    testsupport::ManualTimers timers;
    std::vector<std::string> ran;
    StatusMenuServices services;
    services.link = StatusMenuLink{};
    services.config = &config;
    services.timers = timers.factory();
    services.signedIn = [] { return true; };
    services.showStatusItem = false;
    services.defaults = &defaults;
    services.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 1000; };
    services.menuExtensions = [&] { return statusMenuExtensions(manager); };
    services.runExtensionFunction = [&](const ExtensionFunction& function) {
        ran.push_back(function.extensionId + ":" + function.event);
    };
    StatusMenuManager menuBar(std::move(services));
    menuBar.setUp();

    uitest::pointerTo({400, 300});
    menuBar.showStatusMenu();
    QMenu* menu = menuBar.menu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
    QMenu* submenu = openSubmenu(*menu, "Extensions");
    ASSERT_TRUE(submenu);
    EXPECT_EQ(texts(*submenu), (QStringList{"Extension Manager", "", "Digest", "Quiet"}));
    QMenu* digest = openSubmenu(*submenu, "Digest");
    ASSERT_TRUE(digest);
    EXPECT_EQ(texts(*digest), (QStringList{"Options", "Summarize"}));
    uitest::screenShot("StatusMenuExtensions/extensions-submenu");
    QAction* summarize = row(*digest, "Summarize");
    uitest::click(*digest, digest->actionGeometry(summarize).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ran.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(ran, std::vector<std::string>{"DIGEST:summarize"});

    // One that does not run has registered nothing.
    menuBar.showStatusMenu();
    menu = menuBar.menu();
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
    submenu = openSubmenu(*menu, "Extensions");
    ASSERT_TRUE(submenu);
    QMenu* quiet = openSubmenu(*submenu, "Quiet");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(texts(*quiet), QStringList{"No standalone functions"});
    uitest::key("Escape");
    uitest::key("Escape");
    uitest::key("Escape");
    uitest::pointerAway();
}

}  // namespace
