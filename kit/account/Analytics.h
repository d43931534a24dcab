#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mnemix {

// The kit's own usage events; their texts are the ones reported.
enum class LogEvent {
    didLaunchApp,
    didEnterMnemixMode,
    didExitMnemixMode,
    didSeeUpdateNotification,
    resetPasswordSuccessfull,
    resetPasswordFail,
    loginFail,
    signUpFail,
    logOut,
    onboardingStarted,
    onboardingCaptureAnalyzeStep,
    onboardingCurrentlyInBetaStep,
    onboardingLoginSuccessfullStep,
    onboardingAccessibilityStep,
    onboardingScreenRecordingStep,
    onboardingExtensionsStep,
    onboardingCompleted,
    didPresentFrame,
    cpuPerHourUpdated,
};

std::string_view rawValue(LogEvent event);

// The kit's usage-event object: it keeps the user attributes in memory and
// sends nothing; the events that leave the machine are the app's own.
// Main thread only.
class Analytics {
public:
    static Analytics& shared();

    std::map<std::string, nlohmann::json> userAttributes;

    // Has no effect.
    void log(LogEvent event, const std::optional<nlohmann::json>& properties = std::nullopt);
    void logLogin(const std::string& email);
    void logOut();
};

}  // namespace mnemix
