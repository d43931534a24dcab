#include "ui/OverviewLocationCell.h"

#include <QHBoxLayout>

#include "ui/Theme.h"

namespace tavrinox {

OverviewLocationCell::OverviewLocationCell(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    label_->setObjectName(QStringLiteral("label"));
    label_->setFont(systemFont(13));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(false);
    QPalette white = label_->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(white);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->addWidget(label_);
}

void OverviewLocationCell::showPlace(const mnemix::ActivityQueries::VisitedLocation& place) {
    label_->setText(QString::fromStdString(place.alias.empty() ? place.name : place.alias));
}

}  // namespace tavrinox
