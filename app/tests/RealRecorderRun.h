#pragma once

// The real recorder (this build's executable in its recorder role) filming
// a full-screen window whose colour keeps changing, so that the frames it
// writes differ from each other.

#include <gtest/gtest.h>

#include <QColor>
#include <QPalette>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "EventLoop.h"
#include "FakeRecorder.h"
#include "FrameNotices.h"
#include "db/DBStorage.h"
#include "monitor/ActivityQueries.h"
#include "ocr/TaggedMoment.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "sql/Configuration.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"

namespace fakerecorder {

class RealRecorderRun {
public:
    // The body of the recorder's launch script, its output going to `output`;
    // with a port, browser add-ons connect to the recorder there.
    static std::string launchCommand(const std::string& output, std::uint16_t addOnPort = 0) {
        const std::string browsers =
            addOnPort ? "WEBSOCKET_PORT=" + std::to_string(addOnPort) + " exec '" + PILVAR_TAVRINOX + "'"
                      : std::string("exec '") + PILVAR_TAVRINOX + "' -disableBrowserCommunicator";
        return browsers + " \"$@\" >>'" + output + "' 2>&1";
    }

    // Starts `executable` (a script running launchCommand(output)) with the
    // recordings under `root`; fails the running test when the recorder does
    // not start recording. `interval`: seconds between screenshots. Without
    // `changingScreen` nothing of this program is on screen, so the windows
    // of other programs are read as the app's own windows never are.
    void start(const std::string& prefix, const std::filesystem::path& root, double interval,
               const std::string& executable, const std::string& outputFile, bool changingScreen = true) {
        using namespace std::chrono_literals;
        if (changingScreen) {
            screen_.setAutoFillBackground(true);
            screen_.showFullScreen();
        }
        QObject::connect(&changing_, &QTimer::timeout, [this] {
            hue_ = (hue_ + 37) % 360;
            QPalette palette;
            palette.setColor(QPalette::Window, QColor::fromHsv(hue_, 255, 255));
            screen_.setPalette(palette);
        });
        changing_.start(50);
        ASSERT_TRUE(defaults().set("recorderPreferences",
                                   platform::DefaultsValue::Dictionary{{"screenshotsInterval", interval}}));
        output = outputFile;
        tavrinox::RecorderLaunchConfiguration configuration;
        configuration.bundleIdentifier = prefix;
        configuration.executable = executable;
        configuration.recordingsPath = root.string();
        tavrinox::RecorderLinkHooks hooks;
        hooks.screenRecordingPermitted = [] { return true; };
        hooks.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 1000; };
        hooks.makeHandler = [frames = frames](std::weak_ptr<tavrinox::RecorderCommunicator>) {
            return frames;
        };
        auto connected = std::make_shared<std::atomic<bool>>(false);
        link = tavrinox::RecorderCommunicator::make(
            configuration, [connected] { *connected = true; }, hooks);
        ASSERT_TRUE(testsupport::spinUntil([&] { return *connected && link->service(); }, 90s))
            << readAll(output);
        std::atomic<int> started{-1};
        link->start([&](bool ok, tavrinox::RequestError error) { started = ok && !error; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return started >= 0; }, testsupport::hangGuard));
        ASSERT_EQ(started, 1) << readAll(output);
    }
    // Waits until the recorder reported that many frames.
    void waitForFrames(std::size_t count) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(testsupport::spinUntil([&] { return frames->countSince(0) >= count; }, 120s))
            << frames->countSince(0) << " frames\n"
            << readAll(output);
    }
    // The recorder closes its writers and ends.
    void stop() {
        using namespace std::chrono_literals;
        auto child = link->process();
        link->setShouldTerminate();
        link->terminate([](tavrinox::RequestError) {});
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return !child || !child->isRunning(); }, testsupport::hangGuard))
            << readAll(output);
        defaults().remove("recorderPreferences");
    }

    std::shared_ptr<FrameNotices> frames = std::make_shared<FrameNotices>();
    std::shared_ptr<tavrinox::RecorderCommunicator> link;
    std::string output;

private:
    static platform::UserDefaults& defaults() { return platform::UserDefaults::forDomain("ai.t52.meta"); }

    QWidget screen_;
    QTimer changing_;
    int hue_ = 0;
};

// A test with the real recorder recording into its own folder, and the
// tagged moments it stored read back from app.db.
class RealRecorderFixture : public RendezvousFixture {
protected:
    void SetUp() override {
        root = std::filesystem::path(path("data")) / "recordings";
        std::filesystem::create_directories(root);
        output = path("recorder.out");
        recorder.start(prefix(), root, screenshotsInterval,
                       script("recorder", recorder.launchCommand(output, addOnPort)), output);
    }
    void TearDown() override { recorder.stop(); }

    std::vector<mnemix::TaggedMoment> storedMoments() const {
        std::vector<mnemix::TaggedMoment> out;
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return out;
        for (auto& m : mnemix::ActivityQueries(pool).getTaggedMoments())
            out.emplace_back(m.date, m.type, std::nullopt, m.data, m.id);
        return out;
    }

    // A writer of the recorder's app.db that waits while the recorder
    // writes, instead of failing with "database is locked": on a busy disk
    // the recorder's commits outlast the grace the app's writers give. Its
    // own commits do not wait for the disk, since a frame whose rows meet
    // the lock for as long ends the recorder.
    std::shared_ptr<mnemix::sql::DatabasePool> appDBWriter() const {
        mnemix::sql::Configuration configuration;
        configuration.acceptsDoubleQuotedStringLiterals = true;  // app.db's triggers, as DBStorage opens it
        configuration.busyMode = mnemix::sql::BusyMode::timeout;
        configuration.busyTimeout = testsupport::hangGuard;
        configuration.prepareDatabase = [](mnemix::sql::Database& db) {
            db.execute("PRAGMA synchronous = NORMAL");
        };
        return mnemix::sql::DatabasePool::open((root / "app.db").string(), configuration);
    }

    std::filesystem::path root;
    std::string output;
    // Set before SetUp: the port of the recorder's browser add-on server
    // (none without).
    std::uint16_t addOnPort = 0;
    // Set before SetUp: seconds between the recorder's screenshots.
    double screenshotsInterval = 0.5;
    RealRecorderRun recorder;
};

}  // namespace fakerecorder
