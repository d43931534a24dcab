#include "timeline/overlays/OCRSelectView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "common/MainThread.h"
#include "common/Measure.h"
#include "xray/OCRBoxesInfo.h"
#include "xray/OCRWindowController.h"

namespace tavrinox {

QColor OCRSelectView::ocrColor() {
    return QColor::fromRgbF(0.16913734f, 1.0f, 0.0074285916f, 1.0f);
}

QColor OCRSelectView::ocrFillColor() {
    return QColor::fromRgbF(0.16913734f, 1.0f, 0.0074285916f, 0.18244328f);
}

OCRSelectView::OCRSelectView(QWidget* parent, OCRWindowController* ocrWindow, mnemix::MainTimerFactory timers)
    : QWidget(parent), ocrWindow_(ocrWindow), ocrBoxesInfo_(std::make_shared<OCRBoxesInfo>()) {
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    debouncedBoundingBoxCalculation_ = std::make_unique<mnemix::Debouncer>(
        0.5, [this] { calculateBoundingBoxes(); }, std::move(timers));
}

OCRSelectView::~OCRSelectView() = default;

OCRWindowController& OCRSelectView::ocrWindow() {
    return ocrWindow_ ? *ocrWindow_ : OCRWindowController::shared();
}

void OCRSelectView::requestBoundingBoxes(std::optional<mnemix::CMTime> time) {
    clearSelection();
    ocrWindow().clearHighlight();
    textlines_.clear();
    lastRequestedCmTime_ = time;
    waitingForPicture_ = false;
    debouncedBoundingBoxCalculation_->call();
}

void OCRSelectView::pictureDidChange() {
    if (std::exchange(waitingForPicture_, false)) calculateBoundingBoxes();
}

void OCRSelectView::calculateBoundingBoxes() {
    if (hidden_) {
        detectionWhenShown_ = true;
        return;
    }
    if (!frameSource_ || !lastRequestedCmTime_) return;
    auto frame = frameSource_();
    // A jump decodes for a while: the picture on screen is the frame before.
    if (!frame || !(frame->second == *lastRequestedCmTime_)) {
        waitingForPicture_ = true;
        return;
    }
    QPointer<OCRSelectView> self(this);
    queue_.async([self, boxesInfo = ocrBoxesInfo_, image = frame->first, time = frame->second] {
        mnemix::Measure::async("OCR.calculateBoundingBoxes", "at:" + time.asDate(),
                               [&](std::function<void()> done) {
                                   boxesInfo->detectTextBoxes(
                                       image, time, done, [&](std::vector<QRectF> boxes, mnemix::CMTime at) {
                                           mnemix::runOnMain([self, boxes = std::move(boxes), image, at] {
                                               if (self) self->applyBoundingBoxes(boxes, image, at);
                                           });
                                       });
                               });
    });
}

void OCRSelectView::applyBoundingBoxes(std::vector<QRectF> boxes, const QImage& image, mnemix::CMTime time) {
    if (!lastRequestedCmTime_ || !(*lastRequestedCmTime_ == time)) return;
    ocrWindow().setCurrentFrame(image, time);
    textlines_ = std::move(boxes);
    imageSize_ = image.size();
    updateActiveOCRBox();
}

void OCRSelectView::updateActiveOCRBox() {
    if (lastMousePosition_) activeOCRBox_ = box(imagePoint(*lastMousePosition_));
    hoverShown_ = activeOCRBox_.has_value();
    update();
}

void OCRSelectView::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (!visible) {
        clearSelection();
        ocrWindow().clearHighlight();
    }
}

void OCRSelectView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    hidden_ = false;
    if (detectionWhenShown_) {
        detectionWhenShown_ = false;
        debouncedBoundingBoxCalculation_->call();
    }
}

void OCRSelectView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    hidden_ = true;
    // Freed on the queue, after a detection it may be running.
    queue_.async([old = std::move(ocrBoxesInfo_)] {});
    ocrBoxesInfo_ = std::make_shared<OCRBoxesInfo>();
}

QRectF OCRSelectView::expandedToTextLines(const QRectF& rect) const {
    double minX = rect.left(), minY = rect.top(), maxX = rect.right(), maxY = rect.bottom();
    for (const auto& line : textlines_) {
        // Touching the rectangle as given, not as grown so far; a rectangle
        // of no size touches the boxes strictly around its point.
        const bool touches = rect.isEmpty() ? line.left() < rect.left() && rect.left() < line.right() &&
                                                  line.top() < rect.top() && rect.top() < line.bottom()
                                            : line.intersects(rect);
        if (!touches) continue;
        minX = std::min(minX, line.left());
        minY = std::min(minY, line.top());
        maxX = std::max(maxX, line.right());
        maxY = std::max(maxY, line.bottom());
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

std::optional<QRectF> OCRSelectView::box(const QPointF& p) const {
    for (const auto& line : textlines_)
        if (line.left() < p.x() && p.x() < line.right() && line.top() < p.y() && p.y() < line.bottom())
            return line;
    return std::nullopt;
}

QPainterPath OCRSelectView::outline(const QRectF& rect) {
    QPainterPath path;
    const double rx = rect.width() < 6 ? 0 : cornerRadius;
    const double ry = rect.height() < 6 ? 0 : cornerRadius;
    path.addRoundedRect(rect, rx, ry);
    return path;
}

QPointF OCRSelectView::imagePoint(const QPointF& widgetPoint) const {
    const double sx = imageSize_.isEmpty() || width() <= 0 ? 1.0 : imageSize_.width() / width();
    const double sy = imageSize_.isEmpty() || height() <= 0 ? 1.0 : imageSize_.height() / height();
    return QPointF(std::round(widgetPoint.x() * sx), std::round(widgetPoint.y() * sy));
}

void OCRSelectView::clearSelection() {
    selectedRect_.reset();
    selectionShown_ = false;
    hoverShown_ = false;
    update();
}

void OCRSelectView::showSelection(const QRectF& rect) {
    shownSelectedRect_ = rect;
    selectionShown_ = true;
    update();
}

void OCRSelectView::mouseMoveEvent(QMouseEvent* event) {
    lastMousePosition_ = event->position();
    if (event->buttons() & Qt::LeftButton) {
        dragged_ = true;
        altKeyPressed_ = event->modifiers() & Qt::AltModifier;
        activeOCRBox_.reset();
        hoverShown_ = false;
        if (startPoint_) {
            const QPointF p = imagePoint(event->position());
            selectedRect_ = QRectF(std::min(p.x(), startPoint_->x()), std::min(p.y(), startPoint_->y()),
                                   std::abs(p.x() - startPoint_->x()), std::abs(p.y() - startPoint_->y()));
            showSelection(altKeyPressed_ ? *selectedRect_ : expandedToTextLines(*selectedRect_));
            ocrWindow().clearHighlight();
        }
        reportWindowOverlayState();
        return;
    }
    activeOCRBox_ = window() && rect().contains(event->position().toPoint())
                        ? box(imagePoint(event->position()))
                        : std::nullopt;
    hoverShown_ = activeOCRBox_.has_value();
    update();
    reportWindowOverlayState();
}

void OCRSelectView::wheelEvent(QWheelEvent* event) {
    if (!wheelTarget_) return QWidget::wheelEvent(event);
    QWheelEvent forwarded(wheelTarget_->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                          event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(),
                          event->phase(), event->inverted(), event->source());
    QCoreApplication::sendEvent(wheelTarget_, &forwarded);
    event->setAccepted(forwarded.isAccepted());
}

void OCRSelectView::mousePressEvent(QMouseEvent* event) {
    lastMousePosition_ = event->position();
    if (event->button() != Qt::LeftButton) return;
    dragged_ = false;
    startPoint_ = imagePoint(event->position());
}

void OCRSelectView::mouseReleaseEvent(QMouseEvent* event) {
    lastMousePosition_ = event->position();
    if (event->button() != Qt::LeftButton) return;
    const QPointF p = imagePoint(event->position());
    bool hadSomething = true;
    if (startPoint_ && p == *startPoint_) {
        hadSomething = selectionShown_ || selectedRect_ || activeOCRBox_;
        selectedRect_ = QRectF(*startPoint_, QSizeF(0, 0));
        showSelection(altKeyPressed_ ? *selectedRect_ : expandedToTextLines(*selectedRect_));
    }
    if (selectedRect_ && selectedRect_->width() < 7 && selectedRect_->height() < 7) {
        clearSelection();
        ocrWindow().clearHighlight();
        if (activeOCRBox_) {
            const QRectF hovered = *activeOCRBox_;
            showSelection(hovered);
            activeOCRBox_.reset();
            hoverShown_ = false;
            ocrWindow().recognize(7, hovered.toRect());
        } else if (!hadSomething && !dragged_) {
            if (delegate_) delegate_->ocrSelectViewDidClickOutsideText(this);
        }
    } else if (selectedRect_ && shownSelectedRect_.width() >= 7 && shownSelectedRect_.height() >= 7) {
        ocrWindow().recognize(3, shownSelectedRect_.toRect());
    } else if (selectedRect_) {
        clearSelection();
        ocrWindow().clearHighlight();
    }
    endSelection();
}

void OCRSelectView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // The pointer's last place is no longer over the frame: the box there
    // is not outlined, neither now nor when the next frame's boxes come.
    lastMousePosition_.reset();
    activeOCRBox_.reset();
    hoverShown_ = false;
    update();
    reportWindowOverlayState();
}

void OCRSelectView::endSelection() {
    startPoint_.reset();
    reportWindowOverlayState();
}

void OCRSelectView::reportWindowOverlayState() {
    if (delegate_) delegate_->ocrSelectView(this, !selectionShown_ && !selectedRect_ && !activeOCRBox_);
}

void OCRSelectView::paintEvent(QPaintEvent*) {
    if (!selectionShown_ && !(hoverShown_ && activeOCRBox_)) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!imageSize_.isEmpty()) painter.scale(width() / imageSize_.width(), height() / imageSize_.height());
    QPen pen(ocrColor(), 0.8);
    pen.setCosmetic(false);
    painter.setPen(pen);
    painter.setBrush(ocrFillColor());
    if (selectionShown_) painter.drawPath(outline(shownSelectedRect_));
    if (hoverShown_ && activeOCRBox_) painter.drawPath(outline(*activeOCRBox_));
}

}  // namespace tavrinox
