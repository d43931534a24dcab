#include "OverlayStatusManager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include "common/MainThread.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

bool paletteLooksDark() {
    return appearanceOf(nullptr) == Appearance::dark;
}

bool onScreen(QWidget* view) {
    return view && view->window() && view->window()->isVisible();
}

}  // namespace

OverlayStatusManager& OverlayStatusManager::shared() {
    // Never destroyed: its popups are windows, which must not outlive the
    // application object.
    static OverlayStatusManager& manager = *new OverlayStatusManager;
    return manager;
}

OverlayStatusManager::OverlayStatusManager(OverlayStatusServices services) {
    setServices(std::move(services));
}

OverlayStatusManager::~OverlayStatusManager() {
    *alive_ = false;
    if (statusPopup_) delete statusPopup_.data();
}

void OverlayStatusManager::setServices(OverlayStatusServices services) {
    services_ = std::move(services);
    if (!services_.appLooksDark) services_.appLooksDark = paletteLooksDark;
    if (!services_.timers) services_.timers = mnemix::makeQtMainTimer;
}

void OverlayStatusManager::showStatus(const QString& text, std::function<void()> action, double seconds) {
    mnemix::runOnMain([this, alive = std::weak_ptr<bool>(alive_), text, action = std::move(action), seconds] {
        if (alive.lock()) show(text, action, seconds);
    });
}

void OverlayStatusManager::show(const QString& text, std::function<void()> action, double seconds) {
    if (statusPopup_) statusPopup_->close();
    QWidget* button = services_.floatingButtonView ? services_.floatingButtonView() : nullptr;
    QWidget* timeline = services_.timelineView ? services_.timelineView() : nullptr;
    const bool timelineVisible = onScreen(timeline);
    auto* popup = new OverlayStatusPopup(text, std::move(action),
                                         popupDarkLook(services_.appLooksDark(), timelineVisible));
    if (onScreen(button)) {
        popup->showRelativeTo(button, PopupAnchor::bottomAuto);
    } else if (timelineVisible) {
        popup->showRelativeTo(timeline, PopupAnchor::center);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Neither is on screen: the message still reaches the user.
        popup->showCentredOn(QRectF(screen->availableGeometry()));
    } else {
        delete popup;
        return;
    }
    statusPopup_ = popup;
    auto timer = services_.timers([popup = QPointer<OverlayStatusPopup>(popup)] {
        if (popup) popup->close();
    });
    timer->start(seconds);
    closeTimers_[popup] = std::move(timer);
    connect(popup, &QObject::destroyed, this, [this, popup] { closeTimers_.erase(popup); });
}

}  // namespace tavrinox
