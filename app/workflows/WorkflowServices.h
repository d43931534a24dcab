#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "ask/LLM.h"
#include "common/Date.h"

namespace mnemix::sql {
class DatabasePool;
}

namespace platform {
class UserDefaults;
}

namespace tavrinox {

class LLMRegistry;

namespace playground {
enum class StepType;
}

// The settings (seconds) of how long one step of a kind may run
// before it is stopped, and what they are when unset or not above 0.
struct StepTimeLimit {
    const char* setting;
    std::chrono::seconds fallback;
};
inline constexpr StepTimeLimit promptTimeLimit{"workflowPromptTimeLimit", std::chrono::minutes(5)};
inline constexpr StepTimeLimit sqlTimeLimit{"workflowSQLTimeLimit", std::chrono::minutes(1)};
inline constexpr StepTimeLimit scriptTimeLimit{"workflowScriptTimeLimit", std::chrono::minutes(10)};

// What a workflow's steps reach. Every member has a default for the
// running app; tests put their own in.
struct WorkflowServices {
    // Default LLMRegistry::shared().
    LLMRegistry* registry = nullptr;
    // The prompt step's client (transport, where chatDebugInstructions is
    // read).
    LLM::Services llm;
    // The read-only pools of app.db ("main") and extras.db ("extras");
    // default the system monitor's and the call reader's.
    std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> mainDb, extrasDb;
    // The bytes of one SQL step's result before the step stops.
    std::size_t sqlResultBytes = 16 * 1024 * 1024;
    // Holds python3.11/python3.11; default the installed resources.
    std::filesystem::path resourcesFolder;
    // The clock of {CURRENT_DATE} and {DAY_OF_WEEK}; default Date::now.
    std::function<mnemix::Date()> clock;
    // Where the time limits are set; default the standard domain.
    platform::UserDefaults* defaults = nullptr;

    LLMRegistry& modelRegistry() const;
    std::shared_ptr<mnemix::sql::DatabasePool> mainPool() const;
    std::shared_ptr<mnemix::sql::DatabasePool> extrasPool() const;
    std::filesystem::path resources() const;
    mnemix::Date now() const { return clock ? clock() : mnemix::Date::now(); }
    // The limit of a step of that kind, read when the step starts; zero for
    // the kinds that end at once (variables, If, Repeat).
    std::chrono::milliseconds timeLimit(playground::StepType type) const;
    // One kind's limit: the setting when above 0, else its fallback. The
    // settings window writes whole seconds.
    std::chrono::milliseconds timeLimit(const StepTimeLimit& limit) const;
    void setTimeLimit(const StepTimeLimit& limit, std::chrono::seconds value) const;

    // The running app's services.
    static const std::shared_ptr<const WorkflowServices>& standard();
};

}  // namespace tavrinox
