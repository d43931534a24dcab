#include "tags/browser/TagBrowserImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <array>
#include <functional>
#include <map>
#include <string>

#include "tags/support/TaggingImages.h"
#include "ui/ImageHelpers.h"

namespace tavrinox {

namespace {

const QColor checkAccent(66, 133, 244);

QImage browserCanvas(int size, const std::function<void(QPainter&)>& draw) {
    return drawnImage(size, draw).toImage();
}

QPainterPath checkMarkPath(double size) {
    QPainterPath path;
    path.moveTo(size * 0.28, size * 0.52);
    path.lineTo(size * 0.44, size * 0.68);
    path.lineTo(size * 0.73, size * 0.34);
    return path;
}

QImage checkBoxImage(bool checked) {
    return browserCanvas(18, [checked](QPainter& p) {
        const QRectF frame(1.5, 1.5, 15, 15);
        if (checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(checkAccent);
            p.drawRoundedRect(frame, 4, 4);
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(checkMarkPath(18));
        } else {
            p.setPen(QPen(QColor(160, 160, 170), 1.5));
            p.drawRoundedRect(frame, 4, 4);
        }
    });
}

QImage todoMark(bool completed, int size) {
    return browserCanvas(size, [completed, size](QPainter& p) {
        const double inset = size * 0.1;
        const QRectF ring(inset, inset, size - 2 * inset, size - 2 * inset);
        if (completed) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(52, 168, 83));
            p.drawEllipse(ring);
            p.setPen(QPen(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(checkMarkPath(size));
        } else {
            p.setPen(QPen(tagBrowserInk, size / 12.0));
            p.setBrush(QColor(255, 255, 255, 200));
            p.drawEllipse(ring);
        }
    });
}

QImage inkOutline(int size, const std::function<void(QPainter&)>& shape, const QColor& ink = tagBrowserInk) {
    return browserCanvas(size, [&shape, size, &ink](QPainter& p) {
        p.setPen(QPen(ink, size / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        shape(p);
    });
}

QImage drawBrowserImage(std::string_view name) {
    if (name == "tags_selected") return checkBoxImage(true);
    if (name == "tags_not_selected") return checkBoxImage(false);
    // The popup rows' marks are templates: outlines only.
    if (name == "tags_completed")
        return inkOutline(18, [](QPainter& p) {
            p.drawEllipse(QRectF(2, 2, 14, 14));
            p.drawPath(checkMarkPath(18));
        });
    if (name == "tags_uncompleted")
        return inkOutline(18, [](QPainter& p) { p.drawEllipse(QRectF(2, 2, 14, 14)); });
    if (name == "tags_completed1") return todoMark(true, 26);
    if (name == "tags_uncompleted1") return todoMark(false, 26);
    if (name == "tags_laptop")
        return inkOutline(18, [](QPainter& p) {
            p.drawRoundedRect(QRectF(3.5, 4, 11, 7.5), 1.5, 1.5);
            p.drawLine(QPointF(1.5, 14), QPointF(16.5, 14));
        });
    if (name == "tags_iphone")
        return inkOutline(18, [](QPainter& p) {
            p.drawRoundedRect(QRectF(5, 1.5, 8, 15), 2, 2);
            p.drawPoint(QPointF(9, 14));
        });
    if (name == "tags_filter")
        return inkOutline(24, [](QPainter& p) {
            p.drawPolygon(QPolygonF({QPointF(4, 5), QPointF(20, 5), QPointF(14, 12.5), QPointF(14, 19),
                                     QPointF(10, 20.5), QPointF(10, 12.5)}));
        });
    if (name == "tags_filter_todo")
        return inkOutline(24, [](QPainter& p) {
            p.drawEllipse(QRectF(4, 4, 16, 16));
            p.drawPath(checkMarkPath(24));
        });
    if (name == "tags_filter_device")
        return inkOutline(24, [](QPainter& p) {
            p.drawRoundedRect(QRectF(3, 5, 13, 9), 1.5, 1.5);
            p.drawLine(QPointF(2, 17), QPointF(16, 17));
            p.drawRoundedRect(QRectF(16.5, 8, 5.5, 11), 1.5, 1.5);
        });
    if (name == "tags_search")
        return inkOutline(18, [](QPainter& p) {
            p.drawEllipse(QRectF(2.5, 2.5, 9.5, 9.5));
            p.drawLine(QPointF(10.8, 10.8), QPointF(15.5, 15.5));
        });
    // The detail's top bar.
    if (name == "tags_back")
        return browserCanvas(24, [](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 20));
            p.drawEllipse(QRectF(1, 1, 22, 22));
            p.setPen(QPen(tagBrowserInk, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(13.5, 7), QPointF(8.5, 12), QPointF(13.5, 17)}));
        });
    if (name == "tags_prev" || name == "tags_next")
        return inkOutline(18, [left = name == "tags_prev"](QPainter& p) {
            p.drawPolyline(left ? QPolygonF({QPointF(11, 4), QPointF(6, 9), QPointF(11, 14)})
                                : QPolygonF({QPointF(7, 4), QPointF(12, 9), QPointF(7, 14)}));
        });
    if (name == "tags_mnemix")
        return inkOutline(18, [](QPainter& p) {
            p.drawRoundedRect(QRectF(2, 3, 14, 10), 2, 2);
            p.drawLine(QPointF(4, 16), QPointF(14, 16));
            p.drawLine(QPointF(5, 10), QPointF(8, 7));
            p.drawLine(QPointF(8, 7), QPointF(10, 9));
            p.drawLine(QPointF(10, 9), QPointF(13, 6));
        });
    if (name == "tags_new_window")
        return inkOutline(18, [](QPainter& p) {
            p.drawRoundedRect(QRectF(2.5, 5.5, 10, 10), 1.5, 1.5);
            p.drawLine(QPointF(8, 10), QPointF(15.5, 2.5));
            p.drawPolyline(QPolygonF({QPointF(10.5, 2.5), QPointF(15.5, 2.5), QPointF(15.5, 7.5)}));
        });
    if (name == "tags_edit")
        return inkOutline(18, [](QPainter& p) {
            p.drawPolygon(QPolygonF(
                {QPointF(3, 15), QPointF(4, 11), QPointF(12.5, 2.5), QPointF(15.5, 5.5), QPointF(7, 14)}));
            p.drawLine(QPointF(10.5, 4.5), QPointF(13.5, 7.5));
        });
    if (name == "tags_unsorted1")
        return inkOutline(32, [](QPainter& p) {
            p.drawPolygon(QPolygonF({QPointF(4, 9), QPointF(12, 9), QPointF(15, 12), QPointF(28, 12),
                                     QPointF(28, 25), QPointF(4, 25)}));
        });
    // White: it stands on the dark folder list.
    if (name == "tags_unsorted")
        return inkOutline(
            18,
            [](QPainter& p) {
                p.drawPolygon(QPolygonF({QPointF(2, 10), QPointF(2, 15.5), QPointF(16, 15.5), QPointF(16, 10),
                                         QPointF(12, 10), QPointF(11, 12), QPointF(7, 12), QPointF(6, 10)}));
                p.drawLine(QPointF(4.5, 7), QPointF(13.5, 7));
                p.drawLine(QPointF(6, 4), QPointF(12, 4));
            },
            Qt::white);
    return {};
}

}  // namespace

QImage tagBrowserImage(std::string_view name) {
    // Main thread only, as every view that shows them.
    static std::map<std::string, QImage, std::less<>> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    QImage image = drawBrowserImage(name);
    if (!image.isNull()) made.emplace(std::string(name), image);
    return image;
}

QPixmap tagKindIcon(const std::string& kind) {
    QImage image = taggingImage("tagging_" + kind);
    if (image.isNull()) image = taggingImage("tagging_tag");
    return QPixmap::fromImage(
        tintedTemplate(image, tagBrowserInk).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace tavrinox
