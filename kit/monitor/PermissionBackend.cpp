// The desktop's answers to the permission questions (see Permissions.h for
// what each one reads on Linux).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QGeoPositionInfoSource>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include "monitor/Permissions.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "platform/atspi/AtspiBus.h"
#include "platform/x11/InputEvents.h"

namespace mnemix {

namespace {

constexpr int busTimeoutMs = 500;

// Opened with xdg-open; a desktop without a handler for them opens nothing.
const char* settingsURL(PermissionBackend::SettingsPage page) {
    switch (page) {
        case PermissionBackend::SettingsPage::location:
            return "settings://privacy/location";
        case PermissionBackend::SettingsPage::screenRecording:
            return "settings://privacy/screen-recording";
        case PermissionBackend::SettingsPage::microphone:
            return "settings://privacy/microphone";
        case PermissionBackend::SettingsPage::notifications:
            return "settings://notifications";
        case PermissionBackend::SettingsPage::automation:
            return "settings://privacy/automation";
    }
    return "settings://";
}

bool serviceAvailable(const QDBusConnection& bus, const QString& name) {
    if (!bus.isConnected()) return false;
    QDBusInterface dbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", bus);
    dbus.setTimeout(busTimeoutMs);
    QDBusReply<bool> owned = dbus.call("NameHasOwner", name);
    if (owned.isValid() && owned.value()) return true;
    QDBusReply<QStringList> activatable = dbus.call("ListActivatableNames");
    return activatable.isValid() && activatable.value().contains(name);
}

class LinuxPermissionBackend : public PermissionBackend {
public:
    bool isLocationAccessAllowed() override {
        return QGeoPositionInfoSource::availableSources().contains("geoclue2") &&
               serviceAvailable(QDBusConnection::systemBus(), "org.freedesktop.GeoClue2");
    }

    bool isAccessibilityAllowed() override {
        const auto address = platform::ax::accessibilityBusAddress({}, busTimeoutMs);
        if (!address || !platform::ax::isAccessibilityBusReachable({}, busTimeoutMs)) return false;
        QDBusInterface status("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
        status.setTimeout(busTimeoutMs);
        QDBusReply<QVariant> reply = status.call("Get", "org.a11y.Status", "IsEnabled");
        return reply.isValid() && reply.value().toBool();
    }

    bool isScreenRecordingAllowed() override { return WindowMonitor::checkScreenRecordingPermission(); }

    bool isMicrophoneAllowed() override {
        const QString pactl = QStandardPaths::findExecutable("pactl");
        if (!pactl.isEmpty()) {
            QProcess p;
            p.start(pactl, {"list", "short", "sources"});
            if (p.waitForFinished(busTimeoutMs) && p.exitCode() == 0) {
                // Monitors of outputs are not microphones.
                for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
                    if (!line.trimmed().isEmpty() && !line.contains(".monitor")) return true;
                return false;
            }
            p.kill();
            p.waitForFinished(busTimeoutMs);
        }
        QFile pcm("/proc/asound/pcm");
        return pcm.open(QIODevice::ReadOnly) && pcm.readAll().contains("capture");
    }

    bool isKeyboardAllowed() override {
        // XInput 2 does not come and go while the display lives.
        static const bool present = [] {
            platform::InputEventSource probe([](const platform::RawInputEvent&) {});
            return probe.isWatching();
        }();
        return present;
    }

    void isNotificationAllowed(std::function<void(std::optional<bool>)> completion) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            QMetaObject::invokeMethod(
                qApp, [completion = std::move(completion)] { completion(false); }, Qt::QueuedConnection);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "NameHasOwner");
        call << QString("org.freedesktop.Notifications");
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, busTimeoutMs * 4), qApp);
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

    void isAppleScriptAllowed(std::function<void(Allowance)> completion) override {
        QMetaObject::invokeMethod(
            qApp, [completion = std::move(completion)] { completion(Allowance::full); },
            Qt::QueuedConnection);
    }

    void requestAccessibility() override {
        QDBusInterface status("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
        status.setTimeout(busTimeoutMs);
        status.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(true)));
    }

    void requestScreenRecording() override { WindowMonitor::requestScreenRecordingPermission(); }

    void requestMicrophone(std::function<void(bool)> completion) override {
        completion(isMicrophoneAllowed());
    }

    void requestNotification(std::function<void(bool)> completion) override {
        isNotificationAllowed([completion = std::move(completion)](std::optional<bool> allowed) {
            completion(allowed.value_or(false));
        });
    }

    void requestKeyboard() override {}

    void requestLocation(std::function<void(bool)> completion) override {
        QVariantMap parameters;
        parameters.insert("desktopId", "pilvar");
        QGeoPositionInfoSource* source = QGeoPositionInfoSource::createSource("geoclue2", parameters, qApp);
        if (!source) {
            QMetaObject::invokeMethod(
                qApp, [completion = std::move(completion)] { completion(false); }, Qt::QueuedConnection);
            return;
        }
        // The first answer, a position or an error, ends the request.
        auto answered = [this, source, completion = std::move(completion)] {
            source->stopUpdates();
            source->disconnect();
            source->deleteLater();
            completion(isLocationAccessAllowed() && source->error() == QGeoPositionInfoSource::NoError);
        };
        QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, source, answered);
        QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source, answered);
        source->startUpdates();
    }

    void openSettings(SettingsPage page) override {
        QProcess::startDetached("xdg-open", {QString::fromLatin1(settingsURL(page))});
    }
};

}  // namespace

std::shared_ptr<PermissionBackend> PermissionBackend::makeLinux() {
    return std::make_shared<LinuxPermissionBackend>();
}

}  // namespace mnemix
