#include "common/MenuExtensions.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QWidget>
#include <cerrno>

#include "common/MainThread.h"

namespace mnemix {

namespace {

QString processName() {
    return QString::fromLocal8Bit(program_invocation_short_name);
}

QAction* addItem(QMenu* menu, const QString& title, const char* action, const QKeySequence& key = {}) {
    QAction* item = menu->addAction(title);
    item->setData(QString::fromLatin1(action));
    if (!key.isEmpty()) item->setShortcut(key);
    return item;
}

}  // namespace

std::unique_ptr<QMenu> basicMainMenu() {
    assertMainThread();
    const QString name = processName();
    auto mainMenu = std::make_unique<QMenu>(QStringLiteral("Main Menu"));

    // Submenus belong to the main menu.
    auto* appMenu = new QMenu(mainMenu.get());
    addItem(appMenu, QStringLiteral("About ") + name, "orderFrontStandardAboutPanel:");
    appMenu->addSeparator();
    QAction* hide =
        addItem(appMenu, QStringLiteral("Hide ") + name, "hide:", QKeySequence(Qt::CTRL | Qt::Key_H));
    addItem(appMenu, QStringLiteral("Hide Others"),
            "hideOtherApplications:", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_H));
    addItem(appMenu, QStringLiteral("Show All"), "unhideAllApplications:");
    appMenu->addSeparator();
    QAction* quit =
        addItem(appMenu, QStringLiteral("Quit ") + name, "terminate:", QKeySequence(Qt::CTRL | Qt::Key_Q));

    auto* windowMenu = new QMenu(QStringLiteral("Window"), mainMenu.get());
    QAction* minimize =
        addItem(windowMenu, QStringLiteral("Minmize"), "miniaturize:", QKeySequence(Qt::CTRL | Qt::Key_M));
    QAction* close =
        addItem(windowMenu, QStringLiteral("Close"), "performClose:", QKeySequence(Qt::CTRL | Qt::Key_W));

    // A Qt item and its submenu share one title: the application item stays
    // untitled, the window item reads "Window".
    mainMenu->addMenu(appMenu);
    mainMenu->addMenu(windowMenu);

    QObject::connect(quit, &QAction::triggered, QCoreApplication::instance(),
                     [] { QCoreApplication::quit(); });
    QObject::connect(hide, &QAction::triggered, QCoreApplication::instance(), [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isWindow() && w->isVisible()) w->hide();
    });
    QObject::connect(minimize, &QAction::triggered, QCoreApplication::instance(), [] {
        if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
    });
    QObject::connect(close, &QAction::triggered, QCoreApplication::instance(), [] {
        if (QWidget* w = QApplication::activeWindow()) w->close();
    });
    return mainMenu;
}

}  // namespace mnemix
