#include "tags/arc/ArcPopup.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "tags/support/ScreenScale.h"
#include "tags/support/TaggingImages.h"
#include "ui/LayerViews.h"
#include "ui/Theme.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

constexpr double arcItemHeight = 24;

std::vector<ArcPopupController::Item> arcItems() {
    return {
        {QStringLiteral("Tag"), taggingImage("tagging_tag")},
        {QStringLiteral("Like"), taggingImage("tagging_like")},
        {QStringLiteral("Interesting"), taggingImage("tagging_interesting")},
        {QStringLiteral("Want"), taggingImage("tagging_want")},
        {QStringLiteral("Todo"), taggingImage("tagging_todo")},
        {QStringLiteral("Purchase"), taggingImage("tagging_shopping1")},
    };
}

double arcDegrees(double radians) {
    return radians * 180 / std::numbers::pi;
}

// The whole band (both arcs), where the panel draws and takes the pointer.
QPainterPath arcBandPath(const ArcPopupController::Geometry& g, QPointF centre, double sweep) {
    const double inner = g.arcInnerRadius;
    const double outer = g.arcInnerRadius + g.arcWidth;
    const QRectF innerRect(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
    const QRectF outerRect(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
    QPainterPath path;
    path.arcMoveTo(outerRect, -arcDegrees(sweep) / 2);
    path.arcTo(outerRect, -arcDegrees(sweep) / 2, arcDegrees(sweep));
    path.arcTo(innerRect, arcDegrees(sweep) / 2, -arcDegrees(sweep));
    path.closeSubpath();
    return path;
}

// The arc's centre: left of the view, on its middle line (y down and y up
// agree there).
QPointF arcCentre(const ArcPopupController::Geometry& g) {
    return {g.bbox.width() - g.rightMargin - g.arcWidth - g.arcInnerRadius, g.bbox.center().y()};
}

// Where an item lies before it is turned.
QRectF arcItemFrame(const ArcPopupController::Geometry& g) {
    return {g.bbox.right() - g.rightMargin - g.arcWidth, g.bbox.center().y() - arcItemHeight / 2, g.arcWidth,
            arcItemHeight};
}

double arcSweep(std::size_t count) {
    return static_cast<double>(count) * 3 * std::numbers::pi / 80;
}

void strokeArcBand(QPainter& painter, QPointF centre, double radius, double width, QColor color, double from,
                   double sweep) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius),
                    static_cast<int>(std::lround(arcDegrees(from) * 16)),
                    static_cast<int>(std::lround(arcDegrees(sweep) * 16)));
}

// One line as a text layer draws it: at the top of `frame`, moved down so
// it sits in the middle.
void drawArcText(QPainter& painter, const QRectF& frame, const QString& text, double fontSize,
                 QFont::Weight weight, QColor color, Qt::Alignment alignment) {
    painter.save();
    painter.setFont(systemFont(fontSize, weight));
    painter.setPen(color);
    painter.translate(frame.topLeft());
    painter.translate(0, TextLayer::verticalOffset(frame.height(), fontSize));
    painter.drawText(QRectF(0, 0, frame.width(), frame.height()), static_cast<int>(alignment | Qt::AlignTop),
                     text);
    painter.restore();
}

}  // namespace

ArcKeyEffect arcKeyEffect(int key, Qt::KeyboardModifiers modifiers, int selectedIndex, int itemCount) {
    const ArcKeyEffect passed{false, selectedIndex, false};
    const bool valid = selectedIndex >= 0 && selectedIndex < itemCount;
    // Flags from Shift up; the keypad flag is the arrows' and keypad digits'
    // own.
    const bool otherFlags =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (otherFlags) return passed;
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    switch (key) {
        case Qt::Key_Down:
            return {true, valid ? (selectedIndex + 1) % itemCount : selectedIndex, false};
        case Qt::Key_Up:
            return {true, valid ? (selectedIndex + itemCount - 1) % itemCount : selectedIndex, false};
        case Qt::Key_Return:
            if (keypad || !valid) return passed;
            return {true, selectedIndex, true};
        default:
            break;
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
        const int index = key - Qt::Key_1;
        if (index >= itemCount) return passed;
        return {true, index, true};
    }
    return passed;
}

QPointF arcPopupOrigin(const QRectF& selection, const QRectF& screen, const QSizeF& panel,
                       double desktopBottom) {
    // Left edge on the selection's right edge, never left of 0, pushed back
    // inside the screen's right edge.
    const double x = std::min(screen.right() - panel.width(), std::max(selection.right(), 0.0));
    // Centred on the selection, its bottom never below the desktop's y-up
    // 0, its top kept below the screen's top.
    const double y = std::max(
        screen.top(), std::min(selection.center().y() - panel.height() / 2, desktopBottom - panel.height()));
    return {x, y};
}

// --- ArcPopupController ---

ArcPopupController::ArcPopupController(QWidget* parent) : QWidget(parent), items(arcItems()) {
    setObjectName(QStringLiteral("ArcPopupController"));
    setFixedSize(geometry.bbox.size().toSize());
    layoutItems();
    installTracking();
    // Keys reach the app's focused window; the popup sees them first.
    qApp->installEventFilter(this);
}

ArcPopupController::~ArcPopupController() {
    qApp->removeEventFilter(this);
}

void ArcPopupController::layoutItems() {
    const Geometry& g = geometry;
    const double count = static_cast<double>(items.size());
    const double spread = 0.85 * arcSweep(items.size());
    const double step = items.size() > 1 ? spread / (count - 1) : 0;
    const QPointF c = arcCentre(g);
    // The point of the item's own rectangle that sits on the arc's centre.
    const QPointF anchor = c - arcItemFrame(g).topLeft();
    layers.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        ArcItemLayer layer;
        layer.digit = QString::number(i + 1);
        layer.rotation = spread / 2 - static_cast<double>(i) * step;
        // Anticlockwise on screen is a negative angle with y down.
        layer.transform.translate(c.x(), c.y());
        layer.transform.rotateRadians(-layer.rotation);
        layer.transform.translate(-anchor.x(), -anchor.y());
        layers.push_back(layer);
    }
    selectedIndex = items.empty() ? -1 : 0;
    highlightSelected();
}

void ArcPopupController::installTracking() {
    // A panel that appears under the pointer hears it enter (enterEvent),
    // so the item under it is highlighted then.
    setMouseTracking(true);
}

void ArcPopupController::highlightSelected() {
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(layers.size())) return;
    layers[static_cast<std::size_t>(selectedIndex)].isSelected = true;
    update();
}

void ArcPopupController::unhighlightSelected() {
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(layers.size())) return;
    layers[static_cast<std::size_t>(selectedIndex)].isSelected = false;
    update();
}

std::optional<int> ArcPopupController::itemIndex(QPointF at) const {
    const QRectF bounds(0, 0, geometry.arcWidth, arcItemHeight);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const QPointF local = layers[i].transform.inverted().map(at);
        // A layer holds its bounds' left and top edges, not the right and
        // bottom ones.
        if (local.x() >= bounds.left() && local.x() < bounds.right() && local.y() >= bounds.top() &&
            local.y() < bounds.bottom())
            return static_cast<int>(i);
    }
    return std::nullopt;
}

void ArcPopupController::select(int index) {
    unhighlightSelected();
    selectedIndex = index;
    highlightSelected();
}

void ArcPopupController::choose(int index) {
    // The delegate may close the popup: nothing of it is touched after.
    if (delegate) delegate->didChooseItem(index);
}

void ArcPopupController::selectNext() {
    const ArcKeyEffect effect =
        arcKeyEffect(Qt::Key_Down, Qt::NoModifier, selectedIndex, static_cast<int>(items.size()));
    select(effect.selectedIndex);
}

void ArcPopupController::selectPrevious() {
    const ArcKeyEffect effect =
        arcKeyEffect(Qt::Key_Up, Qt::NoModifier, selectedIndex, static_cast<int>(items.size()));
    select(effect.selectedIndex);
}

void ArcPopupController::chooseSelected() {
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(items.size())) return;
    const int index = selectedIndex;
    select(index);
    choose(index);
}

bool ArcPopupController::handleKeyDown(const QKeyEvent& event) {
    const ArcKeyEffect effect =
        arcKeyEffect(event.key(), event.modifiers(), selectedIndex, static_cast<int>(items.size()));
    if (!effect.consumed) return false;
    switch (event.key()) {
        case Qt::Key_Down:
            selectNext();
            break;
        case Qt::Key_Up:
            selectPrevious();
            break;
        case Qt::Key_Return:
            chooseSelected();
            break;
        default:  // a digit
            select(effect.selectedIndex);
            choose(effect.selectedIndex);
            break;
    }
    return true;
}

bool ArcPopupController::eventFilter(QObject* watched, QEvent* event) {
    // Each key press once, as its window receives it.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
    if (!isVisible() || !window()->isVisible()) return false;
    return handleKeyDown(*static_cast<QKeyEvent*>(event));
}

void ArcPopupController::enterEvent(QEnterEvent* event) {
    if (auto index = itemIndex(event->position())) select(*index);
    QWidget::enterEvent(event);
}

void ArcPopupController::mouseMoveEvent(QMouseEvent* event) {
    // Over a gap the last highlight stays.
    if (auto index = itemIndex(event->position())) select(*index);
}

void ArcPopupController::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto index = itemIndex(event->position());
    if (!index) return;
    select(*index);
    choose(*index);
}

void ArcPopupController::paintEvent(QPaintEvent*) {
    // Drawn at the sharpest screen's scale, as the layers' contents are.
    const double scale = maxBackingScaleFactor();
    QImage canvas((QSizeF(size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        drawLayers(painter);
    }
    QPainter(this).drawImage(QPointF(0, 0), canvas);
}

void ArcPopupController::drawLayers(QPainter& painter) const {
    const Geometry& g = geometry;
    const double sweep = arcSweep(items.size());
    const double slice = 0.85 * sweep / static_cast<double>(std::max<std::size_t>(items.size(), 1));
    const QPointF c = arcCentre(g);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    strokeArcBand(painter, c, g.arcInnerRadius + g.arcWidth / 2, g.arcWidth, QColor(59, 54, 63, 230),
                  -sweep / 2, sweep);
    strokeArcBand(painter, c, g.arcInnerRadius + g.smallArcWidth / 2, g.smallArcWidth,
                  QColor(44, 40, 47, 230), sweep / 2, -sweep);
    const QPointF anchor = c - arcItemFrame(g).topLeft();
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const ArcItemLayer& layer = layers[i];
        painter.setTransform(layer.transform);
        // The item's part of the outer band, lit while selected.
        if (layer.isSelected)
            strokeArcBand(painter, anchor, g.arcInnerRadius + g.arcWidth / 2 + g.smallArcWidth / 2,
                          g.arcWidth - g.smallArcWidth, QColor(255, 255, 255, 64), slice / 2, -slice);
        const QRectF badge(g.smallArcWidth / 2 - 12, 0, 24, 24);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(54, 49, 58));
        painter.drawRoundedRect(badge, 12, 12);
        drawArcText(painter, badge, layer.digit, g.keyFontSize, QFont::DemiBold, QColor(255, 255, 255, 217),
                    Qt::AlignHCenter);
        const QRectF icon(g.smallArcWidth + 6, 0, 24, 24);
        const QImage& image = items[i].image;
        if (!image.isNull()) {
            const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
            painter.drawImage(QRectF(icon.center() - QPointF(size.width(), size.height()) / 2, size), image);
        }
        const QRectF label(icon.right() + 6, 0, g.arcWidth - icon.right() - 6, arcItemHeight);
        drawArcText(painter, label, items[i].label, g.fontSize, QFont::Medium, Qt::white, Qt::AlignLeft);
    }
}

// --- ArcPopup ---

ArcPopup::ArcPopup()
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint),
      controller_(new ArcPopupController(this)) {
    setObjectName(QStringLiteral("ArcPopup"));
    setWindowTitle(QStringLiteral("Pilvar tag kinds"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_);
    setFixedSize(controller_->size());
    setWindowLevel(this, level);
    const ArcPopupController::Geometry g = controller_->geometry;
    const double sweep = arcSweep(controller_->items.size());
    drawOpaqueShapeWithoutCompositor(
        this,
        [g, sweep](const QSize&) {
            return QRegion(arcBandPath(g, arcCentre(g), sweep).toFillPolygon().toPolygon());
        },
        QColor(59, 54, 63));
}

void ArcPopup::show(QWidget* view, const QRectF& rect) {
    QWidget::show();
    raise();
    activateWindow();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!view || !view->window()->isVisible()) {
        if (QScreen* s = screen() ? screen() : primary) {
            const QRect area = s->geometry();
            move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
        }
        return;
    }
    const QRectF global(QPointF(view->mapToGlobal(rect.topLeft())), rect.size());
    // The selection's screen: a new panel's own is the main one.
    QScreen* s = QGuiApplication::screenAt(global.center().toPoint());
    if (!s) s = screen();
    if (!s || !primary) return;
    const double desktopBottom = primary->geometry().y() + primary->geometry().height();
    const QPointF origin = arcPopupOrigin(global, QRectF(s->geometry()), QSizeF(size()), desktopBottom);
    move(QPoint(static_cast<int>(std::lround(origin.x())), static_cast<int>(std::lround(origin.y()))));
}

}  // namespace tavrinox
