#include "monitor/views/BoundsDebugger.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <algorithm>

#include "monitor/WindowMonitor/WindowMonitor.h"

namespace mnemix {

namespace {

// The overlay bypasses the window manager: a managed window sits in the
// manager's frame, which would catch the clicks the overlay lets through,
// and an unmanaged one is on every desktop and above the managed ones, like
// a screen-saver-level window. _NET_WM_STATE still says so for the tools
// that read it; Qt writes that property when it maps the window, so it is
// set after showing.
void markSticky(QWidget* w) {
    if (QGuiApplication::platformName() != "xcb") return;
    const QString xprop = QStandardPaths::findExecutable("xprop");
    if (xprop.isEmpty()) return;
    QProcess::execute(xprop, {"-id", QString::number(w->winId()), "-f", "_NET_WM_STATE", "32a", "-set",
                              "_NET_WM_STATE", "_NET_WM_STATE_STICKY,_NET_WM_STATE_ABOVE"});
}

}  // namespace

WindowMonitorStateView::WindowMonitorStateView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void WindowMonitorStateView::paintEvent(QPaintEvent*) {
    if (!presentationSize || presentationSize->width() <= 0) return;
    // Widget coordinates already run from the top left, like the window
    // bounds, so the frames only move by the top-left corner of the screens.
    double minX = 0, minY = 0;
    if (!screenFrames.empty()) {
        minX = std::min_element(screenFrames.begin(), screenFrames.end(), [](auto& a, auto& b) {
                   return a.left() < b.left();
               })->left();
        minY = std::min_element(screenFrames.begin(), screenFrames.end(), [](auto& a, auto& b) {
                   return a.top() < b.top();
               })->top();
    }
    const double scale = width() / presentationSize->width();
    QPainter painter(this);
    QTransform transform;
    transform.scale(scale, scale);
    transform.translate(-minX, -minY);
    for (const auto& [frame, color] : windowBounds) {
        painter.setPen(QPen(color, 1.0));
        QPainterPath path;
        path.addRect(frame);
        painter.drawPath(transform.map(path));
    }
}

BoundsDebugger& BoundsDebugger::shared() {
    static BoundsDebugger instance(WindowMonitor::global());
    return instance;
}

BoundsDebugger::BoundsDebugger(WindowMonitor& monitor)
    : monitor_(monitor),
      unparentedView_(std::make_unique<WindowMonitorStateView>()),
      stateView_(unparentedView_.get()) {}

BoundsDebugger::~BoundsDebugger() {
    QObject::disconnect(subscription_);
    // The window owns the view once made.
    if (ownedWindow_) unparentedView_.release();
}

void BoundsDebugger::makeWindow() {
    ownedWindow_ = std::make_unique<QWidget>(
        nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                     Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint);
    QWidget* w = ownedWindow_.get();
    w->setWindowTitle(overlayTitle);
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setFocusPolicy(Qt::NoFocus);
    if (QScreen* screen = QGuiApplication::primaryScreen()) w->setGeometry(screen->geometry());
    stateView_->setParent(w);
    stateView_->setGeometry(w->rect());
    unparentedView_.release();  // owned by the window from here on
    window_ = w;
}

void BoundsDebugger::show() {
    if (shown_) return;
    shown_ = true;
    if (window_) {
        window_->show();
        window_->raise();
    } else {
        makeWindow();
        stateView_->show();
        window_->show();
        window_->raise();
        markSticky(window_);
    }
    subscription_ = QObject::connect(&monitor_, &WindowMonitor::objectWillChange, stateView_, [this] {
        // The monitor announces a change before making it: draw what it
        // holds once the change is in.
        QMetaObject::invokeMethod(
            stateView_, [this] { update(); }, Qt::QueuedConnection);
    });
    update();
}

void BoundsDebugger::hide() {
    if (!shown_) return;
    shown_ = false;
    QObject::disconnect(subscription_);
    subscription_ = {};
    if (window_) window_->hide();
}

void BoundsDebugger::update() {
    ++updates_;
    QScreen* main = QGuiApplication::primaryScreen();
    if (main) stateView_->presentationSize = QSizeF(main->geometry().size());
    stateView_->screenFrames.clear();
    for (QScreen* screen : QGuiApplication::screens()) stateView_->screenFrames.push_back(screen->geometry());
    stateView_->windowBounds.clear();
    for (const platform::CGWindow& window : monitor_.visibleCGWindows)
        stateView_->windowBounds.emplace_back(window.bounds(), QColor::fromRgbF(1.0, 0, 0, 0.2));
    stateView_->update();
}

}  // namespace mnemix
