#include "db/RecorderException.h"

namespace mnemix {

std::optional<RecorderException> recorderExceptionFromRaw(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 6) return std::nullopt;
    return static_cast<RecorderException>(rawValue);
}

std::optional<CallMonitorNotification> callMonitorNotificationFromRaw(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<CallMonitorNotification>(rawValue);
}

}  // namespace mnemix
