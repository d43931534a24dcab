#include "account/Analytics.h"

#include <array>
#include <utility>

namespace mnemix {

namespace {
constexpr std::array<std::pair<LogEvent, std::string_view>, 19> eventTexts{{
    {LogEvent::didLaunchApp, "Did launch app"},
    {LogEvent::didEnterMnemixMode, "Did enter Mnemix mode"},
    {LogEvent::didExitMnemixMode, "Did exit Mnemix mode"},
    {LogEvent::didSeeUpdateNotification, "Did See Update Notification"},
    {LogEvent::resetPasswordSuccessfull, "Reset password SUCCESSFULL"},
    {LogEvent::resetPasswordFail, "Reset password FAIL"},
    {LogEvent::loginFail, "Log In FAIL"},
    {LogEvent::signUpFail, "Sign Up FAIL"},
    {LogEvent::logOut, "Log Out"},
    {LogEvent::onboardingStarted, "Onboarding started"},
    {LogEvent::onboardingCaptureAnalyzeStep, "Onboarding Capture Analyze Step Done"},
    {LogEvent::onboardingCurrentlyInBetaStep, "Onboarding Currently in Beta Step Done"},
    {LogEvent::onboardingLoginSuccessfullStep, "Onboarding Log In Successfull Step Done"},
    {LogEvent::onboardingAccessibilityStep, "Onboarding Accessibility Step Done"},
    {LogEvent::onboardingScreenRecordingStep, "Onboarding Screen Recording Step Done"},
    {LogEvent::onboardingExtensionsStep, "Onboarding Extensions Step Done"},
    {LogEvent::onboardingCompleted, "Onboarding completed"},
    {LogEvent::didPresentFrame, "Did present frame"},
    {LogEvent::cpuPerHourUpdated, "CPU cycles per hour"},
}};
}  // namespace

std::string_view rawValue(LogEvent event) {
    for (const auto& [e, text] : eventTexts)
        if (e == event) return text;
    return {};
}

Analytics& Analytics::shared() {
    static Analytics analytics;
    return analytics;
}

void Analytics::log(LogEvent, const std::optional<nlohmann::json>&) {}

void Analytics::logLogin(const std::string& email) {
    userAttributes["email"] = email;
}

void Analytics::logOut() {
    userAttributes.erase("email");
}

}  // namespace mnemix
