// test-labels: display dbus slow
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "FakeRecorder.h"
#include "NamedChild.h"
#include "framekit/MovieDecoder.h"
#include "hotkeys/AppHotKeys.h"
#include "platform/UserDefaults.h"
#include "recorder/RecorderPreferences.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/RecorderHandler.h"
#include "settings/SettingsController.h"
#include "settings/tests/AppPickerAnswer.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsView.h"
#include "settings/views/SettingsWhitelistDialogs.h"
#include "settings/views/SettingsWhitelistView.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "ui/Buttons.h"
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
        // The program whose window the filter's test blocks: this program
        // in its window role, under its own window class.
        std::ofstream(std::string(dataHome) + "/applications/org.example.fixture.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fixture Notes\nExec=true\n"
               "StartupWMClass=fixturenotes\n";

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
            testsupport::spinUntil([&] { return !child || !child->isRunning(); }, testsupport::hangGuard);
        }
        defaults_->removePersistentDomain();
    }

    // The real recorder, started (so it reads its preferences) but with no
    // frame grabbing of its own.
    bool launchRecorder(decltype(tavrinox::RecorderLinkHooks::makeHandler) makeHandler = {}) {
        const std::string recorder =
            script("recorder", std::string("DISABLE_FRAMEGRABBER=true exec '") + PILVAR_TAVRINOX +
                                   "' -disableBrowserCommunicator \"$@\" >'" + output() + "' 2>&1");
        auto connected = std::make_shared<std::atomic<bool>>(false);
        link_ = linkTo(
            recorder, [connected] { *connected = true; }, std::move(makeHandler));
        if (!testsupport::spinUntil([&] { return connected->load() && link_->service(); },
                                    testsupport::hangGuard))
            return false;
        auto started = std::make_shared<std::atomic<int>>(-1);
        link_->start([started](bool ok, tavrinox::RequestError error) { *started = ok && !error; });
        return testsupport::spinUntil([&] { return *started >= 0; }, testsupport::hangGuard) &&
               *started == 1 && testsupport::spinUntil([&] { return reloads() > 0; }, testsupport::hangGuard);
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
    ASSERT_TRUE(
        QTest::qWaitForWindowExposed(SettingsController::shared().window(), testsupport::hangGuardMs));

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
            EXPECT_TRUE(
                testsupport::spinUntil([&] { return reloads() > reloadsBefore; }, testsupport::hangGuard))
                << "the running recorder did not read the change";
        }
        if (!c.recorderSees.empty()) {
            EXPECT_TRUE(
                testsupport::spinUntil([&] { return lastReload().find(c.recorderSees) != std::string::npos; },
                                       testsupport::hangGuard))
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
            EXPECT_TRUE(testsupport::spinUntil(c.service, testsupport::hangGuard)) << recorderLog();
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

// The window in front of each frame the recorder took, as the recorder
// reports its frames to the app (empty: no window the frame may show), and
// the frame's time.
class CapturedFrames {
public:
    struct Frame {
        std::int64_t position = 0;  // 1/600 s since 1970
        std::string title;
    };
    std::function<void(const std::string&, const mnemix::Data&)> receiver() {
        return [this](const std::string&, const mnemix::Data& message) {
            const auto j = nlohmann::json::parse(message.begin(), message.end(), nullptr, false);
            if (j.is_discarded() || !j.is_object() || j.value("event", "") != "didCaptureFrame") return;
            const auto& data = j["data"];
            if (!data.is_object()) return;
            std::lock_guard lock(mutex_);
            frames_.push_back({data.value("position", std::int64_t(0)), data.value("title", "")});
        };
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // `n` frames taken from now on; fewer when they do not come.
    std::vector<Frame> next(std::size_t n) const {
        const std::size_t from = count();
        testsupport::spinUntil([&] { return count() >= from + n; }, testsupport::hangGuard);
        std::lock_guard lock(mutex_);
        return {frames_.begin() + std::ptrdiff_t(std::min(from, frames_.size())), frames_.end()};
    }
    // The first `n` frames taken after `since` (1/600 s since 1970), within
    // two minutes; fewer when they do not come.
    std::vector<Frame> takenAfter(std::int64_t since, std::size_t n) const {
        std::vector<Frame> found;
        testsupport::spinUntil(
            [&] {
                std::lock_guard lock(mutex_);
                found.clear();
                for (const Frame& f : frames_)
                    if (f.position > since && found.size() < n) found.push_back(f);
                return found.size() >= n;
            },
            120s);
        return found;
    }
    // The last titles, for a failure's message.
    std::string last() const {
        std::lock_guard lock(mutex_);
        std::string text = std::to_string(frames_.size()) + " frames:";
        for (std::size_t i = frames_.size() > 5 ? frames_.size() - 5 : 0; i < frames_.size(); ++i)
            text += " '" + frames_[i].title + "'";
        return text;
    }
    // The next frame that has `title` in front, within two minutes.
    std::optional<Frame> nextShowing(const std::string& title) const {
        std::optional<Frame> found;
        testsupport::spinUntil(
            [&] {
                for (const Frame& f : next(1))
                    if (f.title == title) found = f;
                return found.has_value();
            },
            120s);
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Frame> frames_;
};

// Now as the recorder dates its frames.
std::int64_t sinceEpoch600() {
    return QDateTime::currentMSecsSinceEpoch() * 600 / 1000;
}

// The picture the recorder stored for the frame at `position`, from the
// full-size movie beside the frame times that list it.
std::optional<QImage> storedFrame(const std::filesystem::path& recordings, std::int64_t position) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(recordings, error)) {
        if (entry.path().filename() != "frames.pts") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::int64_t value = 0;
        std::int64_t index = -1;
        for (std::int64_t i = 0; in.read(reinterpret_cast<char*>(&value), sizeof value); ++i)
            if (value == position) index = i;
        if (index < 0) continue;
        for (const auto& file : fs::directory_iterator(entry.path().parent_path(), error)) {
            if (file.path().extension() != ".mov" ||
                file.path().filename().string().find("high") == std::string::npos)
                continue;
            try {
                mnemix::MovieDecoder decoder(file.path().string());
                if (auto image = decoder.frameAt(index * 10)) return image;
            } catch (const mnemix::MovieDecoderError&) {
            }
        }
    }
    return std::nullopt;
}

// The pixels of the fixture window's green in `image`.
int fixtureGreen(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            count += std::abs(qRed(line[x]) - 0x2a) < 24 && std::abs(qGreen(line[x]) - 0x8f) < 24 &&
                     std::abs(qBlue(line[x]) - 0x3c) < 24;
    }
    return count;
}

// A block added and removed in the window reaches the running recorder:
// the frames it takes and stores stop and start showing another program's
// window.
TEST_F(SettingsRecorderTest, TheRunningRecorderStopsAndStartsCapturingAWindowAsTheFilterChanges) {
    CapturedFrames frames;
    tavrinox::RecorderHandlerHooks handlerHooks;
    handlerHooks.config = config_.get();
    handlerHooks.publish = frames.receiver();
    ASSERT_TRUE(launchRecorder(tavrinox::RecorderHandler::maker(handlerHooks))) << recorderLog();
    SettingsController::shared().setConfig(config_.get());
    SettingsController::shared().setServices({});
    SettingsController::shared().setDockRetain([](bool) {});
    SettingsController::shared().show(SettingsGroup::ID::capture);
    ASSERT_TRUE(
        QTest::qWaitForWindowExposed(SettingsController::shared().window(), testsupport::hangGuardMs));
    auto* filter = column()->findChild<tavrinox::SettingsWhitelistContentView*>();
    ASSERT_TRUE(filter);

    QProcess fixture;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PILVAR_FIXTURE_WINDOW", "Fixture notes");
    environment.insert("RESOURCE_NAME", "fixturenotes");  // its WM_CLASS instance
    fixture.setProcessEnvironment(environment);
    // Its warnings and a crash's report in this test's output.
    fixture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fixture.start(QCoreApplication::applicationFilePath(),
                  {"--gtest_also_run_disabled_tests", "--gtest_filter=FixtureWindowRole.DISABLED_Show"});
    ASSERT_TRUE(fixture.waitForStarted(testsupport::hangGuardMs));
    // The window by the id the fixture prints: a search of the window tree
    // dies when a window goes during it, and waits for ever for one that
    // never shows.
    QString fixtureWindow;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            while (fixture.canReadLine()) {
                const QString line = QString::fromUtf8(fixture.readLine()).trimmed();
                if (line.startsWith("window ")) fixtureWindow = line.mid(7);
            }
            return !fixtureWindow.isEmpty();
        },
        120s))
        << "the fixture window never showed";
    const auto inFront = [&] {
        QProcess active;
        active.start("xdotool", {"getactivewindow"});
        return active.waitForFinished(testsupport::hangGuardMs) &&
               QString::fromUtf8(active.readAll()).trimmed() == fixtureWindow;
    };
    // The picker and dialogs take the keyboard; the window goes in front
    // again before the frames are read (asked again: a busy window manager
    // can lose the request).
    const auto toFront = [&] {
        return testsupport::askUntil(
            [&] {
                testsupport::xdotool({"windowactivate", "--sync", fixtureWindow});
            },
            inFront, 120s);
    };
    ASSERT_TRUE(toFront());
    const auto before = frames.nextShowing("Fixture notes");
    EXPECT_TRUE(before) << "the recorder never captured the window; " << frames.last() << "\n"
                        << recorderLog();

    // Blocked through the filter's Add App.
    QAbstractButton* addApp = nullptr;
    for (auto* b : filter->findChildren<QAbstractButton*>("whitelistAddApp"))
        if (b->isVisible()) addApp = b;
    ASSERT_TRUE(addApp);
    QTest::mouseClick(addApp, Qt::LeftButton);
    auto* panel = SettingsController::shared().dialogWindow();
    ASSERT_TRUE(panel);
    auto* apps = panel->findChild<tavrinox::SettingsWhitelistAppDialog*>();
    ASSERT_TRUE(apps);
    settingstest::answerPicker("org.example.fixture.desktop");
    QTest::mouseClick(apps->findChild<QAbstractButton*>("whitelistAppPicker"), Qt::LeftButton);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return apps->selectedApp().has_value(); }, testsupport::hangGuard));
    QTest::mouseClick(apps->saveButton(), Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_TRUE(config_->blockedBundleIds().contains("org.example.fixture"));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return lastReload().find("\"org.example.fixture\"") != std::string::npos; },
        testsupport::hangGuard))
        << lastReload();
    testsupport::saveScreenshot(*SettingsController::shared().window(), "SettingsRecorder-window-blocked");
    ASSERT_TRUE(toFront());
    // Taken once it is in front again: one grabbed before could show no
    // window of it for that reason alone.
    const auto blocked = frames.takenAfter(sinceEpoch600(), 3);
    EXPECT_EQ(blocked.size(), 3u) << frames.last();
    EXPECT_TRUE(inFront()) << "the window left the front while it was blocked";
    for (const auto& frame : blocked)
        EXPECT_NE(frame.title, "Fixture notes") << "a frame taken after the block shows the window";

    // Let go again through its entry's remove button.
    const QStringList entries = settingstest::filterEntries(filter);
    const auto removes = filter->findChildren<QAbstractButton*>("whitelistRemove");
    const auto at = entries.indexOf("Fixture Notes");
    ASSERT_GE(at, 0) << entries.join(", ").toStdString();
    ASSERT_LT(at, removes.size());
    QTest::mouseClick(removes[at], Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_FALSE(settingstest::filterEntries(filter).contains("Fixture Notes"));
    EXPECT_FALSE(config_->blockedBundleIds().contains("org.example.fixture"));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return lastReload().find("\"org.example.fixture\"") == std::string::npos; },
        testsupport::hangGuard))
        << lastReload();
    ASSERT_TRUE(toFront());
    const auto after = frames.nextShowing("Fixture notes");
    EXPECT_TRUE(after) << "the recorder did not capture the window again";

    // The stored pictures, once the recorder has written them: the window's
    // green in the frames before and after, none while it was blocked.
    link_->stop();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorderLog().find("Stopping...") != std::string::npos; },
                                       testsupport::hangGuard));
    // Written at once, as the timeline has it before it reads frames, not at
    // the next timed flush.
    auto flushed = std::make_shared<std::optional<tavrinox::RequestError>>();
    link_->flush([flushed](tavrinox::RequestError error) { *flushed = error; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return flushed->has_value(); }, 120s))
        << "no answer to the flush";
    ASSERT_FALSE(**flushed) << "the flush failed";
    const std::filesystem::path recordings = dir_.path().toStdString();
    std::vector<std::pair<std::int64_t, bool>> expected;
    if (before) expected.emplace_back(before->position, true);
    for (const auto& frame : blocked) expected.emplace_back(frame.position, false);
    if (after) expected.emplace_back(after->position, true);
    for (const auto& [position, shows] : expected) {
        SCOPED_TRACE("frame at " + std::to_string(position / 600.0) + (shows ? " (allowed)" : " (blocked)"));
        std::optional<QImage> image;
        ASSERT_TRUE(testsupport::spinUntil(
            [&, &position = position] { return (image = storedFrame(recordings, position)).has_value(); },
            90s))
            << "the frame was not stored";
        const int green = fixtureGreen(*image);
        if (shows) {
            EXPECT_GT(green, 20000);
        } else {
            EXPECT_LT(green, 200);
        }
        if (!shows && position == blocked.front().position)
            testsupport::saveScreenshot(*image, "SettingsRecorder-recorded-while-blocked");
        if (shows && after && position == after->position)
            testsupport::saveScreenshot(*image, "SettingsRecorder-recorded-after");
    }
    fixture.kill();
    fixture.waitForFinished();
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
        // A returning user: the first start's product tour has its own test.
        store->set("isTourGuideSeen", true);
    }
    void TearDown() override {
        if (app.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        if (!testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                    testsupport::hangGuard))
            app.kill();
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
        return app.waitForStarted(testsupport::hangGuardMs) &&
               testsupport::spinUntil(
                   [&] { return logged("zuvivOrez done") || app.state() == QProcess::NotRunning; }, 150s) &&
               app.state() == QProcess::Running;
    }
    bool quit() {
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        return testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                      testsupport::hangGuard) &&
               app.exitCode() == 0;
    }

    // The app's settings window on the capture page, opened by its address
    // from a second start; its X window id.
    QString openCapturePage() {
        QProcess second;
        second.setProcessEnvironment(app.processEnvironment());
        second.start(PILVAR_TAVRINOX, {"pilvar://settings/capture"});
        testsupport::spinUntil([&] { return second.state() == QProcess::NotRunning; },
                               testsupport::hangGuard);
        if (second.state() != QProcess::NotRunning) second.kill();
        second.waitForFinished();
        QString id;
        testsupport::spinUntil(
            [&] {
                QProcess search;
                search.start("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                         QString::number(app.processId()), "--name", "^Settings$"});
                search.waitForFinished(testsupport::hangGuardMs);
                id = QString::fromLatin1(search.readAllStandardOutput()).split('\n').first().trimmed();
                return !id.isEmpty();
            },
            testsupport::hangGuard);
        testsupport::spin(1000);
        return id;
    }
    static bool click(const QString& window, QPoint at) {
        return testsupport::xdotool({"mousemove", "--sync", "--window", window, QString::number(at.x()),
                                     QString::number(at.y())}) &&
               testsupport::xdotool({"click", "1"});
    }
    // Where the screen shows the app's window of `size`, once one shows.
    QRect shownWindowOfSize(QSize size) const {
        QRect found;
        testsupport::spinUntil(
            [&] {
                QProcess search;
                search.start("xdotool",
                             {"search", "--all", "--onlyvisible", "--pid", QString::number(app.processId()),
                              "--class", ".", "getwindowgeometry", "--shell", "%@"});
                search.waitForFinished(testsupport::hangGuardMs);
                std::map<QString, int> values;
                for (const QString& line : QString::fromLatin1(search.readAllStandardOutput()).split('\n')) {
                    const QStringList pair = line.split('=');
                    if (pair.size() == 2) values[pair[0]] = pair[1].toInt();
                    if (line.startsWith("SCREEN") && values["WIDTH"] == size.width() &&
                        values["HEIGHT"] == size.height())
                        found = QRect(values["X"], values["Y"], size.width(), size.height());
                }
                return !found.isNull();
            },
            testsupport::hangGuard);
        return found;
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
    QPoint recordingSwitch, continuousSwitch, modeSwitch, intervalField, addApp;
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
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, testsupport::hangGuardMs));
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
                  centre(numbers.front()->field()),
                  centre(testsupport::namedChild<QWidget>(filter, "whitelistAddApp"))};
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
        testsupport::hangGuard))
        << platform::DefaultsValue(entries()).dump();
    // "Recording active" off: the app's pause switch stops the recorder.
    EXPECT_EQ(shown(window, points.recordingSwitch), on);
    ASSERT_TRUE(click(window, points.recordingSwitch));
    EXPECT_TRUE(testsupport::spinUntil([&] { return defaults()->boolValue("recordingPaused") == true; },
                                       testsupport::hangGuard));
    EXPECT_TRUE(testsupport::spinUntil([&] { return logFile().find("Stopping...") != std::string::npos; },
                                       testsupport::hangGuard))
        << logFile();
    // The running recorder took the new mode.
    const std::string reloaded = "reloadPreferences WindowListFilter mode:blockedUnlessAllowed";
    EXPECT_TRUE(testsupport::spinUntil([&] { return logFile().find(reloaded) != std::string::npos; },
                                       testsupport::hangGuard))
        << logFile();
    testsupport::saveScreenScreenshot("SettingsRestart-changed");
    ASSERT_TRUE(quit()) << log.toStdString();

    const std::size_t firstRun = logFile().size();
    ASSERT_TRUE(start(QStringLiteral("1"))) << log.toStdString();
    // The new recorder starts in the stored mode.
    EXPECT_TRUE(testsupport::spinUntil([&] { return logFile(firstRun).find(reloaded) != std::string::npos; },
                                       testsupport::hangGuard))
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

// The Add App dialog over the capture page, as the screen shows it: the page
// behind is of the dialog's own colour and no compositor draws a shadow, so
// only its edge sets it off; its rounded corners show what lies behind.
TEST_F(SettingsRestart, TheAddAppDialogShowsWhereItEndsOverThePage) {
    const CapturePagePoints points = capturePagePoints();
    ASSERT_FALSE(points.addApp.isNull());
    ASSERT_TRUE(start()) << log.toStdString();
    const QString window = openCapturePage();
    ASSERT_FALSE(window.isEmpty()) << log.toStdString();
    const auto screen = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
    const QImage page = screen();
    ASSERT_TRUE(click(window, points.addApp));
    const QRect dialog = shownWindowOfSize(QSize(409, 236));
    ASSERT_FALSE(dialog.isNull()) << log.toStdString();
    const QColor fill(51, 51, 63);
    const struct {
        const char* where;
        QPoint at;
    } edges[] = {{"top", {204, 0}}, {"bottom", {204, 235}}, {"left", {0, 118}}, {"right", {408, 118}}};
    const QPoint corners[] = {dialog.topLeft(), dialog.topRight(), dialog.bottomLeft(), dialog.bottomRight()};
    // The screen once the dialog is painted as it should be, else the last
    // picture, which the checks below tell about.
    QImage shown;
    testsupport::spinUntil(
        [&] {
            shown = screen();
            return QColor(shown.pixel(dialog.topLeft() + QPoint(60, 118))) == fill &&
                   std::all_of(std::begin(edges), std::end(edges),
                               [&](const auto& edge) {
                                   return QColor(shown.pixel(dialog.topLeft() + edge.at)).lightness() >
                                          fill.lightness() + 20;
                               }) &&
                   std::all_of(std::begin(corners), std::end(corners),
                               [&](QPoint corner) { return shown.pixel(corner) == page.pixel(corner); });
        },
        testsupport::hangGuard, std::chrono::milliseconds(100));
    testsupport::saveScreenshot(shown, "SettingsRestart-addAppDialog");
    EXPECT_EQ(QColor(shown.pixel(dialog.topLeft() + QPoint(60, 118))), fill);
    for (const auto& edge : edges) {
        const QColor seen(shown.pixel(dialog.topLeft() + edge.at));
        EXPECT_GT(seen.lightness(), fill.lightness() + 20)
            << edge.where << " edge: " << seen.name().toStdString();
    }
    for (const QPoint corner : corners)
        EXPECT_EQ(QColor(shown.pixel(corner)).name().toStdString(),
                  QColor(page.pixel(corner)).name().toStdString())
            << "corner " << corner.x() << "," << corner.y();
    ASSERT_TRUE(testsupport::xdotool({"key", "Escape"}));
    ASSERT_TRUE(quit()) << log.toStdString();
}

}  // namespace

// This program started again as the window of another program: titled
// $PILVAR_FIXTURE_WINDOW, until it is ended.
TEST(FixtureWindowRole, DISABLED_Show) {
    const QString title = qEnvironmentVariable("PILVAR_FIXTURE_WINDOW");
    if (title.isEmpty()) GTEST_SKIP() << "only as a child of the filter's test";
    QLabel window(QStringLiteral("a program the filter blocks"));
    window.setWindowTitle(title);
    window.setStyleSheet("QLabel { background: #2a8f3c; color: white; font-size: 32px; }");
    window.setGeometry(40, 40, 500, 300);
    window.show();
    std::cout << "window " << window.winId() << std::endl;
    QApplication::exec();
}
