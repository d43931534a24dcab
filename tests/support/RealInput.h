#pragma once

#include <gtest/gtest.h>

#include <QCursor>
#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>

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

// The pointer moved to a screen point, once the X server has it there.
inline void movePointerTo(QPoint p) {
    ASSERT_TRUE(xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
    ASSERT_TRUE(spinUntil([&] { return QCursor::pos() == p; }, std::chrono::seconds(5)));
}

// A left-button drag between screen points (y down) in five steps;
// `whileHeld` runs before the release.
inline void dragPointer(QPoint from, QPoint to, const std::function<void()>& whileHeld = {}) {
    movePointerTo(from);
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    spin(100);
    for (int i = 1; i <= 5; ++i) {
        movePointerTo(from + (to - from) * i / 5);
        spin(30);
    }
    if (whileHeld) whileHeld();
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
}

}  // namespace testsupport
