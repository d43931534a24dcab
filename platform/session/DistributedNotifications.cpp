#include "platform/session/DistributedNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace platform::distributed {

bool post(const std::string& name, const std::string& object) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName), QString::fromLatin1(signalName));
    signal << QString::fromStdString(name) << QString::fromStdString(object);
    return bus.send(signal);
}

}  // namespace platform::distributed
