#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "EventLoop.h"
#include "Screenshots.h"
#include "platform/x11/WindowDesktops.h"

namespace uitest {

// A shown top-level window at a fixed place, waited for until mapped.
inline std::unique_ptr<QWidget> window(QSize size = {400, 200}, QPoint at = {100, 100}) {
    auto w = std::make_unique<QWidget>();
    w->resize(size);
    w->move(at);
    return w;
}

// Clicks are aimed through Qt's idea of where the window is, so that idea
// is checked against the X server once the window shows.
inline bool showAndWait(QWidget& w) {
    w.show();
    const bool shown = testsupport::spinUntil(
        [&] { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); });
    if (shown) platform::syncPositionWithServer(&w);
    return shown;
}

// Whether Qt has the shown window `w` where the X server has it. A window
// the window manager placed can be believed elsewhere until the app hears
// of the place, and clicks and drags aimed through Qt's idea miss it.
inline bool placedAsTheServerHasIt(const QWidget& w) {
    const auto real = platform::windowRootOrigin(static_cast<std::uint32_t>(w.winId()));
    return real && *real == w.geometry().topLeft();
}

// Moves the real pointer (the X server's) to a screen position.
inline void pointerTo(QPoint global) {
    QCursor::setPos(global);
    testsupport::spinUntil([&] { return QCursor::pos() == global; }, testsupport::hangGuard);
}

inline void pointerInto(const QWidget& widget, QPoint local = {-1, -1}) {
    if (local.x() < 0) local = widget.rect().center();
    pointerTo(widget.mapToGlobal(local));
}

// A place no test window covers.
inline void pointerAway() {
    pointerTo({1900, 1060});
}

// Moves the pointer over `widget` until `seen` holds. A busy machine can
// lose a crossing (or the window moved after Qt placed it), so the pointer
// leaves and crosses in again, aimed anew, until the toolkit has seen it.
inline bool hoverUntil(const QWidget& widget, const std::function<bool()>& seen, QPoint local = {-1, -1},
                       std::chrono::milliseconds limit = testsupport::hangGuard) {
    bool first = true;
    return testsupport::askUntil(
        [&] {
            if (!std::exchange(first, false)) pointerAway();
            pointerInto(widget, local);
        },
        seen, limit);
}

inline int xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args);
}

// Another program's window (an xmessage titled `title` at `geometry`,
// "WxH+X+Y", with its toolkit `options` such as "-bg"), once the window
// manager lists it: its X window.
inline std::optional<std::uint32_t> otherProgramWindow(QProcess& process, const QString& title,
                                                       const QString& geometry,
                                                       const QStringList& options = {}) {
    process.start(QStringLiteral("xmessage"), QStringList{"-title", title, "-geometry", geometry} + options +
                                                  QStringList{"another program"});
    if (!process.waitForStarted(testsupport::hangGuardMs)) return std::nullopt;
    std::optional<std::uint32_t> found;
    testsupport::spinUntil(
        [&] {
            QProcess search;
            search.start(QStringLiteral("xdotool"), {"search", "--name", "^" + title + "$"});
            search.waitForFinished();
            const auto ids =
                QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            if (!ids.isEmpty()) found = ids.first().toUInt();
            return found.has_value();
        },
        testsupport::hangGuard);
    return found;
}

// Makes the window the active one, so typed keys reach it.
// A busy window manager may take a request late or drop it: asked again
// until the window is active.
inline bool activate(QWidget& w) {
    // The native window's id: Qt makes a new X window for a window shown
    // again after its keep-above state changed, and the widget keeps the old.
    const QWindow* handle = w.window()->windowHandle();
    const QString id = QString::number(handle ? handle->winId() : w.window()->winId());
    return testsupport::askUntil(
        [&] {
            xdotool({"windowactivate", id});
        },
        [&] { return w.window()->isActiveWindow(); }, testsupport::hangGuard);
}

// Real button presses of the X server's pointer, at a widget's point.
inline void mouseDown(const QWidget& widget, QPoint local = {-1, -1}, int button = 1) {
    pointerInto(widget, local);
    xdotool({"mousedown", QString::number(button)});
}
inline void mouseUp(int button = 1) {
    xdotool({"mouseup", QString::number(button)});
}
inline void click(const QWidget& widget, QPoint local = {-1, -1}, int button = 1) {
    pointerInto(widget, local);
    xdotool({"click", QString::number(button)});
}

// Typed into the active window.
inline void type(const QString& text) {
    xdotool({"type", "--delay", "15", text});
}
inline void key(const QString& keysym) {
    xdotool({"key", keysym});
}

// Chooses entry `index` of a popup with a click and the arrow keys; true
// once the popup has closed on it.
inline bool choose(QComboBox& popup, int index) {
    click(popup);
    if (!testsupport::spinUntil([] { return QApplication::activePopupWidget() != nullptr; },
                                testsupport::hangGuard))
        return false;
    QWidget* list = QApplication::activePopupWidget();
    // Counted from the entry the list marks, wherever the pointer put it.
    pointerAway();
    const int steps = index - popup.view()->currentIndex().row();
    for (int i = 0; i < std::abs(steps); ++i) key(steps > 0 ? "Down" : "Up");
    key("Return");
    return testsupport::spinUntil([&] { return !list->isVisible() && popup.currentIndex() == index; },
                                  testsupport::hangGuard);
}

// Screenshots for review under <screenshots>/<test>/<name>.png, through the
// shared helper; `name` is "<test>/<name>".
inline void makeShotFolder(const std::string& name) {
    QDir().mkpath(QFileInfo(testsupport::screenshotFolder() + "/" + QString::fromStdString(name)).path());
}
inline std::string shot(QWidget& window, const std::string& name) {
    makeShotFolder(name);
    return testsupport::saveScreenshot(window, name);
}
inline std::string shot(const QImage& image, const std::string& name) {
    makeShotFolder(name);
    return testsupport::saveScreenshot(image, name);
}
// Painted first, so the screen shows what the test just set up.
inline std::string paintedShot(QWidget& window, const std::string& name) {
    window.repaint();
    QApplication::processEvents();
    return shot(window, name);
}
inline std::string screenShot(const std::string& name) {
    makeShotFolder(name);
    return testsupport::saveScreenScreenshot(name);
}

}  // namespace uitest
