#pragma once

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

// The build folder the running test program lies in: the nearest folder
// above it that holds CMakeCache.txt.
inline QString buildFolderOfThisProgram() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    for (; !error && !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "CMakeCache.txt", error))
            return QString::fromStdString(folder.string());
    }
    return QDir::tempPath();
}

// Where screenshots for review go: $PILVAR_SCREENSHOTS, else the build
// folder's "screenshots" (a test started by hand from the source tree must
// not leave pictures there).
inline QString screenshotFolder() {
    const char* dir = std::getenv("PILVAR_SCREENSHOTS");
    return dir && dir[0] ? QString::fromLocal8Bit(dir) : buildFolderOfThisProgram() + "/screenshots";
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
    QImage image = screen
                       ? screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage()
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
