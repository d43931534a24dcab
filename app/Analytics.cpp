#include "Analytics.h"

#include <QLoggingCategory>

namespace tavrinox {

void trackAnalyticsEvent(const std::string& event, const platform::CrashEventExtras& properties) {
    qInfo("[ANALYTICS] track %s", event.c_str());
    if (auto reporter = platform::CrashReporter::shared())
        reporter->event(platform::CrashEventLevel::info, event, properties);
}

void trackAnalyticsEvent(mnemix::LogEvent event, const platform::CrashEventExtras& properties) {
    nlohmann::json kitProperties = nlohmann::json::object();
    for (const auto& [key, value] : properties) kitProperties[key] = value;
    mnemix::Analytics::shared().log(event, kitProperties);
    trackAnalyticsEvent(std::string(mnemix::rawValue(event)), properties);
}

}  // namespace tavrinox
