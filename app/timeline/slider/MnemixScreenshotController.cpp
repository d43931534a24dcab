#include "timeline/slider/MnemixScreenshotController.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "timeline/controller/ToolbarImages.h"
#include "ui/MouseTrackingButton.h"

namespace tavrinox {

namespace {

// The picture scaled into the frame, its corners rounded and its green
// border drawn over it.
class FramedImage : public QLabel {
public:
    using QLabel::QLabel;
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF bounds = QRectF(rect());
        QPainterPath clip;
        clip.addRoundedRect(bounds, MnemixScreenshotController::cornerRadius,
                            MnemixScreenshotController::cornerRadius);
        if (!image.isNull()) {
            p.save();
            p.setClipPath(clip);
            // Proportionally up or down, centred.
            const QSizeF fitted = QSizeF(image.size()).scaled(bounds.size(), Qt::KeepAspectRatio);
            const QRectF target(bounds.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
            p.drawImage(target, image);
            p.restore();
        }
        const double half = MnemixScreenshotController::borderWidth / 2.0;
        p.setPen(QPen(MnemixScreenshotController::borderColor(), MnemixScreenshotController::borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(bounds.adjusted(half, half, -half, -half), MnemixScreenshotController::cornerRadius,
                          MnemixScreenshotController::cornerRadius);
    }
};

}  // namespace

MnemixScreenshotController::MnemixScreenshotController(QWidget* dimView, QWidget* parent)
    : QWidget(parent), dimView_(dimView) {
    setObjectName("screenshotPreview");
    imageView_ = new FramedImage(this);
    imageView_->setObjectName("screenshotImage");
    closeButton_ = new MouseTrackingButton(this);
    closeButton_->setObjectName("screenshotCloseButton");
    closeButton_->setImage(toolbarImage("close_button_icon"));
    closeButton_->setAlternateImage(toolbarImage("close_button_hovered_icon"));
    closeButton_->setHandCursor(false);
    closeButton_->setFixedSize(closeSide, closeSide);
    closeButton_->awakeFromNib();
    closeButton_->move(closeInset, closeInset);
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { hide(); });
    QWidget::hide();
}

void MnemixScreenshotController::setScreenshot(const std::optional<QImage>& screenshot) {
    if (screenshot && screenshot->height() > 0) {
        screenshot_ = *screenshot;
        aspect_ = static_cast<double>(screenshot->width()) / screenshot->height();
        static_cast<FramedImage*>(imageView_)->image = screenshot_;
        show();
        raise();
        if (dimView_) dimView_->show();
        layoutImage();
        imageView_->update();
        return;
    }
    screenshot_ = QImage();
    static_cast<FramedImage*>(imageView_)->image = QImage();
    imageView_->update();
    hide();
}

void MnemixScreenshotController::hide() {
    QWidget::hide();
    if (dimView_) dimView_->hide();
}

void MnemixScreenshotController::layoutImage() {
    // The panel is as wide as its picture; the close button sits on the
    // picture's top left.
    const int h = height();
    const int w = static_cast<int>(std::lround(h * aspect_));
    imageView_->setGeometry(0, 0, w, h);
    if (width() != w) resize(w, h);
    closeButton_->raise();
}

void MnemixScreenshotController::resizeEvent(QResizeEvent*) {
    layoutImage();
}

}  // namespace tavrinox
