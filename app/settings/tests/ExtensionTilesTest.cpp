// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "Screenshots.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsController.h"
#include "settings/SettingsExtensionsTiles.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/views/SettingsExtensionsTilesView.h"
#include "settings/views/SettingsView.h"
#include "tests/support/BrowserStandIn.h"

namespace tavrinox {
namespace {

using testsupport::spinUntil;
using S = mnemix::BrowserState;

// The recorder's answer: the three browsers with their states.
mnemix::Data answer(const std::string& chrome, const std::string& firefox, const std::string& safari) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [browser, status] : {std::pair{mnemix::SupportedBrowsers::chrome(), chrome},
                                          std::pair{mnemix::SupportedBrowsers::firefox(), firefox},
                                          std::pair{mnemix::SupportedBrowsers::safari(), safari}})
        list.push_back({{"name", browser->name},
                        {"bundleId", browser->bundleId},
                        {"extensionUrl", browser->extensionUrl},
                        {"status", status}});
    const std::string text = list.dump();
    return mnemix::Data(text.begin(), text.end());
}

class ExtensionTilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults =
            std::make_unique<platform::UserDefaults>("tiles.test", dir.path().toStdString() + "/prefs");
        AppConfigEnvironment env;
        env.defaults = defaults.get();
        env.processEnvironment = std::map<std::string, std::string>{{"HOME", dir.path().toStdString()}};
        env.sendStoragePrefs = [](auto, auto, auto) {};
        config = std::make_unique<AppConfig>(env);
        SettingsServices services;
        services.browserChecker = &checker;
        services.checkForUpdates = [this] { ++updateChecks; };
        controller().setConfig(config.get());
        controller().setServices(services);
        controller().setDockRetain([](bool) {});
    }
    void TearDown() override {
        if (auto* w = controller().window()) w->close();
        testsupport::spin(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        controller().setConfig(nullptr);
        controller().setServices({});
        controller().setDockRetain({});
        standIn.quitAll();
    }
    static SettingsController& controller() { return SettingsController::shared(); }
    // Each tile's (title, badge, action or status text).
    std::vector<std::tuple<QString, QString, QString>> tiles() {
        std::vector<std::tuple<QString, QString, QString>> out;
        for (auto* tile : controller().view()->findChildren<QWidget*>("extensionTile")) {
            if (!tile->isVisible()) continue;
            QString action;
            if (auto* b = tile->findChild<QAbstractButton*>("extensionAction")) action = b->text();
            if (auto* s = tile->findChild<QLabel*>("extensionStatus")) action = s->text();
            out.emplace_back(tile->findChild<QLabel*>("extensionTitle")->text(),
                             tile->findChild<QLabel*>("extensionBadge")->property("badge").toString(),
                             action);
        }
        return out;
    }
    // In the settings window's view unless another is given.
    QAbstractButton* action(const QString& title, QWidget* in = nullptr) {
        for (auto* tile : (in ? in : controller().view())->findChildren<QWidget*>("extensionTile"))
            if (tile->isVisible() && tile->findChild<QLabel*>("extensionTitle")->text() == title)
                return tile->findChild<QAbstractButton*>("extensionAction");
        return nullptr;
    }
    void reply(const mnemix::Data& data) {
        ASSERT_TRUE(spinUntil([&] { return bool(pending); }, testsupport::hangGuard));
        auto answerNow = std::move(pending);
        pending = {};
        answerNow(data);
        testsupport::spin(50);
    }

    testsupport::BrowserStandIn standIn = testsupport::BrowserStandIn::install("firefox-esr");
    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    std::function<void(std::optional<mnemix::Data>)> pending;
    BrowserExtensionInstallChecker checker{[this](std::function<void(std::optional<mnemix::Data>)> r) {
        pending = std::move(r);
        return true;
    }};
    int updateChecks = 0;
};

TEST_F(ExtensionTilesTest, StateToBadgeAndActionTable) {
    using Look = SettingsExtensionsTilesContent::Look;
    const std::vector<std::pair<S, Look>> table{
        {S::connected, {"settings_extensions_ok", "Connected", false}},
        {S::extNeedsUpdate, {"settings_extensions_update", "Update plug-in", true}},
        {S::runningAndNotConnected, {"settings_extensions_not_ok", "Install plug-in", true}},
        {S::appNeedsUpdate, {"settings_extensions_not_ok", "Update Pilvar", true}},
        {S::notStarted, {}},
    };
    for (const auto& [state, look] : table)
        EXPECT_EQ(SettingsExtensionsTilesContent::look(state), look) << mnemix::browserStateText(state);
}

TEST_F(ExtensionTilesTest, TilesFollowTheRecordersStatesWhileShown) {
    controller().show(SettingsGroup::ID::permissionsExtensions);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller().window(), testsupport::hangGuardMs));
    testsupport::spin(100);
    EXPECT_EQ(checker.startCount(), 1);
    // Before any answer: the static records, not started. Firefox (the
    // stand-in) is installed, Safari never is.
    const auto chrome = QString::fromStdString(mnemix::SupportedBrowsers::chrome()->name);
    const auto firefox = QString::fromStdString(mnemix::SupportedBrowsers::firefox()->name);
    using T = std::tuple<QString, QString, QString>;
    EXPECT_EQ(tiles(), (std::vector<T>{{chrome, "", "Not installed"},
                                       {firefox, "", "Check connection"},
                                       {"Safari", "", "Not installed"},
                                       {"Chromium Browsers", "", "Copy link"}}));
    // "Check connection" starts the installed browser by its desktop file's
    // command, with no address.
    QTest::mouseClick(action(firefox), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return standIn.launches().size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(standIn.launches().front(), QStringList());

    reply(answer("connected", "extNeedsUpdate", "appNeedsUpdate"));
    EXPECT_EQ(tiles(), (std::vector<T>{{chrome, "settings_extensions_ok", "Connected"},
                                       {firefox, "settings_extensions_update", "Update plug-in"},
                                       {"Safari", "settings_extensions_not_ok", "Update Pilvar"},
                                       {"Chromium Browsers", "", "Copy link"}}));
    testsupport::saveScreenshot(*controller().window(), "ExtensionTiles-states");
    QTest::mouseClick(action("Safari"), Qt::LeftButton);
    EXPECT_EQ(updateChecks, 1);

    // A block released with its window hears nothing more; a new window's
    // block follows the next answer.
    controller().window()->close();
    testsupport::spin(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(checker.startCount(), 0);
    controller().show(SettingsGroup::ID::permissionsExtensions);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller().window(), testsupport::hangGuardMs));
    testsupport::spin(100);
    reply(answer("runningAndNotConnected", "notStarted", "connected"));
    EXPECT_EQ(std::get<2>(tiles()[0]), "Install plug-in");
    EXPECT_EQ(std::get<2>(tiles()[1]), "Check connection");
}

TEST_F(ExtensionTilesTest, CopyLinkShowsCopiedUntilASecondAfterTheFirstClickNotTheLast) {
    testsupport::ManualTimers time;
    SettingsExtensionsTilesContent content(checker, {});
    SettingsExtensionsTilesView view(content, nullptr, time.factory());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testsupport::hangGuardMs));
    const auto copy = [&] { return action("Chromium Browsers", &view); };
    QTest::mouseClick(copy(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              mnemix::SupportedBrowsers::chrome()->extensionUrl);
    EXPECT_EQ(copy()->text().toStdString(), "Copied!");
    time.advance(0.5);
    QTest::mouseClick(copy(), Qt::LeftButton);
    EXPECT_EQ(copy()->text().toStdString(), "Copied!");
    // The first click's reset, a second after it, stands: had the second
    // click put it off, "Copied!" would stay until 1.5 s.
    const std::pair<double, const char*> shown[] = {
        {0.9375, "Copied!"}, {1.0, "Copy link"}, {2.0, "Copy link"}};
    for (const auto& [at, text] : shown) {
        time.advanceTo(at);
        EXPECT_EQ(copy()->text().toStdString(), text) << "at " << at << " s";
    }
}

}  // namespace
}  // namespace tavrinox
