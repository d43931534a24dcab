#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "alerts/ModalAlert.h"
#include "common/Data.h"
#include "platform/CrashReporting.h"
#include "recorderlink/StatusMenuWarnings.h"

namespace tavrinox::testing {

// Stands in for the modal alert while it lives: records each alert and
// answers with the queued responses (the first button when none is queued).
class CapturedAlerts {
public:
    struct Shown {
        std::string message;
        std::vector<std::string> buttons;
    };

    CapturedAlerts() {
        previous_ =
            setModalAlertRunner([this](const std::string& message, const std::vector<std::string>& buttons) {
                shown.push_back({message, buttons});
                if (answers.empty()) return firstButtonReturn;
                const int answer = answers.front();
                answers.pop_front();
                return answer;
            });
    }
    ~CapturedAlerts() { setModalAlertRunner(std::move(previous_)); }
    CapturedAlerts(const CapturedAlerts&) = delete;
    CapturedAlerts& operator=(const CapturedAlerts&) = delete;

    std::vector<Shown> shown;
    std::deque<int> answers;

private:
    ModalAlertRunner previous_;
};

// Takes the analytics events (the local event log) while it lives.
class CapturedEvents : public platform::CrashReporter {
public:
    struct Event {
        std::string name;
        platform::CrashEventExtras properties;
    };

    static std::shared_ptr<CapturedEvents> install() {
        auto captured = std::make_shared<CapturedEvents>();
        captured->previous_ = platform::CrashReporter::setShared(captured);
        return captured;
    }
    void uninstall() { platform::CrashReporter::setShared(previous_); }

    void event(platform::CrashEventLevel, const std::string& message) override { event({}, message, {}); }
    void event(platform::CrashEventLevel, const std::string& message,
               const platform::CrashEventExtras& extras) override {
        std::lock_guard lock(mutex_);
        events_.push_back({message, extras});
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::shared_ptr<platform::CrashReporter> previous_;
};

class FakeStatusMenu : public StatusMenuWarnings {
public:
    void updateStatusItem() override { ++updates; }
    int updates = 0;
};

// The storage manager's JSON as the recorder sends it.
inline nlohmann::json storageJSON() {
    return {{"path", "file:///home/user/Recordings/"},
            {"minimumFreeSpace", 10'000'000'000ULL},
            {"requiredFreeSpace", 1'024ULL},
            {"spaceTotal", 500'000'000'000ULL},
            {"spaceFree", 1'572'864ULL}};
}

inline mnemix::Data bytesOf(const nlohmann::json& json) {
    const auto text = json.dump();
    return mnemix::Data(text.begin(), text.end());
}

}  // namespace tavrinox::testing
