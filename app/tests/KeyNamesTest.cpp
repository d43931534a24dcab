// test-labels: display dbus
//
// Every window that names a key, with combinations that are not the
// defaults: each writes them as the settings' shortcut rows do.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>
#include <string>

#include "NamedChild.h"
#include "alerts/ModalAlert.h"
#include "config/AppConfig.h"
#include "config/GlobalKeybindPreferences.h"
#include "menubar/MetaOverlay/MetaButtonMenu.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "onboarding/OnboardingController.h"
#include "onboarding/OnboardingPages.h"
#include "onboarding/tests/RecordedAnalytics.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderStatus.h"
#include "settings/SettingsController.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsView.h"
#include "taskswitcher/TaskSwitcher.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ManualTimers.h"
#include "tests/support/Screenshots.h"
#include "tour/TourSteps.h"
#include "ui/Buttons.h"
#include "ui/tests/UiTestSupport.h"

namespace tavrinox {
namespace {

using namespace std::chrono_literals;
using testsupport::spinUntil;

GlobalKeybindPreferences combination(bool command, bool option, bool shift, bool super,
                                     const char* characters) {
    GlobalKeybindPreferences k;
    k.command = command;
    k.option = option;
    k.shift = shift;
    k.control = super;
    k.characters = characters;
    return k;
}

// What the settings' shortcut rows show, by row title.
std::map<QString, QString> settingsRowTexts() {
    std::map<QString, QString> texts;
    auto* panel =
        testsupport::namedChild<SettingsViewMainPanel>(SettingsController::shared().view(), "mainPanel");
    for (auto* row : panel->content()->widget()->findChildren<SettingsViewShortcutRow*>())
        for (auto* label : row->findChildren<QLabel*>())
            for (const char* title : {"Task Switcher", "Ask", "Search", "View"})
                if (label->text() == title) texts[title] = row->findChild<QLabel*>("shortcutKeyText")->text();
    return texts;
}

TEST(KeyNames, EveryWindowWritesTheConfiguredCombinationsAsTheSettingsRowsDo) {
    QTemporaryDir dir;
    platform::UserDefaults defaults{"keynames.test", dir.path().toStdString()};
    auto config = settingstest::windowTestConfig(defaults, dir.path());
    config->setSwitchShortcut(combination(false, true, true, false, "j"));
    config->setChatShortcut(combination(true, false, false, true, "a"));
    config->setSearchShortcut(combination(true, true, false, false, " "));
    config->setMnemixShortcut(combination(false, false, true, true, "v"));
    config->setTaskSwitcherHints(true);

    // The settings' rows: the writing every other window is held to.
    auto& settings = SettingsController::shared();
    settings.setConfig(config.get());
    settings.setServices({});
    settings.setDockRetain([](bool) {});
    settings.show(SettingsGroup::ID::shortcuts);
    ASSERT_TRUE(settings.window() && QTest::qWaitForWindowExposed(settings.window(), testsupport::hangGuardMs));
    ASSERT_TRUE(spinUntil([] { return settingsRowTexts().size() == 4; }));
    auto rows = settingsRowTexts();
    const QString switchKeys = rows["Task Switcher"], askKeys = rows["Ask"], searchKeys = rows["Search"],
                  viewKeys = rows["View"];
    EXPECT_EQ(switchKeys, "Alt+Shift+J");
    EXPECT_EQ(askKeys, "Ctrl+Super+A");
    EXPECT_EQ(searchKeys, "Ctrl+Alt+Space");
    EXPECT_EQ(viewKeys, "Shift+Super+V");
    testsupport::spin(300);
    testsupport::saveScreenshot(*settings.window(), "KeyNames/settings-shortcuts");
    settings.window()->close();
    settings.setConfig(nullptr);
    settings.setServices({});
    settings.setDockRetain({});

    // The task switcher's hints, one per task.
    RecorderStatus status;
    TaskSwitcherServices switcherServices;
    switcherServices.config = config.get();
    switcherServices.recorderStatus = &status;
    switcherServices.sticky = [] { return true; };
    TaskSwitcher switcher(std::move(switcherServices));
    switcher.showTaskSwitcher(false);
    ASSERT_TRUE(spinUntil([&] { return switcher.panel() && switcher.panel()->isVisible(); }));
    for (const auto& [task, keys] : {std::pair{SwitcherTask::ask, askKeys},
                                     {SwitcherTask::search, searchKeys},
                                     {SwitcherTask::view, viewKeys}}) {
        switcher.setActiveTask(task);
        QWidget* hint = nullptr;
        ASSERT_TRUE(spinUntil([&, &keys = keys] {
            hint = testsupport::shownWindow("taskHint");
            auto* link = hint ? hint->findChild<QAbstractButton*>("shortcutLink") : nullptr;
            return link && link->isVisible() && link->text() == keys;
        })) << "task "
            << static_cast<int>(task) << " wants " << keys.toStdString();
        testsupport::spin(300);
        uitest::screenShot("KeyNames/switcher-hint-" + std::to_string(static_cast<int>(task)));
    }
    switcher.closeTaskSwitcher();

    // The tour's first step names the switch key.
    TourTargets targets;
    targets.switchShortcut = [&] { return config->switchShortcut(); };
    targets.switcherPanel = [&] { return switcher.panel(); };
    targets.showTaskSwitcher = [&](bool disabled) { switcher.showTaskSwitcher(disabled); };
    targets.closeTaskSwitcher = [&] { switcher.closeTaskSwitcher(); };
    targets.setActiveTask = [&](int task) { switcher.setActiveTask(static_cast<SwitcherTask>(task)); };
    {
        HomeBaseStep step(targets);
        step.show(1, 11);
        EXPECT_TRUE(step.stepController()->descriptionLabel->text().startsWith("[" + switchKeys + "] "))
            << step.stepController()->descriptionLabel->text().toStdString();
        ASSERT_TRUE(spinUntil(
            [] {
                auto* popover = testsupport::shownWindow("tourPopoverWindow");
                return popover && popover->width() > 1;
            },
            testsupport::hangGuard));
        testsupport::spin(700);
        testsupport::saveScreenshot(*testsupport::shownWindow("tourStepPopup"), "KeyNames/tour-home-base");
        step.end(false);
    }

    // The onboarding's closing page: a cap per key of the switch key.
    {
        onboardingtest::RecordedAnalytics analytics;
        testsupport::ManualTimers timers;
        OnboardingServices s;
        s.config = config.get();
        s.defaults = &defaults;
        s.analytics = &analytics;
        s.recorderStatus = &status;
        s.setUserTrait = [](const std::string&, const nlohmann::json&) {};
        s.signedInUser = [] { return std::shared_ptr<mnemix::User>(); };
        s.timers = timers.factory();
        s.runModalAlert = [](const std::string&, const std::vector<std::string>&) {
            return firstButtonReturn;
        };
        s.dockRetain = [] {};
        s.dockRelease = [] {};
        s.activateApp = [] {};
        s.accountPages = false;
        std::unique_ptr<OnboardingController> onboarding(OnboardingController::show(7, {}, std::move(s)));
        ASSERT_TRUE(uitest::showAndWait(*onboarding));
        auto* closing = onboarding->findChild<AllSetUpView*>("AllSetUpView");
        ASSERT_TRUE(closing);
        ASSERT_TRUE(spinUntil([&] { return closing->isVisible(); }));
        EXPECT_EQ(closing->controlAnimation->accessibleName() + "+" + closing->tabAnimation->accessibleName(),
                  switchKeys);
        testsupport::spin(600);
        testsupport::saveScreenshot(*onboarding, "KeyNames/onboarding-closing");
    }

    // The floating button: its task-switcher hint, and its menu's rows
    // with the key of each window.
    for (bool switcherMode : {true, false}) {
        config->setTaskSwitcherButton(switcherMode);
        OverlayServices services;
        services.config = config.get();
        services.defaults = &defaults;
        services.whitelistWindow = [](std::uint32_t) {};
        services.timelineVisible = [] { return false; };
        services.isAudioRecording = [] { return false; };
        if (switcherMode) services.toggleTaskSwitcher = [] {};
        auto overlay = OverlayViewController::create(std::move(services));
        ASSERT_TRUE(spinUntil([&] { return overlay->overlayWindow()->windowHandle()->isExposed(); },
                              testsupport::hangGuard));
        if (switcherMode) {
            ASSERT_TRUE(uitest::hoverUntil(*overlay->mnemixButton(),
                                           [] { return testsupport::shownWindow("TaskSwitcherHint"); }));
            auto* hint = qobject_cast<QLabel*>(testsupport::shownWindow("TaskSwitcherHint"));
            ASSERT_TRUE(hint);
            EXPECT_EQ(hint->text(), "Click here or [" + switchKeys + "]\nto activate Task Switcher");
            testsupport::spin(300);
            uitest::screenShot("KeyNames/floating-button-hint");
        } else {
            ASSERT_TRUE(uitest::hoverUntil(*overlay->mnemixButton(),
                                           [&] { return overlay->menu() && overlay->menu()->isVisible(); }));
            MetaButtonMenu* menu = overlay->menu();
            for (const auto& [kind, keys] :
                 {std::pair{MetaMenuKind::mnemix, viewKeys}, {MetaMenuKind::chat, askKeys}}) {
                MetaMenuItem* row = menu->item(kind);
                ASSERT_TRUE(row);
                ASSERT_TRUE(spinUntil([&] { return row->isVisible(); }, testsupport::hangGuard));
                uitest::pointerInto(*row, row->rect().center());
                auto* badge = testsupport::namedChild<CustomButton>(row, "badge");
                ASSERT_TRUE(spinUntil([&] { return badge->isVisible(); }, testsupport::hangGuard))
                    << keys.toStdString();
                EXPECT_EQ(badge->title(), keys);
                testsupport::spin(200);
                uitest::shot(*menu, "KeyNames/floating-menu-" + std::to_string(static_cast<int>(kind)));
            }
        }
        overlay.reset();
        testsupport::drainMainQueue();
        uitest::pointerAway();
    }
}

}  // namespace
}  // namespace tavrinox
