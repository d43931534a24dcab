#pragma once

// The controller on a private configuration, a frame reader over an empty
// recordings folder whose recorder side counts its requests, a recorder link
// the test answers and a hand-driven clock.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../../../../tests/support/EventLoop.h"
#include "../../../../tests/support/ManualTimers.h"
#include "../../../../tests/support/Screenshots.h"
#include "../../../tests/NoDesktopPolicy.h"
#include "../../../ui/tests/UiTestSupport.h"
#include "config/AppConfig.h"
#include "dock/DockModeManager.h"
#include "platform/UserDefaults.h"
#include "recorder/MultiMovieWriter.h"
#include "timeline/controller/HintViewController.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/window/MnemixModeWindow.h"

namespace controllertest {

using namespace tavrinox;
using namespace std::chrono_literals;
using mnemix::Date;

// The recorder side of the frame reader: counts its frame requests and
// answers each with no new frames.
class CountingRecorder : public mnemix::RecorderCommunicable {
public:
    void flush(std::function<void()> done) override { done(); }
    void getFramesSince(bool flush, bool, std::int64_t, FramesCompletion done) override {
        (flush ? flushed : plain)++;
        done({}, {}, {}, {});
    }
    std::atomic<int> flushed{0};
    std::atomic<int> plain{0};
};

// A recorder link whose answers the test gives, from another thread.
struct FakeLink {
    std::atomic<int> asked{0};
    std::atomic<int> stops{0};
    std::atomic<int> starts{0};
    bool running = true;
    bool connected = true;
    std::vector<std::thread> repliers;

    MnemixRecorderLink link() {
        MnemixRecorderLink l;
        l.isRunning = [this](std::function<void(bool)> reply) {
            if (!connected) return false;
            ++asked;
            repliers.emplace_back([reply = std::move(reply), running = running] { reply(running); });
            return true;
        };
        l.stop = [this] { ++stops; };
        l.start = [this] { ++starts; };
        return l;
    }
    ~FakeLink() {
        for (auto& t : repliers) t.join();
    }
};

// Shows every frame it is asked for, as a plain grey picture.
class AcceptingDisplay : public mnemix::FramePlayerDisplay {
public:
    void setFrameReader(mnemix::FrameReader*) override {}
    void setLockResolution(std::optional<mnemix::MovFileResolution>) override {}
    void setMouseCoordinateSpace(std::optional<QRectF>) override {}
    bool showFrame(const std::vector<std::int64_t>&, int, std::optional<mnemix::MovFileResolution>) override {
        return true;
    }
    void reloadPlayerCache() override { ++*reloads; }
    void releasePlayers() override {}
    void updateVideoGeometry(const QRectF& bounds) override { bounds_ = bounds; }
    void paint(QPainter& painter) override { painter.fillRect(bounds_, QColor(70, 70, 80)); }
    // A picture whose every pixel tells where it is.
    std::optional<QImage> currentImage() const override {
        QImage image(160, 90, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x, y, 128));
        return image;
    }

    std::shared_ptr<int> reloads = std::make_shared<int>(0);

private:
    QRectF bounds_;
};

// Displays that accept every frame, all counting their cache reloads in one.
inline mnemix::FramePlayer::DisplayFactory acceptingDisplays(
    std::shared_ptr<int> reloads = std::make_shared<int>(0)) {
    return [reloads](mnemix::FramePlayerDisplay::Listener&) {
        auto display = std::make_unique<AcceptingDisplay>();
        display->reloads = reloads;
        return display;
    };
}

// Opens the timeline view's context menu with the right button; null when
// it did not appear. A click right after a menu closed can reach the closed
// menu's pointer grab before the X server has let go of it: the click is
// tried again until the menu is the open popup.
inline QMenu* openContextMenu(MnemixModeController& controller) {
    QWidget* view = controller.view();
    QMenu* menu = nullptr;
    const auto open = [&] {
        menu = view->findChild<QMenu*>("timelineContextMenu");
        return menu && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed() &&
               QApplication::activePopupWidget() == menu;
    };
    if (!open())
        testsupport::askUntil([&] { uitest::click(*view, QPoint(view->width() / 2, view->height() / 3), 3); },
                              open, testsupport::hangGuard, std::chrono::seconds(15));
    return open() ? menu : nullptr;
}

std::int64_t frameTime(Date date) {
    return static_cast<std::int64_t>(date.timeIntervalSince1970() * 600.0);
}

// A clock for the timeline whose frames are recorded just before it: at
// noon they lie in the one day the timeline opens on. On the wall clock a
// run in the first seconds of a day leaves the earlier frames on the day
// before, off the day shown, and a launch that crosses midnight opens on a
// day without frames.
inline Date noon() {
    return Date::fromTimeIntervalSince1970(QDateTime(QDate(2024, 6, 12), QTime(12, 0)).toSecsSinceEpoch());
}

class MnemixModeControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<platform::UserDefaults>("timeline.test", path("config"));
        AppConfigEnvironment environment;
        environment.defaults = defaults.get();
        environment.processEnvironment =
            std::map<std::string, std::string>{{"XDG_CONFIG_HOME", path("config")}};
        config = std::make_unique<AppConfig>(std::move(environment));
        config->setHideControlsHintDismissed(false);
        recorder = std::make_shared<CountingRecorder>();
        reader = std::make_unique<mnemix::FrameReader>(path("recordings"), recorder, false);
        dock = std::make_unique<DockModeManager>(policy, mnemix::makeQtMainTimer);
    }

    void TearDown() override {
        if (controller && controller->mnemixWindow() && controller->mnemixWindow()->isVisible())
            controller->quit();
        controller.reset();
        window.reset();
    }

    std::string path(const std::string& name) const {
        return folder.filePath(QString::fromStdString(name)).toStdString();
    }

    // Frames every second over the `seconds` seconds before `until` (now
    // when not given).
    void recordFrames(int seconds, std::optional<Date> until = std::nullopt) {
        mnemix::FrameReaderResult result;
        const Date now = until.value_or(Date::now());
        for (int i = seconds; i >= 1; --i) result.frames.push_back(frameTime(now.addingTimeInterval(-i)));
        reader->setCurrentResult(result);
    }

    // `count` frames of `frame`'s picture, a second apart from `first` (a
    // frame time), in real movies of one rendition under "recordings/rec",
    // read by a frame reader without a recorder.
    void recordMovies(mnemix::Frame frame, std::int64_t first, int count) {
        frame.absoluteTime = mnemix::CMTime::make(first, 600);
        {
            mnemix::MultiMovieWriter writer(std::filesystem::path(path("recordings")) / "rec", frame,
                                            {{frame.config.width, frame.config.height, "high"}});
            for (int i = 0; i < count; ++i) {
                frame.absoluteTime = mnemix::CMTime::make(first + i * 600, 600);
                writer.write(frame);
            }
            writer.close([] {});
        }
        reader = std::make_unique<mnemix::FrameReader>(path("recordings"), nullptr, true);
    }

    // A day's replay from midnight, long enough to still run when looked at.
    static std::pair<Date, std::vector<std::int64_t>> playbackFrames() {
        const QDateTime midnight(QDate::currentDate(), QTime(0, 0));
        const Date since = Date::fromTimeIntervalSince1970(midnight.toSecsSinceEpoch());
        std::vector<std::int64_t> frames;
        for (int i = 0; i < 3000; ++i) frames.push_back(frameTime(since.addingTimeInterval(i)));
        return {since, frames};
    }

    void makeController(FakeLink* fake = nullptr, bool audio = false) {
        MnemixModeServices services;
        services.config = config.get();
        services.timers = timers.factory();
        services.recorder = fake ? fake->link() : MnemixRecorderLink{};
        services.isAudioRecording = [audio] { return audio; };
        services.dock = dock.get();
        services.frameReader = [this] { return reader.get(); };
        if (customize) customize(services);
        controller = std::make_unique<MnemixModeController>(std::move(services));
        window = std::make_unique<MnemixModeWindow>();
        controller->setMnemixWindow(window.get());
        controller->showWindow(config->openInWindow(), false, true);
    }

    bool launchAndWait(bool inWindow, const MnemixMode& mode = MnemixMode::regular()) {
        bool launched = false;
        auto connection = QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidLaunch,
                                           [&] { launched = true; });
        controller->launch(inWindow, mode, true);
        const bool ok = testsupport::spinUntil([&] { return launched && controller->loadingTasks() == 0; },
                                               testsupport::hangGuard);
        QObject::disconnect(connection);
        return ok;
    }

    QWidget* child(const char* name) const { return controller->view()->findChild<QWidget*>(name); }

    // Changes the services before the controller is made.
    std::function<void(MnemixModeServices&)> customize;
    QTemporaryDir folder;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    std::shared_ptr<CountingRecorder> recorder;
    std::unique_ptr<mnemix::FrameReader> reader;
    NoDesktopPolicy policy;
    std::unique_ptr<DockModeManager> dock;
    testsupport::ManualTimers timers;
    std::unique_ptr<MnemixModeController> controller;
    std::unique_ptr<MnemixModeWindow> window;
};

}  // namespace controllertest
