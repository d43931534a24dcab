#include "framekit/StandalonePlayer.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framekit/FramePlayerModel.h"
#include "framekit/FrameReader.h"
#include "framekit/views/DebugPlayerView.h"

namespace mnemix {

namespace {

constexpr char playerValue[] = "DevorOdaZavuDav";
constexpr char geometryKey[] = "Main Window";

std::string playerFolder() {
    if (const char* path = std::getenv("PLAYER_PATH")) return std::filesystem::absolute(path).string();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() +
           "/Tirnel/Tavrinox-dev/Recordings";
}

// The application menu (About, Quit) and "Window" (Minmize, Close). The
// desktop has no services menu nor hiding of other applications; hiding
// this one would take its menu away with the window.
void buildMainMenu(QMainWindow& window) {
    const QString name = QCoreApplication::applicationName();
    QMenu* app = window.menuBar()->addMenu(name);
    app->addAction(QStringLiteral("About ") + name,
                   [&window, name] { QMessageBox::about(&window, name, QStringLiteral("Frame player")); });
    app->addSeparator();
    QAction* quit = app->addAction(QStringLiteral("Quit ") + name, [] { QCoreApplication::quit(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* windows = window.menuBar()->addMenu(QStringLiteral("Window"));
    QAction* minimize = windows->addAction(QStringLiteral("Minmize"), [&window] { window.showMinimized(); });
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    QAction* close = windows->addAction(QStringLiteral("Close"), [&window] { window.close(); });
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
}

}  // namespace

void RunFrameKitTestIfRequested(bool checkT52MAIN, int& argc, char** argv) {
    if (checkT52MAIN) {
        const char* value = std::getenv("T52MAIN");
        if (!value || std::string(value) != playerValue) return;
    }
    const std::string folder = playerFolder();
    {
        QApplication app(argc, argv);
        FrameReader reader(folder, nullptr, true);
        FramePlayerModel model(reader);
        QMainWindow window;
        window.setCentralWidget(new DebugPlayerView(model, false));
        buildMainMenu(window);
        QSettings settings(QStringLiteral("Pilvar"), QStringLiteral("FramePlayer"));
        if (!window.restoreGeometry(settings.value(geometryKey).toByteArray())) {
            window.resize(480, 300);
            if (QScreen* screen = QGuiApplication::primaryScreen())
                window.move(screen->availableGeometry().center() - window.rect().center());
        }
        window.show();
        window.activateWindow();
        app.exec();
        settings.setValue(geometryKey, window.saveGeometry());
        model.free();
    }
    std::exit(0);
}

}  // namespace mnemix
