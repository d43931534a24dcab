#pragma once

#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "RealInput.h"

namespace testsupport {

// Presses combinations one after another: "super+space", "ctrl+alt+l x".
inline bool pressKeys(const std::string& combinations) {
    QStringList arguments{"key", "--clearmodifiers"};
    arguments += QString::fromStdString(combinations).split(' ', Qt::SkipEmptyParts);
    return xdotool(arguments);
}

// A window of its own X client (the test's Qt connection) that holds the
// keyboard focus and notes every key that reaches it: the program in front
// while a global key is pressed.
class FocusedKeyWindow : public QWidget {
public:
    FocusedKeyWindow() {
        setWindowTitle("key target");
        resize(320, 120);
        setFocusPolicy(Qt::StrongFocus);
    }

    // Shows it and waits until it has the focus.
    bool takeFocus() {
        show();
        raise();
        activateWindow();
        setFocus();
        return spinUntil([this] { return isActiveWindow() && hasFocus(); });
    }

    std::vector<int> keys() const { return keys_; }
    bool received(int key) const {
        for (int k : keys_)
            if (k == key) return true;
        return false;
    }
    void clear() {
        keys_.clear();
        update();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        keys_.push_back(event->key());
        update();
    }
    // Shows the keys that reached it, for the screenshots.
    void paintEvent(QPaintEvent*) override {
        QStringList names;
        for (int key : keys_) names << QKeySequence(key).toString();
        QPainter painter(this);
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::TextWordWrap,
                         "Keys that reached this window: " + names.join(' '));
    }

private:
    std::vector<int> keys_;
};

}  // namespace testsupport
