// test-labels: display dbus twoscreens
// The status menu opened with Alt held at the right edge and in the bottom
// right corner of each of two screens side by side stays on the screen
// under the pointer while its rows fill in.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <chrono>
#include <string>

#include "HangGuard.h"
#include "config/AppConfig.h"
#include "menubar/StatusMenuManager.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ManualTimers.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using namespace std::chrono_literals;

namespace {

std::string where(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

TEST(StatusMenuTwoScreens, TheOptionMenuStaysOnTheScreenUnderThePointer) {
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QTemporaryDir dir, recordings;
    platform::UserDefaults defaults{"menubar.test", dir.path().toStdString()};
    AppConfigEnvironment environment;
    environment.defaults = &defaults;
    AppConfig config(std::move(environment));
    testsupport::ManualTimers timers;

    StatusMenuServices services;
    StatusMenuLink link;
    link.connected = [] { return true; };
    link.isRunning = [](std::function<void(bool)> reply) { reply(true); };
    link.start = [] {};
    link.stop = [] {};
    link.setStarted = [](bool) {};
    link.installedExtensions = [] {
        mnemix::Promise<std::vector<std::map<std::string, std::string>>> promise;
        promise.rejectWith(std::runtime_error("no recorder"));
        return promise;
    };
    services.link = link;
    services.config = &config;
    services.timers = timers.factory();
    services.playSound = [](const std::string&) {};
    services.showStatus = [](const QString&, double) {};
    services.currentModifierFlags = [] { return modifierFlags::option; };
    services.publishedExtensions = [] {
        mnemix::Promise<nlohmann::json> promise;
        promise.rejectWith(std::runtime_error("offline"));
        return promise;
    };
    services.historyOCRStatus = [](std::function<void(HistoryOCRStatus)>) {};
    services.movieWriters = [](std::function<void(std::string)> reply) {
        reply("MultiMovieWriter high 384x216\nMultiMovieWriter half 192x108");
    };
    services.recordingsFolder = [&] { return std::filesystem::path(recordings.path().toStdString()); };
    services.defaults = &defaults;
    services.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 0; };
    services.showStatusItem = false;
    auto manager = std::make_unique<StatusMenuManager>(std::move(services));
    manager->setUp();

    for (int s = 0; s < 2; ++s) {
        const QRect screen = screens[s]->availableGeometry();
        const std::pair<const char*, QPoint> places[] = {
            {"right-edge", {screen.right() - 4, screen.top() + 200}},
            {"bottom-right", screen.bottomRight() - QPoint(4, 4)},
        };
        for (const auto& [name, at] : places) {
            const std::string shot = "StatusMenuTwoScreensTest/screen" + std::to_string(s) + "-" + name;
            SCOPED_TRACE(shot);
            uitest::pointerTo(at);
            manager->showStatusMenu();
            QMenu* menu = manager->menu();
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
            // The information rows arrive later and widen the menu.
            testsupport::spin(1500);
            EXPECT_TRUE(screen.contains(menu->geometry()))
                << where(menu->geometry()) << " on " << where(screen);
            uitest::screenShot(shot);
            menu->close();
            testsupport::drainMainQueue();
        }
    }
    manager.reset();
    testsupport::drainMainQueue();
    uitest::pointerAway();
}

}  // namespace
