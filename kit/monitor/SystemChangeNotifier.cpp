#include "monitor/SystemChangeNotifier.h"

#include "common/Log.h"
#include "monitor/SystemMonitor.h"

namespace mnemix {

SystemChangeNotifier::SystemChangeNotifier(Post post, QString zoneFile)
    : post_(std::move(post)), timeZone_(std::move(zoneFile)) {
    QObject::connect(&screens_, &platform::ScreenChangeWatcher::changed, &screens_, [this] {
        post_(Notification{SystemNotificationName::didChangeScreenParameters, std::nullopt});
    });
    QObject::connect(&timeZone_, &platform::TimeZoneWatcher::changed, &timeZone_, [this] {
        post_(Notification{SystemNotificationName::systemTimeZoneDidChange, std::nullopt});
    });
    // Without them the recorder keeps the layout and zone it found at start.
    if (!screens_.isWatching()) qCInfo(OSLog::recorder(), "screen layout changes are not watched");
    if (!timeZone_.isWatching()) qCInfo(OSLog::recorder(), "time zone changes are not watched");
}

}  // namespace mnemix
