#pragma once

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <string>

namespace testsupport {

// Where screenshots for review go: $PILVAR_SCREENSHOTS (the build folder's
// "screenshots" when run through CTest), else the current folder.
inline QString screenshotFolder() {
    const char* dir = std::getenv("PILVAR_SCREENSHOTS");
    return dir && dir[0] ? QString::fromLocal8Bit(dir) : QDir::currentPath();
}

// Saves `image` as <folder>/<name>.png and returns the path, empty on failure.
inline std::string saveScreenshot(const QImage& image, const std::string& name) {
    const QString folder = screenshotFolder();
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    // A name may carry the test's own folder ("SomeTest/state").
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG") ? path.toStdString() : std::string();
}

// What the X screen shows inside the window's frame (menus, overlays and the
// window manager's decoration included), not the widget's own rendering.
inline std::string saveScreenshot(QWidget& window, const std::string& name) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QRect frame = window.frameGeometry();
    QImage image = screen ? screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage()
                          : QImage();
    if (image.isNull()) image = window.grab().toImage();
    return saveScreenshot(image, name);
}

// The whole screen.
inline std::string saveScreenScreenshot(const std::string& name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? saveScreenshot(screen->grabWindow(0).toImage(), name) : std::string();
}

}  // namespace testsupport
