#include "ui/MnemixSearchField.h"

#include <QAction>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>

#include "ui/Theme.h"

namespace tavrinox {

namespace {

// Qt's name for the clear control's action of a line edit.
constexpr const char* clearActionName = "_q_qlineeditclearaction";

// The clear control stays clickable but shows nothing: the field's owner
// shows a cancel button of its own.
void hideClearControl(QLineEdit& field) {
    if (auto* clear = field.findChild<QAction*>(QLatin1String(clearActionName))) {
        QPixmap nothing(16, 16);
        nothing.fill(Qt::transparent);
        clear->setIcon(QIcon(nothing));
    }
}

}  // namespace

bool isWindowFocusChange(const QFocusEvent* event) {
    return event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
}

MnemixSearchField::MnemixSearchField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    connect(this, &QLineEdit::returnPressed, this, [this] { emit searchAction(this); });
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (!sendsWholeSearchString_) emit searchAction(this);
    });
    applyLook();
}

void MnemixSearchField::applyLook() {
    // The colours only: the owner's style draws the field's shape.
    setPalette(appearancePalette(Appearance::dark));
    setClearButtonEnabled(true);
    hideClearControl(*this);
}

bool MnemixSearchField::event(QEvent* event) {
    const bool handled = QLineEdit::event(event);
    switch (event->type()) {
        case QEvent::ParentChange:
            applyLook();
            break;
        // Qt gives the clear control its icon back on these.
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::LayoutDirectionChange:
            hideClearControl(*this);
            break;
        default:
            break;
    }
    return handled;
}

void MnemixSearchField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (isWindowFocusChange(event) || text().trimmed().isEmpty()) return;
    // After the focus change has run its course (the owner's own handling
    // of it included).
    QTimer::singleShot(0, this, [this] { emit searchAction(this); });
}

void MnemixSearchField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (auto* listener = dynamic_cast<MnemixSearchFieldDelegate*>(delegate_.data()))
            listener->searchFieldDidCancel(this);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace tavrinox
