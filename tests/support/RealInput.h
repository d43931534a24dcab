#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "EventLoop.h"

extern char** environ;

namespace testsupport {

// Real input through the X server. posix_spawn rather than QProcess:
// QProcess's child runs in our memory before it execs, which the race
// detector cannot follow; it then takes what this thread hands over under a
// mutex for races.
inline bool xdotool(const QStringList& args) {
    std::vector<std::string> all{"xdotool"};
    for (const QString& a : args) all.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    ASSERT_TRUE(spinUntil([&] { return QCursor::pos() == p; }));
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

// Replaces a line edit's text by real typing. The field is clicked until it
// has the keyboard and its window is the active one (a busy window manager
// activates late, and keys before that go elsewhere); then it is cleared
// and typed, again while keys were lost.
inline void typeInto(QLineEdit& field, const QString& text) {
    ASSERT_TRUE(askUntil([&] { clickAt(field, field.rect().center()); },
                         [&] { return field.hasFocus() && QApplication::activeWindow() == field.window(); }));
    ASSERT_TRUE(askUntil(
        [&] {
            field.clear();
            if (!text.isEmpty()) xdotool({"type", "--delay", "10", text});
        },
        [&] { return field.text() == text; }, std::chrono::seconds(120), std::chrono::seconds(15)))
        << field.text().toStdString();
}

}  // namespace testsupport
