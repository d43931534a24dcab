#include "threads/ThreadStyle.h"

#include <QLabel>

namespace tavrinox::threadstyle {

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // The lists the labels sit in are styled, and a style sheet's style
    // draws over palettes: the sheet says it too.
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(%1, %2, %3, %4); background: transparent; }")
                             .arg(colour.red())
                             .arg(colour.green())
                             .arg(colour.blue())
                             .arg(colour.alpha()));
}

void setWhiteText(QLabel* label, const QFont& font) {
    label->setFont(font);
    setTextColour(label, Qt::white);
}

}  // namespace tavrinox::threadstyle
