// test-labels: display slow
#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "FakeRecorder.h"
#include "RecorderCommunicator.h"
#include "platform/UserDefaults.h"
#include "recorder/RecorderPreferences.h"
#include "settings/SettingsController.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsView.h"
#include "settings/views/SettingsWhitelistView.h"
#include "tests/support/EventLoop.h"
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
        tavrinox::RecorderLaunchConfiguration configuration;
        configuration.bundleIdentifier = prefix();
        configuration.executable = recorder;
        configuration.recordingsPath = dir_.path().toStdString();
        tavrinox::RecorderLinkHooks hooks;
        hooks.screenRecordingPermitted = [] { return true; };
        hooks.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 1000; };
        auto connected = std::make_shared<std::atomic<bool>>(false);
        link_ = tavrinox::RecorderCommunicator::make(
            configuration, [connected] { *connected = true; }, hooks);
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

    QWidget* column() const { return SettingsController::shared().view()->mainPanel()->content()->widget(); }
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
    services.showMouseLocation = [&](bool show) { player.push_back(show); };
    SettingsController::shared().setConfig(config_.get());
    SettingsController::shared().setServices(services);
    SettingsController::shared().setDockRetain([](bool) {});
    SettingsController::shared().show(SettingsGroup::ID::general);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(SettingsController::shared().window()));

    // The capture filter shows the installed application and the pattern;
    // an application that is not installed is left out.
    select(SettingsGroup::ID::capture);
    auto* filter = column()->findChild<tavrinox::SettingsWhitelistContentView*>();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->entryTitles(), (QStringList{"Secret Notes", "secret\\.example"}));
    EXPECT_EQ(filter->modeLabel()->text(), "Capture all windows but block:");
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
         [](auto& c) { return c.blockedBundleIds().empty(); },
         "",
         {},
         [](const P& p) { return p.blockedBundleIds.empty() && p.blockedWebsites.size() == 1; },
         "blockedBundleIds:[]"},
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
                QTest::mouseClick(view->modeSwitch(), Qt::LeftButton);
                break;
            }
            case Input::removeFirst: {
                auto* view = column()->findChild<tavrinox::SettingsWhitelistContentView*>();
                ASSERT_TRUE(view);
                auto buttons = view->findChildren<QAbstractButton*>("whitelistRemove");
                ASSERT_FALSE(buttons.empty());
                QTest::mouseClick(buttons.front(), Qt::LeftButton);
                testsupport::spin(50);
                EXPECT_EQ(view->entryTitles(), QStringList{"secret\\.example"});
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
}

}  // namespace
