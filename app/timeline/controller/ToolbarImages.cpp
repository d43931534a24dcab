#include "timeline/controller/ToolbarImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>
#include <map>

namespace tavrinox {

namespace {

constexpr int side = 80;  // drawn at twice the 40-point button

using Glyph = std::function<void(QPainter&, const QColor&)>;

void drawClose(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, c.alpha() / 5));
    p.drawEllipse(QRectF(8, 8, 64, 64));
    p.setPen(QPen(c, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(28, 28), QPointF(52, 52));
    p.drawLine(QPointF(52, 28), QPointF(28, 52));
}

void drawSearch(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(18, 18, 32, 32));
    p.drawLine(QPointF(46, 46), QPointF(62, 62));
}

void drawSettings(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(28, 28, 24, 24));
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(40, 40);
        p.rotate(45.0 * i);
        p.drawLine(QPointF(0, -18), QPointF(0, -24));
        p.restore();
    }
}

void drawLocation(QPainter& p, const QColor& c) {
    QPainterPath pin;
    pin.moveTo(40, 66);
    pin.cubicTo(28, 50, 20, 42, 20, 32);
    pin.arcTo(QRectF(20, 12, 40, 40), 180, -180);
    pin.cubicTo(60, 42, 52, 50, 40, 66);
    p.setPen(QPen(c, 5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(pin);
    p.drawEllipse(QRectF(34, 26, 12, 12));
}

void drawTagging(QPainter& p, const QColor& c) {
    QPainterPath tag;
    tag.moveTo(18, 18);
    tag.lineTo(42, 18);
    tag.lineTo(64, 40);
    tag.lineTo(42, 62);
    tag.lineTo(18, 38);
    tag.closeSubpath();
    p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tag);
    p.drawEllipse(QRectF(26, 26, 8, 8));
}

void drawXRay(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(16, 20, 48, 40), 6, 6);
    for (int y : {32, 40, 48}) p.drawLine(QPointF(26, y), QPointF(54, y));
}

void drawTranscription(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(32, 14, 16, 30), 8, 8);
    p.drawArc(QRectF(22, 24, 36, 32), 180 * 16, 180 * 16);
    p.drawLine(QPointF(40, 56), QPointF(40, 66));
}

QIcon paint(const Glyph& glyph, const QColor& colour) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A dark disc with a light rim under the glyph, so it reads over any
    // recorded frame, a white page too.
    painter.setPen(QPen(QColor(255, 255, 255, 110), 2));
    painter.setBrush(QColor(0, 0, 0, 200));
    painter.drawEllipse(QRectF(2, 2, side - 4, side - 4));
    glyph(painter, colour);
    painter.end();
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

// The settings button's badge images while frames play: two triangles the
// way they play, in the badge's dark tint, without the disc (the badge is
// their background).
QIcon playImage(bool forward) {
    QPixmap pixmap(side / 2, side / 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(59, 54, 63));
    for (int i = 0; i < 2; ++i) {
        const double x0 = 6 + i * 14;
        QPainterPath triangle;
        triangle.moveTo(forward ? x0 : x0 + 14, 8);
        triangle.lineTo(forward ? x0 + 14 : x0, 20);
        triangle.lineTo(forward ? x0 : x0 + 14, 32);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    }
    painter.end();
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

}  // namespace

QIcon toolbarImage(const std::string& name) {
    static const std::map<std::string, Glyph> glyphs = {
        {"close_button", drawClose},          {"search", drawSearch},   {"settings", drawSettings},
        {"location", drawLocation},           {"tagging", drawTagging}, {"xray", drawXRay},
        {"transcription", drawTranscription},
    };
    const QColor normal(255, 255, 255, 180);
    const QColor hover(255, 255, 255, 255);
    const QColor on(64, 209, 255);

    if (name == "close_button_icon") return paint(drawClose, normal);
    if (name == "close_button_hovered_icon") return paint(drawClose, hover);
    if (name == "tagging") return paint(drawTagging, normal);
    if (name == "tagging1") return paint(drawTagging, hover);
    if (name == "play_forward" || name == "play_backward") return playImage(name == "play_forward");
    for (const auto& [base, glyph] : glyphs) {
        if (name == base) return paint(glyph, normal);
        if (name == base + "_hover") return paint(glyph, hover);
        if (name == base + "_on") return paint(glyph, on);
    }
    return {};
}

}  // namespace tavrinox
