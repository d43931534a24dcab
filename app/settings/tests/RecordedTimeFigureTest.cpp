// test-labels: display slow
// The General page's "Time Recorded" over what the real recorder stored,
// read through a frame reader that was last brought up to date before the
// newest frames were written, as the app's reader is when the window opens.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "../../tags/capture/tests/RecorderTagsFixture.h"
#include "HangGuard.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "frames/SharedFrameReader.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsController.h"
#include "settings/SettingsGeneralTiles.h"
#include "settings/SettingsViewModel.h"
#include "settings/tests/SettingsTestSupport.h"

namespace {

using tavrinox::SettingsController;
using tavrinox::SettingsGroup;
using Ranges = std::vector<mnemix::FrameReaderResult::MnemixRange>;

class RecordedTimeFigureTest : public testsupport::RecorderTagsFixture {
protected:
    void TearDown() override {
        if (auto* w = SettingsController::shared().window()) w->close();
        testsupport::spin(50);
        SettingsController::shared().setConfig(nullptr);
        SettingsController::shared().setServices({});
        testsupport::RecorderTagsFixture::TearDown();
    }

    // The recorded seconds of a reader's ranges, summed as the page sums them.
    static std::int64_t secondsOf(const mnemix::FrameReader& reader) {
        std::optional<Ranges> ranges;
        reader.currentResult().getRanges([&](Ranges answer) { ranges = std::move(answer); });
        if (!testsupport::spinUntil([&] { return ranges.has_value(); }, testsupport::hangGuard)) return -1;
        std::int64_t seconds = -1;
        int days = -1;
        tavrinox::takeRecordingTotals(*ranges, seconds, days);
        return seconds;
    }

    // The recorded time in the recordings folder now: a reader of its own,
    // made after the recorder wrote out what it holds.
    std::int64_t secondsOnDisk() {
        auto now = recordedFrames(1);
        return now ? secondsOf(*now) : -1;
    }

    QTemporaryDir dir;
};

TEST_F(RecordedTimeFigureTest, TimeRecordedCountsTheFramesWrittenSinceTheReaderWasLastUpdated) {
    if (HasFatalFailure()) return;
    // The app's reader, up to date at some moment; the recorder goes on.
    auto reader = recordedFrames(3);
    ASSERT_TRUE(reader);
    const std::int64_t known = secondsOf(*reader);
    recorder.waitForFrames(reader->currentResult().frames.size() + 6);
    if (HasFatalFailure()) return;
    const std::int64_t before = secondsOnDisk();
    ASSERT_GT(before, known) << "the newer frames add no whole second";

    platform::UserDefaults defaults("recorded.time.test", dir.path().toStdString() + "/prefs");
    auto config = settingstest::windowTestConfig(defaults, dir.path());
    tavrinox::SettingsServices services;
    services.general.getRanges = [&reader](auto callback) {
        tavrinox::upToDateRecordedRanges(*reader, std::move(callback));
    };
    auto& controller = SettingsController::shared();
    controller.setConfig(config.get());
    controller.setServices(services);
    controller.show(SettingsGroup::ID::general);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window(), testsupport::hangGuardMs));

    std::shared_ptr<tavrinox::SettingsGeneralTilesContent> tiles;
    for (const auto& content :
         controller.model()->group(SettingsGroup::ID::general)->selectedPage()->content())
        if (auto found = std::dynamic_pointer_cast<tavrinox::SettingsGeneralTilesContent>(content))
            tiles = found;
    ASSERT_TRUE(tiles);
    ASSERT_TRUE(testsupport::spinUntil([&] { return tiles->totalSecs() >= 0; }, testsupport::hangGuard));
    const std::int64_t after = secondsOnDisk();
    // Between what was on disk as the window opened and what is there once
    // the figure came: the recorder records on meanwhile.
    EXPECT_GE(tiles->totalSecs(), before) << "the reader's " << known << " s were shown";
    EXPECT_LE(tiles->totalSecs(), after);
    auto* shown = testsupport::namedChild<QLabel>(controller.view(), "daysValue");
    ASSERT_TRUE(shown);
    EXPECT_TRUE(testsupport::spinUntil([&] { return shown->text() == tiles->timeRecordedText(); }))
        << shown->text().toStdString();
    EXPECT_TRUE(shown->text().startsWith(tavrinox::recordedTimeText(tiles->totalSecs()) + " ("))
        << shown->text().toStdString();
    testsupport::saveScreenshot(*controller.window(), "RecordedTimeFigure/general");

    // The window stays open while the recorder goes on: the figure follows
    // what is on disk without a reopening.
    recorder.waitForFrames(reader->currentResult().frames.size() + 6);
    if (HasFatalFailure()) return;
    const std::int64_t later = secondsOnDisk();
    ASSERT_GT(later, after) << "the newer frames add no whole second";
    EXPECT_TRUE(testsupport::spinUntil([&] { return tiles->totalSecs() >= later; }, testsupport::hangGuard))
        << tiles->totalSecs() << " s shown, " << later << " s on disk";
    EXPECT_TRUE(testsupport::spinUntil([&] { return shown->text() == tiles->timeRecordedText(); }))
        << shown->text().toStdString();
    testsupport::saveScreenshot(*controller.window(), "RecordedTimeFigure/general-while-open");
}

}  // namespace
