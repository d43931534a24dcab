#include "timeline/controller/HintViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "ui/TextFields.h"

namespace tavrinox {

namespace {
constexpr int iconSize = 18;
}

HintViewController::HintViewController(QWidget* parent)
    : QWidget(parent),
      icon_(new QLabel(this)),
      label_(new TailTruncatingLabel(this)),
      dismissButton_(new QPushButton(this)) {
    setObjectName("HintViewController");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(iconLeading_, 6, 8, 6);
    row->setSpacing(8);
    icon_->setFixedSize(iconSize, iconSize);
    icon_->hide();
    label_->setStyleSheet("color: rgba(255, 255, 255, 230); font-size: 13px;");
    dismissButton_->setText(QStringLiteral("\u2715"));
    dismissButton_->setFlat(true);
    dismissButton_->setFixedSize(20, 20);
    dismissButton_->setCursor(Qt::PointingHandCursor);
    dismissButton_->setStyleSheet("color: rgba(255, 255, 255, 180); border: none;");
    row->addWidget(icon_);
    row->addWidget(label_);
    row->addWidget(dismissButton_);
    connect(dismissButton_, &QPushButton::clicked, this, [this] {
        if (auto block = dismissBlock) block();
    });
}

void HintViewController::setText(const QString& text) {
    label_->setText(text);
    adjustSize();
}

void HintViewController::setImage(const std::optional<QIcon>& image) {
    if (image && !image->isNull()) {
        icon_->setPixmap(image->pixmap(iconSize, iconSize));
        icon_->show();
    } else {
        icon_->clear();
        icon_->hide();
    }
    adjustSize();
}

void HintViewController::setIconLeading(int leading) {
    iconLeading_ = leading;
    relayout();
}

void HintViewController::relayout() {
    if (auto* row = qobject_cast<QHBoxLayout*>(layout())) {
        const QMargins margins = row->contentsMargins();
        row->setContentsMargins(iconLeading_, margins.top(), margins.right(), margins.bottom());
    }
    adjustSize();
}

void HintViewController::paintEvent(QPaintEvent*) {
    // A dark capsule, so the text reads over any frame.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(path, QColor(20, 20, 24, 215));
    painter.setPen(QColor(255, 255, 255, 40));
    painter.drawPath(path);
}

}  // namespace tavrinox
