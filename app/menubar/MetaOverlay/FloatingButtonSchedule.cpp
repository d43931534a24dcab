#include "FloatingButtonSchedule.h"

#include <QDateTime>
#include <QTimer>
#include <cstdio>

#include "alerts/ModalAlert.h"
#include "config/AppConfig.h"

namespace tavrinox {

namespace {

QDateTime localTime(mnemix::Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.timeIntervalSince1970() * 1000.0));
}

// The local day of `day` at the given hour.
std::optional<mnemix::Date> atHour(const QDateTime& day, int hour) {
    if (!day.isValid()) return std::nullopt;
    const QDateTime at(day.date(), QTime(hour, 0));
    if (!at.isValid()) return std::nullopt;
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(at.toMSecsSinceEpoch()) / 1000.0);
}

std::optional<mnemix::Date> fromDefaults(std::optional<platform::DefaultsDate> stored) {
    if (!stored) return std::nullopt;
    return mnemix::Date::fromTimeIntervalSinceReferenceDate(stored->sinceReference);
}

platform::DefaultsDate toDefaults(mnemix::Date date) {
    return {date.timeIntervalSinceReferenceDate()};
}

}  // namespace

std::optional<mnemix::Date> eightOClockTomorrow(mnemix::Date now) {
    return atHour(localTime(now).addDays(1), 8);
}

std::optional<mnemix::Date> eightPMToday(mnemix::Date now) {
    return atHour(localTime(now), 20);
}

std::optional<mnemix::Date> eightPMTomorrow(mnemix::Date now) {
    return atHour(localTime(now).addDays(1), 20);
}

FloatingButtonSchedule::FloatingButtonSchedule(FloatingButtonScheduleServices services)
    : services_(std::move(services)) {
    if (!services_.timers) services_.timers = mnemix::makeQtMainTimer;
    if (!services_.now) services_.now = mnemix::Date::now;
    if (!services_.runModalAlert) services_.runModalAlert = runModalAlert;
}

FloatingButtonSchedule::~FloatingButtonSchedule() {
    *alive_ = false;
}

AppConfig& FloatingButtonSchedule::config() const {
    return services_.config ? *services_.config : AppConfig::shared();
}

void FloatingButtonSchedule::arm(std::unique_ptr<mnemix::MainTimer>& timer,
                                 std::optional<mnemix::Date>& target, mnemix::Date at,
                                 std::function<void()> fire) {
    target = at;
    // One timer each, re-armed: a timer may re-arm itself while it fires.
    if (!timer)
        timer = services_.timers([this, &timer, &target, fire = std::move(fire)] {
            if (!target) return;
            // A millisecond early is on time.
            if (target->timeIntervalSince(services_.now()) > 0.001) return startTowards(*timer, *target);
            fire();
        });
    startTowards(*timer, at);
}

void FloatingButtonSchedule::startTowards(mnemix::MainTimer& timer, mnemix::Date at) {
    timer.start(std::clamp(at.timeIntervalSince(services_.now()), 0.0, wallClockRecheck));
}

// --- Visibility ---

void FloatingButtonSchedule::floatingButtonWasHidden() {
    AppConfig& settings = config();
    const auto count = settings.TNButtonHiddenCount() + 1;
    settings.setTNButtonHiddenCount(count);
    if (count > 3 && settings.TNButtonPermanentHidden()) return;
    if (count % 3 != 0) {
        scheduleTNButtonShow(fromDefaults(settings.TNShowAt()));
        return;
    }
    const int answer = services_.runModalAlert(permanentHideQuestion, {"Yes", "No"});
    if (answer == firstButtonReturn)
        settings.setTNButtonPermanentHidden(true);
    else if (answer == firstButtonReturn + 1)
        scheduleTNButtonShow(std::nullopt);
}

void FloatingButtonSchedule::scheduleTNButtonShow(std::optional<mnemix::Date> at) {
    if (hideTNBtnTimer_) hideTNBtnTimer_->stop();
    const auto fireDate = at ? at : eightOClockTomorrow(services_.now());
    if (!fireDate) return;
    arm(hideTNBtnTimer_, hideTNBtnDate_, *fireDate, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        hideTNBtnDate_.reset();
        showTNButtonIfHidden();
    });
    config().setTNShowAt(toDefaults(*fireDate));
}

void FloatingButtonSchedule::showTNButtonIfHidden() {
    if (!config().TNButtonHidden()) return;
    QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) showTNButtonAutomatically();
    });
}

void FloatingButtonSchedule::showTNButtonAutomatically() {
    // Before the floating button exists the stored values stay, so it shows
    // once it is made.
    if (!services_.showFloatingButton || !services_.showFloatingButton()) {
        reshowWaiting_ = true;
        return;
    }
    reshowWaiting_ = false;
    config().setTNShowAt(std::nullopt);
    config().setTNButtonHidden(false);
    std::printf("TN button make visible automatically\n");
    std::fflush(stdout);
}

void FloatingButtonSchedule::restoreTNButtonTimer() {
    const auto showAt = fromDefaults(config().TNShowAt());
    if (!showAt) return;
    if (services_.now() < *showAt)
        scheduleTNButtonShow(showAt);
    else
        showTNButtonIfHidden();
}

void FloatingButtonSchedule::floatingButtonCreated() {
    if (reshowWaiting_) showTNButtonIfHidden();
}

void FloatingButtonSchedule::toggleTNHidden() {
    AppConfig& settings = config();
    const bool hidden = !settings.TNButtonHidden();
    settings.setTNButtonHidden(hidden);
    if (services_.setFloatingButtonHidden) services_.setFloatingButtonHidden(hidden);
    if (hidden) return;
    if (services_.showFloatingButton) services_.showFloatingButton();
    if (hideTNBtnTimer_) hideTNBtnTimer_->stop();
    hideTNBtnDate_.reset();
    settings.setTNShowAt(std::nullopt);
    if (!settings.TNButtonPermanentHidden()) settings.setTNButtonHiddenCount(0);
}

// --- Daily overview ---

void FloatingButtonSchedule::restoreDailyOverviewTimer() {
    const auto stored = fromDefaults(config().DailyOverviewShowAt());
    if (stored && *stored > services_.now()) return scheduleDailyOverview(*stored);
    if (const auto today = eightPMToday(services_.now())) scheduleDailyOverview(*today);
}

void FloatingButtonSchedule::scheduleDailyOverview(mnemix::Date at) {
    arm(overviewTimer_, overviewFireDate_, at, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) dailyOverviewTimerFired();
    });
    config().setDailyOverviewShowAt(toDefaults(at));
}

void FloatingButtonSchedule::dailyOverviewTimerFired() {
    if (config().mode() == AppConfig::Mode::development && services_.showDailyOverview)
        services_.showDailyOverview();
    overviewFireDate_.reset();
    scheduleNextDailyOverview();
}

void FloatingButtonSchedule::scheduleNextDailyOverview() {
    if (const auto tomorrow = eightPMTomorrow(services_.now())) scheduleDailyOverview(*tomorrow);
}

}  // namespace tavrinox
