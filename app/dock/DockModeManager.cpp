#include "dock/DockModeManager.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include "common/MainThread.h"
#include "platform/x11/TaskbarPresence.h"

namespace tavrinox {

namespace {

constexpr double switchDelay = 0.01;

// Only ordinary windows and dialogs belong in the taskbar; panels, tool
// windows, menus and tooltips never do.
bool isTaskbarWindow(const QWidget* widget) {
    if (!widget->isWindow()) return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

void applyToWindow(QWidget* widget, ActivationPolicy policy) {
    if (!isTaskbarWindow(widget) || !widget->windowHandle()) return;
    // Prohibited is a passing step: the windows keep what they had.
    if (policy == ActivationPolicy::prohibited) return;
    // The native window's id: Qt makes a new X window for a window shown
    // again after its keep-above state changed, and the widget keeps the old.
    platform::setSkipTaskbar(static_cast<std::uint32_t>(widget->windowHandle()->winId()),
                             policy == ActivationPolicy::accessory);
}

}  // namespace

DockModeManager::DockModeManager(ActivationPolicyHost& host, mnemix::MainTimerFactory timers,
                                 FullscreenTimelineCheck fullscreenTimeline)
    : host_(host), fullscreenTimeline_(std::move(fullscreenTimeline)) {
    switchTimer_ = timers([this] { applyPolicyAfterDelay(); });
}

DockModeManager::~DockModeManager() = default;

DockModeManager& DockModeManager::shared() {
    static DesktopActivationPolicy host;
    static DockModeManager manager(host, mnemix::makeQtMainTimer);
    return manager;
}

void DockModeManager::setFullscreenTimelineCheck(FullscreenTimelineCheck check) {
    fullscreenTimeline_ = std::move(check);
}

void DockModeManager::retain(std::function<void()> closure) {
    mnemix::assertMainThread();
    onRetainFinished = std::move(closure);
    ++retainCount;
    update();
    activateApp = true;
}

void DockModeManager::release() {
    mnemix::assertMainThread();
    // More releases than retains would leave the count below zero, and the
    // next retain would then not show the app: stop at zero.
    if (retainCount > 0) --retainCount;
    update();
}

void DockModeManager::runRetainFinished() {
    // Cleared before it runs, so a closure that retains again keeps its own.
    auto closure = std::move(onRetainFinished);
    onRetainFinished = nullptr;
    if (closure) closure();
}

void DockModeManager::update() {
    mnemix::assertMainThread();
    const ActivationPolicy policy = host_.activationPolicy();
    if (retainCount <= 0) {
        if (policy != ActivationPolicy::accessory) host_.setActivationPolicy(ActivationPolicy::accessory);
        onRetainFinished = nullptr;
        return;
    }
    if (policy == ActivationPolicy::regular || policy == ActivationPolicy::prohibited) {
        runRetainFinished();
        return;
    }
    // While the timeline covers the screen the app stays out of the taskbar.
    if (fullscreenTimeline_ && fullscreenTimeline_()) {
        runRetainFinished();
        return;
    }
    if (activateApp) host_.activate();
    host_.setActivationPolicy(ActivationPolicy::prohibited);
    switchTimer_->start(switchDelay);
}

void DockModeManager::applyPolicyAfterDelay() {
    if (retainCount <= 0) {
        onRetainFinished = nullptr;
        return;
    }
    if (host_.activationPolicy() != ActivationPolicy::prohibited) {
        onRetainFinished = nullptr;
        return;
    }
    host_.setActivationPolicy(ActivationPolicy::regular);
    if (activateApp) host_.activate();
    runRetainFinished();
}

class DesktopActivationPolicy::ShowWatcher : public QObject {
public:
    explicit ShowWatcher(DesktopActivationPolicy& owner) : owner_(owner) {
        if (qApp) qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Before the window is mapped, so the window manager reads the state
        // as it maps it; a new native window made by the show is named only
        // by the show-to-parent event that ends it.
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::ShowToParent) && watched->isWidgetType())
            applyToWindow(static_cast<QWidget*>(watched), owner_.policy_);
        return QObject::eventFilter(watched, event);
    }

private:
    DesktopActivationPolicy& owner_;
};

DesktopActivationPolicy::DesktopActivationPolicy() : watcher_(std::make_unique<ShowWatcher>(*this)) {}

DesktopActivationPolicy::~DesktopActivationPolicy() = default;

void DesktopActivationPolicy::setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
    if (!qApp) return;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) applyToWindow(widget, policy);
}

void DesktopActivationPolicy::activate() {
    if (!qApp) return;
    QWidget* front = QApplication::activeWindow();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!isTaskbarWindow(widget) || !widget->isVisible()) continue;
        widget->raise();
        if (!front) front = widget;
    }
    if (front) front->activateWindow();
}

}  // namespace tavrinox
