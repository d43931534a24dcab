#include "ui/HoverTracking.h"

#include <QCursor>
#include <QWidget>

namespace tavrinox {

bool mouseIsInside(const QWidget* widget) {
    if (!widget || !widget->isVisible() || !widget->window()->windowHandle()) return false;
    return widget->rect().contains(widget->mapFromGlobal(QCursor::pos()));
}

}  // namespace tavrinox
