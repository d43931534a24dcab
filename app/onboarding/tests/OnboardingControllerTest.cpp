// test-labels: display dbus backend
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <cstdio>
#include <string>
#include <vector>

#include "AccountTags.h"
#include "RecordedAnalytics.h"
#include "account/MnemixSession.h"
#include "account/User.h"
#include "account/backend/BackendConfiguration.h"
#include "account/backend/HttpBackend.h"
#include "alerts/ModalAlert.h"
#include "analytics/AnalyticsManager.h"
#include "browserlink/BrowserExtensionInstallChecker.h"
#include "common/DateFormatting.h"
#include "config/AppConfig.h"
#include "monitor/Permissions.h"
#include "onboarding/OnboardingController.h"
#include "onboarding/OnboardingControls.h"
#include "onboarding/OnboardingPages.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderStatus.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackBackendControl.h"
#include "tests/support/ManualTimers.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestRoles.h"
#include "ui/tests/UiTestSupport.h"

namespace {

using tavrinox::OnboardingController;
using namespace std::chrono_literals;

using Recorded = onboardingtest::RecordedAnalytics;

std::string newAddress() {
    return "user-" + QUuid::createUuid().toString(QUuid::Id128).left(10).toStdString() + "@example.org";
}

// The window, its account backend (the loopback one), a hand-driven clock
// for its delays and the app's services as records.
class OnboardingWindow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    platform::UserDefaults defaults{"onboarding.test", dir.path().toStdString()};
    std::unique_ptr<tavrinox::AppConfig> config = [this] {
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = &defaults;
        return std::make_unique<tavrinox::AppConfig>(std::move(environment));
    }();
    testsupport::ManualTimers timers;
    Recorded analytics;
    std::vector<std::string> traits, alerts, opened, calls;
    int alertAnswer = tavrinox::firstButtonReturn;
    int completions = 0;
    tavrinox::RecorderStatus status;
    std::unique_ptr<mnemix::MnemixSession> session;
    std::shared_ptr<mnemix::User> signedInAs;
    std::optional<std::string> welcomeURL;
    bool accountPages = true;
    OnboardingController* window = nullptr;

    void SetUp() override {
        ASSERT_TRUE(testsupport::loopbackBackendURL());
        testsupport::backendControl("reset");
        useBackend(testsupport::hangGuard.count());
    }

    void TearDown() override {
        if (window) {
            delete window;
            window = nullptr;
        }
    }

    void useBackend(double timeoutSeconds) {
        mnemix::backend::BackendConfiguration configuration{*testsupport::loopbackBackendURL(),
                                                            timeoutSeconds};
        session.reset();
        session =
            std::make_unique<mnemix::MnemixSession>(mnemix::backend::makeHttpBackend(configuration, nullptr));
        session->start([](mnemix::MnemixSession&) {});
    }

    tavrinox::OnboardingServices services() {
        tavrinox::OnboardingServices s;
        s.config = config.get();
        s.defaults = &defaults;
        s.analytics = &analytics;
        s.recorderStatus = &status;
        s.setUserTrait = [this](const std::string& name, const nlohmann::json&) { traits.push_back(name); };
        s.signedInUser = [this] { return signedInAs ? signedInAs : session->user; };
        s.permissions = mnemix::PermissionBackend::makeLinux();
        s.timers = timers.factory();
        s.runModalAlert = [this](const std::string& message, const std::vector<std::string>& buttons) {
            std::string text = message;
            for (const auto& b : buttons) text += " [" + b + "]";
            alerts.push_back(text);
            return alertAnswer;
        };
        s.whitelistWindow = [this](std::uint32_t) { calls.push_back("whitelist"); };
        s.terminate = [this] { calls.push_back("terminate"); };
        // As the app's task switcher does while the window shows.
        s.toggleTaskSwitcher = [this](bool) {
            calls.push_back("toggleTaskSwitcher");
            if (auto* current = OnboardingController::current(); current && current->isVisible())
                current->startActionClicked();
        };
        s.startTour = [this] { calls.push_back("tour"); };
        s.openURL = [this](const QString& address) { opened.push_back(address.toStdString()); };
        s.environment = [this](const std::string& name) -> std::optional<std::string> {
            if (name == "WELCOME_URL") return welcomeURL;
            return std::nullopt;
        };
        s.dockRetain = [this] { calls.push_back("retain"); };
        s.dockRelease = [this] { calls.push_back("release"); };
        s.accountPages = accountPages;
        return s;
    }

    void open(int index) {
        window = OnboardingController::show(
            index, [this] { ++completions; }, services());
        ASSERT_TRUE(uitest::showAndWait(*window));
    }

    template <class T = QWidget>
    T* find(const char* name) {
        auto* found = window->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }

    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_TRUE(button);
        ASSERT_TRUE(testsupport::spinUntil([&] { return button->isVisible() && button->isEnabled(); },
                                           testsupport::hangGuard))
            << name;
        testsupport::clickAt(*button, button->rect().center());
    }

    void type(const char* field, const QString& text) {
        auto* edit = find<QLineEdit>(field);
        ASSERT_TRUE(edit);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        if (!text.isEmpty()) QTest::keyClicks(edit, text);
    }

    int page() const {
        auto* area = window->findChild<QScrollArea*>();
        return area->horizontalScrollBar()->value() / area->width();
    }

    bool atPage(int index) {
        return testsupport::spinUntil([&] { return page() == index; }, testsupport::hangGuard);
    }

    // Shown and not faded out.
    static bool shown(QWidget* view) {
        if (!view || !view->isVisible()) return false;
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
        return !effect || effect->opacity() > 0.99;
    }

    bool shows(const char* objectName) {
        return testsupport::spinUntil([&] { return shown(window->findChild<QWidget*>(objectName)); },
                                      testsupport::hangGuard);
    }

    QString knobTitle() { return find<QAbstractButton>("onboard-action-button")->accessibleDescription(); }

    void screenshot(const std::string& name) {
        testsupport::spin(450);
        testsupport::saveScreenshot(*window, "Onboarding-" + name);
    }

    std::vector<std::string> tracked() const {
        std::vector<std::string> names;
        for (const auto& c : analytics.calls)
            if (c.rfind("track ", 0) == 0) names.push_back(c.substr(6, c.find(" {", 6) - 6));
        return names;
    }
};

bool setA11yIsEnabled(bool on) {
    return QProcess::execute(
               "dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                             "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                             "string:IsEnabled", on ? "variant:boolean:true" : "variant:boolean:false"}) == 0;
}

// Every page with real clicks and keys against the loopback backend: the
// welcome page, the information pages, a sign-up, a password reset, a
// sign-in over the sign-up form, the permission pages with the desktop's
// accessibility bus, Skip after 5 s, the closing page and the hand-over.
TEST_F(OnboardingWindow, AWalkThroughEveryPage) {
    // The desktop's accessibility is off; the page's request turns it on.
    open(0);
    ASSERT_TRUE(setA11yIsEnabled(false));
    EXPECT_TRUE(config->isOnboardingStarted());
    // The app's own event of a begun set-up goes with the page's.
    EXPECT_EQ(analytics.calls,
              (std::vector<std::string>{"track Onboarding-Started", "track Onboarding started"}));
    EXPECT_EQ(knobTitle(), "Start");
    for (const char* hidden :
         {"onboard-next-button", "onboard-back-button", "onboard-skip-button", "onboard-pages"})
        EXPECT_FALSE(find(hidden)->isVisible()) << hidden;
    screenshot("01-welcome");

    click("onboard-action-button");
    ASSERT_TRUE(testsupport::spinUntil([&] { return find("onboard-next-button")->isVisible(); }));
    screenshot("02-intro");
    const char* names[] = {"03-reviews", "04-privacy", "05-signup"};
    for (int index = 1; index <= 3; ++index) {
        click("onboard-next-button");
        ASSERT_TRUE(atPage(index));
        screenshot(names[index - 1]);
    }
    EXPECT_EQ(tracked(),
              (std::vector<std::string>{"Onboarding-Started", "Onboarding started", "Onboarding-Intro",
                                        "Onboarding-Feedback", "Onboarding-Privacy"}));

    // A password reset from the sign-up form returns to it.
    const std::string email = newAddress();
    testsupport::backendControl("accounts", {{"email", email}, {"password", "secret1"}});
    type("onboard-email-field", QString::fromStdString(email));
    click("onboard-forgot-button");
    ASSERT_TRUE(shows("ForgetPasswordStep"));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return find<QLineEdit>("onboard-recover-email-field")->text().toStdString() == email; }));
    screenshot("06-reset");
    click("onboard-recover-password-button");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !alerts.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(alerts, std::vector<std::string>{"Password Reset Email Sent [Ok]"});
    ASSERT_TRUE(shows("OnboardingCreateAccountStep"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !find("ForgetPasswordStep")->isVisible(); }));
    EXPECT_EQ(testsupport::backendControl("resets")["resets"], nlohmann::json::array({email}));

    // Login with an empty password shows the sign-in form with the
    // address; its Sign Up goes back, and Return there signs in.
    type("onboard-password-field", "");
    click("onboard-login-button");
    ASSERT_TRUE(shows("LoginStep"));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return find<QLineEdit>("onboard-login-email-field")->text().toStdString() == email; }));
    click("onboard-login-signup-button");
    ASSERT_TRUE(shows("OnboardingCreateAccountStep"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !find("LoginStep")->isVisible(); }));
    click("onboard-login-button");
    ASSERT_TRUE(shows("LoginStep"));
    screenshot("07-signin");
    // The form's controls as the screenshot shows them: Sign Up outlined
    // without a border of its own, Login filled and plain, the password
    // hidden as it is typed.
    using KnobStatus = tavrinox::OnboardingActionKnob::Status;
    const auto knob = [&](const char* button) {
        return qobject_cast<tavrinox::OnboardingActionKnob*>(find<QAbstractButton>(button)->parentWidget());
    };
    const auto field = [&](const char* edit) {
        return qobject_cast<tavrinox::InputFieldWithTitle*>(find<QLineEdit>(edit)->parentWidget());
    };
    ASSERT_TRUE(knob("onboard-login-signup-button") && knob("onboard-login-login-button"));
    EXPECT_EQ(knob("onboard-login-signup-button")->borderWidth(), 0);
    EXPECT_EQ(knob("onboard-login-signup-button")->currentStatus(), KnobStatus::waiting);
    EXPECT_EQ(knob("onboard-login-login-button")->borderWidth(), 2);
    EXPECT_EQ(knob("onboard-login-login-button")->currentStatus(), KnobStatus::active);
    EXPECT_FALSE(knob("onboard-login-login-button")->isLink());
    ASSERT_TRUE(field("onboard-login-password-field") && field("onboard-login-email-field"));
    EXPECT_TRUE(field("onboard-login-password-field")->isSecureEntry());
    EXPECT_FALSE(field("onboard-login-email-field")->isSecureEntry());
    type("onboard-login-password-field", "secret1");
    QTest::keyClick(find<QLineEdit>("onboard-login-password-field"), Qt::Key_Return);
    ASSERT_TRUE(shows("LoginSuccessfullStep"));
    screenshot("08-loggedin");
    EXPECT_EQ(alerts.size(), 1u) << "no alert for a good sign-in";
    EXPECT_FALSE(config->isOnboardingAccessibilityDone()) << "accessibility is off";
    analytics.calls.clear();
    click("onboard-next-button");
    ASSERT_TRUE(atPage(4));
    EXPECT_EQ(tracked(), std::vector<std::string>{"Onboarding-Login"});
    screenshot("09-permissions");

    // Accessibility: the knob asks, the desktop's bus switches on, and the
    // page says so with Next.
    click("onboard-next-button");
    ASSERT_TRUE(atPage(5));
    EXPECT_EQ(knobTitle(), "Turn On Accessibility");
    EXPECT_GT(find("onboard-action-button")->width(), 166);
    screenshot("10-accessibility");
    click("onboard-action-button");
    auto* message = find<QLabel>("onboard-message");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return message->isVisible() && find("onboard-next-button")->isVisible(); },
        testsupport::hangGuard));
    EXPECT_EQ(message->text(), "Great! Permissions are set up! 🎉");
    EXPECT_TRUE(config->isOnboardingAccessibilityDone());
    EXPECT_NE(std::find(traits.begin(), traits.end(), "accessibility_permission_granted"), traits.end());
    screenshot("11-accessibility-granted");
    // The account's tags: the sign-in's when its page was left, the
    // permission's when it was granted.
    ASSERT_TRUE(session->user);
    ASSERT_TRUE(onboardingtest::tagArrives(*session, "App: Permission Accessibility Granted"));
    nlohmann::json tags = onboardingtest::accountTags(*session);
    EXPECT_TRUE(tags.contains("App: Account Created")) << tags.dump();

    // Screen recording: Skip only after 5 s, then the set-up finishes.
    click("onboard-next-button");
    ASSERT_TRUE(atPage(6));
    EXPECT_EQ(knobTitle(), "Check Screen Recording");
    timers.advance(4.9);
    EXPECT_FALSE(find("onboard-skip-button")->isVisible());
    timers.advance(0.1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return find("onboard-skip-button")->isVisible(); }));
    screenshot("12-screenrecording-skip");
    analytics.calls.clear();
    click("onboard-skip-button");
    ASSERT_TRUE(testsupport::spinUntil([&] { return shown(window->findChild<QWidget*>("AllSetUpView")); }));
    EXPECT_FALSE(config->isOnboardingStarted());
    EXPECT_TRUE(config->isOnboardingScreenRecordingDone());
    EXPECT_EQ(tracked(), (std::vector<std::string>{"Onboarding-RecordScreen", "Setup-Completed"}));
    EXPECT_NE(std::find(traits.begin(), traits.end(), "onboarding_finished"), traits.end());
    EXPECT_EQ(completions, 0);
    timers.advance(0.5);
    EXPECT_EQ(completions, 1);
    screenshot("13-closing");
    // The closing page's knob shows, with its words.
    EXPECT_TRUE(find("onboard-action-button")->isVisible());
    EXPECT_EQ(knobTitle(), " Start tutorial \u00BB ");
    // Skipped, so not granted: the account gets no screen-recording tag.
    // A tag sent by the finish would have reached the backend by now.
    testsupport::spin(1000);
    tags = onboardingtest::accountTags(*session);
    EXPECT_TRUE(tags.contains("App: Permission Accessibility Granted")) << tags.dump();
    EXPECT_FALSE(tags.contains("App: Permission Screenrecording Granted")) << tags.dump();

    // Escape on the closing page hands over to the task switcher, which
    // closes the window; the tour starts 0.5 s later.
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "tour"), 0);
    timers.advance(0.5);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "tour"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "toggleTaskSwitcher"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release"), 1);
    timers.advance(10);
    EXPECT_EQ(completions, 1) << "the completion runs once";
}

// Another program with a window of its own: this test program started
// again, showing a text field that holds the focus until it is ended.
constexpr const char* otherProgramVariable = "PILVAR_ONBOARDING_OTHER_PROGRAM";

void runOtherProgram() {
    if (qEnvironmentVariableIsEmpty(otherProgramVariable))
        GTEST_SKIP() << "only started as the other program";
    QLineEdit field;
    field.setWindowTitle("another program");
    field.resize(400, 120);
    field.move(40, 40);
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field, testsupport::hangGuardMs));
    std::printf("window %llu\n", static_cast<unsigned long long>(field.winId()));
    std::fflush(stdout);
    testsupport::spin(180000);
}

const bool otherProgramRegistered =
    testsupport::registerRole("OnboardingOtherProgram", "DISABLED_Run", runOtherProgram, __FILE__, __LINE__);

// The window manager's active window, as a pager reads it.
std::optional<unsigned long> activeWindow() {
    QProcess tool;
    tool.start("xdotool", {"getactivewindow"});
    if (!tool.waitForFinished(testsupport::hangGuardMs) || tool.exitCode() != 0) return std::nullopt;
    bool ok = false;
    const unsigned long id = QString::fromLatin1(tool.readAllStandardOutput()).trimmed().toULong(&ok);
    return ok ? std::optional(id) : std::nullopt;
}

// Accessibility granted while the user works in another program (its
// settings, say): the window comes back in front of that program.
TEST_F(OnboardingWindow, AGrantBringsTheWindowInFrontOfAnotherProgram) {
    ASSERT_TRUE(setA11yIsEnabled(false));
    open(5);
    click("onboard-action-button");
    ASSERT_TRUE(testsupport::spinUntil([&] { return config->isOnboardingAccessibilityDone(); },
                                       testsupport::hangGuard));
    // Off again, as a user who switches it off in the desktop's settings.
    ASSERT_TRUE(setA11yIsEnabled(false));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !config->isOnboardingAccessibilityDone(); },
                                       testsupport::hangGuard));

    // Another window of the app beside it, as the floating button is in
    // the running app.
    QWidget floating(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    floating.setGeometry(1100, 900, 60, 60);
    floating.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&floating, testsupport::hangGuardMs));

    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(otherProgramVariable, "1");
    other.setProcessEnvironment(environment);
    other.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=OnboardingOtherProgram.DISABLED_Run"});
    ASSERT_TRUE(other.waitForStarted(testsupport::hangGuardMs));
    QString said;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            said += QString::fromLatin1(other.readAllStandardOutput());
            return said.contains("window ");
        },
        testsupport::hangGuard));
    const unsigned long otherWindow = said.section("window ", 1).section('\n', 0, 0).toULong();
    // The user goes to it and types there; then the grant comes.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            testsupport::xdotool({"windowactivate", "--sync", QString::number(otherWindow)});
            return activeWindow() == otherWindow;
        },
        testsupport::hangGuard));
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "--window", QString::number(otherWindow), "200", "60",
                                      "click", "1", "type", "settings"}));
    uitest::screenShot("Onboarding-front-before");
    ASSERT_EQ(activeWindow(), otherWindow);

    ASSERT_TRUE(setA11yIsEnabled(true));
    ASSERT_TRUE(testsupport::spinUntil([&] { return config->isOnboardingAccessibilityDone(); },
                                       testsupport::hangGuard));
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return activeWindow() == window->winId(); }, testsupport::hangGuard))
        << "active: " << activeWindow().value_or(0) << ", the window: " << window->winId();
    testsupport::spin(300);
    uitest::screenShot("Onboarding-front-after");
    other.kill();
    other.waitForFinished();
}

// A sign-up with a new address moves on to the permissions overview,
// identifies the user and reports the sign-up; 8 s later the traits, whose
// first launch comes from "firstAppLaunch" or else is today.
TEST_F(OnboardingWindow, SignUpReportsTheNewUser) {
    const mnemix::Date firstLaunch = mnemix::Date::fromTimeIntervalSince1970(1700000000);
    for (bool known : {true, false}) {
        SCOPED_TRACE(known ? "firstAppLaunch set" : "no firstAppLaunch");
        if (known)
            defaults.set("firstAppLaunch",
                         platform::DefaultsDate{firstLaunch.timeIntervalSinceReferenceDate()});
        else
            defaults.remove("firstAppLaunch");
        delete window;
        open(3);
        analytics.calls.clear();
        const std::string email = newAddress();
        type("onboard-email-field", QString::fromStdString(email));
        type("onboard-password-field", "secret1");
        click("onboard-signup-button");
        ASSERT_TRUE(atPage(4));
        EXPECT_EQ(analytics.calls, (std::vector<std::string>{
                                       "identify " + email + " {\"email\":\"" + email + "\"}",
                                       "track Username Created {\"username\":\"" + email + "\"}",
                                   }));
        timers.advance(7.9);
        EXPECT_EQ(analytics.calls.size(), 2u);
        timers.advance(0.1);
        ASSERT_EQ(analytics.calls.size(), 3u);
        const std::string& call = analytics.calls[2];
        EXPECT_EQ(call.rfind("identify " + email + " ", 0), 0u);
        const nlohmann::json later = nlohmann::json::parse(call.substr(call.find('{')));
        const std::string today = mnemix::isoDateString(mnemix::Date::now());
        EXPECT_EQ(later["application_launched_first_time"],
                  known ? mnemix::isoDateString(firstLaunch) : today);
        EXPECT_EQ(later["username_created_in_app"], email);
        EXPECT_EQ(later["date_in_app_username_created"], today);
        EXPECT_TRUE(alerts.empty());
    }
}

// Opening on the accessibility page shows it at once, with no welcome page
// and no event; the indicator has a knob per page but the closing one.
TEST_F(OnboardingWindow, OpeningOnTheAccessibilityPage) {
    open(5);
    EXPECT_EQ(page(), 5);
    EXPECT_TRUE(analytics.calls.empty());
    EXPECT_EQ(knobTitle(), "Turn On Accessibility");
    EXPECT_EQ(window->findChild<QWidget*>("onboard-pages")
                  ->findChildren<QWidget*>(QRegularExpression("page-knob"))
                  .size(),
              7);
    EXPECT_FALSE(window->findChild<QWidget*>("OnboardingWelcomeStep"));
}

// Without a cloud account service (the local backend) Next and Back pass
// over the sign-up page; the rest runs as with one.
TEST_F(OnboardingWindow, WithoutACloudAccountTheSignUpPageIsLeftOut) {
    accountPages = false;
    open(2);
    click("onboard-next-button");
    ASSERT_TRUE(atPage(4));
    click("onboard-next-button");
    ASSERT_TRUE(atPage(5));
    EXPECT_EQ(knobTitle(), "Turn On Accessibility");
}

// The recorder reads the window's text once it captures: at once when it
// does, else at its first start.
TEST_F(OnboardingWindow, TheWindowIsNamedToTheRecorderOnceItCaptures) {
    open(5);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "whitelist"), 0);
    status.setIsScreenRecording(true);
    status.setIsScreenRecording(false);
    status.setIsScreenRecording(true);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "whitelist"), 1);
    delete window;
    calls.clear();
    open(5);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "whitelist"), 1);
}

// Closing before the end asks whether to quit the app and keeps the
// window; Quit asks for the app's quit and leaves the flag set.
TEST_F(OnboardingWindow, EscapeBeforeTheEndAsksToQuit) {
    open(5);
    alertAnswer = tavrinox::firstButtonReturn + 1;
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(
        alerts[0],
        "Quit Setup?\n\nAre you sure you want to quit the setup process? You can complete it later. [Quit] "
        "[Continue Setup]");
    testsupport::spin(100);
    EXPECT_TRUE(window->isVisible());
    alertAnswer = tavrinox::firstButtonReturn;
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(calls.back(), "terminate");
    EXPECT_TRUE(config->isOnboardingStarted());
}

// The browser-extensions window opened over the set-up closes it: the
// start-up waiting for the set-up goes on once, at once (also when the
// set-up had finished and its hand-over was due 0.5 s later), and an
// unfinished set-up counts as left.
TEST_F(OnboardingWindow, ABrowserExtensionsWindowOverTheSetUpKeepsTheHandOver) {
    testsupport::ManualTimers checkerTimers;
    tavrinox::BrowserExtensionInstallChecker checker(
        [](std::function<void(std::optional<mnemix::Data>)>) { return true; }, checkerTimers.factory());
    for (bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished" : "unfinished");
        completions = 0;
        open(6);
        if (finished) {
            timers.advance(5);
            click("onboard-skip-button");
            ASSERT_TRUE(shows("AllSetUpView"));
        }
        EXPECT_EQ(completions, 0);
        auto s = services();
        s.extensionChecker = &checker;
        s.applicationFolders = QStringList{};
        s.openExtensionSettings = [] {};
        int browserCompletions = 0;
        QPointer<OnboardingController> replaced = std::exchange(window, nullptr);
        std::unique_ptr<OnboardingController> browsers(
            OnboardingController::showBrowserExtensionsWindow([&] { ++browserCompletions; }, s));
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(config->isOnboardingStarted());
        EXPECT_EQ(OnboardingController::current(), browsers.get());
        ASSERT_TRUE(testsupport::spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !replaced;
        }));
        timers.advance(1);
        EXPECT_EQ(completions, 1);
        // The window's own end is its own: no second hand-over.
        ASSERT_TRUE(uitest::showAndWait(*browsers));
        testsupport::clickAt(*browsers->findChild<QAbstractButton*>("onboard-action-button"), {20, 20});
        ASSERT_TRUE(testsupport::spinUntil([&] { return browserCompletions == 1; }));
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(checker.startCount(), 0);
    }
}

// Sign-in and sign-up failures: the service's own words only, a used
// address signs in without an alert, a service out of reach says so.
TEST_F(OnboardingWindow, AccountErrors) {
    const std::string used = newAddress();
    testsupport::backendControl("accounts", {{"email", used}, {"password", "secret1"}});
    open(3);

    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string email, password;
        const char* knob;
        std::vector<std::string> alerts;
        bool loggedIn;
    };
    const std::vector<Case> cases = {
        {"wrong password",
         [] {},
         used,
         "wrong-one",
         "onboard-login-button",
         {std::string(mnemix::backend::wrongCredentialsText) + " [Ok]"},
         false},
        {"unreachable",
         [] {
             testsupport::backendControl("fault", {{"prefix", "/v1/accounts/signIn"}, {"times", 1}});
         },
         used,
         "secret1",
         "onboard-login-button",
         {"Pilvar cannot reach its account service right now. Check the connection and try again. [Ok]"},
         false},
        {"address in use", [] {}, used, "secret1", "onboard-signup-button", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        c.prepare();
        type("onboard-email-field", QString::fromStdString(c.email));
        type("onboard-password-field", QString::fromStdString(c.password));
        click(c.knob);
        if (c.loggedIn) {
            ASSERT_TRUE(testsupport::spinUntil(
                [&] { return shown(window->findChild<QWidget*>("LoginSuccessfullStep")); },
                testsupport::hangGuard));
        } else {
            ASSERT_TRUE(testsupport::spinUntil([&] { return !alerts.empty(); }, testsupport::hangGuard));
        }
        EXPECT_EQ(alerts, c.alerts);
        // The knobs are idle again.
        EXPECT_TRUE(find<QAbstractButton>("onboard-signup-button")->isVisible());
        EXPECT_TRUE(find<QAbstractButton>("onboard-login-button")->isVisible());
    }
}

// Another sign-up error shows its alert and leaves the fields unmarked; a
// sign-in failure marks them.
TEST_F(OnboardingWindow, SignUpErrorsShowTheirAlertOnly) {
    open(3);
    type("onboard-email-field", "not-an-address");
    type("onboard-password-field", "abc");
    click("onboard-signup-button");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !alerts.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].find("cannot reach"), std::string::npos);
    EXPECT_FALSE(find("onboard-email-field-invalid")->isVisible()) << "no field check after a sign-up";
    alerts.clear();
    click("onboard-login-button");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !alerts.empty(); }, testsupport::hangGuard));
    EXPECT_TRUE(find("onboard-email-field-invalid")->isVisible());
}

// The reset form sends the address as typed, an empty one too; a rejected
// request marks the field; Cancel during a request returns to the form and
// the late answer still comes once.
TEST_F(OnboardingWindow, PasswordResetRequests) {
    open(3);
    type("onboard-email-field", "");
    click("onboard-forgot-button");
    ASSERT_TRUE(shows("ForgetPasswordStep"));
    click("onboard-recover-password-button");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !alerts.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(testsupport::backendControl("resets")["resets"], nlohmann::json::array({""}));
    ASSERT_TRUE(shows("OnboardingCreateAccountStep"));

    alerts.clear();
    testsupport::backendControl("fault", {{"prefix", "/v1/accounts/sendPasswordReset"}, {"times", 1}});
    click("onboard-forgot-button");
    ASSERT_TRUE(shows("ForgetPasswordStep"));
    click("onboard-recover-password-button");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !alerts.empty(); }, testsupport::hangGuard));
    EXPECT_TRUE(find("onboard-recover-email-field-invalid")->isVisible());
    EXPECT_TRUE(find("ForgetPasswordStep")->isVisible()) << "a failure stays on the form";

    alerts.clear();
    // Only the stalled request has a short client time-out; the answers
    // before it had the hang guard.
    useBackend(2);
    testsupport::backendControl("fault", {{"prefix", "/v1/accounts/sendPasswordReset"}, {"kind", "stall"}});
    click("onboard-recover-password-button");
    click("onboard-recover-cancel-button");
    ASSERT_TRUE(shows("OnboardingCreateAccountStep"));
    EXPECT_TRUE(alerts.empty());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !alerts.empty(); }, testsupport::hangGuard));
    testsupport::spin(300);
    EXPECT_EQ(alerts.size(), 1u) << "the late answer once";
}

// The welcome address: the query replaced by the prepared address alone.
TEST(WelcomePage, AddressTable) {
    struct Case {
        std::string url, email;
        std::optional<std::string> address;
    };
    const std::vector<Case> cases = {
        {"https://w.example/welcome", "John+X@Mail.com ",
         "https://w.example/welcome?email=john%2Bx@mail.com"},
        {"https://w.example/welcome?ref=app&x=1", "a@b.co", "https://w.example/welcome?email=a@b.co"},
        {"not an address", "a@b.co", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto address = tavrinox::welcomePageAddress(c.url, c.email);
        ASSERT_EQ(address.has_value(), c.address.has_value());
        if (address) {
            EXPECT_EQ(address->toString(QUrl::FullyEncoded).toStdString(), *c.address);
        }
    }
}

// After the set-up a signed-in user with the launch-site flag gets the
// welcome page, only where WELCOME_URL names one; the address is in no log
// line.
TEST_F(OnboardingWindow, WelcomePageAfterTheSetUp) {
    for (bool withURL : {true, false}) {
        SCOPED_TRACE(withURL ? "WELCOME_URL set" : "no WELCOME_URL");
        opened.clear();
        signedInAs = std::make_shared<mnemix::User>("John+X@Mail.com ", "uid-1");
        defaults.set("t52LaunchSiteAfterOnboarding", true);
        welcomeURL = withURL ? std::optional<std::string>("https://w.example/welcome?old=1") : std::nullopt;
        delete window;
        open(6);
        testsupport::LogCapture log;
        timers.advance(5);
        ASSERT_TRUE(testsupport::spinUntil([&] { return find("onboard-skip-button")->isVisible(); }));
        click("onboard-skip-button");
        ASSERT_TRUE(shows("AllSetUpView"));
        timers.advance(0.5);
        EXPECT_EQ(opened, withURL
                              ? std::vector<std::string>{"https://w.example/welcome?email=john%2Bx@mail.com"}
                              : std::vector<std::string>{});
        EXPECT_FALSE(log.contains("john")) << "the address is in no log line";
        EXPECT_FALSE(log.contains("John"));
    }
}

}  // namespace
