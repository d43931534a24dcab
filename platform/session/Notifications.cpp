#include "Notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QTimer>

namespace platform {

namespace {
const QString service = "org.freedesktop.Notifications";
const QString path = "/org/freedesktop/Notifications";
const QString interface = "org.freedesktop.Notifications";
}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent, int answerLimitMs)
    : QObject(parent), answerLimitMs_(answerLimitMs) {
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

void DesktopNotifications::notify(std::uint32_t replacesId, const std::string& summary,
                                  const std::string& body, const std::vector<Action>& actions, Answer answer,
                                  const QVariantMap& hints) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Still later, as every answer comes.
        QTimer::singleShot(0, this, [answer] { answer(std::nullopt, "there is no session bus"); });
        return;
    }
    QStringList actionList;
    for (const auto& action : actions)
        actionList << QString::fromStdString(action.identifier) << QString::fromStdString(action.title);
    auto call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    call << appName << static_cast<uint>(replacesId) << QString() << QString::fromStdString(summary)
         << QString::fromStdString(body) << actionList << hints << -1;
    // A server that is slow or hangs holds nothing up: the answer waits
    // in the event loop, at most the answer limit.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerLimitMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, answer] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) return answer(std::nullopt, reply.error().message().toStdString());
        answer(reply.value(), {});
    });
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
