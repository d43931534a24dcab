#pragma once

#include <QTextEdit>

namespace tavrinox {

// A text view that answers the standard editing keys itself: Ctrl with x, c,
// v, z or a (and no other modifier) sends cut, copy, paste, undo or select
// all to the focused widget or the nearest of its parents that does it.
// Everything else, Ctrl+Shift+Z included, takes the normal way.
class EditingTextView : public QTextEdit {
    Q_OBJECT
public:
    // The command key of this platform.
    static constexpr Qt::KeyboardModifier commandKey = Qt::ControlModifier;

    explicit EditingTextView(QWidget* parent = nullptr);

    // Handles `event` as an editing key; false when it is none or nobody
    // took the action.
    bool performKeyEquivalent(const QKeyEvent& event);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tavrinox
