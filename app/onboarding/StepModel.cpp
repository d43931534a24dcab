#include "StepModel.h"

#include "analytics/AnalyticsManager.h"
#include "OnboardingPages.h"

namespace tavrinox {

void reportPageLeft(const QWidget* view, AnalyticsClient& analytics,
                    const std::function<void(const std::string& tag)>& tagUser) {
    const auto tag = [&](const char* name) {
        if (tagUser) tagUser(name);
    };
    if (dynamic_cast<const OnboardingIntroStep*>(view)) {
        analytics.track("Onboarding-Intro");
    } else if (dynamic_cast<const OnboardingReviewsStep*>(view)) {
        analytics.track("Onboarding-Feedback");
    } else if (dynamic_cast<const OnboardingPrivacyStep*>(view)) {
        analytics.track("Onboarding-Privacy");
    } else if (dynamic_cast<const LoginSuccessfullStep*>(view)) {
        analytics.track("Onboarding-Login");
        tag("App: Account Created");
    } else if (dynamic_cast<const OnboardingAccessibilityStep*>(view)) {
        analytics.track("Onboarding-Accessibility");
    } else if (dynamic_cast<const OnboardingScreenrecordStep*>(view)) {
        analytics.track("Onboarding-RecordScreen");
    } else if (dynamic_cast<const AllSetUpView*>(view)) {
        analytics.track("Setup-Completed");
    }
}

}  // namespace tavrinox
