#include "threads/ThreadImages.h"

#include <QPainter>
#include <QPen>
#include <cstring>

#include "ui/ImageHelpers.h"

namespace tavrinox {

QPixmap threadImage(const char* name) {
    const QColor ink(255, 255, 255, 235);
    if (std::strcmp(name, "threads_tabs_icon") == 0) {
        return drawnImage(16, [&](QPainter& painter) {
            // A tab outlined behind a filled one.
            painter.setPen(QPen(ink, 1.4));
            painter.drawRoundedRect(QRectF(5.5, 1.5, 9, 9), 2, 2);
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            painter.drawRoundedRect(QRectF(1, 6, 9.5, 9.5), 2, 2);
        });
    }
    if (std::strcmp(name, "meta_window_close_button") == 0) {
        return drawnImage(14, [&](QPainter& painter) {
            painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(3, 3), QPointF(11, 11));
            painter.drawLine(QPointF(11, 3), QPointF(3, 11));
        });
    }
    return {};
}

}  // namespace tavrinox
