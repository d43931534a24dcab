#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <chrono>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "TestRoles.h"

// A browser for launch tests: this test program, started through a desktop
// file that stands under a browser's desktop id in the test's own XDG data
// folder. Started so, the program runs only the disabled test
// BrowserStandIn.DISABLED_Run (registered by this header),
// which writes the arguments it got to "launch-<pid>" in the folder named by
// PILVAR_BROWSER_STAND_IN, shows a window (an X client like a browser's) and
// runs until a file "quit" appears there.
namespace testsupport {

inline const char* browserStandInVariable = "PILVAR_BROWSER_STAND_IN";

struct BrowserStandIn {
    QString folder;

    // Writes `<desktopId>.desktop` into $XDG_DATA_HOME/applications (the rig's
    // private one) and the folder the stand-ins report to; call it before
    // anything reads the desktop files, which the process does once.
    static BrowserStandIn install(const QString& desktopId) {
        BrowserStandIn standIn;
        standIn.folder = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("browser-stand-in");
        QDir().mkpath(standIn.folder);
        // An earlier test's quitAll would end the next stand-in at once.
        QFile::remove(QDir(standIn.folder).filePath("quit"));
        qputenv(browserStandInVariable, standIn.folder.toUtf8());
        const QString applications = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("applications");
        QDir().mkpath(applications);
        QFile file(QDir(applications).filePath(desktopId + ".desktop"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextStream out(&file);
            out << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=\""
                << QCoreApplication::applicationFilePath()
                << "\" --gtest_also_run_disabled_tests --gtest_filter=BrowserStandIn.DISABLED_Run %U\n";
        }
        return standIn;
    }

    // The argument lists of the stand-ins started so far, in start order.
    std::vector<QStringList> launches() const {
        std::vector<QStringList> out;
        const auto files = QDir(folder).entryInfoList({"launch-*"}, QDir::Files, QDir::Time | QDir::Reversed);
        for (const QFileInfo& info : files) {
            QFile f(info.filePath());
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(f.readAll());
            // Written whole before the trailing line; a partial file waits.
            if (!text.endsWith("end\n")) continue;
            QStringList lines = text.split('\n', Qt::SkipEmptyParts);
            lines.removeLast();
            out.push_back(lines);
        }
        return out;
    }

    // Asks every stand-in to end and waits until their processes are gone.
    void quitAll() const {
        QFile quit(QDir(folder).filePath("quit"));
        (void)quit.open(QIODevice::WriteOnly);
        quit.close();
        for (const QFileInfo& info : QDir(folder).entryInfoList({"launch-*"}, QDir::Files)) {
            const pid_t pid = info.fileName().mid(7).toInt();
            if (pid <= 0) continue;
            if (!spinUntil([&] { return ::kill(pid, 0) != 0; }, hangGuard)) ::kill(pid, SIGKILL);
        }
    }
};

// The body of BrowserStandIn.DISABLED_Run.
inline void runBrowserStandIn() {
    const QString folder = qEnvironmentVariable(browserStandInVariable);
    if (folder.isEmpty()) GTEST_SKIP() << "only started as a stand-in browser";
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    args.removeIf([](const QString& a) { return a.startsWith("--gtest_"); });
    QFile out(QDir(folder).filePath(QString("launch-%1").arg(QCoreApplication::applicationPid())));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write((args.join('\n') + (args.isEmpty() ? "" : "\n") + "end\n").toUtf8());
    out.close();
    QLabel window("Stand-in browser");
    window.resize(320, 200);
    window.show();
    spinUntil([&] { return QFileInfo::exists(QDir(folder).filePath("quit")); }, std::chrono::minutes(3));
}

}  // namespace testsupport

// The role every program that includes this header plays as the browser.
inline const bool browserStandInRegistered = testsupport::registerRole(
    "BrowserStandIn", "DISABLED_Run", testsupport::runBrowserStandIn, __FILE__, __LINE__);
