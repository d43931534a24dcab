#include "analytics/Analytics.h"

#include <QLoggingCategory>

#include "analytics/AnalyticsManager.h"

namespace tavrinox {

void trackAnalyticsEvent(const std::string& event, const platform::CrashEventExtras& properties) {
    nlohmann::json content = nlohmann::json::object();
    for (const auto& [key, value] : properties) content[key] = value;
    AnalyticsManager::shared().analytics().track(event, content);
}

void trackAnalyticsEvent(mnemix::LogEvent event, const platform::CrashEventExtras& properties) {
    nlohmann::json kitProperties = nlohmann::json::object();
    for (const auto& [key, value] : properties) kitProperties[key] = value;
    mnemix::Analytics::shared().log(event, kitProperties);
    trackAnalyticsEvent(std::string(mnemix::rawValue(event)), properties);
}

}  // namespace tavrinox
