#include "reminders/views/RemindersStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/BundleIdentifier.h"

namespace tavrinox {

QLinearGradient remindersGradient(const QRectF& rect) {
    QLinearGradient gradient(QPointF(rect.left(), rect.center().y()),
                             QPointF(rect.left() + 1.5 * rect.width(), rect.center().y()));
    gradient.setColorAt(0, QColor(104, 137, 255));
    gradient.setColorAt(1, QColor(64, 209, 255));
    return gradient;
}

namespace {

// Drawn when the icon theme has no picture: a window frame for "window_app",
// two stacked tabs for "reminders_tab", a chevron for "reminders_back".
QIcon drawnAsset(const QString& name) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(157, 157, 163);
    if (name == QLatin1String("reminders_back")) {
        p.setPen(QPen(ink, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(40, 12), QPointF(20, 32), QPointF(40, 52)}));
    } else if (name == QLatin1String("reminders_tab")) {
        p.setPen(QPen(ink, 5));
        p.drawRoundedRect(QRectF(14, 8, 42, 34), 5, 5);
        p.setBrush(QColor(51, 51, 63));
        p.drawRoundedRect(QRectF(6, 20, 42, 34), 5, 5);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(110, 110, 125));
        p.drawRoundedRect(QRectF(4, 8, 56, 48), 8, 8);
        p.setBrush(QColor(200, 200, 210));
        p.drawRect(QRectF(10, 22, 44, 28));
        p.setBrush(QColor(255, 95, 87));
        p.drawEllipse(QRectF(10, 12, 6, 6));
    }
    return QIcon(pixmap);
}

QString themeName(const QString& name) {
    if (name == QLatin1String("window_app")) return QStringLiteral("application-x-executable");
    if (name == QLatin1String("reminders_back")) return QStringLiteral("go-previous");
    if (name == QLatin1String("reminders_tab")) return QStringLiteral("tab-new");
    return {};
}

}  // namespace

QIcon reminderAsset(const QString& name) {
    const QString theme = themeName(name);
    if (!theme.isEmpty()) {
        QIcon icon = QIcon::fromTheme(theme);
        if (!icon.isNull()) return icon;
    }
    return drawnAsset(name);
}

QIcon reminderAppIcon(const std::optional<std::string>& bundleId) {
    if (bundleId)
        if (auto icon = BundleIdentifier(*bundleId).icon()) return *icon;
    return reminderAsset(QStringLiteral("window_app"));
}

}  // namespace tavrinox
