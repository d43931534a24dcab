#pragma once

#include <QProcess>
#include <QString>
#include <chrono>
#include <optional>

#include "EventLoop.h"

namespace testsupport {

// The clipboard's text as another X client reads it (xclip). The event loop
// runs meanwhile, so a selection this process owns is served too.
inline std::optional<QString> clipboardSeenByOthers() {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
    if (!xclip.waitForStarted(hangGuardMs)) return std::nullopt;
    if (!spinUntil([&] { return xclip.state() == QProcess::NotRunning; })) {
        xclip.kill();
        xclip.waitForFinished();
        return std::nullopt;
    }
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

}  // namespace testsupport
