#pragma once

// Shared by the system monitor's tests: hand-driven timers, a grab-request
// recorder, event-loop spinning and monitor services that write what they
// are given into memory.

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "common/MainTimer.h"
#include "monitor/SystemMonitor.h"

namespace mnemix::testing {

using ManualTimers = testsupport::ManualTimers;

// Grab requests with the wall-clock time they arrived.
struct GrabRecorder : SystemMonitorProtocol {
    struct Request {
        double after;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Request> requests;
    void requestGrab(double after) override { requests.push_back({after, std::chrono::steady_clock::now()}); }
    std::vector<double> delays() const {
        std::vector<double> out;
        for (auto& r : requests) out.push_back(r.after);
        return out;
    }
};

// Runs the main event loop for at most `ms`, or until `done` holds.
using testsupport::spin;

struct StoredNotification {
    std::string name;
    std::string description;
    bool operator==(const StoredNotification&) const = default;
};
struct StoredInputEvent {
    std::string type;
    std::string data;
};
struct SentMessage {
    std::string channel;
    std::string event;
    std::optional<std::string> data;
};

// What the monitor hands to its services, kept in memory.
struct ServiceLog {
    std::vector<StoredNotification> notifications;
    std::vector<StoredInputEvent> inputEvents;
    std::vector<SentMessage> messages;
    std::vector<std::string> appNotifications;
    int screenSetupStores = 0;
    bool permission = true;
    std::map<std::string, std::string> focus;

    SystemMonitorServices services() {
        SystemMonitorServices s;
        s.storeSystemNotification = [this](std::shared_ptr<sql::DatabasePool>, const std::string& name,
                                           std::string d) {
            notifications.push_back({name, d});
        };
        s.storeHIDEvent = [this](std::shared_ptr<sql::DatabasePool>, const InputEvent& e) {
            inputEvents.push_back({e.type.name(), e.cleanedDescription()});
        };
        s.handleAppNotification = [this](const Notification& n) { appNotifications.push_back(n.name); };
        s.storeScreenSetupIfChanged = [this](sql::DatabasePool&) { ++screenSetupStores; };
        s.hasScreenRecordingPermission = [this] { return permission; };
        s.focusData = [this] { return focus; };
        s.sendExtensionMessage = [this](const std::string& channel, const std::string& event,
                                        const std::optional<std::string>& data) {
            messages.push_back({channel, event, data});
        };
        s.makeSessionSources = [] { return std::vector<std::unique_ptr<platform::SessionEventSource>>{}; };
        s.watchInput = false;
        return s;
    }
};

// A fresh folder under the test's temporary directory.
inline std::filesystem::path freshFolder(const std::string& name) {
    auto dir =
        std::filesystem::temp_directory_path() / ("pilvar-sysmon-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace mnemix::testing
