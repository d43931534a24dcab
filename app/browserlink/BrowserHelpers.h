#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "recorderlink/RecorderCommunicator.h"
#include "common/Promise.h"

namespace tavrinox {

// Asks the add-on of a connected browser, through the recorder, to open a
// new browser window with a list of addresses.
namespace BrowserHelpers {

// The arguments of the add-on function "createWindow": {"urls": [...]}.
struct CreateWindowMsg {
    std::vector<std::string> urls;
    nlohmann::json json() const { return {{"urls", urls}}; }
};

// The add-on's answer: {"windowId": <integer>}.
struct WindowIDResult {
    std::int64_t windowId = 0;
    static std::optional<WindowIDResult> fromJSON(const nlohmann::json& json);
};

class LaunchError : public std::runtime_error {
public:
    enum class Code { connectFailed };
    explicit LaunchError(Code code);
    Code code() const { return code_; }

private:
    Code code_;
};

// A call of the add-on that got no usable answer; the text says why.
class CallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Calls an add-on function in a web session (the recorder link's callJS).
using CallJS =
    std::function<void(std::int64_t webSessionId, const std::string& function, const nlohmann::json& args,
                       std::function<void(std::optional<nlohmann::json>, RequestError)> completion)>;
// The recorder link's; without a link the call fails with its error.
CallJS recorderCallJS();

// Opens a window with `urls` in the browser of the first of `session`'s web
// sessions (as the recorder's connect-browser request gives them).
// Without a session fails at once with connectFailed and asks nothing.
mnemix::Promise<WindowIDResult> createWindow(std::vector<std::string> urls,
                                             const std::vector<std::int64_t>& session,
                                             const CallJS& callJS = recorderCallJS());

// Connects the browser of `bundleId` through the recorder (starting it when
// needed, 15 s at most) and opens one window with `urls` there; failures
// are logged. Nothing without a recorder link.
void openBrowserWindow(const std::string& bundleId, const std::vector<std::string>& urls);

// Hand the outcome to the window menu's completion.
void reportWindowID(const WindowIDResult& result,
                    const std::function<void(std::optional<std::int64_t>)>& completion);
// Logs "Error launching browser window: <description>".
void reportLaunchError(std::exception_ptr error,
                       const std::function<void(std::optional<std::int64_t>)>& completion);

}  // namespace BrowserHelpers

}  // namespace tavrinox
