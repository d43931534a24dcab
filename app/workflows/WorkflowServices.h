#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "ask/LLM.h"
#include "common/Date.h"

namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

class LLMRegistry;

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

    LLMRegistry& modelRegistry() const;
    std::shared_ptr<mnemix::sql::DatabasePool> mainPool() const;
    std::shared_ptr<mnemix::sql::DatabasePool> extrasPool() const;
    std::filesystem::path resources() const;
    mnemix::Date now() const { return clock ? clock() : mnemix::Date::now(); }

    // The running app's services.
    static const std::shared_ptr<const WorkflowServices>& standard();
};

}  // namespace tavrinox
