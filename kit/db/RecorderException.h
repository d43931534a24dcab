#pragma once

#include <cstdint>
#include <optional>

namespace mnemix {

// Codes the recorder raises to the app with didRaiseException.
enum class RecorderException : std::int64_t {
    reserved0 = 0,  // raised by nothing
    reserved1 = 1,  // raised by nothing
    outputFolderLocked = 2,
    storageQuota = 3,
    storageFull = 4,
    storageCritical = 5,
    storageOk = 6,
};

// Codes of the call detector and call recording, sent with a call id (-1 for
// none).
enum class CallMonitorNotification : std::int64_t {
    callStarted = 0,
    callEnded = 1,
    recordingStarted = 2,
    recordingStopped = 3,
    invalidAudioFile = 4,
    silenceWarning = 5,
};

// None for a code outside the enumeration.
std::optional<RecorderException> recorderExceptionFromRaw(std::int64_t rawValue);
std::optional<CallMonitorNotification> callMonitorNotificationFromRaw(std::int64_t rawValue);

constexpr std::int64_t rawValue(RecorderException value) {
    return static_cast<std::int64_t>(value);
}
constexpr std::int64_t rawValue(CallMonitorNotification value) {
    return static_cast<std::int64_t>(value);
}

// Roles of the process communicator.
namespace ContextIdentifiers {
inline constexpr char recorder[] = "recorder";
inline constexpr char nativeMessagingHost[] = "nativeMessagingHost";
}  // namespace ContextIdentifiers

}  // namespace mnemix
