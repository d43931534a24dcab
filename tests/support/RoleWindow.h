#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>

#include "EventLoop.h"
#include "HangGuard.h"

namespace testsupport {

// A window of another program: this test program started again in a window
// role (a disabled test that shows the window and prints "ready <id>"). The
// role's settings go in through its environment.
struct RoleWindow {
    std::unique_ptr<QProcess> process;
    QByteArray output;
    std::uint64_t windowId = 0;

    // Movable only before its start: the output's reader holds this.
    RoleWindow() = default;
    RoleWindow(RoleWindow&&) = default;
    RoleWindow& operator=(RoleWindow&&) = default;
    ~RoleWindow() { stopRole(); }

    // "x,y,width,height", as the roles read a geometry.
    static QString geometryText(const QRect& r) {
        return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

    // Starts the role of the disabled test `filter` and waits for its window.
    bool startRole(const QString& filter, const QProcessEnvironment& environment) {
        process = std::make_unique<QProcess>();
        QObject::connect(process.get(), &QProcess::readyReadStandardOutput,
                         [this] { output += process->readAllStandardOutput(); });
        process->setProcessEnvironment(environment);
        process->start(QCoreApplication::applicationFilePath(),
                       {"--gtest_also_run_disabled_tests", "--gtest_filter=" + filter});
        if (!process->waitForStarted(hangGuardMs)) return false;
        return spinUntil(
            [&] {
                const auto at = output.indexOf("ready ");
                if (at < 0 || output.indexOf('\n', at) < 0) return false;
                windowId = output.mid(at + 6, output.indexOf('\n', at) - at - 6).trimmed().toULongLong();
                return windowId != 0;
            },
            hangGuard);
    }

    void stopRole() {
        if (!process || process->state() == QProcess::NotRunning) return;
        process->terminate();
        if (!process->waitForFinished(hangGuardMs)) process->kill();
    }
};

}  // namespace testsupport
