#include "common/views/VisualEffectView.h"

#include <QPainter>
#include <QRegion>

namespace mnemix {

VisualEffectView::VisualEffectView(Material material, BlendingMode blendingMode, QWidget* parent)
    : QWidget(parent), material_(material), blendingMode_(blendingMode) {
    setAttribute(Qt::WA_TranslucentBackground, blendingMode_ == BlendingMode::behindWindow);
}

void VisualEffectView::setState(State state) {
    state_ = state;
    update();
}

void VisualEffectView::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    masked_ = true;
    applyMask();
}

void VisualEffectView::applyMask() {
    if (!masked_ || width() <= 0 || height() <= 0) return;
    const auto polygon = rounded(QRectF(rect()), Corners::all, cornerRadius_).toFillPolygon().toPolygon();
    setMask(QRegion(polygon, Qt::WindingFill));
}

void VisualEffectView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyMask();
}

void VisualEffectView::paintEvent(QPaintEvent*) {
    QColor fill;
    switch (material_) {
        case Material::dark:
        case Material::hudWindow:
        case Material::fullScreenUI:
            fill = QColor(30, 30, 30);
            break;
        case Material::light:
            fill = QColor(236, 236, 236);
            break;
        default:
            fill = palette().color(QPalette::Window);
            break;
    }
    const bool dimmed =
        state_ == State::inactive || (state_ == State::followsWindowActiveState && !isActiveWindow());
    fill.setAlpha(blendingMode_ == BlendingMode::behindWindow ? (dimmed ? 250 : 235) : 255);
    QPainter painter(this);
    painter.fillRect(rect(), fill);
}

}  // namespace mnemix
