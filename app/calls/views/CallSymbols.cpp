#include "calls/views/CallSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tavrinox {

namespace {

// Draws on a 24 × 24 grid, scaled to the side.
void draw(QPainter& p, CallSymbol symbol, const QColor& color) {
    QPen pen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const auto chevrons = [&](double x, double direction) {
        for (double dx : {0.0, 6.0}) {
            const double at = x + dx * direction;
            p.drawPolyline(
                QPolygonF{{at + 4 * direction, 6}, {at - 2 * direction, 12}, {at + 4 * direction, 18}});
        }
    };
    switch (symbol) {
        case CallSymbol::previousCalls:
        case CallSymbol::backward:
            chevrons(7, 1);
            break;
        case CallSymbol::nextCalls:
            chevrons(17, -1);
            break;
        case CallSymbol::play:
        case CallSymbol::playUnavailable:
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPolygon(QPolygonF{{7, 4}, {20, 12}, {7, 20}});
            if (symbol == CallSymbol::playUnavailable) {
                p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(4, 4), QPointF(20, 20));
            }
            break;
        case CallSymbol::pause:
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(QRectF(6, 4, 4.5, 16), 1, 1);
            p.drawRoundedRect(QRectF(13.5, 4, 4.5, 16), 1, 1);
            break;
        case CallSymbol::record:
            p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QRectF(7, 7, 10, 10));
            break;
        case CallSymbol::link:
            p.drawRoundedRect(QRectF(2, 8.5, 11, 7), 3.5, 3.5);
            p.drawRoundedRect(QRectF(11, 8.5, 11, 7), 3.5, 3.5);
            break;
        case CallSymbol::share:
            p.drawPolyline(QPolygonF{{8, 10}, {5, 10}, {5, 21}, {19, 21}, {19, 10}, {16, 10}});
            p.drawLine(QPointF(12, 3), QPointF(12, 15));
            p.drawPolyline(QPolygonF{{8, 7}, {12, 3}, {16, 7}});
            break;
        case CallSymbol::extension: {
            // A square with a knob on top and one on the right.
            QPainterPath body;
            body.addRoundedRect(QRectF(3.5, 8, 13, 13), 1.5, 1.5);
            QPainterPath knobs;
            knobs.addEllipse(QPointF(10, 6), 3, 3);
            knobs.addEllipse(QPointF(18.5, 14.5), 3, 3);
            p.drawPath(body.united(knobs));
            break;
        }
        case CallSymbol::trash:
            p.drawLine(QPointF(4, 6), QPointF(20, 6));
            p.drawPolyline(QPolygonF{{9, 6}, {9, 3.5}, {15, 3.5}, {15, 6}});
            p.drawPolyline(QPolygonF{{6, 6}, {7, 21}, {17, 21}, {18, 6}});
            p.drawLine(QPointF(10, 10), QPointF(10, 17));
            p.drawLine(QPointF(14, 10), QPointF(14, 17));
            break;
        case CallSymbol::copy:
            p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
            p.drawPolyline(QPolygonF{{5, 16}, {4, 16}, {4, 3}, {15, 3}, {15, 5}});
            break;
        case CallSymbol::function: {
            QFont font(QStringLiteral("serif"));
            font.setItalic(true);
            font.setPixelSize(22);
            p.setFont(font);
            p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, QStringLiteral("f"));
            break;
        }
        case CallSymbol::folder:
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(QRectF(2, 7, 20, 14), 2, 2);
            p.drawRoundedRect(QRectF(2, 4, 9, 5), 1.5, 1.5);
            break;
    }
}

}  // namespace

QIcon callSymbol(CallSymbol symbol, const QColor& color, int side) {
    QPixmap pixmap(side * 2, side * 2);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(side * 2 / 24.0, side * 2 / 24.0);
        draw(p, symbol, color);
    }
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

}  // namespace tavrinox
