// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "monitor/WindowListFilter.h"
#include "platform/UserDefaults.h"
#include "platform/x11/AppIdentity.h"
#include "platform/x11/WindowList.h"
#include "recorder/RecorderPreferences.h"
#include "settings/SettingsController.h"
#include "settings/tests/AppPickerAnswer.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsView.h"
#include "settings/views/SettingsWhitelistDialogs.h"
#include "settings/views/SettingsWhitelistView.h"
#include "ui/Buttons.h"
#include "ui/TextFields.h"
#include "ui/tests/UiTestSupport.h"

namespace tavrinox {
namespace {

namespace fs = std::filesystem;
using testsupport::spinUntil;

// The applications folder the index reads, set before anything asks for
// it (the index is built once, at its first use): one entry with a Name,
// one without. Set when this file's tests start, not before main, so
// that the other tests of the program keep the desktop's data folders
// (the accessibility bus reads its settings' schemas from them).
const fs::path& applicationsFixture() {
    static const fs::path folder = [] {
        char pattern[] = "/tmp/capture-filter-XXXXXX";
        const fs::path root = ::mkdtemp(pattern);
        const fs::path apps = root / "applications";
        fs::create_directories(apps);
        std::ofstream(apps / "org.example.Notes.desktop")
            << "[Desktop Entry]\nType=Application\nName=Secret Notes\nExec=notes\n";
        std::ofstream(apps / "nameless.desktop") << "[Desktop Entry]\nType=Application\nExec=nameless\n";
        ::setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", root.c_str(), 1);
        return apps;
    }();
    return folder;
}

class CaptureFilterSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { applicationsFixture(); }
    void SetUp() override {
        ASSERT_FALSE(applicationsFixture().empty());
        defaults = std::make_unique<platform::UserDefaults>("capture.filter.test",
                                                            dir.path().toStdString() + "/prefs");
        config = settingstest::windowTestConfig(*defaults, dir.path());
        controller().setConfig(config.get());
        controller().setServices({});
        controller().setDockRetain([](bool) {});
    }
    void TearDown() override {
        controller().closeDialog();
        if (auto* w = controller().window()) w->close();
        testsupport::spin(50);
        controller().setConfig(nullptr);
        controller().setDockRetain({});
    }
    static SettingsController& controller() { return SettingsController::shared(); }
    SettingsWhitelistContentView* openFilter() {
        controller().show(SettingsGroup::ID::capture);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller().window(), testsupport::hangGuardMs));
        testsupport::spin(100);
        return testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
            ->content()
            ->widget()
            ->findChild<SettingsWhitelistContentView*>();
    }
    static QAbstractButton* button(QWidget* in, const char* name) {
        for (auto* b : in->findChildren<QAbstractButton*>(name))
            if (b->isVisible()) return b;
        return nullptr;
    }
    template <class Dialog>
    Dialog* dialog() {
        auto* panel = controller().dialogWindow();
        return panel ? panel->findChild<Dialog*>() : nullptr;
    }
    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
};

TEST_F(CaptureFilterSettingsTest, PatternsAreCheckedByTheRecordersEngine) {
    const std::vector<std::pair<QString, bool>> table{
        {"", false}, {"(", false}, {"a(b", false}, {"[", false}, {"example\\.com", true}, {"(?i)foo", true}};
    for (const auto& [pattern, valid] : table) {
        EXPECT_EQ(SettingsWhitelistURLDialog::isValidRegex(pattern), valid) << pattern.toStdString();
        // What the dialog lets through, the recorder's filter keeps.
        platform::DefaultsValue::Dictionary prefs{
            {"blockedWebsites", platform::DefaultsValue::Array{pattern.toStdString()}}};
        if (valid) {
            EXPECT_EQ(mnemix::RecorderPreferences::parse(prefs).blockedWebsites.size(), 1u);
        }
    }
    // A pattern that backtracks without end is cut off by the engine's
    // match limit: the filter answers (no match) instead of stalling.
    platform::DefaultsValue::Dictionary prefs{{"blockedWebsites", platform::DefaultsValue::Array{"(a+)+$"}}};
    const auto compiled = mnemix::RecorderPreferences::parse(prefs).blockedWebsites;
    ASSERT_EQ(compiled.size(), 1u);
    EXPECT_FALSE(mnemix::WindowListFilter::matches(QString(5000, 'a') + "!", compiled));
    EXPECT_TRUE(mnemix::WindowListFilter::matches(QStringLiteral("aaa"), compiled));
}

TEST_F(CaptureFilterSettingsTest, ApplicationsComeFromTheApplicationsFolderAndUnknownIdsKeepTheirBlock) {
    config->setBlockedBundleIds({"org.example.gone"});
    auto* view = openFilter();
    ASSERT_TRUE(view);
    // The unresolvable block shows by its id.
    EXPECT_EQ(settingstest::filterEntries(view), QStringList{"org.example.gone"});

    // Add App: nothing chosen yet.
    QTest::mouseClick(button(view, "whitelistAddApp"), Qt::LeftButton);
    auto* apps = dialog<SettingsWhitelistAppDialog>();
    ASSERT_TRUE(apps);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller().dialogWindow(), testsupport::hangGuardMs));
    EXPECT_EQ(apps->findChild<QLabel*>("whitelistAppPickerTitle")->text(), "Select app...");
    EXPECT_FALSE(apps->saveButton()->isEnabled());
    testsupport::saveScreenshot(*controller().dialogWindow(), "CaptureFilter-app-dialog");

    // A cancelled picker changes nothing; the nameless entry enables Save
    // but still reads "Select app...".
    settingstest::answerPicker({});
    QTest::mouseClick(apps->findChild<QAbstractButton*>("whitelistAppPicker"), Qt::LeftButton);
    testsupport::spin(300);
    EXPECT_FALSE(apps->selectedApp());
    settingstest::answerPicker("nameless.desktop");
    QTest::mouseClick(apps->findChild<QAbstractButton*>("whitelistAppPicker"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return apps->selectedApp().has_value(); }));
    EXPECT_EQ(apps->selectedApp()->bundleID, "nameless");
    EXPECT_FALSE(apps->selectedApp()->name);
    EXPECT_EQ(apps->findChild<QLabel*>("whitelistAppPickerTitle")->text(), "Select app...");
    EXPECT_TRUE(apps->saveButton()->isEnabled());
    // A second choice replaces the first.
    settingstest::answerPicker("org.example.Notes.desktop");
    QTest::mouseClick(apps->findChild<QAbstractButton*>("whitelistAppPicker"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return apps->selectedApp() && apps->selectedApp()->name; }));
    EXPECT_EQ(apps->findChild<QLabel*>("whitelistAppPickerTitle")->text(), "Secret Notes");
    QTest::mouseClick(apps->saveButton(), Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_FALSE(controller().dialogWindow());
    EXPECT_EQ(settingstest::filterEntries(view), (QStringList{"org.example.gone", "Secret Notes"}));
    EXPECT_EQ(config->blockedBundleIds(), (std::set<std::string>{"org.example.gone", "org.example.Notes"}));
    EXPECT_EQ(config->recorderPreferences().at("blockedBundleIds"),
              (platform::DefaultsValue::Array{"org.example.Notes", "org.example.gone"}));

    // The mode switched while the dialog is open: the app goes to the new
    // mode's list.
    QTest::mouseClick(button(view, "whitelistAddApp"), Qt::LeftButton);
    apps = dialog<SettingsWhitelistAppDialog>();
    ASSERT_TRUE(apps);
    settingstest::answerPicker("nameless.desktop");
    QTest::mouseClick(apps->findChild<QAbstractButton*>("whitelistAppPicker"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return apps->selectedApp().has_value(); }));
    QTest::mouseClick(testsupport::namedChild<QAbstractButton>(view, "whitelistMode"), Qt::LeftButton);
    QTest::mouseClick(apps->saveButton(), Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_EQ(config->allowedBundleIds(), std::set<std::string>{"nameless"});
    EXPECT_EQ(config->blockedBundleIds(), (std::set<std::string>{"org.example.gone", "org.example.Notes"}));
    EXPECT_FALSE(config->recordWindowsUnlessBlocked());
    EXPECT_EQ(settingstest::filterEntries(view), QStringList{"nameless"});
}

// The picker a real click opens stands in front of the dialog, over it,
// though the dialog floats above ordinary windows.
TEST_F(CaptureFilterSettingsTest, ThePickerOpensInFrontOfTheDialog) {
    auto* view = openFilter();
    ASSERT_TRUE(view);
    QTest::mouseClick(button(view, "whitelistAddApp"), Qt::LeftButton);
    auto* apps = dialog<SettingsWhitelistAppDialog>();
    ASSERT_TRUE(apps);
    QWidget* box = controller().dialogWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box, testsupport::hangGuardMs));
    const auto boxId = static_cast<std::uint32_t>(box->winId());
    // Read from the picker's own loop, then it is cancelled.
    bool seen = false, parented = false, over = false, inFront = false;
    QTimer poll;
    poll.setInterval(100);
    int exposedPolls = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!picker || !picker->windowHandle() || !picker->windowHandle()->isExposed()) return;
        // The window manager stacks it a moment after the map.
        if (++exposedPolls < 5) return;
        parented = picker->parentWidget() && picker->parentWidget()->window() == box;
        over = picker->frameGeometry().contains(box->geometry().center());
        const auto pickerId = static_cast<std::uint32_t>(picker->winId());
        std::vector<std::uint32_t> order;
        for (const auto& info : platform::windowInfoList(platform::windowListOptionOnScreenOnly)) {
            const auto number =
                static_cast<std::uint32_t>(info.value(platform::WindowKey::number).toLongLong());
            if (number == pickerId || number == boxId) order.push_back(number);
        }
        inFront = order == std::vector<std::uint32_t>{pickerId, boxId};
        testsupport::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                    "CaptureFilter-app-picker");
        seen = true;
        poll.stop();
        picker->reject();
    });
    poll.start();
    uitest::click(*apps->findChild<QAbstractButton*>("whitelistAppPicker"));
    ASSERT_TRUE(spinUntil([&] { return seen; }, testsupport::hangGuard));
    EXPECT_TRUE(parented) << "the picker is the dialog's";
    EXPECT_TRUE(over) << "the picker is placed over the dialog";
    EXPECT_TRUE(inFront) << "the picker is in front of the dialog";
}

TEST_F(CaptureFilterSettingsTest, AddressPatternsAreStoredAsTypedAndEscapeSavesNothing) {
    auto* view = openFilter();
    ASSERT_TRUE(view);
    EXPECT_TRUE(settingstest::filterEntries(view).isEmpty());
    testsupport::saveScreenshot(*controller().window(), "CaptureFilter-empty");
    QTest::mouseClick(button(view, "whitelistAddURL"), Qt::LeftButton);
    auto* urls = dialog<SettingsWhitelistURLDialog>();
    ASSERT_TRUE(urls);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller().dialogWindow(), testsupport::hangGuardMs));
    EXPECT_EQ(urls->prompt()->text(), "Disable capture for URL:\n(Requires browser plugin)");
    EXPECT_EQ(urls->field()->placeholderText(), "Enter regex...");
    urls->field()->setFocus();
    QTest::keyClicks(urls->field(), "a(b");
    EXPECT_FALSE(urls->saveButton()->isEnabled());
    // Return neither saves nor closes.
    QTest::keyClick(urls->field(), Qt::Key_Return);
    EXPECT_TRUE(controller().dialogWindow());
    urls->field()->clear();
    QTest::keyClicks(urls->field(), " x ");
    EXPECT_TRUE(urls->saveButton()->isEnabled());
    testsupport::saveScreenshot(*controller().dialogWindow(), "CaptureFilter-url-dialog");
    QTest::mouseClick(urls->saveButton(), Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_FALSE(controller().dialogWindow());
    EXPECT_EQ(config->blockedWebsites(), std::set<std::string>{" x "});
    EXPECT_EQ(config->recorderPreferences().at("blockedWebsites"), platform::DefaultsValue::Array{" x "});

    // Escape closes without saving.
    QTest::mouseClick(button(view, "whitelistAddURL"), Qt::LeftButton);
    urls = dialog<SettingsWhitelistURLDialog>();
    ASSERT_TRUE(urls);
    urls->field()->setFocus();
    QTest::keyClicks(urls->field(), "example\\.com");
    QTest::keyClick(urls->field(), Qt::Key_Escape);
    testsupport::spin(50);
    EXPECT_FALSE(controller().dialogWindow());
    EXPECT_EQ(config->blockedWebsites(), std::set<std::string>{" x "});
    testsupport::saveScreenshot(*controller().window(), "CaptureFilter-list");

    // In allow mode the prompt enables.
    QTest::mouseClick(testsupport::namedChild<QAbstractButton>(view, "whitelistMode"), Qt::LeftButton);
    testsupport::spin(50);
    QTest::mouseClick(button(view, "whitelistAddURL"), Qt::LeftButton);
    urls = dialog<SettingsWhitelistURLDialog>();
    ASSERT_TRUE(urls);
    EXPECT_EQ(urls->prompt()->text(), "Enable capture for URL:\n(Requires browser plugin)");
}

}  // namespace
}  // namespace tavrinox
