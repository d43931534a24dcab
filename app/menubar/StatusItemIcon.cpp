#include "StatusItemIcon.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <utility>

namespace tavrinox {

namespace {

constexpr double pi = 3.14159265358979323846;

// The two capture icons, drawn in code in place of the image assets: a
// ring round a dot while capturing, a ring round two bars while paused.
void drawCaptureIcon(QPainter& p, bool grabbing, const QColor& ink) {
    const double s = statusItemSize;
    p.setPen(QPen(ink, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, s - 6, s - 6));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    if (grabbing) {
        p.drawEllipse(QPointF(s / 2, s / 2), 3.5, 3.5);
    } else {
        p.drawRect(QRectF(s / 2 - 3.5, s / 2 - 4, 2.5, 8));
        p.drawRect(QRectF(s / 2 + 1, s / 2 - 4, 2.5, 8));
    }
}

double easeInOut(double t) {
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

void drawSyncArcs(QPainter& p, double seconds) {
    const double s = statusItemSize;
    QLinearGradient gradient(0, 0, s, s);
    gradient.setColorAt(0, QColor(104, 137, 255));
    gradient.setColorAt(1, QColor(255, 104, 186));
    QPen pen(QBrush(gradient), 2.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double radius = s / 2 - 1;
    const QRectF circle(s / 2 - radius, s / 2 - radius, 2 * radius, 2 * radius);
    for (int arc = 0; arc < 2; ++arc) {
        const auto rotation = SyncArcs::rotation(seconds, arc);
        if (!rotation) continue;
        // Qt counts degrees counter-clockwise in sixteenths.
        const double startDegrees = -*rotation * 180 / pi;
        p.drawArc(circle, static_cast<int>(std::lround(startDegrees * 16)), -45 * 16);
    }
}

void drawBadge(QPainter& p, const StatusBadge& badge, bool highlighted, bool dark) {
    const QRectF sign(statusItemSize - 13, 1, 13, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(statusBadgeColor(badge.alert, highlighted, dark));
    p.drawRoundedRect(sign, 6, 6);
    QFont font = p.font();
    const bool arrow = badge.text == updateArrowBadge;
    font.setPixelSize(arrow ? 8 : 9);
    font.setWeight(arrow ? QFont::Normal : QFont::Medium);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(sign.translated(arrow ? -1 : 0, 0.5), Qt::AlignCenter, badge.text);
}

}  // namespace

std::optional<StatusBadge> statusBadge(const StatusItemFlags& flags) {
    if (flags.showRecorderWarning) return StatusBadge{"X", true};
    if (flags.showSpaceWarning) return StatusBadge{"#", true};
    if (flags.showSyncing) return std::nullopt;
    if (flags.showExtensionUpdateWarning) return StatusBadge{updateArrowBadge, false};
    return std::nullopt;
}

QColor statusBadgeColor(bool alert, bool highlighted, bool darkAppearance) {
    if (!alert) return QColor(255, 191, 138);
    if (highlighted && darkAppearance) return QColor::fromRgbF(1.0, 0.5, 0.5);
    return QColor(255, 59, 48);
}

std::optional<double> SyncArcs::rotation(double seconds, int arc) {
    const double t = seconds - (arc == 0 ? 0.0 : secondDelay);
    if (t < 0) return std::nullopt;
    const double turn = std::fmod(t, period) / period;
    return -pi / 2 + 2 * pi * easeInOut(turn);
}

StatusItemAnimator::StatusItemAnimator(mnemix::MainTimerFactory timers, std::function<void()> redraw)
    : redraw_(std::move(redraw)) {
    timer_ = timers([this] {
        seconds_ += step;
        timer_->start(step);
        redraw_();
    });
}

void StatusItemAnimator::start() {
    seconds_ = 0;
    timer_->start(step);
}

QImage statusItemImage(bool grabbingFrames, const std::optional<StatusBadge>& badge,
                       std::optional<double> syncSeconds, bool highlighted, bool darkAppearance) {
    QImage image(statusItemSize, statusItemSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = darkAppearance ? QColor(Qt::white) : QColor(Qt::black);
    // The disabled look of an item whose recorder does not capture.
    if (!grabbingFrames) ink.setAlphaF(0.45);
    drawCaptureIcon(p, grabbingFrames, ink);
    if (syncSeconds) drawSyncArcs(p, *syncSeconds);
    if (badge) drawBadge(p, *badge, highlighted, darkAppearance);
    p.end();
    return image;
}

}  // namespace tavrinox
