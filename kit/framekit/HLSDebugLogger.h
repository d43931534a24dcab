#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "common/DateFormatting.h"
#include "platform/UniqueFd.h"

namespace mnemix {

enum class HLSLogLevel { trace = 0, debug = 1, info = 2, warning = 3, error = 4, panic = 5 };

inline constexpr std::array<HLSLogLevel, 6> allHLSLogLevels = {HLSLogLevel::trace, HLSLogLevel::debug,
                                                               HLSLogLevel::info,  HLSLogLevel::warning,
                                                               HLSLogLevel::error, HLSLogLevel::panic};

// None outside 0 ... 5.
std::optional<HLSLogLevel> hlsLogLevel(int rawValue);
// Five characters: "TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "PANIC".
const char* tag(HLSLogLevel level);
const char* mark(HLSLogLevel level);    // an emoji per level
const char* colour(HLSLogLevel level);  // the ANSI colour sequence

// Opt-in trace of HLS playback to the file or terminal named by HLS_DEBUG.
// Configured once at construction; each line is one write(2), so threads
// may log at the same time without a lock.
class HLSDebugLogger {
public:
    using Environment = std::function<const char*(const char*)>;

    // Reads HLS_DEBUG, HLS_DEBUG_COLORS and HLS_DEBUG_LEVEL from the process.
    HLSDebugLogger();
    // The same with another source of variables.
    explicit HLSDebugLogger(const Environment& environment);
    // Writes the end banner when logging is on.
    ~HLSDebugLogger();
    HLSDebugLogger(const HLSDebugLogger&) = delete;
    HLSDebugLogger& operator=(const HLSDebugLogger&) = delete;

    bool isEnabled() const { return fd_.valid(); }
    const std::optional<std::string>& logPath() const { return logPath_; }
    bool shouldUseColors() const { return shouldUseColors_; }
    HLSLogLevel minimumLevel() const { return minimumLevel_; }

    // The source location is accepted and not written.
    void trace(const std::string& message, const char* file = __builtin_FILE(),
               const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const;
    void debug(const std::string& message, const char* file = __builtin_FILE(),
               const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const;
    void info(const std::string& message, const char* file = __builtin_FILE(),
              const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const;
    void warning(const std::string& message, const char* file = __builtin_FILE(),
                 const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const;
    void error(const std::string& message, const char* file = __builtin_FILE(),
               const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const;
    // Only logs; stops nothing.
    void panic(const std::string& message, const char* file = __builtin_FILE(),
               const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const;
    void log(HLSLogLevel level, const std::string& message, const char* file = __builtin_FILE(),
             const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const;
    // At the info level.
    void log(const std::string& message) const;

private:
    void write(const std::string& text) const;
    // The rows between the top and the bottom border, with the colours.
    std::string framed(const std::string& rows) const;

    platform::UniqueFd fd_;
    std::optional<std::string> logPath_;
    bool shouldUseColors_ = false;
    HLSLogLevel minimumLevel_ = HLSLogLevel::trace;
    DateFormatter timestamp_;
};

// The shared logger of the module, made on first use.
HLSDebugLogger& hlsDebugLogger();

}  // namespace mnemix
