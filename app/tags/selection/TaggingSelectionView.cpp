#include "tags/selection/TaggingSelectionView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <cmath>

#include "common/MainThread.h"
#include "communicator/CommunicatorLog.h"
#include "platform/x11/Displays.h"
#include "tags/selection/ContentDetection.h"
#include "tags/support/ScreenOverlay.h"
#include "ui/GeometryUtilities.h"
#include "ui/LayerViews.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

constexpr auto selectionHintText =
    "Highlight elements to tag them, Hit [Enter] to tag fullscreen. Press [h] to hide controls.";

// Alt among the modifiers from Shift upwards, and nothing else of them.
bool optionAlone(Qt::KeyboardModifiers modifiers) {
    const auto relevant =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return relevant == Qt::AltModifier;
}

QRectF grown(const QRectF& rect, double by) {
    return rect.adjusted(-by, -by, by, by);
}

// The tag-shaped pointer of tagging; its tip, the hot spot, at the lower
// left.
QCursor taggingCursor() {
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tag;
    tag.moveTo(1, 39);
    tag.lineTo(4, 26);
    tag.lineTo(24, 6);
    tag.lineTo(34, 16);
    tag.lineTo(14, 36);
    tag.closeSubpath();
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(QColor(124, 247, 158));
    painter.drawPath(tag);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(25, 15), 2.5, 2.5);
    painter.end();
    return QCursor(pixmap, 0, 39);
}

}  // namespace

double highlightCornerSize(double insetLength) {
    if (insetLength >= 6) return 3;
    if (insetLength >= 4) return 2;
    if (insetLength >= 2) return 1;
    return 0;
}

TaggingSelectionView::TaggingSelectionView(const QImage& screen, QWidget* parent)
    : QWidget(parent), screen_(screen), cursor_(taggingCursor()) {
    setObjectName("taggingSelectionView");
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    hintView_ = new LayerBackedView(this);
    hintView_->setObjectName("selectionHint");
    hintView_->setCornerRadius(7);
    hintView_->setBackgroundColor(QColor::fromRgbF(0.16862746f, 0.15294118f, 0.18431373f, 0.78f));
    hintView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* label = new QLabel(selectionHintText, hintView_);
    label->setObjectName("selectionHintLabel");
    // A plain label's font: the system font at 13 points.
    label->setFont(systemFont(13));
    label->setStyleSheet("color: white; background: transparent;");
    auto* layout = new QHBoxLayout(hintView_);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->addWidget(label);
    hintView_->hide();
    showHint();
    // Once the view is in its window.
    QTimer::singleShot(0, this, [this] { detectContent(); });
}

TaggingSelectionView::~TaggingSelectionView() = default;

void TaggingSelectionView::setScreenAllowedRect(std::optional<QRectF> rect) {
    screenAllowedRect_ = rect;
    updateAllowedRect();
}

void TaggingSelectionView::updateAllowedRect() {
    if (!screenAllowedRect_) {
        allowedRect_.reset();
    } else {
        const QRectF root = platform::rootFromScreenFrame(*screenAllowedRect_, mainScreenGeometry());
        const QPointF local = mapFromGlobal(root.topLeft());
        allowedRect_ = flippedRect(QRectF(local, root.size()), height());
    }
    updateCursor();
}

QRectF TaggingSelectionView::allowedArea() const {
    return allowedRect_.value_or(QRectF(0, 0, width(), height()));
}

QRectF TaggingSelectionView::widgetRect(const QRectF& viewRect) const {
    return flippedRect(viewRect, height());
}

QPointF TaggingSelectionView::viewPoint(const QPointF& widgetPoint, bool whole) const {
    const QPointF up(widgetPoint.x(), height() - widgetPoint.y());
    return whole ? QPointF(std::round(up.x()), std::round(up.y())) : up;
}

void TaggingSelectionView::showHint() {
    hintView_->adjustSize();
    const QSize size = hintView_->sizeHint();
    hintView_->setGeometry((width() - size.width()) / 2, 40, size.width(), size.height());
    hintView_->show();
}

void TaggingSelectionView::enableCursor() {
    canShowCursor_ = true;
    updateCursor();
}

void TaggingSelectionView::updateCursor() {
    const QPointF pointer = viewPoint(mapFromGlobal(QCursor::pos()), false);
    const bool tagging = canShowCursor_ && !selectedRect_ && allowedArea().contains(pointer);
    if (tagging)
        setCursor(cursor_);
    else
        setCursor(Qt::ArrowCursor);
}

void TaggingSelectionView::highlight(std::optional<QRectF> rect) {
    if (highlighted_ == rect) return;
    highlighted_ = rect;
    update();
}

void TaggingSelectionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!screen_.isNull()) painter.drawImage(rect(), screen_);
    if (!highlighted_) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = widgetRect(*highlighted_);
    // From the lower-left to the upper-right corner.
    QLinearGradient gradient(frame.bottomLeft(), frame.topRight());
    gradient.setColorAt(0, QColor(64, 209, 255));
    gradient.setColorAt(1, QColor(124, 247, 158));
    QPainterPath outer;
    outer.addRoundedRect(frame, 3, 3);
    painter.setClipPath(outer);
    painter.setOpacity(0.3);
    painter.fillRect(frame, gradient);
    // A 2-point rim of the full gradient.
    const QRectF inner = frame.adjusted(2, 2, -2, -2);
    QPainterPath rim;
    rim.setFillRule(Qt::OddEvenFill);
    rim.addRect(frame);
    rim.addRoundedRect(inner, highlightCornerSize(inner.width()), highlightCornerSize(inner.height()));
    painter.setOpacity(1);
    painter.fillPath(rim, gradient);
}

void TaggingSelectionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateAllowedRect();
    if (!hintView_->isHidden()) showHint();
}

void TaggingSelectionView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    updateAllowedRect();
}

void TaggingSelectionView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (delegate_) delegate_->selectionViewDidCancel();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        selectedRect_ = allowedArea();
        updateCursor();
        if (delegate_) delegate_->selectionViewDidSelectFullScreen();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TaggingSelectionView::mouseMoveEvent(QMouseEvent* event) {
    updateCursor();
    if (event->buttons() & Qt::LeftButton) {
        if (!dragStartPoint_) return;
        const QRectF area = allowedArea();
        const QPointF p = viewPoint(event->position(), true);
        const QPointF c(std::clamp(p.x(), area.left(), area.right()),
                        std::clamp(p.y(), area.top(), area.bottom()));
        const QPointF s = *dragStartPoint_;
        QRectF candidate(std::min(s.x(), c.x()), std::min(s.y(), c.y()), std::abs(s.x() - c.x()),
                         std::abs(s.y() - c.y()));
        if (!simpleSelection_) candidate = clamped(boxes_.snap(candidate), area);
        selectedRect_ = candidate;
        highlight(clamped(grown(candidate, 5), area));
        return;
    }
    if (selectedRect_) return;
    // Hover is tracked over the allowed area only; leaving it keeps the
    // last highlight.
    const QPointF p = viewPoint(event->position(), false);
    if (!allowedArea().contains(p)) return;
    if (optionAlone(event->modifiers())) {
        highlight(std::nullopt);
        return;
    }
    const auto box = boxes_.box(p);
    highlight(box ? std::optional(clamped(grown(*box, 5), allowedArea())) : std::nullopt);
}

void TaggingSelectionView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (selectedRect_) {
        dragStartPoint_.reset();
        return;
    }
    const QPointF p = viewPoint(event->position(), true);
    if (!allowedArea().contains(p)) return;
    simpleSelection_ = optionAlone(event->modifiers());
    dragStartPoint_ = p;
    hintView_->hide();
    if (delegate_) delegate_->selectionViewDidStartSelecting();
}

void TaggingSelectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragStartPoint_) return;
    if (!selectedRect_) {
        const auto box = boxes_.box(viewPoint(event->position(), false));
        if (!box)
            showHint();
        else
            selectedRect_ = clamped(grown(*box, 5), allowedArea());
    }
    if (selectedRect_ && delegate_) delegate_->selectionView(*selectedRect_);
    updateCursor();
}

void TaggingSelectionView::detectContent() {
    if (!window()->windowHandle()) {
        ostrivan::printLine("Error: window ID not known for capturing screen OCR.");
        return;
    }
    if (screen_.isNull()) {
        ostrivan::printLine("Error: couldn't capture screen for OCR.");
        return;
    }
    QScreen* main = QGuiApplication::primaryScreen();
    const QSizeF screenSize = main ? QSizeF(main->geometry().size()) : QSizeF();
    const QImage image = screen_;
    const QPointer<TaggingSelectionView> self(this);
    auto deliver = [self](std::vector<QRectF> SelectionBoxes::*list, std::vector<QRectF> boxes) {
        mnemix::runOnMain([self, list, boxes = std::move(boxes)]() mutable {
            if (self) self->boxes_.*list = std::move(boxes);
        });
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->start([image, screenSize, deliver] {
        deliver(&SelectionBoxes::textBoxes, detectTextBoxes(image, screenSize));
    });
    pool->start([image, screenSize, deliver] {
        deliver(&SelectionBoxes::rectangles, detectRectangles(image, screenSize));
    });
    pool->start([image, screenSize, self] {
        auto found = findContentBoxes(image, screenSize.width());
        // Against the text boxes and rectangles that have arrived by then.
        mnemix::runOnMain([self, screenSize, found = std::move(found)] {
            if (!self) return;
            const QSizeF size = screenSize.isEmpty() ? QSizeF(self->screen_.size()) : screenSize;
            self->boxes_.objects =
                filterContentBoxes(found, self->boxes_.rectangles, self->boxes_.textBoxes, size);
        });
    });
}

// --- TaggingSelectionController ---

TaggingSelectionController::TaggingSelectionController(TaggingSelectionView* view, QObject* parent)
    : QObject(parent), view_(view) {}

void TaggingSelectionController::setScreenAllowedRect(std::optional<QRectF> rect) {
    if (view_) view_->setScreenAllowedRect(rect);
}

void TaggingSelectionController::viewDidAppear() {
    if (view_) QTimer::singleShot(250, view_, [view = view_] { view->enableCursor(); });
}

}  // namespace tavrinox
