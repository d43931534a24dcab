// test-labels: display
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>

#include "EventLoop.h"
#include "FocusedKeyWindow.h"
#include "Screenshots.h"
#include "hotkeys/AppHotKeys.h"
#include "platform/UserDefaults.h"
#include "platform/x11/GlobalHotKeys.h"
#include "settings/SettingsController.h"
#include "settings/ShortcutListener.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsView.h"
#include "ui/Buttons.h"

namespace tavrinox {
namespace {

using K = GlobalKeybindPreferences;
using testsupport::spinUntil;

// Types on the rig's display as it is: no modifier or lock state cleared.
bool type(const QString& keys) {
    return testsupport::xdotool({"key", keys});
}

// Another X client that grabs one key on the root window with exactly
// `mask`, as a program with its own hot key does.
class OtherClientGrab {
public:
    OtherClientGrab(const char* key, std::uint16_t mask) : c_(xcb_connect(nullptr, nullptr)) {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, key[0]);
        if (codes) code_ = codes[0];
        std::free(codes);
        xcb_key_symbols_free(symbols);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_grab_key_checked(c_, 0, root_, mask, code_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        granted_ = code_ != 0 && !error;
        std::free(error);
    }
    ~OtherClientGrab() { xcb_disconnect(c_); }
    bool granted() const { return granted_; }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_keycode_t code_ = 0;
    bool granted_ = false;
};

GlobalKeybindPreferences ctrlShiftK(bool capsLock = false) {
    K k;
    k.command = true;
    k.shift = true;
    k.capsLock = capsLock;
    k.carbonFlags = 0x300;
    k.characters = "k";
    k.keyCode = 40;
    return k;
}

// The settings window on the shortcuts page, with the app's hot keys
// storing through a configuration of its own.
class ShortcutRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>("shortcut.recording.test",
                                                            dir.path().toStdString() + "/prefs");
        AppConfigEnvironment env;
        env.defaults = defaults.get();
        env.processEnvironment = std::map<std::string, std::string>{{"HOME", dir.path().toStdString()}};
        env.sendStoragePrefs = [](auto, auto, auto) {};
        config = std::make_unique<AppConfig>(env);
        HotKeyTargets targets;
        targets.like = [this] { ++likes; };
        AppHotKeyServices keyServices;
        keyServices.config = config.get();
        keyServices.watchModifierFlags = [](auto) { return std::make_unique<QObject>(); };
        hotKeys = std::make_unique<AppHotKeys>(targets, CustomKeybindServices{}, keyServices);
        hotKeys->registerHotKeys();
        SettingsServices services;
        services.setShortcut = [this](const std::string& keyPath, const AppConfig::Shortcut& v) {
            ++changes;
            hotKeys->setShortcut(keyPath, v);
            return !hotKeys->isTakenElsewhere(keyPath);
        };
        services.setSwitchShortcut = [this](const AppConfig::Shortcut& v) {
            ++changes;
            hotKeys->setSwitchShortcut(v);
            return !hotKeys->isTakenElsewhere("switchShortcut");
        };
        services.isShortcutTaken = [this](const std::string& keyPath) {
            return hotKeys->isTakenElsewhere(keyPath);
        };
        controller().setConfig(config.get());
        controller().setServices(services);
        controller().setDockRetain([](bool) {});
    }
    void TearDown() override {
        if (auto* w = controller().window()) w->close();
        testsupport::spin(50);
        controller().setConfig(nullptr);
        controller().setServices({});
        controller().setDockRetain({});
        hotKeys.reset();
        for (const char* key : {"Control_L", "Alt_L", "Super_L", "Shift_L"})
            testsupport::xdotool({"keyup", key});
    }
    static SettingsController& controller() { return SettingsController::shared(); }

    // The window on the shortcuts page, holding the keyboard focus.
    void openShortcuts() {
        controller().show(SettingsGroup::ID::shortcuts);
        QWidget* window = controller().window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return window->isActiveWindow(); }));
    }
    // The row titled "Like".
    SettingsViewShortcutRow* likeRow() {
        const auto rows =
            controller().view()->mainPanel()->content()->widget()->findChildren<SettingsViewShortcutRow*>();
        for (auto* row : rows)
            for (auto* label : row->findChildren<QLabel*>())
                if (label->text() == "Like") return row;
        return nullptr;
    }
    static QString keyText(SettingsViewShortcutRow* row) {
        return row->findChild<QLabel*>("shortcutKeyText")->text();
    }
    static QString notice(SettingsViewShortcutRow* row) {
        return row->findChild<QLabel*>("shortcutNotice")->text();
    }
    static void clickRecord(SettingsViewShortcutRow* row) {
        auto* button = row->findChild<QAbstractButton*>("shortcutRecord");
        QTest::mouseClick(button, Qt::LeftButton);
    }
    std::string storedText() const {
        std::ifstream in(defaults->filePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<AppHotKeys> hotKeys;
    int likes = 0;
    int changes = 0;
};

TEST_F(ShortcutRecordingTest, RecordedCombinationIsStoredAndWorksGloballyAtOnce) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    clickRecord(row);
    EXPECT_EQ(keyText(row), "Recording...");
    EXPECT_EQ(row->findChild<QAbstractButton*>("shortcutRecord")->text(), "Stop");
    testsupport::saveScreenshot(*controller().window(), "ShortcutRecording-recording");

    ASSERT_TRUE(type("ctrl+shift+k"));
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    EXPECT_EQ(config->likeShortcut(), ctrlShiftK());
    EXPECT_EQ(keyText(row), "Ctrl+Shift+K");
    EXPECT_EQ(notice(row), "");
    EXPECT_EQ(changes, 1);
    testsupport::saveScreenshot(*controller().window(), "ShortcutRecording-recorded");

    // Another client in front no longer gets the combination: it likes.
    testsupport::FocusedKeyWindow other;
    ASSERT_TRUE(other.takeFocus());
    ASSERT_TRUE(testsupport::pressKeys("ctrl+shift+k"));
    EXPECT_TRUE(spinUntil([&] { return likes == 1; }));
    testsupport::spin(100);
    EXPECT_FALSE(other.received(Qt::Key_K));
    // The old one (Ctrl-Alt-L) is let go: it reaches the window again.
    ASSERT_TRUE(testsupport::pressKeys("ctrl+alt+l"));
    EXPECT_TRUE(spinUntil([&] { return other.received(Qt::Key_L); }));
    EXPECT_EQ(likes, 1);
}

TEST_F(ShortcutRecordingTest, CapsLockIsNotedButLeavesTheMaskAlone) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    ASSERT_TRUE(type("Caps_Lock"));
    clickRecord(row);
    const bool typed = type("ctrl+shift+k");
    type("Caps_Lock");
    ASSERT_TRUE(typed);
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    ASSERT_TRUE(config->likeShortcut());
    EXPECT_EQ(*config->likeShortcut(), ctrlShiftK(true));
    // The grab holds in every lock state: with Caps Lock off it still likes.
    testsupport::FocusedKeyWindow other;
    ASSERT_TRUE(other.takeFocus());
    ASSERT_TRUE(testsupport::pressKeys("ctrl+shift+k"));
    EXPECT_TRUE(spinUntil([&] { return likes == 1; }));
}

TEST_F(ShortcutRecordingTest, StopStoresNothingAndKeysGoBackToTheWindows) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    const auto before = config->likeShortcut();
    const std::string file = storedText();

    // A field of another window of the app gets nothing while recording.
    QLineEdit field;
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    clickRecord(row);
    field.activateWindow();
    field.setFocus();
    ASSERT_TRUE(spinUntil([&] { return field.hasFocus() && field.isActiveWindow(); }));
    ASSERT_TRUE(type("ctrl+alt+j"));
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    EXPECT_EQ(field.text(), "");
    ASSERT_TRUE(config->likeShortcut());
    EXPECT_EQ(config->likeShortcut()->description(), "Ctrl+Alt+J");

    // Set New, then Stop: no change at all.
    controller().window()->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return controller().window()->isActiveWindow(); }));
    const int changed = changes;
    const std::string recorded = storedText();
    clickRecord(row);
    EXPECT_TRUE(row->listener().isRecording());
    clickRecord(row);
    EXPECT_FALSE(row->listener().isRecording());
    EXPECT_EQ(keyText(row), "Ctrl+Alt+J");
    EXPECT_EQ(changes, changed);
    EXPECT_EQ(storedText(), recorded);
    EXPECT_NE(recorded, file);
    EXPECT_NE(before, config->likeShortcut());

    // Keys reach the field again.
    field.activateWindow();
    field.setFocus();
    ASSERT_TRUE(spinUntil([&] { return field.hasFocus() && field.isActiveWindow(); }));
    ASSERT_TRUE(type("x"));
    EXPECT_TRUE(spinUntil([&] { return field.text() == "x"; }));
}

TEST_F(ShortcutRecordingTest, KeysWithoutAModifierAreRefusedAndTakenOnesShown) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    const auto before = config->likeShortcut();
    for (const char* key : {"k", "Return", "space", "shift+k"}) {
        clickRecord(row);
        ASSERT_TRUE(type(key)) << key;
        ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); })) << key;
        EXPECT_EQ(config->likeShortcut(), before) << key;
        EXPECT_EQ(notice(row), shortcutNeedsModifierNotice()) << key;
    }
    EXPECT_EQ(changes, 0);
    testsupport::saveScreenshot(*controller().window(), "ShortcutRecording-refused");

    // An F key alone may be global.
    clickRecord(row);
    ASSERT_TRUE(type("F6"));
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    ASSERT_TRUE(config->likeShortcut());
    EXPECT_EQ(config->likeShortcut()->keyCode, 97u);
    EXPECT_EQ(notice(row), "");

    // Held by another program, here with Num Lock on only, so that the
    // press without it still reaches the window: stored, but shown as not
    // working.
    OtherClientGrab held("j", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2);
    ASSERT_TRUE(held.granted());
    clickRecord(row);
    ASSERT_TRUE(type("ctrl+alt+j"));
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    ASSERT_TRUE(config->likeShortcut());
    EXPECT_EQ(config->likeShortcut()->description(), "Ctrl+Alt+J");
    EXPECT_EQ(notice(row), shortcutTakenNotice());
    EXPECT_TRUE(hotKeys->isTakenElsewhere("likeShortcut"));
    testsupport::saveScreenshot(*controller().window(), "ShortcutRecording-taken");

    // A window opened later shows it so too.
    controller().window()->close();
    testsupport::spin(50);
    openShortcuts();
    ASSERT_TRUE(likeRow());
    EXPECT_EQ(notice(likeRow()), shortcutTakenNotice());
}

TEST_F(ShortcutRecordingTest, DoubleTapStoresTheFlagAndResetShowsOnHover) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    auto* reset = row->findChild<QWidget*>("shortcutReset");
    auto* doubleTap = row->findChild<QAbstractButton*>("shortcutDoubleTap");
    const QPoint away = controller().window()->mapToGlobal(QPoint(5, 5));
    ASSERT_TRUE(testsupport::xdotool({"mousemove", QString::number(away.x()), QString::number(away.y())}));
    testsupport::spin(100);
    EXPECT_FALSE(reset->isVisible());

    QTest::mouseClick(doubleTap, Qt::LeftButton);
    ASSERT_TRUE(config->likeShortcut());
    EXPECT_TRUE(config->likeShortcut()->isDoubleTap);
    EXPECT_TRUE(doubleTap->isChecked());
    // A new recording turns it off again.
    clickRecord(row);
    ASSERT_TRUE(type("ctrl+shift+k"));
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    EXPECT_EQ(config->likeShortcut(), ctrlShiftK());
    EXPECT_FALSE(doubleTap->isChecked());

    // The pointer over the row shows Reset; it empties the combination.
    const QPoint over = row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2));
    ASSERT_TRUE(testsupport::xdotool({"mousemove", QString::number(over.x()), QString::number(over.y())}));
    ASSERT_TRUE(spinUntil([&] { return reset->isVisible(); }));
    testsupport::saveScreenshot(*controller().window(), "ShortcutRecording-hover");
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_FALSE(config->likeShortcut());
    EXPECT_EQ(keyText(row), "Empty");
    EXPECT_FALSE(doubleTap->isVisible());
    EXPECT_FALSE(reset->isVisible());
    EXPECT_FALSE(hotKeys->hotKey(AppHotKeys::Kind::like));
}

TEST_F(ShortcutRecordingTest, ClosingTheWindowWhileRecordingEndsTheRecording) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    const std::string file = storedText();
    clickRecord(row);
    controller().window()->close();
    testsupport::spin(100);

    testsupport::FocusedKeyWindow other;
    ASSERT_TRUE(other.takeFocus());
    ASSERT_TRUE(type("ctrl+alt+j"));
    EXPECT_TRUE(spinUntil([&] { return other.received(Qt::Key_J); }));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(storedText(), file);
}

}  // namespace
}  // namespace tavrinox
