// test-labels: display
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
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
#include "NamedChild.h"
#include "Screenshots.h"
#include "extensions/Extension.h"
#include "hotkeys/AppHotKeys.h"
#include "platform/UserDefaults.h"
#include "platform/x11/GlobalHotKeys.h"
#include "settings/SettingsController.h"
#include "settings/ShortcutListener.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/views/SettingsCustomShortcutsView.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsView.h"
#include "ui/Buttons.h"
#include "workflows/tests/WorkflowTestSupport.h"

namespace tavrinox {
namespace {

using K = GlobalKeybindPreferences;
using testsupport::spinUntil;

// Types on the rig's display as it is: no modifier or lock state cleared.
bool pressKeys(const QString& keys) {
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
class ShortcutSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>("shortcut.recording.test",
                                                            dir.path().toStdString() + "/prefs");
        config = settingstest::windowTestConfig(*defaults, dir.path());
        HotKeyTargets targets;
        targets.like = [this] { ++likes; };
        AppHotKeyServices keyServices;
        keyServices.config = config.get();
        keyServices.watchModifierFlags = [](auto) { return std::make_unique<QObject>(); };
        CustomKeybindServices keybinds;
        keybinds.runScript = [this](const std::string& id, const std::optional<std::string>& query) {
            ranScripts.push_back({id, query});
            for (auto& script : scripts)
                if (CustomKeybindRunner::identifier(CustomKeybind::Script{scriptId(*script)}) == id) {
                    if (query) script->setQuery(*query);
                    script->run([this](std::exception_ptr) { ++scriptsEnded; });
                }
        };
        keybinds.publish = [this](const ExtensionBusMessage& m) { published.push_back(m); };
        keybinds.extensionName = [this](const std::string& id) -> std::optional<std::string> {
            for (const auto& e : extensionsList)
                if (e->id() == id) return e->name();
            return std::nullopt;
        };
        keybinds.scriptTitle = [](const std::string&) { return std::optional<std::string>("Notes"); };
        hotKeys = std::make_unique<AppHotKeys>(targets, keybinds, keyServices);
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
        const auto describe = [this](const CustomKeybind::Action& a) {
            return hotKeys->keybinds().description(a);
        };
        services.customShortcuts.functions = [this, describe] {
            return extensionFunctionChoices(extensionsList, builtIn, describe);
        };
        services.customShortcuts.scripts = [this, describe] {
            return workflowScriptChoices(scripts, describe);
        };
        services.customShortcuts.describe = describe;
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
        const auto rows = testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
                              ->content()
                              ->widget()
                              ->findChildren<SettingsViewShortcutRow*>();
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

    static std::string scriptId(const PlaygroundModel& script) {
        return script.id().toString(QUuid::WithoutBraces).toUpper().toStdString();
    }
    // An extension of the test's own, enabled or not, with its functions.
    std::shared_ptr<extensions::Extension> extension(
        const std::string& id, const std::string& name, bool enabled,
        std::map<extensions::Extension::Capability, std::vector<extensions::Extension::Function>> functions) {
        extensions::Extension::Manifest manifest;
        manifest.id = id;
        manifest.name = name;
        extensions::Extension::Services none;
        none.alert = [](const std::string&, const std::string&) {};
        auto e = std::make_shared<extensions::Extension>(std::filesystem::path(dir.path().toStdString()) / id,
                                                         manifest, false, none);
        e->setCapabilities(std::move(functions));
        e->setEnabled(enabled);
        return e;
    }
    SettingsCustomShortcutsContentView* customView() {
        return testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
            ->content()
            ->widget()
            ->findChild<SettingsCustomShortcutsContentView*>();
    }
    std::vector<SettingsCustomShortcutRow*> customRows() {
        std::vector<SettingsCustomShortcutRow*> out;
        for (auto* row : customView()->findChildren<SettingsCustomShortcutRow*>())
            if (row->isVisible()) out.push_back(row);
        std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return out;
    }
    QAbstractButton* addButton() { return customView()->findChild<QAbstractButton*>("customShortcutsAdd"); }
    // The pointer over a widget, through the X server.
    static void hover(QWidget* widget) {
        const QPoint at = widget->mapToGlobal(QPoint(widget->width() / 2, widget->height() / 2));
        // Away first: a row rebuilt under a pointer that does not move gets no
        // enter event.
        ASSERT_TRUE(
            testsupport::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y() - 200)}));
        testsupport::spin(100);
        ASSERT_TRUE(testsupport::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
        testsupport::spin(100);
    }
    // The row's Remove (or Cancel) button, which shows while the pointer is
    // over the row: hovered again until it shows, since a loaded window
    // server can lose the enter.
    static QAbstractButton* removeOfHovered(QWidget* row) {
        auto* button = row->findChild<QAbstractButton*>("customShortcutRemove");
        const bool shown = testsupport::askUntil([&] { hover(row); }, [&] { return button->isVisible(); },
                                                 testsupport::hangGuard);
        return shown ? button : nullptr;
    }
    // Picks the menu entry of that text with the mouse: the keys may be
    // recording.
    static void choose(QComboBox* menu, const QString& text) {
        const int target = menu->findText(text);
        ASSERT_GE(target, 0) << text.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return menu->view()->isVisible(); }));
        auto* list = menu->view();
        // The menu takes no release as soon as it opens.
        testsupport::spin(QApplication::doubleClickInterval() + 50);
        const QRect item = list->visualRect(list->model()->index(target, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_TRUE(spinUntil([&] { return !list->isVisible(); }));
        ASSERT_EQ(menu->currentIndex(), target) << text.toStdString();
    }
    nlohmann::json storedCustom() const {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& k : config->customShortcuts()) out.push_back(k.toJSON());
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<AppHotKeys> hotKeys;
    int likes = 0;
    int changes = 0;
    std::vector<std::shared_ptr<extensions::Extension>> extensionsList;
    std::vector<std::shared_ptr<extensions::Extension>> builtIn;
    workflowtest::Fixture workflows;
    std::vector<std::shared_ptr<PlaygroundModel>> scripts;
    std::vector<std::pair<std::string, std::optional<std::string>>> ranScripts;
    std::vector<ExtensionBusMessage> published;
    int scriptsEnded = 0;
};

TEST_F(ShortcutSettingsTest, RecordedCombinationIsStoredAndWorksGloballyAtOnce) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    clickRecord(row);
    EXPECT_EQ(keyText(row), "Recording...");
    EXPECT_EQ(row->findChild<QAbstractButton*>("shortcutRecord")->text(), "Stop");
    testsupport::saveScreenshot(*controller().window(), "ShortcutSettings-recording");

    ASSERT_TRUE(pressKeys("ctrl+shift+k"));
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    EXPECT_EQ(config->likeShortcut(), ctrlShiftK());
    EXPECT_EQ(keyText(row), "Ctrl+Shift+K");
    EXPECT_EQ(notice(row), "");
    EXPECT_EQ(changes, 1);
    testsupport::saveScreenshot(*controller().window(), "ShortcutSettings-recorded");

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

TEST_F(ShortcutSettingsTest, CapsLockIsNotedButLeavesTheMaskAlone) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    ASSERT_TRUE(pressKeys("Caps_Lock"));
    clickRecord(row);
    const bool typed = pressKeys("ctrl+shift+k");
    pressKeys("Caps_Lock");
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

TEST_F(ShortcutSettingsTest, StopStoresNothingAndKeysGoBackToTheWindows) {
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
    ASSERT_TRUE(pressKeys("ctrl+alt+j"));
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
    ASSERT_TRUE(pressKeys("x"));
    EXPECT_TRUE(spinUntil([&] { return field.text() == "x"; }));
}

TEST_F(ShortcutSettingsTest, KeysWithoutAModifierAreRefusedAndTakenOnesShown) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    const auto before = config->likeShortcut();
    for (const char* key : {"k", "Return", "space", "shift+k"}) {
        clickRecord(row);
        ASSERT_TRUE(pressKeys(key)) << key;
        ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); })) << key;
        EXPECT_EQ(config->likeShortcut(), before) << key;
        EXPECT_EQ(notice(row), shortcutNeedsModifierNotice()) << key;
    }
    EXPECT_EQ(changes, 0);
    testsupport::saveScreenshot(*controller().window(), "ShortcutSettings-refused");

    // An F key alone may be global.
    clickRecord(row);
    ASSERT_TRUE(pressKeys("F6"));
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
    ASSERT_TRUE(pressKeys("ctrl+alt+j"));
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    ASSERT_TRUE(config->likeShortcut());
    EXPECT_EQ(config->likeShortcut()->description(), "Ctrl+Alt+J");
    EXPECT_EQ(notice(row), shortcutTakenNotice());
    EXPECT_TRUE(hotKeys->isTakenElsewhere("likeShortcut"));
    testsupport::saveScreenshot(*controller().window(), "ShortcutSettings-taken");

    // A window opened later shows it so too.
    controller().window()->close();
    testsupport::spin(50);
    openShortcuts();
    ASSERT_TRUE(likeRow());
    EXPECT_EQ(notice(likeRow()), shortcutTakenNotice());
}

TEST_F(ShortcutSettingsTest, DoubleTapStoresTheFlagAndResetShowsOnHover) {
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
    ASSERT_TRUE(pressKeys("ctrl+shift+k"));
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    EXPECT_EQ(config->likeShortcut(), ctrlShiftK());
    EXPECT_FALSE(doubleTap->isChecked());

    // The pointer over the row shows Reset; it empties the combination.
    const QPoint over = row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2));
    ASSERT_TRUE(testsupport::xdotool({"mousemove", QString::number(over.x()), QString::number(over.y())}));
    ASSERT_TRUE(spinUntil([&] { return reset->isVisible(); }));
    testsupport::saveScreenshot(*controller().window(), "ShortcutSettings-hover");
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_FALSE(config->likeShortcut());
    EXPECT_EQ(keyText(row), "Empty");
    EXPECT_FALSE(doubleTap->isVisible());
    EXPECT_FALSE(reset->isVisible());
    EXPECT_FALSE(hotKeys->hotKey(AppHotKeys::Kind::like));
}

TEST_F(ShortcutSettingsTest, ClosingTheWindowWhileRecordingEndsTheRecording) {
    openShortcuts();
    auto* row = likeRow();
    ASSERT_TRUE(row);
    const std::string file = storedText();
    clickRecord(row);
    controller().window()->close();
    testsupport::spin(100);

    testsupport::FocusedKeyWindow other;
    ASSERT_TRUE(other.takeFocus());
    ASSERT_TRUE(pressKeys("ctrl+alt+j"));
    EXPECT_TRUE(spinUntil([&] { return other.received(Qt::Key_J); }));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(storedText(), file);
}

using C = extensions::Extension::Capability;

TEST_F(ShortcutSettingsTest, CustomShortcutRowsAddCancelRecordAndStore) {
    extensionsList.push_back(extension("ext.notes", "Notes", true,
                                       {{C::standalone, {{"Summarise", "summarise"}}},
                                        {C::call, {{"Minutes", "minutes"}}},
                                        {C::frame, {{"Describe", "describe"}}}}));
    extensionsList.push_back(extension("ext.off", "Off", false, {{C::standalone, {{"Hidden", "hidden"}}}}));
    scripts.push_back(workflows.workflow({}));
    openShortcuts();
    ASSERT_TRUE(customView());
    EXPECT_TRUE(customView()->findChild<QLabel*>("customShortcutsIntro")->isVisible());
    ASSERT_TRUE(addButton()->isVisible());
    testsupport::saveScreenshot(*controller().window(), "ShortcutSettings-custom-empty");

    // Add, then Cancel: nothing stored, the button comes back.
    QTest::mouseClick(addButton(), Qt::LeftButton);
    ASSERT_EQ(customRows().size(), 1u);
    EXPECT_FALSE(addButton()->isVisible());
    auto* row = customRows()[0];
    EXPECT_EQ(row->findChild<QLabel*>("customShortcutKeyText")->text(), "not set");
    EXPECT_FALSE(row->findChild<QWidget*>("customShortcutRecord")->isVisible());
    // The menu: "not selected", the enabled extension's functions, the
    // scripts; the disabled extension is absent.
    auto* actions = row->findChild<QComboBox*>("customShortcutActionMenu");
    QStringList items;
    for (int i = 0; i < actions->count(); ++i) items << actions->itemText(i);
    const QString script = QString::fromStdString("Notes (" + scriptId(*scripts[0]) + ")");
    EXPECT_EQ(items, (QStringList{"not selected", "summarise - Notes", "minutes - Notes", "describe - Notes",
                                  "", script}));
    auto* cancel = removeOfHovered(row);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_TRUE(customRows().empty());
    EXPECT_TRUE(addButton()->isVisible());
    EXPECT_EQ(storedCustom(), nlohmann::json::array());
    EXPECT_FALSE(defaults->dataValue("customShortcuts"));

    // The implied inputs, and a script resets to none.
    QTest::mouseClick(addButton(), Qt::LeftButton);
    row = customRows()[0];
    actions = row->findChild<QComboBox*>("customShortcutActionMenu");
    auto* inputs = row->findChild<QComboBox*>("customShortcutInputMenu");
    const std::vector<std::pair<QString, QString>> implied{{"minutes - Notes", "Current Call"},
                                                           {"describe - Notes", "Current Timestamp"},
                                                           {"summarise - Notes", "None"},
                                                           {script, "None"}};
    for (const auto& [action, input] : implied) {
        choose(actions, action);
        EXPECT_EQ(inputs->currentText(), input) << action.toStdString();
    }
    EXPECT_TRUE(row->findChild<QWidget*>("customShortcutRecord")->isVisible());

    // Set, Stop: nothing stored; "not selected" while recording, then a
    // key: nothing stored either.
    auto* record = row->findChild<QAbstractButton*>("customShortcutRecord");
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(record->text(), "Stop");
    EXPECT_EQ(row->findChild<QLabel*>("customShortcutKeyText")->text(), "Recording...");
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(row->findChild<QLabel*>("customShortcutKeyText")->text(), "not set");
    QTest::mouseClick(record, Qt::LeftButton);
    choose(actions, "not selected");
    EXPECT_FALSE(record->isVisible());
    ASSERT_TRUE(pressKeys("ctrl+alt+j"));
    ASSERT_TRUE(spinUntil([&] { return !row->listener().isRecording(); }));
    EXPECT_EQ(storedCustom(), nlohmann::json::array());

    // Function with the clipboard, Set, key: saved.
    choose(actions, "summarise - Notes");
    choose(inputs, "Clipboard");
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(pressKeys("ctrl+alt+j"));
    ASSERT_TRUE(spinUntil([&] { return customRows().size() == 1 && customRows()[0] != row; }));
    K j;
    j.command = j.option = true;
    j.carbonFlags = 0x900;
    j.characters = "j";
    j.keyCode = 38;
    const CustomKeybind first{CustomKeybind::Function{"ext.notes", "summarise"},
                              CustomKeybind::Input::clipboard, j};
    EXPECT_EQ(storedCustom(), nlohmann::json::array({first.toJSON()}));
    row = customRows()[0];
    EXPECT_EQ(row->findChild<QLabel*>("customShortcutAction")->text(), "Extension: summarise - Notes");
    EXPECT_EQ(row->findChild<QLabel*>("customShortcutInput")->text(), "Input: Clipboard");
    EXPECT_EQ(row->findChild<QLabel*>("customShortcutKeyText")->text(), "Ctrl+Alt+J");
    EXPECT_TRUE(addButton()->isVisible());
    EXPECT_FALSE(customView()->findChild<QLabel*>("customShortcutsIntro")->isVisible());
    testsupport::saveScreenshot(*controller().window(), "ShortcutSettings-custom-saved");

    // Double tap stores a copy with the flag at the same place.
    QTest::mouseClick(row->findChild<QAbstractButton*>("customShortcutDoubleTap"), Qt::LeftButton);
    CustomKeybind doubled = first;
    doubled.shortcut.isDoubleTap = true;
    EXPECT_EQ(storedCustom(), nlohmann::json::array({doubled.toJSON()}));

    // Removing the last one removes the stored key.
    row = customRows()[0];
    auto* remove = removeOfHovered(row);
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), "Remove");
    QTest::mouseClick(remove, Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_EQ(storedCustom(), nlohmann::json::array());
    EXPECT_FALSE(defaults->dataValue("customShortcuts"));
}

TEST_F(ShortcutSettingsTest, RemovingAnEntryAboveARecordingRowWritesTheRightEntry) {
    extensionsList.push_back(
        extension("ext.notes", "Notes", true, {{C::standalone, {{"Summarise", "summarise"}}}}));
    K a = ctrlShiftK(), b = ctrlShiftK();
    a.characters = "a";
    a.keyCode = 0;
    b.characters = "b";
    b.keyCode = 11;
    const CustomKeybind first{CustomKeybind::Function{"ext.notes", "one"}, CustomKeybind::Input::none, a};
    const CustomKeybind second{CustomKeybind::Function{"ext.notes", "two"}, CustomKeybind::Input::none, b};
    config->setCustomShortcuts({first, second});
    openShortcuts();
    ASSERT_EQ(customRows().size(), 2u);
    QTest::mouseClick(addButton(), Qt::LeftButton);
    auto rows = customRows();
    ASSERT_EQ(rows.size(), 3u);
    QPointer<SettingsCustomShortcutRow> recording = rows[2];
    choose(recording->findChild<QComboBox*>("customShortcutActionMenu"), "summarise - Notes");
    QTest::mouseClick(recording->findChild<QAbstractButton*>("customShortcutRecord"), Qt::LeftButton);
    ASSERT_TRUE(recording->listener().isRecording());

    // The first entry goes while the new row records.
    auto* removeFirst = removeOfHovered(rows[0]);
    ASSERT_TRUE(removeFirst);
    QTest::mouseClick(removeFirst, Qt::LeftButton);
    testsupport::spin(50);
    ASSERT_TRUE(recording);
    EXPECT_TRUE(recording->listener().isRecording());
    controller().window()->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return controller().window()->isActiveWindow(); }));
    ASSERT_TRUE(pressKeys("ctrl+alt+j"));
    ASSERT_TRUE(spinUntil([&] { return config->customShortcuts().size() == 2; }));
    const auto stored = config->customShortcuts();
    EXPECT_EQ(stored[0], second);
    EXPECT_EQ(std::get<CustomKeybind::Function>(stored[1].action).name, "summarise");
    EXPECT_EQ(customRows().size(), 2u);
}

TEST_F(ShortcutSettingsTest, ASavedShortcutRunsItsWorkflowWithTheClipboardAsInputOnly) {
    // The workflow writes its input to a file, in a folder where a spliced
    // command would leave its mark.
    const std::string folder = dir.path().toStdString();
    scripts.push_back(workflows.workflow({workflowtest::script<playground::ShellStep>(
        "cd '" + folder + "' && printf '%s' \"$0\" > input.txt")}));
    openShortcuts();
    QTest::mouseClick(addButton(), Qt::LeftButton);
    auto* row = customRows()[0];
    choose(row->findChild<QComboBox*>("customShortcutActionMenu"),
           QString::fromStdString("Notes (" + scriptId(*scripts[0]) + ")"));
    choose(row->findChild<QComboBox*>("customShortcutInputMenu"), "Clipboard");
    QTest::mouseClick(row->findChild<QAbstractButton*>("customShortcutRecord"), Qt::LeftButton);
    ASSERT_TRUE(pressKeys("ctrl+alt+y"));
    ASSERT_TRUE(spinUntil([&] { return config->customShortcuts().size() == 1; }));

    // The key works globally at once, with another window in front.
    QApplication::clipboard()->setText("$(touch x) `touch y`");
    testsupport::FocusedKeyWindow other;
    ASSERT_TRUE(other.takeFocus());
    ASSERT_TRUE(testsupport::pressKeys("ctrl+alt+y"));
    ASSERT_TRUE(spinUntil([&] { return scriptsEnded == 1; }, testsupport::hangGuard));
    ASSERT_EQ(ranScripts.size(), 1u);
    EXPECT_EQ(ranScripts[0].second, "$(touch x) `touch y`");
    std::ifstream in(folder + "/input.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "$(touch x) `touch y`");
    EXPECT_FALSE(std::filesystem::exists(folder + "/x"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/y"));
    EXPECT_FALSE(other.received(Qt::Key_Y));
}

}  // namespace
}  // namespace tavrinox
