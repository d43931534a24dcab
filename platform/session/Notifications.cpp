#include "Notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace platform {

namespace {
const QString service = "org.freedesktop.Notifications";
const QString path = "/org/freedesktop/Notifications";
const QString interface = "org.freedesktop.Notifications";
// A server that hangs must not hold the main thread for long.
constexpr int notifyTimeoutMs = 2000;
}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed by name: a server started later is heard as well.
    connected_ =
        bus.connect(service, path, interface, "ActionInvoked", this, SLOT(onActionInvoked(uint, QString)));
    connected_ = bus.connect(service, path, interface, "NotificationClosed", this,
                             SLOT(onNotificationClosed(uint, uint))) &&
                 connected_;
}

DesktopNotifications::~DesktopNotifications() {
    if (!connected_) return;
    auto bus = QDBusConnection::sessionBus();
    bus.disconnect(service, path, interface, "ActionInvoked", this, SLOT(onActionInvoked(uint, QString)));
    bus.disconnect(service, path, interface, "NotificationClosed", this,
                   SLOT(onNotificationClosed(uint, uint)));
}

bool DesktopNotifications::isServerPresent() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(service);
    return reply.isValid() && reply.value();
}

std::optional<std::uint32_t> DesktopNotifications::notify(std::uint32_t replacesId,
                                                          const std::string& summary, const std::string& body,
                                                          const std::vector<Action>& actions,
                                                          const QVariantMap& hints) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QStringList actionList;
    for (const auto& action : actions)
        actionList << QString::fromStdString(action.identifier) << QString::fromStdString(action.title);
    auto call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    call << appName << static_cast<uint>(replacesId) << QString() << QString::fromStdString(summary)
         << QString::fromStdString(body) << actionList << hints << -1;
    const QDBusReply<uint> reply = bus.call(call, QDBus::Block, notifyTimeoutMs);
    if (!reply.isValid()) return std::nullopt;
    return reply.value();
}

void DesktopNotifications::close(std::uint32_t id) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto call = QDBusMessage::createMethodCall(service, path, interface, "CloseNotification");
    call << static_cast<uint>(id);
    // Not waited for: a server that already dropped it answers an error.
    bus.asyncCall(call);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    if (actionInvoked) actionInvoked(id, actionKey.toStdString());
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason) {
    if (notificationClosed) notificationClosed(id, reason);
}

}  // namespace platform
