#include "common/views/HostedViewWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <unordered_map>

#include "common/MainThread.h"
#include "common/views/WindowFrames.h"
#include "common/views/WindowStyle.h"

namespace mnemix {

namespace {

// Top-level windows have no Qt parent; the registry owns them. Dropping an
// entry ends its window once control is back in the event loop, since it may
// be mid-event. After the application object is gone nothing can delete a
// widget safely, so it is left to the process's end.
struct DeleteWindowLater {
    void operator()(HostedViewWindow* window) const {
        if (QCoreApplication::instance()) window->deleteLater();
    }
};

using Registry = std::unordered_map<QString, std::unique_ptr<HostedViewWindow, DeleteWindowLater>>;

Registry& registry() {
    static Registry windows;
    return windows;
}

}  // namespace

HostedViewWindow::HostedViewWindow()
    : QWidget(nullptr, windowFlagsFor(WindowStyleMask{WindowStyleMask::standard})) {}

HostedViewWindow* HostedViewWindow::create(std::unique_ptr<QWidget> view, const QString& title, int width,
                                           int height, std::function<void()> onClose) {
    if (!assertMainThread()) return nullptr;
    if (auto* existing = registered(title)) {
        existing->bringToFront();
        return existing;
    }

    std::unique_ptr<HostedViewWindow, DeleteWindowLater> window(new HostedViewWindow());
    window->resize(width, height);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->setWindowTitle(title);
    window->frameAutosaveName_ = title;
    restoreWindowFrame(window.get(), title);
    new FrameAutosaver(window.get(), title);

    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (view) layout->addWidget(view.release());

    window->bringToFront();
    window->onClose_ = onClose ? std::move(onClose) : [] {};
    auto* made = window.get();
    registry()[title] = std::move(window);
    return made;
}

HostedViewWindow* HostedViewWindow::registered(const QString& title) {
    auto it = registry().find(title);
    return it == registry().end() ? nullptr : it->second.get();
}

void HostedViewWindow::bringToFront() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void HostedViewWindow::close() {
    if (!assertMainThread()) return;
    hide();
    auto it = registry().find(windowTitle());
    // Another window may have taken this title since; its entry stays.
    if (it != registry().end() && it->second.get() == this) registry().erase(it);
    // Still alive: the entry only scheduled the deletion.
    auto onClose = onClose_;
    onClose();
}

void HostedViewWindow::closeEvent(QCloseEvent* event) {
    // The title bar's close button and closeAllWindows() take the same road.
    event->ignore();
    close();
}

}  // namespace mnemix
