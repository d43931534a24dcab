#include "timeline/window/EditingTextView.h"

#include <QApplication>
#include <QKeyEvent>

namespace tavrinox {
namespace {

const char* actionFor(int key) {
    switch (key) {
        case Qt::Key_X:
            return "cut";
        case Qt::Key_C:
            return "copy";
        case Qt::Key_V:
            return "paste";
        case Qt::Key_Z:
            return "undo";
        case Qt::Key_A:
            return "selectAll";
        default:
            return nullptr;
    }
}

// Like an action sent without a target: the focused widget first, then its
// parents, the first that has the slot does it.
bool sendAction(const char* action, QWidget* sender) {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = sender;
    for (QObject* o = target; o; o = o->parent())
        if (o->metaObject()->indexOfMethod(QByteArray(action) + "()") >= 0)
            return QMetaObject::invokeMethod(o, action, Qt::DirectConnection);
    return false;
}

}  // namespace

EditingTextView::EditingTextView(QWidget* parent) : QTextEdit(parent) {}

bool EditingTextView::performKeyEquivalent(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride) return false;
    // The keypad flag says where the key is, not which modifier is down.
    if ((event.modifiers() & ~Qt::KeypadModifier) != commandKey) return false;
    const char* action = actionFor(event.key());
    return action && sendAction(action, this);
}

bool EditingTextView::event(QEvent* event) {
    // Claim the keys before any application shortcut takes them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) == commandKey && actionFor(key->key())) {
            event->accept();
            return true;
        }
    }
    return QTextEdit::event(event);
}

void EditingTextView::keyPressEvent(QKeyEvent* event) {
    if (performKeyEquivalent(*event)) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

}  // namespace tavrinox
