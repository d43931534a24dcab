#include "OnboardingPictures.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <map>

#include "OnboardingControls.h"
#include "OnboardingPages.h"

namespace tavrinox {

namespace {

const QColor green(124, 247, 158);
const QColor red(255, 105, 105);
const QColor paper(255, 255, 255);
const QColor line(208, 212, 220);

QColor faded(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

QLinearGradient brandGradient(const QRectF& r) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(64, 209, 255));
    g.setColorAt(1, green);
    return g;
}

// The mark: a rounded square holding rings of a remembered moment.
void drawMark(QPainter& p, const QRectF& r) {
    p.setPen(Qt::NoPen);
    p.setBrush(brandGradient(r));
    p.drawRoundedRect(r, r.width() * 0.24, r.width() * 0.24);
    const QPointF c = r.center();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(paper, r.width() * 0.07));
    p.drawEllipse(c, r.width() * 0.28, r.width() * 0.28);
    p.setPen(Qt::NoPen);
    p.setBrush(paper);
    p.drawEllipse(c, r.width() * 0.11, r.width() * 0.11);
}

// A monitor of the given screen rectangle, with its stand.
void drawMonitor(QPainter& p, const QRectF& screen) {
    p.setPen(Qt::NoPen);
    p.setBrush(onboardingTextColor());
    p.drawRoundedRect(screen.adjusted(-8, -8, 8, 8), 10, 10);
    p.setBrush(paper);
    p.drawRect(screen);
    const double cx = screen.center().x();
    p.setBrush(onboardingTextColor());
    p.drawRect(QRectF(cx - 10, screen.bottom() + 8, 20, 18));
    p.drawRoundedRect(QRectF(cx - 44, screen.bottom() + 24, 88, 8), 4, 4);
}

void drawTextLines(QPainter& p, const QRectF& r, int lines) {
    p.setPen(QPen(line, 5, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < lines; ++i) {
        const double y = r.top() + (i + 0.5) * r.height() / lines;
        const double end = r.right() - (i % 2 ? r.width() * 0.3 : 0);
        p.drawLine(QPointF(r.left(), y), QPointF(end, y));
    }
}

void logo(QPainter& p, const QRectF& box) {
    const double side = box.height();
    drawMark(p, QRectF(box.left(), box.top(), side, side));
    QFont font = poppins(side * 0.42, true);
    p.setFont(font);
    p.setPen(onboardingTextColor());
    p.drawText(QRectF(box.left() + side * 1.2, box.top(), box.width() - side * 1.2, side),
               Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Pilvar"));
}

// A screen whose windows are recorded, one of them read through a lens.
void capture(QPainter& p, const QRectF& box) {
    const QRectF screen(box.left() + 40, box.top() + 16, box.width() - 150, box.height() - 70);
    drawMonitor(p, screen);
    const QRectF first(screen.left() + 14, screen.top() + 14, screen.width() * 0.5, screen.height() * 0.6);
    const QRectF second(screen.center().x() - 10, screen.top() + 40, screen.width() * 0.45,
                        screen.height() * 0.5);
    for (const QRectF& window : {first, second}) {
        p.setPen(QPen(line, 2));
        p.setBrush(QColor(246, 247, 250));
        p.drawRoundedRect(window, 6, 6);
        drawTextLines(p, window.adjusted(12, 16, -12, -12), 3);
    }
    // The recording light.
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawEllipse(QPointF(screen.right() - 16, screen.top() + 14), 6, 6);
    // The lens reading the text.
    const QPointF lens(box.right() - 80, box.center().y() + 6);
    p.setBrush(faded(onboardingLinkBlue(), 0.15));
    p.setPen(QPen(onboardingLinkBlue(), 8));
    p.drawEllipse(lens, 38, 38);
    p.setPen(QPen(onboardingLinkBlue(), 12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(lens + QPointF(28, 28), lens + QPointF(58, 58));
    p.setPen(QPen(onboardingTextColor(), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(lens + QPointF(-18, -8), lens + QPointF(18, -8));
    p.drawLine(lens + QPointF(-18, 6), lens + QPointF(8, 6));
}

// A person in a ring: the assistive technologies.
void accessibility(QPainter& p, const QRectF& box) {
    const QPointF c = box.center();
    const double r = std::min(box.width(), box.height()) * 0.45;
    p.setPen(Qt::NoPen);
    p.setBrush(brandGradient(box));
    p.drawEllipse(c, r, r);
    p.setBrush(paper);
    p.drawEllipse(c + QPointF(0, -r * 0.5), r * 0.13, r * 0.13);
    p.setPen(QPen(paper, r * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(c + QPointF(-r * 0.5, -r * 0.22), c + QPointF(r * 0.5, -r * 0.22));
    p.drawLine(c + QPointF(0, -r * 0.22), c + QPointF(0, r * 0.15));
    p.drawLine(c + QPointF(0, r * 0.15), c + QPointF(-r * 0.25, r * 0.55));
    p.drawLine(c + QPointF(0, r * 0.15), c + QPointF(r * 0.25, r * 0.55));
}

// A screen with the recording light on.
void screenRecord(QPainter& p, const QRectF& box) {
    const QRectF screen(box.left() + 22, box.top() + 40, box.width() - 44, box.height() - 110);
    drawMonitor(p, screen);
    drawTextLines(
        p, QRectF(screen.left() + 14, screen.top() + 16, screen.width() * 0.5, screen.height() - 30), 3);
    const QPointF dot(screen.right() - 36, screen.center().y());
    p.setPen(QPen(faded(red, 0.35), 10));
    p.setBrush(red);
    p.drawEllipse(dot, 18, 18);
}

// The account's person with a green check.
void loggedIn(QPainter& p, const QRectF& box) {
    const double r = std::min(box.width(), box.height()) * 0.46;
    const QPointF c = box.center();
    p.setPen(Qt::NoPen);
    p.setBrush(faded(onboardingLinkBlue(), 0.18));
    p.drawEllipse(c, r, r);
    p.setBrush(onboardingLinkBlue());
    p.drawEllipse(c + QPointF(0, -r * 0.25), r * 0.3, r * 0.3);
    QPainterPath body;
    body.moveTo(c + QPointF(-r * 0.55, r * 0.6));
    body.cubicTo(c + QPointF(-r * 0.5, r * 0.1), c + QPointF(r * 0.5, r * 0.1),
                 c + QPointF(r * 0.55, r * 0.6));
    body.closeSubpath();
    p.drawPath(body);
    const QPointF badge = c + QPointF(r * 0.62, r * 0.62);
    p.setBrush(QColor(52, 199, 89));
    p.setPen(QPen(paper, 4));
    p.drawEllipse(badge, r * 0.3, r * 0.3);
    p.setPen(QPen(paper, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({badge + QPointF(-r * 0.13, 0), badge + QPointF(-r * 0.03, r * 0.1),
                              badge + QPointF(r * 0.14, -r * 0.1)}));
}

}  // namespace

bool paintOnboardingPicture(QPainter& p, const QString& name, const QRectF& box) {
    static const std::map<QString, std::function<void(QPainter&, const QRectF&)>> pictures{
        {"q1_logo_color", logo},
        {"onboarding_capture", capture},
        {"onboarding_accessibility", accessibility},
        {"onboarding_screenrecord", screenRecord},
        {"onboarding_logged_in", loggedIn},
    };
    const auto found = pictures.find(name);
    if (found == pictures.end()) return false;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    found->second(p, box);
    p.restore();
    return true;
}

}  // namespace tavrinox
