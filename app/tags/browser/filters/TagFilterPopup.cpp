#include "tags/browser/filters/TagFilterPopup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "tags/browser/TagBrowserImages.h"
#include "tags/support/TaggingImages.h"

namespace tavrinox {

namespace {

constexpr int rowHeight = 48;
constexpr int popupMaximumWidth = 228;

// A template image: its shape in the row ink.
QPixmap tinted(const QImage& image) {
    return QPixmap::fromImage(
        tintedTemplate(image, tagBrowserInk).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

TagFilterRow::TagFilterRow(const char* objectName, const QString& label, const QImage& icon,
                           std::function<bool()> selected, std::function<void()> action, QWidget* parent)
    : QWidget(parent), text_(label), selected_(std::move(selected)), action_(std::move(action)) {
    setObjectName(objectName);
    setFixedHeight(rowHeight);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 0, 0);
    check_ = new QLabel(this);
    check_->setObjectName("check");
    layout->addWidget(check_);
    if (!icon.isNull()) {
        auto* iconView = new QLabel(this);
        iconView->setObjectName("icon");
        iconView->setPixmap(tinted(icon));
        layout->addWidget(iconView);
    }
    label_ = new QLabel(this);
    label_->setObjectName("label");
    label_->setStyleSheet("color: rgb(59, 54, 63); font-size: 13px;");
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(label_, 1);
    refresh();
}

void TagFilterRow::refresh() {
    const char* mark = selected_() ? "tags_selected" : "tags_not_selected";
    check_->setPixmap(QPixmap::fromImage(tagBrowserImage(mark)));
    check_->setProperty("imageName", mark);
}

void TagFilterRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // One line, cut at the tail.
    label_->setText(label_->fontMetrics().elidedText(text_, Qt::ElideRight, label_->width()));
}

void TagFilterRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(196, 196, 196, hover_ ? 51 : 0));
}

void TagFilterRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hover_ = true;
    update();
}

void TagFilterRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hover_ = false;
    update();
}

void TagFilterRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    action_();
    if (auto* popup = dynamic_cast<TagFilterPopup*>(parentWidget()))
        popup->refresh();
    else
        refresh();
}

TagFilterPopup::TagFilterPopup(const char* objectName, QWidget* parent) : QFrame(parent) {
    setObjectName(objectName);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#%1 { background: rgb(250, 250, 250); border-radius: 7px; }").arg(objectName));
    setMaximumWidth(popupMaximumWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void TagFilterPopup::addRow(const char* rowName, const QString& label, const QImage& icon,
                            std::function<bool()> selected, std::function<void()> action) {
    auto* row = new TagFilterRow(rowName, label, icon, std::move(selected), std::move(action), this);
    layout()->addWidget(row);
    rows_.push_back(row);
}

void TagFilterPopup::refresh() {
    for (auto& row : rows_)
        if (row) row->refresh();
}

}  // namespace tavrinox
