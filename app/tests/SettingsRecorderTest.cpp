// test-labels: display dbus slow
#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "FakeRecorder.h"
#include "NamedChild.h"
#include "hotkeys/AppHotKeys.h"
#include "platform/UserDefaults.h"
#include "recorder/RecorderPreferences.h"
#include "recorderlink/RecorderCommunicator.h"
#include "settings/SettingsController.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsView.h"
#include "settings/views/SettingsWhitelistView.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "ui/TextFields.h"

using namespace std::chrono_literals;
using tavrinox::AppConfig;
using tavrinox::SettingsController;
using tavrinox::SettingsGroup;

namespace {

using Dictionary = platform::DefaultsValue::Dictionary;
using Array = platform::DefaultsValue::Array;

// The settings window of this process over the domain the real recorder
// reads, with that recorder started through the app's link.
class SettingsRecorderTest : public fakerecorder::RendezvousFixture {
protected:
    void SetUp() override {
        // An installed application for the block list; its desktop entry
        // is in place before the first lookup of this process.
        const char* dataHome = std::getenv("XDG_DATA_HOME");
        ASSERT_TRUE(dataHome && dataHome[0]);
        std::filesystem::create_directories(std::string(dataHome) + "/applications");
        std::ofstream(std::string(dataHome) + "/applications/org.example.notes.desktop")
            << "[Desktop Entry]\nType=Application\nName=Secret Notes\nExec=true\n";

        defaults_ = &platform::UserDefaults::forDomain("ai.t52.meta");
        defaults_->removePersistentDomain();
        defaults_->set("recorderPreferences",
                       Dictionary{{"blockedBundleIds", Array{"org.example.notes", "org.example.gone"}},
                                  {"blockedWebsites", Array{"secret\\.example"}}});
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = defaults_;
        environment.processEnvironment =
            std::map<std::string, std::string>{{"HOME", dir_.path().toStdString()}};
        environment.sendStoragePrefs = [](auto, auto, auto) {};
        config_ = std::make_unique<AppConfig>(environment);
    }

    void TearDown() override {
        SettingsController::shared().closeDialog();
        if (auto* w = SettingsController::shared().window()) w->close();
        testsupport::spin(50);
        SettingsController::shared().setConfig(nullptr);
        SettingsController::shared().setServices({});
        SettingsController::shared().setDockRetain({});
        if (link_) {
            auto child = link_->process();
            link_->setShouldTerminate();
            if (child) child->sendSignal(SIGKILL);
            testsupport::spinUntil([&] { return !child || !child->isRunning(); }, 30s);
        }
        defaults_->removePersistentDomain();
    }

    // The real recorder, started (so it reads its preferences) but with no
    // frame grabbing of its own.
    bool launchRecorder() {
        const std::string recorder =
            script("recorder", std::string("DISABLE_FRAMEGRABBER=true exec '") + PILVAR_TAVRINOX +
                                   "' -disableBrowserCommunicator \"$@\" >'" + output() + "' 2>&1");
        auto connected = std::make_shared<std::atomic<bool>>(false);
        link_ = linkTo(recorder, [connected] { *connected = true; });
        if (!testsupport::spinUntil([&] { return connected->load() && link_->service(); }, 60s)) return false;
        auto started = std::make_shared<std::atomic<int>>(-1);
        link_->start([started](bool ok, tavrinox::RequestError error) { *started = ok && !error; });
        return testsupport::spinUntil([&] { return *started >= 0; }, 60s) && *started == 1 &&
               testsupport::spinUntil([&] { return reloads() > 0; }, 60s);
    }

    std::string output() const { return path("recorder.out"); }
    std::string recorderLog() const { return fakerecorder::readAll(output()); }
    std::size_t reloads() const { return countOf(recorderLog(), "reloadPreferences "); }
    static std::size_t countOf(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // The recorder's last account of its window filter.
    std::string lastReload() const {
        const std::string log = recorderLog();
        const auto at = log.rfind("reloadPreferences ");
        if (at == std::string::npos) return {};
        return log.substr(at, log.find('\n', at) - at);
    }

    // The settings file as another process reads it now.
    std::unique_ptr<platform::UserDefaults> reread() const {
        return std::make_unique<platform::UserDefaults>("ai.t52.meta", defaults_->filePath().parent_path());
    }

    QWidget* column() const {
        return testsupport::namedChild<tavrinox::SettingsViewMainPanel>(SettingsController::shared().view(),
                                                                        "mainPanel")
            ->content()
            ->widget();
    }
    // The row view of the item titled `title` on the shown page.
    QWidget* row(const QString& title) const {
        const auto page = SettingsController::shared().model()->selectedGroup()->selectedPage();
        const auto views = column()->findChildren<tavrinox::SettingsRowBase*>();
        int index = 0;
        for (const auto& content : page->content()) {
            auto* list = dynamic_cast<tavrinox::SettingsListContent*>(content.get());
            if (!list) continue;
            for (const auto& item : list->rows) {
                if (item->title == title) return index < views.size() ? views[index] : nullptr;
                ++index;
            }
        }
        return nullptr;
    }
    void select(SettingsGroup::ID id) {
        SettingsController::shared().show(id);
        testsupport::spin(50);
    }

    platform::UserDefaults* defaults_ = nullptr;
    std::unique_ptr<AppConfig> config_;
    std::shared_ptr<tavrinox::RecorderCommunicator> link_;
};

// Every row set through real input reaches the configuration, its stored
// key, the recorder's entry as the recorder parses it, the running
// recorder and the services it names.
TEST_F(SettingsRecorderTest, EveryRowReachesWhereItBelongs) {
    ASSERT_TRUE(launchRecorder()) << recorderLog();
    EXPECT_NE(lastReload().find(R"(blockedBundleIds:["org.example.gone", "org.example.notes"])"),
              std::string::npos)
        << lastReload();

    int layouts = 0;
    std::vector<bool> player;
    tavrinox::SettingsServices services;
    // As the status menu's pause switch does: the flag, then the recorder.
    services.togglePausePlayRecording = [this] {
        const bool pause = !config_->recordingPaused();
        config_->setRecordingPaused(pause);
        if (pause) link_->stop();
    };
    services.layoutControls = [&](bool) { ++layouts; };
    // Every row there is: the development mode's and the Corvane one too.
    config_->setMode(AppConfig::Mode::development);
    services.corvaneDatabase = path("corvane.db");
    std::ofstream(services.corvaneDatabase) << "";
    services.showMouseLocation = [&](bool show) { player.push_back(show); };
    // The hot keys as the app has them, storing through this configuration.
    tavrinox::AppHotKeyServices keyServices;
    keyServices.config = config_.get();
    tavrinox::AppHotKeys hotKeys({}, {}, keyServices);
    services.setShortcut = [&hotKeys](const std::string& keyPath, const AppConfig::Shortcut& v) {
        hotKeys.setShortcut(keyPath, v);
        return !hotKeys.isTakenElsewhere(keyPath);
    };
    services.setSwitchShortcut = [&hotKeys](const AppConfig::Shortcut& v) {
        hotKeys.setSwitchShortcut(v);
        return !hotKeys.isTakenElsewhere("switchShortcut");
    };
    services.isShortcutTaken = [&hotKeys](const std::string& keyPath) {
        return hotKeys.isTakenElsewhere(keyPath);
    };
    SettingsController::shared().setConfig(config_.get());
    SettingsController::shared().setServices(services);
    SettingsController::shared().setDockRetain([](bool) {});
    SettingsController::shared().show(SettingsGroup::ID::general);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(SettingsController::shared().window()));

    // The capture filter shows the installed application and the pattern;
    // an application that is not installed shows by its id and keeps its
    // block.
    select(SettingsGroup::ID::capture);
    auto* filter = column()->findChild<tavrinox::SettingsWhitelistContentView*>();
    ASSERT_TRUE(filter);
    EXPECT_EQ(settingstest::filterEntries(filter),
              (QStringList{"org.example.gone", "Secret Notes", "secret\\.example"}));
    EXPECT_EQ(testsupport::namedChild<QLabel>(filter, "modeLabel")->text(), "Capture all windows but block:");
    testsupport::saveScreenshot(*SettingsController::shared().window(), "SettingsRecorder-filter");

    enum class Input { click, type, key, mode, removeFirst };
    struct Case {
        SettingsGroup::ID group;
        QString title;  // the row, or the filter block's part
        Input input;
        QString typed;
        // The configuration and the stored key, read from the file.
        std::function<bool(const AppConfig&)> configured;
        std::string key;
        platform::DefaultsValue stored;
        // The recorder's entry as the recorder parses it; none: no entry.
        std::function<bool(const mnemix::RecorderPreferences&)> parsed = {};
        // In the running recorder's account of its filter; empty: none.
        std::string recorderSees = {};
        std::function<bool()> service = {};
    };
    using ID = SettingsGroup::ID;
    using P = mnemix::RecorderPreferences;
    const std::vector<Case> table{
        {ID::general,
         "Auto start",
         Input::click,
         {},
         [](auto& c) { return !c.autoStart(); },
         "autoStart",
         false},
        {ID::general,
         "Sticky Task Switcher",
         Input::click,
         {},
         [](auto& c) { return !c.stickyTaskSwitcher(); },
         "stickyTaskSwitcher",
         false},
        {ID::general,
         "Task Switcher Hints",
         Input::click,
         {},
         [](auto& c) { return !c.taskSwitcherHints(); },
         "taskSwitcherHints",
         false},
        {ID::general,
         "Floating button activates Task Switcher",
         Input::click,
         {},
         [](auto& c) { return !c.taskSwitcherButton(); },
         "taskSwitcherButton",
         false},
        {ID::capture,
         "Continuous recording",
         Input::click,
         {},
         [](auto& c) { return c.disableContinuousRecording(); },
         "",
         {},
         [](const P& p) { return p.disableContinuousRecording; }},
        {ID::capture,
         "Screenshot intervals",
         Input::type,
         "5",
         [](auto& c) { return c.screenshotsInterval() == 5; },
         "",
         {},
         [](const P& p) { return p.screenshotsInterval == 5; }},
        {ID::capture,
         "Capture incognito windows",
         Input::click,
         {},
         [](auto& c) { return !c.ignoreIncognitoBrowserWindows(); },
         "",
         {},
         [](const P& p) { return !p.ignoreIncognitoBrowserWindows; },
         "blockPrivate:false"},
        // From "Ask" up to "Never", then "Always".
        {ID::capture, "Record video calls", Input::key, "up",
         [](auto& c) { return c.callRecordingAllowance() == AppConfig::CallRecordingSetting::never; },
         "callRecordingAllowance", "never", [](const P& p) { return !p.recordCalls; }},
        {ID::capture, "Record video calls", Input::key, "up",
         [](auto& c) { return c.callRecordingAllowance() == AppConfig::CallRecordingSetting::always; },
         "callRecordingAllowance", "always", [](const P& p) { return p.recordCalls; }},
        {ID::capture,
         "Transcription language",
         Input::key,
         "down",
         [](auto& c) { return c.callTranscriptionLanguage() != "english"; },
         "",
         {},
         [](const P& p) { return p.callTranscriptionLanguage != "english"; }},
        {ID::capture,
         "Play recording tone",
         Input::click,
         {},
         [](auto& c) { return c.playPauseSounds(); },
         "playPauseSounds",
         true},
        {ID::capture,
         "Select type when moment is tagged",
         Input::click,
         {},
         [](auto& c) { return !c.taggingTypeStep(); },
         "taggingTypeStep",
         false},
        {ID::capture,
         "Instant mode enabled",
         Input::click,
         {},
         [](auto& c) { return c.instantModeEnabled(); },
         "TNInstantModeEnabled",
         true},
        {ID::capture,
         "Sync Corvane data",
         Input::click,
         {},
         [](auto& c) { return c.syncCorvaneData(); },
         "syncCorvaneData",
         true},
        // The filter: allow mode, then the block list loses its application
        // (and the one that is not installed with it).
        {ID::capture,
         "mode",
         Input::mode,
         {},
         [](auto& c) { return !c.recordWindowsUnlessBlocked(); },
         "",
         {},
         [](const P& p) { return !p.recordWindowsUnlessBlocked; },
         "mode:blockedUnlessAllowed"},
        {ID::capture,
         "mode",
         Input::mode,
         {},
         [](auto& c) { return c.recordWindowsUnlessBlocked(); },
         "",
         {},
         [](const P& p) { return p.recordWindowsUnlessBlocked; },
         "mode:allowUnlessBlocked"},
        {ID::capture,
         "remove",
         Input::removeFirst,
         {},
         [](auto& c) { return c.blockedBundleIds() == std::set<std::string>{"org.example.notes"}; },
         "",
         {},
         [](const P& p) { return p.blockedBundleIds.size() == 1 && p.blockedWebsites.size() == 1; },
         R"(blockedBundleIds:["org.example.notes"])"},
        {ID::viewer,
         "Simplified timeline",
         Input::click,
         {},
         [](auto& c) { return c.simplifiedTimeline(); },
         "simplifiedTimeline",
         true,
         {},
         {},
         [&] { return layouts == 1; }},
        {ID::viewer,
         "Show mouse position",
         Input::click,
         {},
         [](auto& c) { return !c.showMouseLocation(); },
         "showMouseLocation",
         false,
         {},
         {},
         [&] { return player == std::vector<bool>{false}; }},
        {ID::viewer,
         "Show scrolling hands",
         Input::click,
         {},
         [](auto& c) { return !c.showUserScrolls(); },
         "TNShowUserScrolls",
         false},
        {ID::viewer,
         "Increased scrolling hands size",
         Input::click,
         {},
         [](auto& c) { return c.doubleHands(); },
         "doubleHands",
         true},
        // Last: pausing stops the running recorder.
        {ID::capture,
         "Recording active",
         Input::click,
         {},
         [](auto& c) { return c.recordingPaused(); },
         "recordingPaused",
         true,
         {},
         {},
         [&] { return recorderLog().find("Stopping...") != std::string::npos; }},
    };

    for (const Case& c : table) {
        SCOPED_TRACE(c.title.toStdString() + " " + c.typed.toStdString());
        select(c.group);
        const Dictionary entriesBefore = config_->recorderPreferences();
        const std::size_t reloadsBefore = reloads();
        switch (c.input) {
            case Input::click: {
                auto* view = dynamic_cast<tavrinox::SettingsViewBoolRow*>(row(c.title));
                ASSERT_TRUE(view);
                QTest::mouseClick(view->toggle(), Qt::LeftButton);
                break;
            }
            case Input::type: {
                auto* view = dynamic_cast<tavrinox::SettingsViewNumberRow*>(row(c.title));
                ASSERT_TRUE(view);
                view->field()->setFocus();
                view->field()->selectAll();
                QTest::keyClicks(view->field(), c.typed);
                QTest::keyClick(view->field(), Qt::Key_Return);
                break;
            }
            case Input::key: {
                auto* view = dynamic_cast<tavrinox::SettingsViewEnumRow*>(row(c.title));
                ASSERT_TRUE(view);
                view->menu()->setFocus();
                QTest::keyClick(view->menu(), c.typed == "up" ? Qt::Key_Up : Qt::Key_Down);
                break;
            }
            case Input::mode: {
                auto* view = column()->findChild<tavrinox::SettingsWhitelistContentView*>();
                ASSERT_TRUE(view);
                QTest::mouseClick(testsupport::namedChild<tavrinox::SettingsSwitch>(view, "whitelistMode"),
                                  Qt::LeftButton);
                break;
            }
            case Input::removeFirst: {
                auto* view = column()->findChild<tavrinox::SettingsWhitelistContentView*>();
                ASSERT_TRUE(view);
                auto buttons = view->findChildren<QAbstractButton*>("whitelistRemove");
                ASSERT_FALSE(buttons.empty());
                QTest::mouseClick(buttons.front(), Qt::LeftButton);
                testsupport::spin(50);
                EXPECT_EQ(settingstest::filterEntries(view),
                          (QStringList{"Secret Notes", "secret\\.example"}));
                break;
            }
        }
        testsupport::spin(50);
        EXPECT_TRUE(c.configured(*config_));
        auto file = reread();
        if (!c.key.empty()) {
            EXPECT_EQ(file->object(c.key), std::optional<platform::DefaultsValue>(c.stored)) << c.key;
            // A setting of its own does not touch the recorder's entry.
            if (!c.parsed) {
                EXPECT_EQ(config_->recorderPreferences(), entriesBefore);
            }
        }
        if (c.parsed) {
            EXPECT_TRUE(c.parsed(mnemix::RecorderPreferences::read(*file)));
            EXPECT_TRUE(testsupport::spinUntil([&] { return reloads() > reloadsBefore; }, 30s))
                << "the running recorder did not read the change";
        }
        if (!c.recorderSees.empty()) {
            EXPECT_TRUE(testsupport::spinUntil(
                [&] { return lastReload().find(c.recorderSees) != std::string::npos; }, 30s))
                << lastReload();
        }
        if (c.input == Input::mode) {
            // The mode alone was written.
            Dictionary expected = entriesBefore;
            expected["recordWindowsUnlessBlocked"] = config_->recordWindowsUnlessBlocked();
            EXPECT_EQ(config_->recorderPreferences(), expected);
            EXPECT_EQ(file->dictionaryValue("recorderPreferences"), std::optional<Dictionary>(expected));
        }
        if (c.service) {
            EXPECT_TRUE(testsupport::spinUntil(c.service, 30s)) << recorderLog();
        }
    }
    testsupport::saveScreenshot(*SettingsController::shared().window(), "SettingsRecorder-after");

    // The shortcut rows have no key recording yet: a combination is set on
    // each row's item. It is stored, registered and shown.
    select(ID::shortcuts);
    struct Shortcut {
        QString title;
        AppConfig::Shortcut (AppConfig::*stored)() const;
    };
    const std::vector<Shortcut> shortcuts{
        {"Task Switcher", &AppConfig::switchShortcut},
        {"Ask", &AppConfig::chatShortcut},
        {"Search", &AppConfig::searchShortcut},
        {"View", &AppConfig::mnemixShortcut},
        {"Screen capture", &AppConfig::pauseShortcut},
        {"Audio capture", &AppConfig::captureShortcut},
        {"Like", &AppConfig::likeShortcut},
        {"Tag", &AppConfig::tagShortcut},
        {"Reminders", &AppConfig::remindersShortcut},
        {"Threads", &AppConfig::threadsShortcut},
    };
    const auto page = SettingsController::shared().model()->selectedGroup()->selectedPage();
    auto* list = dynamic_cast<tavrinox::SettingsListContent*>(page->content().front().get());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rows.size(), shortcuts.size());
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        SCOPED_TRACE(shortcuts[i].title.toStdString());
        auto* item = dynamic_cast<tavrinox::SettingsShortcutItem*>(list->rows[i].get());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title, shortcuts[i].title);
        tavrinox::GlobalKeybindPreferences keys;
        keys.control = keys.option = true;
        keys.carbonFlags =
            tavrinox::GlobalKeybindPreferences::controlKey | tavrinox::GlobalKeybindPreferences::optionKey;
        keys.characters = std::string(1, char('a' + i));
        keys.keyCode = static_cast<std::uint32_t>(i);
        const std::size_t registered = hotKeys.registeredKeys().size();
        item->setValue(keys);
        EXPECT_EQ(item->description(), tavrinox::SettingsShortcutItem::keyText(keys));
        EXPECT_NE(item->description(), "Empty");
        EXPECT_EQ(((*config_).*shortcuts[i].stored)(), AppConfig::Shortcut(keys));
        auto file = reread();
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = file.get();
        environment.processEnvironment =
            std::map<std::string, std::string>{{"HOME", dir_.path().toStdString()}};
        environment.sendStoragePrefs = [](auto, auto, auto) {};
        const AppConfig stored(environment);
        EXPECT_EQ((stored.*shortcuts[i].stored)(), AppConfig::Shortcut(keys));
        EXPECT_GT(hotKeys.registeredKeys().size(), registered);
    }
}

}  // namespace

namespace {

// The real app in a home of its own, restarted.
class SettingsRestart : public ::testing::Test {
protected:
    QTemporaryDir home;
    QTemporaryDir runtime{QDir::tempPath() + "/r-XXXXXX"};
    QProcess app;
    QByteArray log;

    std::string path(const char* name) const { return home.filePath(name).toStdString(); }
    std::unique_ptr<platform::UserDefaults> defaults() const {
        return std::make_unique<platform::UserDefaults>("ai.t52.meta", path("config/Pilvar"));
    }
    bool logged(const std::string& text) const { return log.toStdString().find(text) != std::string::npos; }
    // The log file's lines, where the recorder's go too, from `from` on.
    std::string logFile(std::size_t from = 0) const {
        const std::string all = fakerecorder::readAll(path("state/Pilvar/Pilvar.log"));
        return from < all.size() ? all.substr(from) : std::string();
    }

    void SetUp() override {
        std::filesystem::permissions(runtime.path().toStdString(), std::filesystem::perms::owner_all);
        app.setProcessEnvironment(testsupport::privateHomeEnvironment(home.path(), runtime.path()));
        app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app, &QProcess::readyRead, [this] { log += app.readAll(); });
        auto store = defaults();
        store->set("isOnboardingAccessibilityDone", true);
        store->set("isOnboardingScreenRecordingDone", true);
    }
    void TearDown() override {
        if (app.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        if (!testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; }, 30s)) app.kill();
        app.waitForFinished();
    }

    // `alertAnswer`: the button the launch's questions get (the second one
    // leaves a paused capture paused).
    bool start(const QString& alertAnswer = QStringLiteral("0")) {
        log.clear();
        auto environment = app.processEnvironment();
        environment.insert("PILVAR_ALERT_ANSWER", alertAnswer);
        app.setProcessEnvironment(environment);
        app.start(PILVAR_TAVRINOX, {});
        return app.waitForStarted() &&
               testsupport::spinUntil(
                   [&] { return logged("zuvivOrez done") || app.state() == QProcess::NotRunning; }, 150s) &&
               app.state() == QProcess::Running;
    }
    bool quit() {
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        return testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; }, 60s) &&
               app.exitCode() == 0;
    }

    // The app's settings window on the capture page, opened by its address
    // from a second start; its X window id.
    QString openCapturePage() {
        QProcess second;
        second.setProcessEnvironment(app.processEnvironment());
        second.start(PILVAR_TAVRINOX, {"pilvar://settings/capture"});
        testsupport::spinUntil([&] { return second.state() == QProcess::NotRunning; }, 30s);
        if (second.state() != QProcess::NotRunning) second.kill();
        second.waitForFinished();
        QString id;
        testsupport::spinUntil(
            [&] {
                QProcess search;
                search.start("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                         QString::number(app.processId()), "--name", "^Settings$"});
                search.waitForFinished(10000);
                id = QString::fromLatin1(search.readAllStandardOutput()).split('\n').first().trimmed();
                return !id.isEmpty();
            },
            30s);
        testsupport::spin(1000);
        return id;
    }
    static bool click(const QString& window, QPoint at) {
        return testsupport::xdotool({"mousemove", "--sync", "--window", window, QString::number(at.x()),
                                     QString::number(at.y())}) &&
               testsupport::xdotool({"click", "1"});
    }
    // The colour the app's window shows at `at`.
    static QColor shown(const QString& window, QPoint at) {
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(window.toULongLong(), at.x(), at.y(), 1, 1)
                                 .toImage();
        return image.isNull() ? QColor() : QColor(image.pixel(0, 0));
    }
};

// Where the capture page's controls sit in a settings window: this
// process lays out the same window the app shows.
struct CapturePagePoints {
    QPoint recordingSwitch, continuousSwitch, modeSwitch, intervalField;
};
CapturePagePoints capturePagePoints() {
    QTemporaryDir dir;
    platform::UserDefaults store("layout.probe", dir.path().toStdString());
    tavrinox::AppConfigEnvironment environment;
    environment.defaults = &store;
    environment.processEnvironment = std::map<std::string, std::string>{{"HOME", dir.path().toStdString()}};
    environment.sendStoragePrefs = [](auto, auto, auto) {};
    AppConfig config(environment);
    auto& controller = SettingsController::shared();
    controller.setConfig(&config);
    // The app's recorder keeps the desktop-space file, so the app's page
    // has the Corvane row too.
    tavrinox::SettingsServices services;
    services.corvaneDatabase = tavrinox::SettingsServices::defaultCorvaneDatabase();
    std::ofstream(services.corvaneDatabase, std::ios::app).close();
    controller.setServices(services);
    controller.setDockRetain([](bool) {});
    controller.show(SettingsGroup::ID::capture);
    QWidget* window = controller.window();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    testsupport::spin(100);
    QWidget* column = testsupport::namedChild<tavrinox::SettingsViewMainPanel>(controller.view(), "mainPanel")
                          ->content()
                          ->widget();
    const auto bools = column->findChildren<tavrinox::SettingsViewBoolRow*>();
    const auto numbers = column->findChildren<tavrinox::SettingsViewNumberRow*>();
    auto* filter = column->findChild<tavrinox::SettingsWhitelistContentView*>();
    CapturePagePoints points;
    const auto centre = [window](QWidget* w) { return w->mapTo(window, w->rect().center()); };
    // A switch's track in either position: the knob covers either side.
    const auto track = [window](QWidget* w) {
        return w->mapTo(window, QPoint(w->width() / 2, w->height() / 2));
    };
    if (bools.size() > 1 && !numbers.empty() && filter) {
        points = {track(bools[0]->toggle()), track(bools[1]->toggle()),
                  track(testsupport::namedChild<tavrinox::SettingsSwitch>(filter, "whitelistMode")),
                  centre(numbers.front()->field())};
    }
    window->close();
    testsupport::spin(50);
    controller.setConfig(nullptr);
    controller.setDockRetain({});
    return points;
}

// Settings changed in the app's window hold after the app and its
// recorder end and start again.
TEST_F(SettingsRestart, ChangedSettingsHoldAfterTheAppAndRecorderRestart) {
    const CapturePagePoints points = capturePagePoints();
    ASSERT_FALSE(points.continuousSwitch.isNull());
    const QColor on(67, 181, 250), off(90, 90, 100);

    ASSERT_TRUE(start()) << log.toStdString();
    QString window = openCapturePage();
    ASSERT_FALSE(window.isEmpty()) << log.toStdString();
    EXPECT_EQ(shown(window, points.continuousSwitch), on);
    EXPECT_EQ(shown(window, points.modeSwitch), on);
    ASSERT_TRUE(click(window, points.continuousSwitch));
    ASSERT_TRUE(click(window, points.modeSwitch));
    ASSERT_TRUE(click(window, points.intervalField));
    ASSERT_TRUE(testsupport::xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(testsupport::xdotool({"type", "7"}));
    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    const auto entries = [&] {
        return defaults()->dictionaryValue("recorderPreferences").value_or(Dictionary{});
    };
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto e = entries();
            return e.contains("recordWindowsUnlessBlocked") && e.contains("disableContinuousRecording") &&
                   e.contains("screenshotsInterval") && e.at("screenshotsInterval").toNumber() == 7.0;
        },
        30s))
        << platform::DefaultsValue(entries()).dump();
    // "Recording active" off: the app's pause switch stops the recorder.
    EXPECT_EQ(shown(window, points.recordingSwitch), on);
    ASSERT_TRUE(click(window, points.recordingSwitch));
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return defaults()->boolValue("recordingPaused") == true; }, 30s));
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return logFile().find("Stopping...") != std::string::npos; }, 30s))
        << logFile();
    // The running recorder took the new mode.
    const std::string reloaded = "reloadPreferences WindowListFilter mode:blockedUnlessAllowed";
    EXPECT_TRUE(testsupport::spinUntil([&] { return logFile().find(reloaded) != std::string::npos; }, 30s))
        << logFile();
    testsupport::saveScreenScreenshot("SettingsRestart-changed");
    ASSERT_TRUE(quit()) << log.toStdString();

    const std::size_t firstRun = logFile().size();
    ASSERT_TRUE(start(QStringLiteral("1"))) << log.toStdString();
    // The new recorder starts in the stored mode.
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return logFile(firstRun).find(reloaded) != std::string::npos; }, 60s))
        << logFile(firstRun);
    window = openCapturePage();
    ASSERT_FALSE(window.isEmpty()) << log.toStdString();
    EXPECT_EQ(shown(window, points.recordingSwitch), off);
    EXPECT_EQ(shown(window, points.continuousSwitch), off);
    EXPECT_EQ(shown(window, points.modeSwitch), off);
    testsupport::saveScreenScreenshot("SettingsRestart-restarted");
    ASSERT_TRUE(quit()) << log.toStdString();

    auto store = defaults();
    const auto e = store->dictionaryValue("recorderPreferences").value_or(Dictionary{});
    EXPECT_EQ(e.at("recordWindowsUnlessBlocked").toBool(), false);
    EXPECT_EQ(e.at("disableContinuousRecording").toBool(), true);
    EXPECT_EQ(e.at("screenshotsInterval").toNumber(), 7.0);
    EXPECT_EQ(store->boolValue("recordingPaused"), true);
    tavrinox::AppConfigEnvironment environment;
    environment.defaults = store.get();
    environment.processEnvironment = std::map<std::string, std::string>{{"HOME", path("")}};
    environment.sendStoragePrefs = [](auto, auto, auto) {};
    AppConfig reread(environment);
    EXPECT_FALSE(reread.recordWindowsUnlessBlocked());
    EXPECT_TRUE(reread.disableContinuousRecording());
    EXPECT_EQ(reread.screenshotsInterval(), 7.0);
}

}  // namespace
