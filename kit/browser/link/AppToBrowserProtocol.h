#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/Date.h"
#include "common/Promise.h"

namespace mnemix {

// The answer of one extension call.
struct AppToBrowserResult {
    nlohmann::json json;
    Date date;
};

// One connected browser extension, as the browser-state code sees it.
class AppToBrowserProtocol {
public:
    // Exactly one of `reply` and `error` is present; `millis` is the reply's
    // time in milliseconds since 1970. Runs on the main thread.
    using ReplyHandler = std::function<void(const std::optional<nlohmann::json>& reply,
                                            const std::optional<nlohmann::json>& error, std::int64_t millis)>;

    virtual ~AppToBrowserProtocol() = default;

    virtual std::int64_t id() const = 0;
    virtual void call(const std::string& function, const nlohmann::json& args, bool async,
                      ReplyHandler replyHandler) = 0;

    // Sends the call and settles on the main thread with the reply, or is
    // rejected with the error value's pretty JSON text ("unknown" when it
    // cannot be rendered). Absent arguments are sent as {}.
    Promise<AppToBrowserResult> callJS(const std::string& function,
                                       const std::optional<nlohmann::json>& args = std::nullopt,
                                       bool async = false);

    // How long callJS waits for an answer before it rejects with
    // "callJS <function> got no answer within <n> s"; 0 waits for ever.
    static double callTimeout();
};

}  // namespace mnemix
