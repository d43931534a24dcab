#pragma once

#include <gtest/gtest.h>

#include <QCursor>
#include <QProcess>
#include <QStringList>
#include <QWidget>

#include "EventLoop.h"

namespace testsupport {

// Real input through the X server.
inline bool xdotool(const QStringList& args) {
    return QProcess::execute("xdotool", args) == 0;
}

// A left click at a widget's point, once the pointer is there.
inline void clickAt(QWidget& widget, QPoint at) {
    const QPoint global = widget.mapToGlobal(at);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())}));
    ASSERT_TRUE(spinUntil([&] { return QCursor::pos() == global; }));
    ASSERT_TRUE(xdotool({"click", "1"}));
}

}  // namespace testsupport
