#include "browser/link/AppToBrowserProtocol.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "common/Failure.h"
#include "common/MainThread.h"
#include "common/MainTimer.h"
#include "common/Measure.h"
#include "common/Stats.h"

namespace mnemix {

namespace {

// The error value as the rejection's text; "unknown" when it cannot be
// written (text that is not UTF-8).
std::string errorText(const nlohmann::json& error) {
    try {
        return error.dump(2);
    } catch (const std::exception&) {
        return "unknown";
    }
}

// The arguments inside one array, without its brackets; keys sorted.
std::string argumentText(const std::optional<nlohmann::json>& args) {
    if (!args) return {};
    try {
        const std::string text = nlohmann::json::array({*args}).dump();
        return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    } catch (const std::exception&) {
        return "?";
    }
}

std::atomic<double> timeoutSeconds{60.0};

}  // namespace

double AppToBrowserProtocol::callTimeout() {
    return timeoutSeconds;
}

Promise<AppToBrowserResult> AppToBrowserProtocol::callJS(const std::string& function,
                                                         const std::optional<nlohmann::json>& args,
                                                         bool async) {
    Promise<AppToBrowserResult> promise;
    const nlohmann::json sent = args ? *args : nlohmann::json::object();
    const std::string text = argumentText(args);
    Stats::global()->count(Stats::Event::callJS);
    Measure::async("callJS", function, [&](std::function<void()> done) {
        std::printf("call%s id:%lld %s(%s)\n", async ? "Async" : "", static_cast<long long>(id()),
                    function.c_str(), text.c_str());
        std::fflush(stdout);
        // The measurement ends once, with the answer or the time-out.
        auto finish = std::make_shared<std::function<void()>>(std::move(done));
        const auto endMeasure = [finish] {
            if (auto f = std::exchange(*finish, nullptr)) f();
        };
        // A browser that never answers must not leave its caller waiting for
        // ever.
        if (const double limit = callTimeout(); limit > 0) {
            runOnMain([promise, endMeasure, limit, function] {
                QTimer::singleShot(
                    timerIntervalMs(limit), QCoreApplication::instance(),
                    [promise, endMeasure, limit, function] {
                        if (promise.isPending()) {
                            endMeasure();
                            promise.rejectWith(TextError("callJS " + function + " got no answer within " +
                                                         std::to_string(limit) + " s"));
                        }
                    });
            });
        }
        call(function, sent, async,
             [promise, endMeasure](const std::optional<nlohmann::json>& reply,
                                   const std::optional<nlohmann::json>& error, std::int64_t millis) {
                 endMeasure();
                 const Date date = Date::fromTimeIntervalSince1970(static_cast<double>(millis) / 1000.0);
                 if (reply) {
                     promise.fulfill(AppToBrowserResult{*reply, date});
                 } else {
                     promise.rejectWith(TextError(error ? errorText(*error) : std::string("unknown")));
                 }
             });
    });
    return promise;
}

}  // namespace mnemix
