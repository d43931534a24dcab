#include "platform/session/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace platform::desktop {

namespace {

QDBusConnection connection(Bus bus) {
    return bus == Bus::system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

// A plain message rather than an interface object: no introspection round
// trip (and none of QtDBus's cached meta-objects, which are never freed).
QDBusMessage callAccessibilityStatus(int timeoutMs, const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                       "org.freedesktop.DBus.Properties", method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
}

}  // namespace

bool serviceAvailable(Bus bus, const std::string& name, int timeoutMs) {
    const QDBusConnection c = connection(bus);
    if (!c.isConnected()) return false;
    QDBusInterface dbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", c);
    dbus.setTimeout(timeoutMs);
    const QString service = QString::fromStdString(name);
    QDBusReply<bool> owned = dbus.call("NameHasOwner", service);
    if (owned.isValid() && owned.value()) return true;
    QDBusReply<QStringList> activatable = dbus.call("ListActivatableNames");
    return activatable.isValid() && activatable.value().contains(service);
}

std::optional<bool> accessibilitySwitch(int timeoutMs) {
    QDBusReply<QVariant> reply =
        callAccessibilityStatus(timeoutMs, "Get", {QString("org.a11y.Status"), QString("IsEnabled")});
    if (!reply.isValid()) return std::nullopt;
    return reply.value().toBool();
}

bool accessibilityEnabled(int timeoutMs) {
    return accessibilitySwitch(timeoutMs).value_or(false);
}

void enableAccessibility(int timeoutMs) {
    const QDBusMessage reply = callAccessibilityStatus(
        timeoutMs, "Set",
        {QString("org.a11y.Status"), QString("IsEnabled"), QVariant::fromValue(QDBusVariant(true))});
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("accessibility could not be switched on: %s", qPrintable(reply.errorMessage()));
}

void notificationServerPresent(int timeoutMs, std::function<void(std::optional<bool>)> completion) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, [completion = std::move(completion)] { completion(false); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "NameHasOwner");
    call << QString("org.freedesktop.Notifications");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [completion = std::move(completion)](QDBusPendingCallWatcher* w) {
                         QDBusPendingReply<bool> reply = *w;
                         w->deleteLater();
                         if (reply.isError())
                             completion(std::nullopt);
                         else
                             completion(reply.value());
                     });
}

bool hasCaptureSource(int timeoutMs) {
    const QString pactl = QStandardPaths::findExecutable("pactl");
    if (!pactl.isEmpty()) {
        QProcess p;
        p.start(pactl, {"list", "short", "sources"});
        if (p.waitForFinished(timeoutMs) && p.exitCode() == 0) {
            // Monitors of outputs are not microphones.
            for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
                if (!line.trimmed().isEmpty() && !line.contains(".monitor")) return true;
            return false;
        }
        p.kill();
        p.waitForFinished(timeoutMs);
    }
    QFile pcm("/proc/asound/pcm");
    return pcm.open(QIODevice::ReadOnly) && pcm.readAll().contains("capture");
}

void revealInFileManager(const std::string& path) {
    const QString file = QString::fromStdString(path);
    QDBusInterface manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", QDBusConnection::sessionBus());
    if (manager.isValid()) {
        manager.asyncCall("ShowItems", QStringList{QUrl::fromLocalFile(file).toString()}, QString());
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

}  // namespace platform::desktop
