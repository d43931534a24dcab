#include "ui/MarkImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "ui/SliderMark.h"

namespace tavrinox {

namespace {

using Style = SliderMark::Style;

}  // namespace

QPainterPath markGlyph(Style style) {
    QPainterPath p;
    switch (style) {
        case Style::capture:  // corner brackets around a dot
            for (auto [x, y, dx, dy] :
                 {std::tuple{2, 2, 1, 1}, {18, 2, -1, 1}, {2, 18, 1, -1}, {18, 18, -1, -1}}) {
                p.moveTo(x, y + 5 * dy);
                p.lineTo(x, y);
                p.lineTo(x + 5 * dx, y);
            }
            p.addEllipse(QPointF(10, 10), 2.5, 2.5);
            break;
        case Style::heart:
            p.moveTo(10, 17);
            p.cubicTo(2, 11, 1, 6, 5, 4);
            p.cubicTo(7.5, 2.8, 9.5, 4, 10, 6);
            p.cubicTo(10.5, 4, 12.5, 2.8, 15, 4);
            p.cubicTo(19, 6, 18, 11, 10, 17);
            break;
        case Style::bulb:
            p.addEllipse(QPointF(10, 8), 5.5, 5.5);
            p.moveTo(7.5, 15);
            p.lineTo(12.5, 15);
            p.moveTo(8, 18);
            p.lineTo(12, 18);
            break;
        case Style::crop:
            p.moveTo(5, 1);
            p.lineTo(5, 15);
            p.lineTo(19, 15);
            p.moveTo(1, 5);
            p.lineTo(15, 5);
            p.lineTo(15, 19);
            break;
        case Style::tag:
            p.moveTo(2, 2);
            p.lineTo(10, 2);
            p.lineTo(18, 10);
            p.lineTo(10, 18);
            p.lineTo(2, 10);
            p.closeSubpath();
            p.addEllipse(QPointF(6.5, 6.5), 1.5, 1.5);
            break;
        case Style::want: {  // a star
            for (int i = 0; i < 10; ++i) {
                const double a = -M_PI / 2 + i * M_PI / 5, r = i % 2 ? 3.8 : 8.5;
                const QPointF q(10 + r * std::cos(a), 10.5 + r * std::sin(a));
                i ? p.lineTo(q) : p.moveTo(q);
            }
            p.closeSubpath();
            break;
        }
        case Style::note:
            p.addRoundedRect(QRectF(4, 2, 12, 16), 2, 2);
            for (int y : {7, 10, 13}) {
                p.moveTo(7, y);
                p.lineTo(13, y);
            }
            break;
        case Style::follow:  // an arrow turning right
            p.moveTo(3, 17);
            p.lineTo(3, 11);
            p.cubicTo(3, 8, 5, 7, 8, 7);
            p.lineTo(17, 7);
            p.moveTo(13, 3);
            p.lineTo(17, 7);
            p.lineTo(13, 11);
            break;
        case Style::todo:
            p.addRoundedRect(QRectF(2, 2, 16, 16), 3, 3);
            p.moveTo(6, 10);
            p.lineTo(9, 13);
            p.lineTo(14.5, 6.5);
            break;
        case Style::bookmark:
            p.moveTo(5, 2);
            p.lineTo(15, 2);
            p.lineTo(15, 18);
            p.lineTo(10, 13.5);
            p.lineTo(5, 18);
            p.closeSubpath();
            break;
        case Style::marker:  // a map pin
            p.moveTo(10, 19);
            p.cubicTo(4, 12, 3.5, 9, 3.5, 7.5);
            p.arcTo(QRectF(3.5, 1, 13, 13), 180, -180);
            p.cubicTo(16.5, 9, 16, 12, 10, 19);
            p.addEllipse(QPointF(10, 7.5), 2.2, 2.2);
            break;
        case Style::thread:
            p.addEllipse(QPointF(7, 10), 5, 5);
            p.addEllipse(QPointF(13, 10), 5, 5);
            break;
        case Style::mobile:
            p.addRoundedRect(QRectF(5, 1.5, 10, 17), 2, 2);
            p.moveTo(8.5, 15.5);
            p.lineTo(11.5, 15.5);
            break;
        case Style::cart:
            p.moveTo(1, 3);
            p.lineTo(4, 3);
            p.lineTo(6.5, 13);
            p.lineTo(16, 13);
            p.lineTo(18, 6);
            p.lineTo(5, 6);
            p.addEllipse(QPointF(8, 16.5), 1.5, 1.5);
            p.addEllipse(QPointF(14.5, 16.5), 1.5, 1.5);
            break;
        case Style::install:  // down into a tray
            p.moveTo(10, 2);
            p.lineTo(10, 12);
            p.moveTo(6, 8.5);
            p.lineTo(10, 12.5);
            p.lineTo(14, 8.5);
            p.moveTo(2, 13);
            p.lineTo(2, 18);
            p.lineTo(18, 18);
            p.lineTo(18, 13);
            break;
        case Style::update:  // a turning arrow
            p.arcMoveTo(QRectF(3, 3, 14, 14), 60);
            p.arcTo(QRectF(3, 3, 14, 14), 60, 290);
            p.moveTo(14.5, 1.5);
            p.lineTo(13.6, 4.8);
            p.lineTo(17, 5.6);
            break;
        case Style::reminder:  // a bell
            p.moveTo(3, 15);
            p.lineTo(17, 15);
            p.cubicTo(15, 13, 15, 11, 15, 8.5);
            p.cubicTo(15, 5, 13, 3, 10, 3);
            p.cubicTo(7, 3, 5, 5, 5, 8.5);
            p.cubicTo(5, 11, 5, 13, 3, 15);
            p.moveTo(8.5, 18);
            p.lineTo(11.5, 18);
            break;
        case Style::call:  // a video camera
            p.addRoundedRect(QRectF(1.5, 5, 12, 10), 2, 2);
            p.moveTo(13.5, 9);
            p.lineTo(18.5, 6);
            p.lineTo(18.5, 14);
            p.lineTo(13.5, 11);
            break;
        case Style::audio:  // a waveform
            for (auto [x, h] : {std::pair{3.0, 4.0}, {6.5, 10.0}, {10.0, 15.0}, {13.5, 8.0}, {17.0, 5.0}}) {
                p.moveTo(x, 10 - h / 2.0);
                p.lineTo(x, 10 + h / 2.0);
            }
            break;
    }
    return p;
}

namespace {

void drawGlyph(QPainter& painter, Style style, const QRectF& box, const QColor& colour) {
    painter.save();
    painter.translate(box.topLeft());
    painter.scale(box.width() / 20, box.height() / 20);
    QPen pen(colour, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(markGlyph(style));
    painter.restore();
}

// The badge on the scale: a disc over a short stem that points down to the
// mark's span.
QImage badge(Style style, bool filled) {
    QImage image(22, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(1, 1, 20, 20);
    QBrush fill(QColor(44, 44, 52, 235));
    if (filled) {
        QLinearGradient g(disc.bottomLeft(), disc.topRight());
        g.setColorAt(0, QColor(64, 209, 255));
        g.setColorAt(1, QColor(124, 247, 158));
        fill = QBrush(g);
    }
    p.setPen(filled ? Qt::NoPen : QPen(QColor(200, 200, 210, 200), 1));
    p.setBrush(fill);
    QPainterPath shape;
    shape.addEllipse(disc);
    QPainterPath stem;
    stem.moveTo(8, 19);
    stem.lineTo(11, 23.5);
    stem.lineTo(14, 19);
    stem.closeSubpath();
    p.drawPath(shape.united(stem));
    drawGlyph(p, style, QRectF(5, 5, 12, 12), filled ? QColor(22, 24, 30) : QColor(225, 225, 232));
    return image;
}

QImage detail(Style style) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawGlyph(p, style, QRectF(4, 4, 24, 24), QColor(240, 240, 245));
    return image;
}

std::optional<QImage> make(const std::string& name) {
    for (int i = 0; i < SliderMark::styleCount; ++i) {
        const auto style = static_cast<Style>(i);
        const std::string base = SliderMark::imageName(style);
        if (name == base) return badge(style, false);
        if (name == base + "Fill") return badge(style, true);
        if (name == base + "1") return detail(style);
    }
    return std::nullopt;
}

}  // namespace

QImage namedImage(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, QImage> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(name); it != made.end()) return it->second;
    const auto image = make(name);
    if (!image) return {};
    made.emplace(name, *image);
    return *image;
}

}  // namespace tavrinox
