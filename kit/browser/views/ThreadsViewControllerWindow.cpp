#include "browser/views/ThreadsViewControllerWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "common/Log.h"
#include "common/MainThread.h"
#include "platform/x11/WindowDesktops.h"

namespace mnemix {

namespace {

int& windowCount() {
    static int count = 0;
    return count;
}

std::function<void(std::uint32_t)>& willShowHandler() {
    static std::function<void(std::uint32_t)> handler;
    return handler;
}

// The application's identifier as the process names itself, else the date.
QString identifierTitle() {
    const std::string identifier = OSLog::TNsubsystem();
    if (identifier.empty() || identifier == "bundleIdentifierIsNil")
        return QDateTime::currentDateTime().toString();
    return QString::fromStdString(identifier);
}

}  // namespace

ThreadsViewController::ThreadsViewController(QWidget* hostView, Callback viewWillAppear,
                                             Callback viewDidDisappear, QWidget* parent)
    : QWidget(parent),
      hostView_(hostView),
      viewWillAppearCB_(std::move(viewWillAppear)),
      viewDidDisappearCB_(std::move(viewDidDisappear)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (hostView) layout->addWidget(hostView);
}

void ThreadsViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (viewWillAppearCB_) viewWillAppearCB_(*this);
}

void ThreadsViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (viewDidDisappearCB_) viewDidDisappearCB_(*this);
}

ThreadsViewControllerWindow::ThreadsViewControllerWindow(ThreadsViewController* controller, QPoint origin)
    : QWidget(nullptr, Qt::Window), controller_(controller), origin_(origin) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller);
}

int ThreadsViewControllerWindow::openedCount() {
    return windowCount();
}

void ThreadsViewControllerWindow::setWillShowHandler(std::function<void(std::uint32_t)> handler) {
    willShowHandler() = std::move(handler);
}

ThreadsViewController* ThreadsViewControllerWindow::open(QWidget* hostView,
                                                         ThreadsViewController::Callback viewWillAppear,
                                                         ThreadsViewController::Callback viewDidDisappear) {
    if (!assertMainThread()) return nullptr;
    auto* controller =
        new ThreadsViewController(hostView, std::move(viewWillAppear), std::move(viewDidDisappear));
    // The frame's top-left corner: X places windows from the top, and the
    // frame's bottom edge is 10 above the screen's.
    const int n = windowCount()++;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->geometry().height() : height + bottomMargin;
    auto* window =
        new ThreadsViewControllerWindow(controller, QPoint(step * n, screenHeight - bottomMargin - height));
    window->setWindowTitle(identifierTitle());
    window->resize(width, height);
    window->move(window->origin_);
    const auto id = static_cast<std::uint32_t>(window->winId());
    if (willShowHandler()) willShowHandler()(id);
    platform::setOnAllDesktops(id);

    window->show();
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return controller;
}

bool ThreadsViewControllerWindow::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::DeferredDelete) return QWidget::event(event);
    const bool handled = QWidget::event(event);
    if (!fitted_ && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)) fitFrame();
    return handled;
}

void ThreadsViewControllerWindow::fitFrame() {
    const int extraWidth = frameGeometry().width() - geometry().width();
    const int extraHeight = frameGeometry().height() - geometry().height();
    if (!isVisible() || extraHeight <= 0) return;
    fitted_ = true;
    resize(width - extraWidth, height - extraHeight);
    move(origin_);
}

}  // namespace mnemix
