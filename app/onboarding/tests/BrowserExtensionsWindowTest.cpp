// test-labels: display backend
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AccountTags.h"
#include "RecordedAnalytics.h"
#include "account/MnemixSession.h"
#include "account/User.h"
#include "account/backend/BackendConfiguration.h"
#include "account/backend/HttpBackend.h"
#include "browserlink/BrowserExtensionInstallChecker.h"
#include "config/AppConfig.h"
#include "onboarding/BrowsersStep.h"
#include "onboarding/OnboardingController.h"
#include "platform/UserDefaults.h"
#include "tests/support/BrowserStandIn.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LoopbackBackendControl.h"
#include "tests/support/ManualTimers.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "ui/tests/UiTestSupport.h"

namespace {

using namespace std::chrono_literals;
using tavrinox::BrowserExtensionInstallChecker;
using tavrinox::OnboardingController;

mnemix::Data states(const std::vector<std::pair<std::string, std::string>>& browsers) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [bundleId, status] : browsers)
        list.push_back({{"name", "B"}, {"bundleId", bundleId}, {"extensionUrl", ""}, {"status", status}});
    const std::string text = list.dump();
    return mnemix::Data(text.begin(), text.end());
}

// The window over a checker whose recorder answers by hand, with Firefox
// and Brave installed as stand-in browsers in the test's XDG folder.
class BrowserExtensionsWindow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    platform::UserDefaults defaults{"browsers.test", dir.path().toStdString()};
    std::unique_ptr<tavrinox::AppConfig> config = [this] {
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = &defaults;
        return std::make_unique<tavrinox::AppConfig>(std::move(environment));
    }();
    testsupport::ManualTimers checkerTimers, timers;
    std::function<void(std::optional<mnemix::Data>)> pending;
    std::unique_ptr<BrowserExtensionInstallChecker> makeChecker() {
        return std::make_unique<BrowserExtensionInstallChecker>(
            [this](std::function<void(std::optional<mnemix::Data>)> reply) {
                pending = std::move(reply);
                return true;
            },
            checkerTimers.factory());
    }
    std::unique_ptr<BrowserExtensionInstallChecker> checker = makeChecker();
    onboardingtest::RecordedAnalytics analytics;
    testsupport::BrowserStandIn firefox = testsupport::BrowserStandIn::install("firefox-esr");
    testsupport::BrowserStandIn brave = testsupport::BrowserStandIn::install("brave-browser");
    int completions = 0, settingsOpened = 0;
    OnboardingController* window = nullptr;
    // An account of the loopback backend, signed in.
    std::unique_ptr<mnemix::MnemixSession> session;

    void SetUp() override {
        ASSERT_TRUE(testsupport::loopbackBackendURL());
        session = std::make_unique<mnemix::MnemixSession>(mnemix::backend::makeHttpBackend(
            mnemix::backend::BackendConfiguration{*testsupport::loopbackBackendURL(), 30}, nullptr));
        session->start([](mnemix::MnemixSession&) {});
        const std::string email =
            "browsers-" + QUuid::createUuid().toString(QUuid::Id128).left(10).toStdString() + "@example.org";
        testsupport::backendControl("accounts", {{"email", email}, {"password", "secret1"}});
        mnemix::User::signIn(email, "secret1");
        ASSERT_TRUE(testsupport::spinUntil([&] { return session->user != nullptr; }, testsupport::hangGuard));
    }

    void TearDown() override {
        delete window;
        brave.quitAll();
    }

    void open() {
        tavrinox::OnboardingServices s;
        s.config = config.get();
        s.defaults = &defaults;
        s.analytics = &analytics;
        s.timers = timers.factory();
        s.extensionChecker = checker.get();
        s.applicationFolders =
            QStringList{QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("applications")};
        s.openExtensionSettings = [this] { ++settingsOpened; };
        s.dockRetain = [] {};
        s.dockRelease = [] {};
        s.signedInUser = [this] { return session->user; };
        window = OnboardingController::showBrowserExtensionsWindow([this] { ++completions; }, std::move(s));
        ASSERT_TRUE(uitest::showAndWait(*window));
    }

    // The recorder's answer to the checker's next poll.
    void answer(const std::vector<std::pair<std::string, std::string>>& browsers) {
        checkerTimers.advance(1.0);
        ASSERT_TRUE(pending);
        std::exchange(pending, {})(states(browsers));
        testsupport::spin(50);
    }

    QString hint(const char* row) { return window->findChild<QLabel*>(QString("hint-") + row)->text(); }
};

// Firefox and Brave installed: their rows offer the extension, Chrome and
// Safari have none; install opens the store page in the browser found, so
// the Chromium row starts Brave.
TEST_F(BrowserExtensionsWindow, RowsFollowTheInstalledBrowsersAndInstallStartsTheOneFound) {
    open();
    EXPECT_EQ(window->objectName(), "browser-extensions-window");
    EXPECT_EQ(hint("firefox"), "Click to install");
    EXPECT_EQ(hint("chromium"), "Click to install");
    EXPECT_EQ(hint("chrome"), "No browser");
    EXPECT_EQ(hint("safari"), "No browser");
    EXPECT_FALSE(window->findChild<QAbstractButton*>("install-chrome")->isEnabled());
    EXPECT_TRUE(window->findChild<QWidget*>("chromium_available"));
    EXPECT_EQ(window->findChild<QAbstractButton*>("onboard-action-button")->accessibleDescription(),
              "Open Settings");
    testsupport::spin(300);
    testsupport::saveScreenshot(*window, "BrowserExtensions-rows");
    auto* install = window->findChild<QAbstractButton*>("install-chromium");
    testsupport::clickAt(*install, install->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return brave.launches().size() == 1; }, testsupport::hangGuard));
    EXPECT_TRUE(
        brave.launches().front().contains(tavrinox::extensionStoreAddress(tavrinox::BrowserRow::chrome)))
        << brave.launches().front().join(' ').toStdString();
    EXPECT_EQ(checker->startCount(), 1);
}

// A connected extension ends the window once: an event per newly
// connected browser, the window closed, the completion once and the
// checker stopped, also when two connect in one answer.
TEST_F(BrowserExtensionsWindow, AConnectedExtensionEndsTheWindowOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> states;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"Firefox",
         {{"org.mozilla.firefox", "connected"}},
         {"track Extension Installed {\"browser\":\"Firefox\"}"}},
        {"Chrome and Firefox in one answer",
         {{"com.google.Chrome", "connected"}, {"org.mozilla.firefox", "connected"}},
         {"track Extension Installed {\"browser\":\"Chrome\"}",
          "track Extension Installed {\"browser\":\"Firefox\"}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        completions = 0;
        analytics.calls.clear();
        delete window;
        window = nullptr;
        checker = makeChecker();
        open();
        answer({{"org.mozilla.firefox", "runningAndNotConnected"}});
        EXPECT_TRUE(window->isVisible());
        answer(c.states);
        ASSERT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }));
        EXPECT_EQ(analytics.calls, c.events);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(checker->startCount(), 0);
        EXPECT_EQ(settingsOpened, 0);
    }
    // The account learns that a browser got the extension.
    EXPECT_TRUE(onboardingtest::tagArrives(*session, "App: Browser Plugin Installed"));
}

// The knob ends the window and opens the settings 0.3 s later; the close
// button closes it without the completion but stops the checker too.
TEST_F(BrowserExtensionsWindow, TheKnobAndTheCloseButton) {
    open();
    testsupport::clickAt(*window->findChild<QAbstractButton*>("onboard-action-button"), {20, 20});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(settingsOpened, 0);
    timers.advance(0.3);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(checker->startCount(), 0);

    delete window;
    completions = 0;
    open();
    EXPECT_EQ(checker->startCount(), 1);
    QTest::keyClick(window, Qt::Key_Escape);
    testsupport::spin(200);
    EXPECT_TRUE(window->isVisible()) << "Escape does nothing here";
    const QString id = QString::number(window->winId());
    QProcess::execute("xdotool", {"windowactivate", "--sync", id});
    // The key goes to the window Qt holds active: on a loaded machine Qt
    // learnt of the activation after the key came, and dropped it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, testsupport::hangGuardMs));
    QProcess::execute("xdotool", {"key", "--window", id, "alt+F4"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(checker->startCount(), 0);
    // No extension connected: the account gets no tag.
    testsupport::spin(500);
    const nlohmann::json tags = onboardingtest::accountTags(*session);
    EXPECT_FALSE(tags.contains("App: Browser Plugin Installed")) << tags.dump();
}

}  // namespace
