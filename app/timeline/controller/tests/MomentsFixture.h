#pragma once

// The controller over ten frames with a like and a to-do among them, the
// tagged moments and the window history answered by the test.

#include <QLabel>
#include <condition_variable>
#include <mutex>

#include "ControllerFixture.h"
#include "common/MainThread.h"
#include "tags/crop/FrameTagOverlay.h"
#include "timeline/slider/MnemixScaleView.h"
#include "timeline/slider/MnemixSliderView.h"
#include "ui/FrameOverlay.h"

namespace momentstest {

using namespace controllertest;
using mnemix::ActiveWindow;
using mnemix::DateRange;
using Style = SliderMark::Style;
using WindowReply = std::function<void(mnemix::HistorizedActiveWindowState::Result)>;

inline Date dateOfFrame(std::int64_t frame) {
    return Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
}

// The tagged moments the activity database would hold. While the gate is
// closed every read waits until the test lets that read through.
struct TaggedMomentsSource {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TaggedMomentRow> rows;
    bool gated = false;
    int entered = 0;
    int released = 0;

    std::vector<TaggedMomentRow> read() {
        std::unique_lock lock(mutex);
        const int call = ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return !gated || released >= call; });
        return rows;
    }
    void release(int call) {
        std::lock_guard lock(mutex);
        released = call;
        changed.notify_all();
    }
    int enteredReads() {
        std::lock_guard lock(mutex);
        return entered;
    }
};

class TimelineMomentsTest : public MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        customize = [this](MnemixModeServices& services) {
            services.now = noon;
            services.screenFramesAt = [](Date) { return std::vector<QRectF>{{0, 0, 1440, 900}}; };
            services.player.makeDisplay = acceptingDisplays();
            services.taggedMoments = [source = source] { return source->read(); };
            services.windowStateAt = [this](Date at, WindowReply reply) {
                windowRequests.emplace_back(at, std::move(reply));
            };
            services.showStatus = [this](const QString& text, double seconds) {
                statuses.push_back({text, seconds});
            };
        };
    }
    void TearDown() override {
        source->release(1000);
        MnemixModeControllerTest::TearDown();
    }

    // Ten frames a second apart, a like with a tagged area and a note on
    // the fourth and a to-do on the eighth.
    // With `keyboard` the window is activated for typed keys.
    void openOnMoments(bool keyboard = true) {
        recordFrames(10, noon());
        const auto& frames = reader->currentResult().frames;
        source->rows = {
            {1, dateOfFrame(frames[3]), "tag:like", std::nullopt,
             TimelineMoment::Data{{"cropRectX", "100"},
                                  {"cropRectY", "100"},
                                  {"cropRectWidth", "400"},
                                  {"cropRectHeight", "300"},
                                  {"notes", "lunch"}}},
            {2, dateOfFrame(frames[7]), "tag:todo", std::nullopt, std::nullopt},
        };
        makeController();
        // The first launch of a process under the sanitizers on a loaded
        // machine may take longer than the usual launch wait.
        bool launched = false;
        QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidLaunch,
                         [&] { launched = true; });
        controller->launch(true, MnemixMode::regular(), true);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return launched && controller->loadingTasks() == 0; }, 180s));
        window->resize(1200, 800);
        if (keyboard) {
            ASSERT_TRUE(uitest::activate(*window));
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return scale()->marks().size() == expectedMarks; }))
            << scale()->marks().size();
    }

    // The like, the to-do and what a test adds.
    std::size_t expectedMarks = 2;
    MnemixScaleView* scale() const { return static_cast<MnemixSliderView*>(child("slider"))->scale(); }
    FrameTagOverlay* tagOverlay() const {
        return controller->view()->findChild<FrameTagOverlay*>("frameTagOverlay");
    }
    QString hintText() const {
        auto* hint = controller->view()->findChild<HintViewController*>("frameHint");
        return hint && hint->isVisible() ? hint->label()->text() : QString();
    }
    std::optional<int> pinned() const {
        if (const auto& mark = scale()->pinnedMark()) return mark->index;
        return std::nullopt;
    }
    // Waits for the lookup of the frame at an index, letting the paused
    // player's rest pass.
    bool waitForWindowRequest(int index) {
        const Date shown = dateOfFrame(*controller->framePlayer()->frame(index));
        return testsupport::spinUntil([&] {
            timers.advance(MnemixModeController::windowStateDelay);
            return !windowRequests.empty() && windowRequests.back().first == shown;
        });
    }

    std::shared_ptr<TaggedMomentsSource> source = std::make_shared<TaggedMomentsSource>();
    std::vector<std::pair<Date, WindowReply>> windowRequests;
    std::vector<std::pair<QString, double>> statuses;
};

}  // namespace momentstest
