#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/MainTimer.h"

namespace tavrinox {

// Notifications held back until a time ("Wait 15m"): the desktop's server
// cannot deliver later, so each snooze waits on a timer of ours, and the
// list is kept in a JSON file ({"<identifier>": <seconds since 1970>}) so a
// restart keeps it. Main thread only.
class ReminderSnoozes {
public:
    // `fire` shows a snooze that came due: true once it was shown (or can
    // never be), false to keep it, in the file too, for a try retryDelay
    // later (the reminders are not readable yet at start).
    ReminderSnoozes(std::string file, mnemix::MainTimerFactory timers, std::function<double()> now,
                    std::function<bool(const std::string& identifier)> fire);
    static constexpr double retryDelay = 15.0;
    ~ReminderSnoozes();

    // Re-arms the snoozes of the file; those already due fire at once (a
    // snooze that came due while the app was down is shown now).
    void load();
    // A later snooze of the same identifier replaces the earlier one.
    void add(const std::string& identifier, double seconds);
    void remove(const std::string& identifier);
    // The identifiers still held back.
    std::set<std::string> pending() const;

private:
    void arm(const std::string& identifier);
    void save() const;

    std::string file_;
    mnemix::MainTimerFactory timers_;
    std::function<double()> now_;
    std::function<bool(const std::string&)> fire_;
    std::map<std::string, double> dueAt_;
    std::map<std::string, std::unique_ptr<mnemix::MainTimer>> armed_;
};

}  // namespace tavrinox
