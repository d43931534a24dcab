#include "Analytics.h"

#include <QLoggingCategory>

namespace tavrinox {

void trackAnalyticsEvent(const std::string& event, const platform::CrashEventExtras& properties) {
    qInfo("[ANALYTICS] track %s", event.c_str());
    if (auto reporter = platform::CrashReporter::shared())
        reporter->event(platform::CrashEventLevel::info, event, properties);
}

}  // namespace tavrinox
