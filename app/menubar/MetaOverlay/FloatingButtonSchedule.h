#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/MainTimer.h"

namespace tavrinox {

class AppConfig;

// 08:00 local time on the day after `now`; none when it cannot be formed.
std::optional<mnemix::Date> eightOClockTomorrow(mnemix::Date now);
// 20:00 local time on the day of `now`, and on the day after.
std::optional<mnemix::Date> eightPMToday(mnemix::Date now);
std::optional<mnemix::Date> eightPMTomorrow(mnemix::Date now);

struct FloatingButtonScheduleServices {
    // Default: AppConfig::shared().
    AppConfig* config = nullptr;
    // Default: Qt main-thread timers (armed for the seconds until a date).
    mnemix::MainTimerFactory timers;
    // Default: the system clock.
    std::function<mnemix::Date()> now;
    // Default: runModalAlert.
    std::function<int(const std::string& message, const std::vector<std::string>& buttons)> runModalAlert;
    // Shows the floating button at its re-show place; false while the
    // floating button does not exist yet (the re-show then waits for it).
    std::function<bool()> showFloatingButton;
    // Hides or shows the floating button's content; false while it does not
    // exist yet.
    std::function<bool(bool hidden)> setFloatingButtonHidden;
    // The daily overview of today (the status menu's "Daily Summary").
    std::function<void()> showDailyOverview;
};

// When a hidden floating button comes back, and the evening's daily
// overview. Main thread only.
class FloatingButtonSchedule {
public:
    static inline const std::string permanentHideQuestion =
        "Do you want to permanently hide the floating Pilvar icon? (You always have the option to re-add it "
        "through the menu bar icon)";

    // Qt's timers count monotonic time, which stands still while the
    // machine sleeps: a wait is never longer than this, and the wall clock
    // decides at each firing whether the date has come.
    static constexpr double wallClockRecheck = 60.0;

    explicit FloatingButtonSchedule(FloatingButtonScheduleServices services = {});
    ~FloatingButtonSchedule();

    // --- The floating button's visibility.
    // The user hid the button from its menu (the view is hidden and
    // `TNButtonHidden` set already).
    void floatingButtonWasHidden();
    // Arms the re-show for the date, or 08:00 tomorrow without one.
    void scheduleTNButtonShow(std::optional<mnemix::Date> at);
    void showTNButtonIfHidden();
    void showTNButtonAutomatically();
    // At start-up: arms a stored re-show, or shows the button when it passed.
    void restoreTNButtonTimer();
    // The floating button now exists: a re-show that came before it runs.
    void floatingButtonCreated();
    // The status menu's "Display Floating Icon".
    void toggleTNHidden();

    // --- The daily overview at 20:00.
    void restoreDailyOverviewTimer();
    void scheduleDailyOverview(mnemix::Date at);
    void dailyOverviewTimerFired();
    void scheduleNextDailyOverview();
    std::optional<mnemix::Date> overviewDate() const { return overviewFireDate_; }

private:
    AppConfig& config() const;
    void arm(std::unique_ptr<mnemix::MainTimer>& timer, std::optional<mnemix::Date>& target, mnemix::Date at,
             std::function<void()> fire);
    void startTowards(mnemix::MainTimer& timer, mnemix::Date at);

    FloatingButtonScheduleServices services_;
    std::unique_ptr<mnemix::MainTimer> hideTNBtnTimer_;
    std::optional<mnemix::Date> hideTNBtnDate_;
    std::unique_ptr<mnemix::MainTimer> overviewTimer_;
    std::optional<mnemix::Date> overviewFireDate_;
    bool reshowWaiting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
