#include "timeline/slider/FilterSectionCell.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/Theme.h"

namespace tavrinox {

FilterSectionCell::FilterSectionCell(QWidget* parent) : QWidget(parent) {
    setObjectName("filterSectionCell");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setFixedSize(16, 16);
    label_ = new QLabel(this);
    QPalette text = label_->palette();
    text.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(text);
    numberView_ = new LayerBackedView(this);
    numberView_->setCornerRadius(8);
    numberView_->setBackgroundColor(QColor(255, 255, 255, 50));
    numberView_->setFixedHeight(16);
    numberLabel_ = new QLabel(numberView_);
    numberLabel_->setFont(systemFont(10));
    numberLabel_->setPalette(text);
    numberLabel_->setAlignment(Qt::AlignCenter);
    auto* numberRow = new QHBoxLayout(numberView_);
    numberRow->setContentsMargins(5, 0, 5, 0);
    numberRow->addWidget(numberLabel_);
    numberView_->hide();
    markView_ = new QLabel(QStringLiteral("\u2713"), this);
    markView_->setObjectName(QStringLiteral("markView"));
    markView_->setPalette(text);
    row->addWidget(icon_);
    row->addWidget(label_, 1);
    row->addWidget(numberView_);
    row->addWidget(markView_);
    setSelected(false);
}

void FilterSectionCell::setSelected(bool selected) {
    selected_ = selected;
    markView_->setVisible(selected);
    label_->setFont(systemFont(12, selected ? QFont::Medium : QFont::Normal));
    QPalette text = label_->palette();
    QColor colour = Qt::white;
    colour.setAlphaF(selected ? 1.0f : 0.8f);
    text.setColor(QPalette::WindowText, colour);
    label_->setPalette(text);
    update();
}

void FilterSectionCell::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter(this).fillRect(rect(), selectedBackground());
}

}  // namespace tavrinox
