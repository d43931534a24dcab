#include "monitor/Permissions.h"

#include <QMetaObject>
#include <QPointer>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/MainThread.h"

namespace mnemix {

namespace {

struct BackendSlot {
    std::mutex mutex;
    std::shared_ptr<PermissionBackend> backend;
};

BackendSlot& slot() {
    static BackendSlot s;
    return s;
}

constexpr double pollInterval = 0.5;

}  // namespace

std::shared_ptr<PermissionBackend> Permissions::backend() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.backend) s.backend = PermissionBackend::makeLinux();
    return s.backend;
}

void Permissions::setBackend(std::shared_ptr<PermissionBackend> backend) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.backend = std::move(backend);
}

void Permissions::isNotificationAllowed(std::function<void(bool)> completion) {
    backend()->isNotificationAllowed([completion = std::move(completion)](std::optional<bool> allowed) {
        if (completion) completion(allowed.value_or(false));
    });
}

void Permissions::isAppleScriptAllowed(std::function<void(Allowance)> completion) {
    backend()->isAppleScriptAllowed(std::move(completion));
}

void Permissions::showPreferencesLocationDialog() {
    backend()->openSettings(PermissionBackend::SettingsPage::location);
}

void Permissions::requestLocationPermission(std::function<void(bool)> completion) {
    *requestLocationCompletionHandler = std::move(completion);
    auto b = instanceBackend ? instanceBackend : backend();
    // The handler is read when the answer comes, so a later replacement is
    // the one called.
    std::weak_ptr<std::function<void(bool)>> handler = requestLocationCompletionHandler;
    b->requestLocation([handler](bool granted) {
        if (auto h = handler.lock(); h && *h) (*h)(granted);
    });
}

PermissionStateMonitor::PermissionStateMonitor(std::shared_ptr<PermissionBackend> backend,
                                               MainTimerFactory timers, QObject* parent)
    : QObject(parent),
      backend_(backend ? std::move(backend) : Permissions::backend()),
      timers_(timers ? std::move(timers) : MainTimerFactory(makeQtMainTimer)) {
    permissions_.instanceBackend = backend_;
}

PermissionStateMonitor::~PermissionStateMonitor() {
    stop();
    std::printf("PermissionStateMonitor -- deinit()\n");
    std::fflush(stdout);
}

template <class T, class Signal>
void PermissionStateMonitor::publish(std::optional<T>& field, std::optional<T> value, Signal signal) {
    emit objectWillChange();
    field = value;
    emit(this->*signal)(value);
}

void PermissionStateMonitor::start(double timeout) {
    assertMainThread();
    maxFired_ = static_cast<int>(std::trunc(timeout * 2));
    if (!timer_) {
        QPointer<PermissionStateMonitor> self(this);
        timer_ = timers_([self] {
            if (self) self->tick();
        });
        timer_->start(pollInterval);
    }
    QMetaObject::invokeMethod(this, &PermissionStateMonitor::refresh, Qt::QueuedConnection);
}

void PermissionStateMonitor::stop() {
    if (!timer_) return;
    timer_->stop();
    timer_.reset();
}

void PermissionStateMonitor::tick() {
    refresh();
    ++nFired_;
    if (maxFired_ > 0 && nFired_ >= maxFired_) {
        stop();
        return;
    }
    if (timer_) timer_->start(pollInterval);
}

void PermissionStateMonitor::refresh() {
    assertMainThread();
    publish(hasLocationAccess_, std::optional<bool>(backend_->isLocationAccessAllowed()),
            &PermissionStateMonitor::hasLocationAccessPublished);
    publish(hasAccessibilityAccess_, std::optional<bool>(backend_->isAccessibilityAllowed()),
            &PermissionStateMonitor::hasAccessibilityAccessPublished);
    publish(hasScreenRecordingPermission_, std::optional<bool>(backend_->isScreenRecordingAllowed()),
            &PermissionStateMonitor::hasScreenRecordingPermissionPublished);
    publish(hasMicrophonePermission_, std::optional<bool>(backend_->isMicrophoneAllowed()),
            &PermissionStateMonitor::hasMicrophonePermissionPublished);
    QPointer<PermissionStateMonitor> self(this);
    if (!checkingScript_) {
        checkingScript_ = true;
        backend_->isAppleScriptAllowed([self](Allowance allowance) {
            if (!self) return;
            self->publish(self->appleScriptAllowance_, std::optional<Allowance>(allowance),
                          &PermissionStateMonitor::appleScriptAllowancePublished);
            self->checkingScript_ = false;
        });
    }
    if (!checkingNotifications_) {
        checkingNotifications_ = true;
        backend_->isNotificationAllowed([self](std::optional<bool> allowed) {
            if (!self) return;
            // An unanswered query leaves the value as it was.
            if (allowed)
                self->publish(self->hasNotificationPermission_, allowed,
                              &PermissionStateMonitor::hasNotificationPermissionPublished);
            self->checkingNotifications_ = false;
        });
    }
}

void PermissionStateMonitor::requestLocation(bool showPreferences) {
    auto backend = backend_;
    permissions_.requestLocationPermission([backend, showPreferences](bool granted) {
        if (showPreferences && !granted) backend->openSettings(PermissionBackend::SettingsPage::location);
    });
}

void PermissionStateMonitor::requestAccessibility() {
    backend_->requestAccessibility();
}

void PermissionStateMonitor::requestScreenRecording(bool showPreferences) {
    backend_->requestScreenRecording();
    if (showPreferences && !backend_->isScreenRecordingAllowed())
        backend_->openSettings(PermissionBackend::SettingsPage::screenRecording);
}

void PermissionStateMonitor::requestMicrophone(bool showPreferences) {
    auto backend = backend_;
    backend_->requestMicrophone([backend, showPreferences](bool granted) {
        if (!granted && showPreferences) backend->openSettings(PermissionBackend::SettingsPage::microphone);
    });
}

void PermissionStateMonitor::requestNotification(bool showPreferences) {
    auto backend = backend_;
    backend_->requestNotification([backend, showPreferences](bool granted) {
        if (!granted && showPreferences)
            backend->openSettings(PermissionBackend::SettingsPage::notifications);
    });
}

}  // namespace mnemix
