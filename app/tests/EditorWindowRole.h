#pragma once

// This test program started again as a window of another program: a
// large-font editor that prints "ready <window id>" once shown and runs
// until it is terminated. Called from a disabled test of the program's own,
// which the parent names in its gtest filter.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QWindow>
#include <cstdio>

#include "EventLoop.h"
#include "HangGuard.h"

namespace testsupport {

// `geometry` is "x,y,w,h"; `dark` shows light text on dark, as terminals
// and dark themes do; `text` is what it shows at first, the cursor after it.
inline void runEditorWindow(const QString& title, const QString& geometry, int pixelSize, bool dark,
                            const QString& text = {}) {
    const QStringList g = geometry.split(',');
    ASSERT_EQ(g.size(), 4);
    QPlainTextEdit editor;
    editor.setWindowTitle(title);
    QFont font = editor.font();
    font.setPixelSize(pixelSize);
    font.setBold(true);
    editor.setFont(font);
    editor.setStyleSheet(dark ? "QPlainTextEdit { background: #1e1e1e; color: #d4d4d4; }"
                              : "QPlainTextEdit { background: white; color: black; }");
    if (!text.isEmpty()) {
        editor.setPlainText(text);
        editor.moveCursor(QTextCursor::End);
    }
    editor.setGeometry(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt());
    editor.show();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return editor.isVisible() && editor.windowHandle()->isExposed(); }, testsupport::hangGuard));
    std::printf("ready %llu\n", static_cast<unsigned long long>(editor.winId()));
    std::fflush(stdout);
    QApplication::exec();
}

}  // namespace testsupport
