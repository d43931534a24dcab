#pragma once

#include <QString>
#include <functional>

#include "common/EventExtensions.h"
#include "platform/TimeZoneWatcher.h"
#include "platform/x11/ScreenChangeWatcher.h"

namespace mnemix {

// Posts the platform's notices about the machine itself under the names the
// system monitor observes: a changed screen layout (RandR) as
// "NSApplicationDidChangeScreenParametersNotification", a changed time zone
// as "NSSystemTimeZoneDidChangeNotification". Main thread; posts until it is
// destroyed.
class SystemChangeNotifier {
public:
    using Post = std::function<void(const Notification&)>;

    explicit SystemChangeNotifier(Post post, QString zoneFile = QStringLiteral("/etc/localtime"));
    SystemChangeNotifier(const SystemChangeNotifier&) = delete;
    SystemChangeNotifier& operator=(const SystemChangeNotifier&) = delete;

private:
    Post post_;
    platform::ScreenChangeWatcher screens_;
    platform::TimeZoneWatcher timeZone_;
};

}  // namespace mnemix
