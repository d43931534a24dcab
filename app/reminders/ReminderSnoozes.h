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
    ReminderSnoozes(std::string file, mnemix::MainTimerFactory timers, std::function<double()> now,
                    std::function<void(const std::string& identifier)> fire);
    ~ReminderSnoozes();

    // Re-arms the snoozes of the file; those already due fire at once.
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
    std::function<void(const std::string&)> fire_;
    std::map<std::string, double> dueAt_;
    std::map<std::string, std::unique_ptr<mnemix::MainTimer>> armed_;
};

}  // namespace tavrinox
