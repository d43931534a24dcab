#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace mnemix {

// Timed sections. With `logMeasure` (stdout) or `osLogMeasure` (the
// "Measurements" log) exactly "true" in the environment, each section reports
// "<name>:<detail> took: <ms>ms"; otherwise it costs two clock reads.
class Measure {
public:
    // Runs `code` and returns its value; an exception passes through unmeasured.
    template <class Code>
    static auto sync(const char* name, const std::string& detail, Code&& code) {
        const auto start = std::chrono::steady_clock::now();
        if constexpr (std::is_void_v<decltype(code())>) {
            code();
            finish(name, detail, start);
        } else {
            auto result = code();
            finish(name, detail, start);
            return result;
        }
    }

    // Calls `block` at once with a completion; each call of the completion
    // reports one measurement.
    static void async(const char* name, const std::string& detail,
                      const std::function<void(std::function<void()>)>& block);

    // The measurement text: "<name>:<detail> took: %.03fms".
    static std::string text(const char* name, const std::string& detail, double seconds);

    static bool logMeasure();
    static bool osLogMeasure();

private:
    static void finish(const char* name, const std::string& detail, std::chrono::steady_clock::time_point start);
};

}  // namespace mnemix
