#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

class LLMToolError : public std::runtime_error {
public:
    enum class Kind { decodeError, executeError, resultError, toolNotFound };
    LLMToolError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    static LLMToolError toolNotFound() { return {Kind::toolNotFound, "Tool not found"}; }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A call the user is asked about before it runs: the tool's name and what it
// would do (the script, or the request's method and address).
struct ToolRequest {
    std::string toolName;
    std::string summary;
};

// What the tools reach. Every member has a default for the running app.
struct ToolContext {
    // The "history" (app.db) and "calls" (extras.db) pools; default the
    // app's read-only pools (the system monitor's, the calls reader's).
    std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> historyDb;
    std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> callsDb;
    // Asked on the tool's worker thread before a script runs or a request
    // leaves; true lets it go. Absent: nothing of that kind runs.
    std::function<bool(const ToolRequest&)> approve;
    // Whether the HTTP tool may connect to a numeric address; default: only
    // public ones (no loopback, private, link-local or multicast ranges).
    std::function<bool(const std::string& address)> allowHttpTarget;
    // Private folder for the script files; default
    // $XDG_RUNTIME_DIR/pilvar-ask, else a 0700 folder made once.
    std::filesystem::path scriptFolder;
    std::chrono::milliseconds scriptTimeout{std::chrono::minutes(2)};
    // The SQL tool's bounds: a statement's running time, the rows and the
    // bytes of one result.
    std::chrono::milliseconds sqlTimeout{std::chrono::seconds(20)};
    std::size_t sqlRowLimit = 2000;
    std::size_t sqlResultBytes = 2 * 1024 * 1024;
};

// Loopback, private, shared, link-local, multicast and reserved addresses.
bool isPrivateAddress(const std::string& address);

// The function definitions in request order: arithmetic, shell,
// pythonScript, http, sql (no AppleScript on this system).
nlohmann::json llmToolDefinitions();

// Runs the tool of exactly that name with the model's JSON arguments and
// returns its text (the SQL tool's rows as a JSON array of objects); throws
// LLMToolError (toolNotFound for an unknown name; arguments that do not
// decode as a sentence naming what is wrong) or the database's errors.
// Blocks: a worker thread.
std::string callLLMTool(const std::string& name, const std::string& arguments,
                        const ToolContext& context = {});

// Writes the script as `name` in `folder` (0600), written afresh each time:
// a name planted in the folder is replaced, never followed. Throws
// std::system_error.
std::filesystem::path writeScriptFile(const std::filesystem::path& folder, const std::string& name,
                                      const std::string& script);

// The arithmetic tool's result text: the shortest form that reads back as
// the same double, whole values with ".0".
std::string arithmeticText(double value);

}  // namespace tavrinox
