#include "ui/MnemixSpaceCell.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/TextFields.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

// The tile's two images, drawn here: the app ships no image assets.
QPixmap spaceCellImage(const char* name) {
    constexpr int side = MnemixSpaceCellView::iconSide;
    QPixmap pixmap(QSize(side, side) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(255, 255, 255, 230);
    if (qstrcmp(name, "meta_spaces_icon") == 0) {
        // A desktop holding a window.
        painter.setPen(QPen(ink, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawRoundedRect(QRectF(4, 5, 6, 4.5), 1, 1);
    } else {
        // A clock at ten past.
        painter.setPen(QPen(ink, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(8, 8), QPointF(8, 4));
        painter.drawLine(QPointF(8, 8), QPointF(11, 9.5));
    }
    return pixmap;
}

QLabel* imageView(const char* name, QWidget* parent) {
    auto* view = new QLabel(parent);
    view->setObjectName(QLatin1String(name));
    view->setPixmap(spaceCellImage(name));
    view->setFixedSize(MnemixSpaceCellView::iconSide, MnemixSpaceCellView::iconSide);
    return view;
}

}  // namespace

MnemixSpaceCellView::MnemixSpaceCellView(QWidget* parent)
    : QWidget(parent),
      blurView_(new mnemix::VisualEffectView(mnemix::VisualEffectView::Material::dark,
                                             mnemix::VisualEffectView::BlendingMode::withinWindow, this)),
      spaceIcon_(imageView("meta_spaces_icon", blurView_)),
      nameLabel_(new TailTruncatingLabel(blurView_)),
      timeIcon_(imageView("meta_spaces_time", blurView_)),
      timeLabel_(new QLabel(blurView_)),
      opacity_(new QGraphicsOpacityEffect(this)) {
    blurView_->setObjectName(QStringLiteral("blurView"));
    setGeometry(0, 0, 0, 0);
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    timeLabel_->setObjectName(QStringLiteral("timeLabel"));
    applyStyle();
    // A new label text asks its parent for layout: the labels follow it.
    blurView_->installEventFilter(this);
    layOut();
}

void MnemixSpaceCellView::applyStyle() {
    // Clicks go to the strip, which owns the selection.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The border is clear: only its corner radius shows, on the panel.
    blurView_->setState(mnemix::VisualEffectView::State::active);
    blurView_->setCornerRadius(cornerRadius);
    // A style sheet, not a palette: the strip sits in a styled scroll view,
    // whose style overrides the palettes of everything inside it.
    for (QLabel* label : {nameLabel_, timeLabel_})
        label->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
    nameLabel_->setFont(systemFont(14, QFont::DemiBold));
    timeLabel_->setFont(systemFont(12, QFont::Medium));
    nameLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    timeLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    opacity_->setOpacity(alpha_);
    setGraphicsEffect(opacity_);
}

void MnemixSpaceCellView::setAlphaValue(double alpha) {
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    opacity_->setOpacity(alpha_);
}

bool MnemixSpaceCellView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == blurView_ && event->type() == QEvent::LayoutRequest) layOut();
    return QWidget::eventFilter(watched, event);
}

void MnemixSpaceCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

// Texts set while the tile was hidden asked for no layout.
void MnemixSpaceCellView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layOut();
}

void MnemixSpaceCellView::layOut() {
    blurView_->setGeometry(rect());
    spaceIcon_->move(inset, inset);
    // The name ends at the inset at the latest; the time label has no
    // right bound.
    const int textLeft = spaceIcon_->geometry().right() + 1 + inset;
    const QSize name = nameLabel_->sizeHint();
    const int nameWidth = std::clamp(name.width(), 0, std::max(0, blurView_->width() - inset - textLeft));
    nameLabel_->setGeometry(textLeft, spaceIcon_->y() + (spaceIcon_->height() - name.height()) / 2, nameWidth,
                            name.height());
    timeIcon_->move(spaceIcon_->x() + (spaceIcon_->width() - timeIcon_->width()) / 2,
                    spaceIcon_->geometry().bottom() + 1 + inset);
    const QSize time = timeLabel_->sizeHint();
    timeLabel_->setGeometry(textLeft, timeIcon_->y() + (timeIcon_->height() - time.height()) / 2,
                            time.width(), time.height());
}

MnemixSpaceCell::MnemixSpaceCell(QWidget* parent) : cellView_(new MnemixSpaceCellView(parent)) {
    setParent(cellView_);
}

MnemixSpaceCell* MnemixSpaceCell::of(const QWidget* view) {
    return view ? view->findChild<MnemixSpaceCell*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace tavrinox
