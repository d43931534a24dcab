#include "threads/ThreadStyle.h"

#include <QLabel>

namespace tavrinox::threadstyle {

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void setWhiteText(QLabel* label, const QFont& font) {
    label->setFont(font);
    setTextColour(label, Qt::white);
}

}  // namespace tavrinox::threadstyle
