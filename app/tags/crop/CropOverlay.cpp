#include "tags/crop/CropOverlay.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWindow>
#include <cmath>

#include "tags/capture/TagMaker.h"
#include "tags/support/ScreenOverlay.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

QPointer<CropOverlay> liveOverlay;

bool looksDark(const QWidget* view) {
    return view->palette().color(QPalette::Window).lightnessF() < 0.5;
}

}  // namespace

CropMasks cropMasks(QPointF s, QPointF c, double width, double height) {
    CropMasks m;
    m.bottom = QRectF(0, 0, width, std::min(c.y(), s.y()));
    const double top = std::max(s.y(), c.y());
    m.top = QRectF(0, top, width, height - top);
    const double middle = height - (m.top.height() + m.bottom.height());
    m.left = QRectF(0, m.bottom.bottom(), std::min(c.x(), s.x()), middle);
    const double right = std::max(s.x(), c.x());
    m.right = QRectF(right, m.bottom.bottom(), width - right, middle);
    return m;
}

QString cropLabelText(double value) {
    return QString::number(static_cast<long long>(std::round(value)));
}

// --- CroppingView ---

CroppingView::CroppingView(const QImage& screen, Finished finished, QWidget* parent)
    : QWidget(parent), screen_(screen), finished_(std::move(finished)) {
    setObjectName("croppingView");
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    const bool dark = looksDark(this);
    maskColor_ =
        dark ? QColor::fromRgbF(0.7952535f, 0.7952535f, 0.7952535f, 0.2f) : QColor::fromRgbF(0, 0, 0, 0.3f);
    outlineColor_ = dark ? QColor::fromRgbF(0, 0, 0, 0.75f) : QColor::fromRgbF(0.25f, 0.25f, 0.25f, 0.5f);
    for (auto** label : {&xPositionLabel_, &yPositionLabel_}) {
        *label = new QLabel(this);
        (*label)->setAlignment(Qt::AlignCenter);
        (*label)->setAttribute(Qt::WA_TransparentForMouseEvents);
        (*label)->setStyleSheet("color: white; background: transparent;");
        (*label)->hide();
    }
    xPositionLabel_->setObjectName("xPositionLabel");
    yPositionLabel_->setObjectName("yPositionLabel");
}

QPointF CroppingView::upPoint(const QPointF& p) const {
    return QPointF(std::round(p.x()), std::round(height() - p.y()));
}

QRectF CroppingView::toWidget(const QRectF& up) const {
    return flippedRect(up, height());
}

void CroppingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!screen_.isNull()) painter.drawImage(rect(), screen_);
    if (!selectedRect_) {
        // Dimmed evenly until the first drag.
        painter.fillRect(rect(), maskColor_);
    } else {
        const CropMasks m = cropMasks(*startPoint_, *pointer_, width(), height());
        for (const QRectF& r : {m.bottom, m.top, m.left, m.right}) painter.fillRect(toWidget(r), maskColor_);
    }
    if (!dragging_ || !startPoint_) return;
    const QPointF c = pointer_.value_or(*startPoint_);
    if (selectedRect_) {
        painter.setPen(QPen(outlineColor_, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(toWidget(*selectedRect_));
    }
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1));
    const double y = height() - c.y();
    painter.drawLine(QPointF(0, y), QPointF(width(), y));
    painter.drawLine(QPointF(c.x(), 0), QPointF(c.x(), height()));
}

void CroppingView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    startPoint_ = upPoint(event->position());
    pointer_ = startPoint_;
    dragging_ = true;
    update();
}

void CroppingView::mouseMoveEvent(QMouseEvent* event) {
    if (!startPoint_ || !dragging_) return;
    dragTo(upPoint(event->position()));
}

void CroppingView::dragTo(QPointF c) {
    const QPointF s = *startPoint_;
    pointer_ = c;
    selectedRect_ = QRectF(std::min(c.x(), s.x()), std::min(c.y(), s.y()), std::abs(s.x() - c.x()),
                           std::abs(s.y() - c.y()));
    xPositionLabel_->setText(cropLabelText(c.x()));
    yPositionLabel_->setText(cropLabelText(c.y()));
    xPositionLabel_->setGeometry(toWidget(QRectF(c.x() + 2, c.y() - 20, 40, 20)).toRect());
    yPositionLabel_->setGeometry(toWidget(QRectF(c.x() + 2, c.y() - 36, 40, 20)).toRect());
    xPositionLabel_->show();
    yPositionLabel_->show();
    update();
}

void CroppingView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    xPositionLabel_->hide();
    yPositionLabel_->hide();
    update();
    // A click without a drag keeps the overlay for another try.
    if (!selectedRect_) return;
    if (finished_) finished_(selectedRect_);
}

void CroppingView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (finished_) finished_(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- CropOverlay ---

CropOverlay* CropOverlay::current() {
    return liveOverlay;
}

CropOverlay* CropOverlay::show(CropOverlayServices services) {
    if (liveOverlay) return liveOverlay;
    if (!services.cropMoment)
        services.cropMoment = [](const QRectF& rect) { TagMaker::shared().capture(rect); };
    auto* overlay = new CropOverlay(std::move(services));
    liveOverlay = overlay;
    overlay->fadeButton(0);
    overlay->QWidget::show();
    overlay->raise();
    overlay->activateWindow();
    overlay->view_->setFocus();
    grabKeyboardWhenShown(overlay);
    return overlay;
}

CropOverlay::CropOverlay(CropOverlayServices services)
    : QWidget(nullptr, screenOverlayFlags), services_(std::move(services)) {
    setObjectName("CropOverlay");
    setWindowTitle("Pilvar area capture");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowLevel(this, level);
    setGeometry(mainScreenGeometry());
    // Without a compositor a translucent window shows black: the overlay
    // shows the screen as it was, dimmed.
    const QImage shot = grabMainScreen();
    view_ = new CroppingView(
        shot, [this](std::optional<QRectF> rect) { finish(rect); }, this);
    view_->setGeometry(rect());
    resignObserver_ = whenAppResignsActive(this, [this] { finish(std::nullopt); });
}

CropOverlay::~CropOverlay() {
    disconnect(resignObserver_);
}

void CropOverlay::finish(std::optional<QRectF> rect) {
    if (std::exchange(finished_, true)) return;
    close();
    fadeButton(1);
    // The frame is grabbed once the screen under the overlay has been
    // drawn again, so the dimmed overlay is not in it.
    if (rect && services_.cropMoment)
        QTimer::singleShot(150, qApp, [crop = services_.cropMoment, area = *rect] { crop(area); });
}

void CropOverlay::closeEvent(QCloseEvent* event) {
    if (liveOverlay == this) liveOverlay = nullptr;
    if (windowHandle()) windowHandle()->setKeyboardGrabEnabled(false);
    if (!finished_) {
        finished_ = true;
        fadeButton(1);
    }
    QWidget::closeEvent(event);
}

void CropOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CropOverlay::fadeButton(double to) {
    QWidget* button = services_.floatingButtonWindow ? services_.floatingButtonWindow() : nullptr;
    if (!button) return;
    auto* fade = new QPropertyAnimation(button, "windowOpacity", button);
    fade->setDuration(200);
    fade->setEndValue(to);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace tavrinox
