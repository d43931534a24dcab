#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/ApplicationWindowDB.h"
#include "monitor/WindowFacts.h"

namespace mnemix {

// What the window monitor knows, copied out on the main thread for readers
// on other threads (the frame grabber's window filter, the window records
// inside database writes).
struct WindowMonitorFacts {
    std::map<std::uint32_t, std::optional<bool>> privateStates;        // known windows
    std::map<std::uint32_t, std::optional<QString>> documents;         // known windows
    std::map<std::int32_t, std::optional<QString>> bundleIdentifiers;  // running applications
    std::optional<std::uint32_t> focusWindowId;
};

struct WindowMonitorFactsBox {
    void set(WindowMonitorFacts facts) {
        std::lock_guard lock(mutex);
        current = std::move(facts);
    }
    WindowMonitorFacts get() const {
        std::lock_guard lock(mutex);
        return current;
    }
    template <typename F>
    auto read(F&& f) const {
        std::lock_guard lock(mutex);
        return f(current);
    }

private:
    mutable std::mutex mutex;
    WindowMonitorFacts current;
};

// The window filter's facts from the window monitor: private states and
// bundle identifiers; a process the monitor does not list yet, and the
// active tab's address, are asked of the facts installed before.
class WindowMonitorWindowFacts : public WindowFacts {
public:
    WindowMonitorWindowFacts(std::shared_ptr<const WindowMonitorFactsBox> box,
                             std::shared_ptr<const WindowFacts> previous);
    std::optional<QString> bundleIdentifier(std::int32_t pid) const override;
    std::optional<bool> isPrivate(std::uint32_t windowNumber) const override;
    std::optional<QString> activeTabURL(std::uint32_t windowNumber) const override;

private:
    std::shared_ptr<const WindowMonitorFactsBox> box_;
    std::shared_ptr<const WindowFacts> previous_;
};

// The window records' document and focus from the window monitor; the
// application runs and the database from the services installed before.
class WindowMonitorRecordServices : public WindowRecordServices {
public:
    WindowMonitorRecordServices(std::shared_ptr<const WindowMonitorFactsBox> box,
                                std::shared_ptr<const WindowRecordServices> previous);
    std::optional<std::string> documentFor(std::uint32_t cgWindowId) const override;
    std::optional<std::uint32_t> focusWindowID() const override;
    std::optional<db::ApplicationRun> applicationRun(std::int32_t pid) const override;
    std::shared_ptr<sql::DatabasePool> appDatabase() const override;

private:
    std::shared_ptr<const WindowMonitorFactsBox> box_;
    std::shared_ptr<const WindowRecordServices> previous_;
};

}  // namespace mnemix
