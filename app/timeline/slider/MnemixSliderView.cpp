#include "timeline/slider/MnemixSliderView.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "timeline/utilities/DropShadow.h"
#include "ui/GeometryUtilities.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

// The slider's parts, in points.
constexpr int kSideInset = 24;  // scale ends from the slider's sides
constexpr int kScaleTop = 32;   // scale from the slider's top
constexpr int kScaleHeight = 26;
constexpr int kKnobWidth = 104;
constexpr int kKnobHeight = 22;
// The capsule's leftmost place: right of the app's icon and the playback
// indicator that sit on the knob's row at the slider's left (4 to 60).
constexpr int kKnobLeftmost = 64;
constexpr int kKnobTop = 6;
constexpr int kMarkerWidth = 12;

// Halves away from zero.
double sliderRounded(double v) {
    return std::round(v);
}

}  // namespace

void KnobConstraint::setConstant(double constant) {
    constant_ = constant;
    if (onChange) onChange();
}

// ---- Knob -----------------------------------------------------------------

MnemixKnobView::MnemixKnobView(QWidget* parent) : LayerBackedView(parent) {
    setCornerRadius(kKnobHeight / 2.0);
    setBorderWidth(1);
    setBorderColor(QColor(255, 255, 255, 90));
    setGradientTop(QColor(58, 58, 68));
    setGradientBottom(QColor(84, 84, 96));
    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setFont(systemFont(12, QFont::DemiBold));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, QColor(240, 240, 245));
    label_->setPalette(palette);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::OpenHandCursor);
}

void MnemixKnobView::resizeEvent(QResizeEvent* event) {
    LayerBackedView::resizeEvent(event);
    label_->setGeometry(rect());
}

QPointF MnemixKnobView::inSuperview(QMouseEvent* event) const {
    // The knob's parent does not move while the knob does. From the local
    // position, which keeps the pointer's fractions (the global one is cut
    // to whole points on its way).
    return mapToParent(event->position());
}

void MnemixKnobView::mouseDown(QMouseEvent* event) {
    if (!knobPosition) return;
    startPoint = inSuperview(event);
    startPosition = knobPosition->constant();
}

void MnemixKnobView::mouseDragged(QMouseEvent* event) {
    if (!startPoint || !knobPosition) return;
    double v = inSuperview(event).x() - startPoint->x() + startPosition;
    v = std::min(0.0, v);
    v = std::max(-sliderLength, v);
    knobPosition->setConstant(sliderRounded(v));
    // From the unrounded value, so the position moves as finely as the
    // pointer does.
    position = 1 - std::abs(v) / sliderLength;
    if (delegate) delegate->knobViewDidMoveTo(this, position);
}

void MnemixKnobView::mouseUp(QMouseEvent*) {
    startPoint.reset();
}

void MnemixKnobView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) mouseDown(event);
}

void MnemixKnobView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) mouseDragged(event);
}

void MnemixKnobView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) mouseUp(event);
}

// ---- Knob position view ----------------------------------------------------

KnobPositionView::KnobPositionView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::OpenHandCursor);
    QImage marker(kMarkerWidth, 32, QImage::Format_ARGB32_Premultiplied);
    marker.fill(Qt::transparent);
    QPainter p(&marker);
    p.setRenderHint(QPainter::Antialiasing);
    // A bright line, wider at the top where it meets the knob.
    p.fillRect(QRectF(kMarkerWidth / 2.0 - 1, 0, 2, 32), QColor(255, 255, 255, 220));
    QPainterPath head;
    head.moveTo(kMarkerWidth / 2.0 - 4, 0);
    head.lineTo(kMarkerWidth / 2.0 + 4, 0);
    head.lineTo(kMarkerWidth / 2.0, 6);
    head.closeSubpath();
    p.fillPath(head, QColor(255, 255, 255, 230));
    p.end();
    indicator_ = {marker, QMarginsF(0, 16, 0, 8), StretchableImage::ResizingMode::tile};
}

void KnobPositionView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    indicator_.draw(p, rect());
}

// The event as the knob would have had it.
void KnobPositionView::forward(QMouseEvent* event, void (MnemixKnobView::*handler)(QMouseEvent*)) {
    if (!knob) return;
    QMouseEvent forwarded(event->type(), knob->mapFromParent(mapToParent(event->position())),
                          event->scenePosition(), event->globalPosition(), event->button(), event->buttons(),
                          event->modifiers());
    (knob->*handler)(&forwarded);
}

void KnobPositionView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) forward(event, &MnemixKnobView::mouseDown);
}

void KnobPositionView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) forward(event, &MnemixKnobView::mouseDragged);
}

void KnobPositionView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) forward(event, &MnemixKnobView::mouseUp);
}

// ---- Slider -----------------------------------------------------------------

MnemixSliderView::MnemixSliderView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    scale_ = new MnemixScaleView(this);
    knobPositionView_ = new KnobPositionView(this);
    knobView_ = new MnemixKnobView(this);
    knobPositionView_->knob = knobView_;
    // The knob's rule: its position view centred on the scale's right end
    // plus the constant.
    constraint_.onChange = [this] { placeKnob(); };
    knobView_->knobPosition = &constraint_;
    knobView_->delegate = this;
    scale_->delegate = this;
    applyDropShadow(this);
}

double MnemixSliderView::knobPosition() const {
    return knobView_->position;
}

void MnemixSliderView::moveKnob(double position) {
    knobView_->position = position;
    constraint_.setConstant(-sliderRounded((1 - position) * knobView_->sliderLength));
}

void MnemixSliderView::setKnobPosition(double position) {
    if (knobView_->isDragging()) return;
    moveKnob(position);
}

QPainterPath MnemixSliderView::shadowPath() const {
    return shadowPath_;
}

void MnemixSliderView::placeKnob() {
    const QRect scale = scale_->scaleGeometry();
    const double centre = scale.x() + scale.width() + constraint_.constant();
    const int markerLeft = static_cast<int>(std::lround(centre - kMarkerWidth / 2.0));
    knobPositionView_->move(markerLeft, knobPositionView_->y());
    // The capsule stays whole inside the slider at either end; the marker
    // under it keeps the exact place.
    const int knobLeft = static_cast<int>(std::lround(centre - knobView_->width() / 2.0));
    knobView_->move(
        std::clamp(knobLeft, kKnobLeftmost, std::max(kKnobLeftmost, width() - knobView_->width())),
        knobView_->y());
}

int MnemixSliderView::knobWidth() const {
    // Wide enough for the date the timeline writes on it.
    const QFontMetrics metrics(knobView_->label()->font());
    return std::max(kKnobWidth,
                    metrics.horizontalAdvance(knobView_->label()->text()) + 2 * kKnobHeight / 2 + 4);
}

void MnemixSliderView::setKnobText(const QString& text) {
    if (knobView_->label()->text() == text) return;
    knobView_->label()->setText(text);
    const int w = knobWidth();
    if (w == knobView_->width()) return;
    knobView_->resize(w, kKnobHeight);
    placeKnob();
}

void MnemixSliderView::layout() {
    const int w = width();
    scale_->setScaleGeometry(QRect(kSideInset, kScaleTop, w - 2 * kSideInset, kScaleHeight));
    knobPositionView_->resize(kMarkerWidth, kScaleTop + kScaleHeight - (kKnobTop + kKnobHeight));
    knobPositionView_->move(knobPositionView_->x(), kKnobTop + kKnobHeight);
    knobView_->resize(knobWidth(), kKnobHeight);
    knobView_->move(knobView_->x(), kKnobTop);
    placeKnob();
    shadowPath_ = BezierPath::roundedRect(QRectF(rect()), 20, 16).cgPath();
    applyDropShadow(this)->setShadowPath(shadowPath_);
    knobView_->sliderLength = scale_->scaleGeometry().width();
}

void MnemixSliderView::resizeEvent(QResizeEvent*) {
    layout();
}

void MnemixSliderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(shadowPath_, QColor(30, 30, 36, 240));
}

void MnemixSliderView::knobViewDidMoveTo(MnemixKnobView*, double position) {
    if (delegate) delegate->sliderViewDidChangeProgress(this, position);
}

void MnemixSliderView::scaleViewDidClickAt(MnemixScaleView*, double position) {
    if (!knobView_->isDragging()) moveKnob(position);
    // During a drag the dragged position is what counts.
    if (delegate) delegate->sliderViewDidChangeProgress(this, knobView_->position);
}

void MnemixSliderView::scaleViewDidHoverMarkAt(MnemixScaleView*, int index, double position) {
    if (delegate) delegate->sliderViewShowPreviewOfMarkAt(this, index, position);
}

void MnemixSliderView::scaleViewDidEndHover(MnemixScaleView*) {
    if (delegate) delegate->sliderViewHidePreview(this);
}

void MnemixSliderView::scaleViewDidClickMarkAt(MnemixScaleView*, int index) {
    if (delegate) delegate->sliderViewOpenMarkAt(this, index);
}

}  // namespace tavrinox
