#include "SettingsPermissionsMonitor.h"

#include <QStringList>
#include <utility>

namespace tavrinox {

SettingsPermissionsMonitor::SettingsPermissionsMonitor(std::function<void(bool)> setRecorderWarning,
                                                       std::shared_ptr<mnemix::PermissionBackend> backend,
                                                       QObject* parent)
    : QObject(parent),
      setRecorderWarning_(std::move(setRecorderWarning)),
      checker_(std::make_unique<mnemix::PermissionStateMonitor>(std::move(backend))) {
    using M = mnemix::PermissionStateMonitor;
    auto* c = checker_.get();
    connect(c, &M::hasAccessibilityAccessPublished, this,
            [this](std::optional<bool> v) { mirror(lastAccessibility_, v, accessibilityAllowed_); });
    connect(c, &M::hasLocationAccessPublished, this,
            [this](std::optional<bool> v) { mirror(lastLocation_, v, locationAllowed_); });
    connect(c, &M::hasScreenRecordingPermissionPublished, this, [this](std::optional<bool> v) {
        const bool repeated = v == lastScreenRecording_;
        mirror(lastScreenRecording_, v, screenRecordingAllowed_);
        if (v && !repeated && setRecorderWarning_) setRecorderWarning_(!*v);
    });
    connect(c, &M::appleScriptAllowancePublished, this,
            [this](std::optional<Allowance> v) { mirror(lastAutomation_, v, automationAllowed_); });
    connect(c, &M::hasNotificationPermissionPublished, this,
            [this](std::optional<bool> v) { mirror(lastNotification_, v, notificationAllowed_); });
    connect(c, &M::hasMicrophonePermissionPublished, this,
            [this](std::optional<bool> v) { mirror(lastMicrophone_, v, microphoneAllowed_); });
}

SettingsPermissionsMonitor::~SettingsPermissionsMonitor() {
    checker_->stop();
}

template <class T>
void SettingsPermissionsMonitor::mirror(std::optional<T>& last, const std::optional<T>& value, T& field) {
    if (value == last) return;
    last = value;
    if (!value || *value == field) return;
    field = *value;
    emit changed();
}

int SettingsPermissionFlags::count() const {
    return int(accessibilityAllowed) + int(locationAllowed) + int(notificationAllowed) +
           int(screenRecordingAllowed) + int(automationAllowed != SettingsAllowance::none);
}

QString SettingsPermissionFlags::summary() const {
    const std::pair<const char*, bool> each[] = {
        {"Accessibility", accessibilityAllowed}, {"Screen Recording", screenRecordingAllowed},
        {"Notifications", notificationAllowed},  {"Automation", automationAllowed != SettingsAllowance::none},
        {"Location", locationAllowed},
    };
    QStringList granted;
    QStringList missing;
    for (const auto& [name, allowed] : each) (allowed ? granted : missing).append(QLatin1String(name));
    QStringList lines;
    if (!granted.isEmpty()) lines.append(QStringLiteral("Granted: ") + granted.join(QStringLiteral(", ")));
    if (!missing.isEmpty())
        lines.append(QStringLiteral("Not granted: ") + missing.join(QStringLiteral(", ")));
    return lines.join(QLatin1Char('\n'));
}

SettingsPermissionFlags SettingsPermissionsMonitor::flags() const {
    return {accessibilityAllowed_,   locationAllowed_,   notificationAllowed_,
            screenRecordingAllowed_, automationAllowed_, microphoneAllowed_};
}

void SettingsPermissionsMonitor::start() {
    if (starts_++ == 0) checker_->start(0);
}

void SettingsPermissionsMonitor::stop() {
    if (starts_ == 0) return;
    if (--starts_ == 0) checker_->stop();
}

bool SettingsPermissionsMonitor::isPolling() const {
    return checker_->isPolling();
}

SettingsPermissionsMonitor::Status SettingsPermissionsMonitor::status(Permission type) const {
    const auto granted = [](bool allowed) {
        return allowed ? Status{QStringLiteral("Granted"), true, false}
                       : Status{QStringLiteral("Request"), false, true};
    };
    switch (type) {
        case Permission::accessibility:
            return granted(accessibilityAllowed_);
        case Permission::screenRecording:
            return granted(screenRecordingAllowed_);
        case Permission::location:
            return granted(locationAllowed_);
        case Permission::microphone:
            return granted(microphoneAllowed_);
        case Permission::notification:
            return granted(notificationAllowed_);
        case Permission::automation:
            switch (automationAllowed_) {
                case Allowance::full:
                    return {QStringLiteral("Granted"), true, false};
                case Allowance::partial:
                    return {QStringLiteral("Partly Granted"), true, false};
                case Allowance::none:
                    break;
            }
            return {QStringLiteral("Not Granted"), false, false};
    }
    return {};
}

void SettingsPermissionsMonitor::request(Permission type) {
    switch (type) {
        case Permission::accessibility:
            checker_->requestAccessibility();
            break;
        case Permission::screenRecording:
            checker_->requestScreenRecording(true);
            break;
        case Permission::location:
            checker_->requestLocation(true);
            break;
        case Permission::microphone:
            checker_->requestMicrophone(true);
            break;
        case Permission::notification:
            checker_->requestNotification(true);
            break;
        case Permission::automation:
            break;
    }
}

QString SettingsPermissionsMonitor::remedy(Permission type) {
    switch (type) {
        case Permission::accessibility:
            return QStringLiteral(
                "Pilvar reads windows through the desktop's accessibility bus. Start it (the at-spi2-core "
                "package) and turn on the assistive technologies in your desktop's settings, then try "
                "again.");
        case Permission::screenRecording:
            return QStringLiteral(
                "Pilvar records an X11 session only. Log in to one (Xorg), then try again.");
        case Permission::location:
            return QStringLiteral(
                "No location service answered. Install GeoClue (the geoclue-2.0 package) and let it run; "
                "Pilvar asks it again on its own.");
        case Permission::microphone:
            return QStringLiteral(
                "No microphone reaches Pilvar. Connect one and check that PulseAudio or PipeWire runs "
                "(\"pactl list sources\" lists it); Pilvar finds it on its own.");
        case Permission::notification:
            return QStringLiteral(
                "No notification server runs. Start your desktop's notifications (for example dunst).");
        case Permission::automation:
            break;
    }
    return {};
}

}  // namespace tavrinox
