// When a hidden floating button comes back and when the daily overview
// fires, on a hand-driven clock.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <memory>

#include "alerts/ModalAlert.h"
#include "config/AppConfig.h"
#include "menubar/MetaOverlay/FloatingButtonSchedule.h"
#include "platform/UserDefaults.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ManualTimers.h"

using namespace tavrinox;

namespace {

mnemix::Date local(QDate day, int hour, int minute = 0) {
    return mnemix::Date::fromTimeIntervalSince1970(
        static_cast<double>(QDateTime(day, QTime(hour, minute)).toSecsSinceEpoch()));
}

std::optional<mnemix::Date> stored(std::optional<platform::DefaultsDate> date) {
    if (!date) return std::nullopt;
    return mnemix::Date::fromTimeIntervalSinceReferenceDate(date->sinceReference);
}

class Schedule : public ::testing::Test {
protected:
    void SetUp() override {
        AppConfigEnvironment environment;
        environment.defaults = &defaults;
        config = std::make_unique<AppConfig>(std::move(environment));
    }

    void make(mnemix::Date start) {
        origin = start;
        FloatingButtonScheduleServices services;
        services.config = config.get();
        services.timers = timers.factory();
        services.now = [this] { return origin.addingTimeInterval(timers.now + slept); };
        services.runModalAlert = [this](const std::string& message, const std::vector<std::string>&) {
            questions.push_back(message);
            return answer;
        };
        services.showFloatingButton = [this] {
            if (!controllerExists) return false;
            ++shown;
            return true;
        };
        services.setFloatingButtonHidden = [this](bool hidden) {
            viewHidden = hidden;
            return controllerExists;
        };
        services.showDailyOverview = [this] { ++overviews; };
        schedule = std::make_unique<FloatingButtonSchedule>(std::move(services));
    }

    // The user hides the button from its menu.
    void hide() {
        config->setTNButtonHidden(true);
        schedule->floatingButtonWasHidden();
    }

    // Runs the clock to `date` and the re-show it queued.
    void runUntil(mnemix::Date date) {
        timers.advanceTo(date.timeIntervalSince(origin));
        testsupport::drainMainQueue();
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"schedule.test", dir.path().toStdString()};
    std::unique_ptr<AppConfig> config;
    testsupport::ManualTimers timers;
    mnemix::Date origin;
    // Wall-clock time that passed while the machine slept: Qt's timers do
    // not count it.
    double slept = 0;
    std::unique_ptr<FloatingButtonSchedule> schedule;
    std::vector<std::string> questions;
    int answer = firstButtonReturn + 1;
    bool controllerExists = true;
    bool viewHidden = false;
    int shown = 0;
    int overviews = 0;
};

const QDate march10(2026, 3, 10);
const QDate march11(2026, 3, 11);

}  // namespace

TEST_F(Schedule, AHideAtSevenComesBackAtEightTomorrowAndTheSecondReusesThatDate) {
    make(local(march10, 7));
    hide();
    EXPECT_EQ(config->TNButtonHiddenCount(), 1);
    EXPECT_EQ(stored(config->TNShowAt()), local(march11, 8)) << "the next day's 08:00, not this morning's";

    runUntil(local(march10, 12));
    config->setTNButtonHidden(true);
    schedule->floatingButtonWasHidden();
    EXPECT_EQ(config->TNButtonHiddenCount(), 2);
    EXPECT_EQ(stored(config->TNShowAt()), local(march11, 8));
    EXPECT_EQ(shown, 0);

    runUntil(local(march11, 8));
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(config->TNButtonHidden());
    EXPECT_FALSE(config->TNShowAt()) << "cleared by the re-show";
    EXPECT_EQ(config->TNButtonHiddenCount(), 2) << "an automatic re-show keeps the count";
}

TEST_F(Schedule, EveryThirdHideAsksAndYesHidesForGood) {
    make(local(march10, 10));
    config->setTNButtonHiddenCount(2);
    // A date stored by an earlier hide, days ahead.
    config->setTNShowAt(
        platform::DefaultsDate{local(QDate(2026, 3, 14), 8).timeIntervalSinceReferenceDate()});
    answer = firstButtonReturn + 1;  // "No"
    hide();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], FloatingButtonSchedule::permanentHideQuestion);
    EXPECT_EQ(stored(config->TNShowAt()), local(march11, 8)) << "No arms 08:00 tomorrow, not the stored date";

    config->setTNButtonHiddenCount(5);
    answer = firstButtonReturn;  // "Yes"
    hide();
    EXPECT_TRUE(config->TNButtonPermanentHidden());

    hide();
    EXPECT_EQ(config->TNButtonHiddenCount(), 7);
    EXPECT_EQ(questions.size(), 2u) << "hidden for good: no more questions";

    // Showing it from the status menu keeps the count of a permanent hide.
    schedule->toggleTNHidden();
    EXPECT_FALSE(config->TNButtonHidden());
    EXPECT_EQ(config->TNButtonHiddenCount(), 7);
    config->setTNButtonPermanentHidden(false);
    schedule->toggleTNHidden();
    EXPECT_TRUE(viewHidden);
    schedule->toggleTNHidden();
    EXPECT_EQ(config->TNButtonHiddenCount(), 0);
    EXPECT_FALSE(config->TNShowAt());
}

TEST_F(Schedule, APassedReshowDateWaitsForTheFloatingButtonAtStartUp) {
    config->setTNButtonHidden(true);
    config->setTNShowAt(platform::DefaultsDate{local(march10, 8).timeIntervalSinceReferenceDate()});
    controllerExists = false;
    make(local(march10, 9));
    schedule->restoreTNButtonTimer();
    testsupport::drainMainQueue();
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(config->TNButtonHidden()) << "kept until the button exists";
    EXPECT_TRUE(config->TNShowAt());

    controllerExists = true;
    schedule->floatingButtonCreated();
    testsupport::drainMainQueue();
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(config->TNButtonHidden());
    EXPECT_FALSE(config->TNShowAt());

    // A date still ahead is armed again.
    config->setTNButtonHidden(true);
    config->setTNShowAt(platform::DefaultsDate{local(march11, 8).timeIntervalSinceReferenceDate()});
    schedule->restoreTNButtonTimer();
    runUntil(local(march11, 7, 59));
    EXPECT_EQ(shown, 1);
    runUntil(local(march11, 8));
    EXPECT_EQ(shown, 2);
}

TEST_F(Schedule, TheOverviewFiresAtEightInTheEveningAndOnlyShowsInDevelopment) {
    config->setMode(AppConfig::Mode::development);
    make(local(march10, 21));
    schedule->restoreDailyOverviewTimer();
    runUntil(local(march10, 21));
    EXPECT_EQ(overviews, 1) << "20:00 today has passed: at once";
    EXPECT_EQ(stored(config->DailyOverviewShowAt()), local(march11, 20));
    runUntil(local(march11, 20));
    EXPECT_EQ(overviews, 2);
    EXPECT_EQ(schedule->overviewDate(), local(QDate(2026, 3, 12), 20));

    config->setMode(AppConfig::Mode::release);
    runUntil(local(QDate(2026, 3, 12), 20));
    EXPECT_EQ(overviews, 2) << "release fires and re-arms, shows nothing";
    EXPECT_EQ(schedule->overviewDate(), local(QDate(2026, 3, 13), 20));
}

TEST_F(Schedule, AStoredOverviewDateAheadIsKeptOnePassedIsReplacedByToday) {
    config->setDailyOverviewShowAt(
        platform::DefaultsDate{local(march10, 20).timeIntervalSinceReferenceDate()});
    make(local(march10, 10));
    schedule->restoreDailyOverviewTimer();
    EXPECT_EQ(schedule->overviewDate(), local(march10, 20));

    config->setDailyOverviewShowAt(
        platform::DefaultsDate{local(QDate(2026, 3, 9), 20).timeIntervalSinceReferenceDate()});
    make(local(march10, 10));
    schedule->restoreDailyOverviewTimer();
    EXPECT_EQ(schedule->overviewDate(), local(march10, 20));
}

TEST_F(Schedule, AfterASleepTheWallClockDecidesWithinAMinute) {
    config->setMode(AppConfig::Mode::development);
    make(local(march10, 7));
    hide();
    schedule->restoreDailyOverviewTimer();
    ASSERT_EQ(stored(config->TNShowAt()), local(march11, 8));
    // Suspended at 07:10 for a day and a half: the dates passed while the
    // timers stood still.
    runUntil(local(march10, 7, 10));
    slept = 36 * 3600.0;
    EXPECT_EQ(shown, 0);
    timers.advance(FloatingButtonSchedule::wallClockRecheck);
    testsupport::drainMainQueue();
    EXPECT_EQ(shown, 1) << "the morning's re-show comes right after waking";
    EXPECT_EQ(overviews, 1) << "so does the evening's overview, once";
    EXPECT_EQ(stored(config->DailyOverviewShowAt()), local(QDate(2026, 3, 12), 20));
    // Without a sleep the waits keep to the dates.
    timers.advance(60.0);
    EXPECT_EQ(overviews, 1);
}
