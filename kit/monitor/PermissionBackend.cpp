// The desktop's answers to the permission questions (see Permissions.h for
// what each one reads on Linux).

#include <QCoreApplication>
#include <QGeoPositionInfoSource>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>

#include "monitor/Permissions.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "platform/atspi/AtspiBus.h"
#include "platform/session/DesktopServices.h"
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

class LinuxPermissionBackend : public PermissionBackend {
public:
    bool isLocationAccessAllowed() override {
        return QGeoPositionInfoSource::availableSources().contains("geoclue2") &&
               platform::desktop::serviceAvailable(platform::desktop::Bus::system, "org.freedesktop.GeoClue2",
                                                   busTimeoutMs);
    }

    // Granted where the screen-text reader finds a bus it can read and the
    // desktop's switch is on: Qt and Chromium programs put nothing on the bus
    // while it is off. A session bus without the launcher (the app's own,
    // through sudo) has no switch to ask; the bus the reader found is the
    // desktop's then.
    bool isAccessibilityAllowed() override {
        if (!platform::ax::isAccessibilityBusReachable({}, busTimeoutMs)) return false;
        return platform::desktop::accessibilitySwitch(busTimeoutMs).value_or(true);
    }

    bool isScreenRecordingAllowed() override { return WindowMonitor::checkScreenRecordingPermission(); }

    bool isMicrophoneAllowed() override { return platform::desktop::hasCaptureSource(busTimeoutMs); }

    bool isKeyboardAllowed() override {
        // XInput 2 does not come and go while the display lives.
        static const bool present = [] {
            platform::InputEventSource probe([](const platform::RawInputEvent&) {});
            return probe.isWatching();
        }();
        return present;
    }

    void isNotificationAllowed(std::function<void(std::optional<bool>)> completion) override {
        platform::desktop::notificationServerPresent(busTimeoutMs * 4, std::move(completion));
    }

    // Not qApp: a file of the same unity batch that includes <QApplication>
    // makes it a cast to QApplication, and the recorder runs under a
    // QCoreApplication.
    void isAppleScriptAllowed(std::function<void(Allowance)> completion) override {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [completion = std::move(completion)] { completion(Allowance::full); }, Qt::QueuedConnection);
    }

    void requestAccessibility() override { platform::desktop::enableAccessibility(busTimeoutMs); }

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
        QGeoPositionInfoSource* source =
            QGeoPositionInfoSource::createSource("geoclue2", parameters, QCoreApplication::instance());
        if (!source) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [completion = std::move(completion)] { completion(false); },
                Qt::QueuedConnection);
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
