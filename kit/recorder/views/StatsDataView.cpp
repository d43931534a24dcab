#include "recorder/views/StatsDataView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/TracingTimer.h"
#include "recorder/StatsData.h"

namespace mnemix {

StatsDataView::StatsDataView(StatsData& statsData, QWidget* parent) : QWidget(parent), statsData_(statsData) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* list = new QScrollArea(this);
    list->setWidgetResizable(true);
    auto* content = new QWidget(list);
    rowsLayout_ = new QVBoxLayout(content);
    rowsLayout_->setAlignment(Qt::AlignTop);
    list->setWidget(content);
    outer->addWidget(list);
    connect(&statsData_, &StatsData::changed, this, &StatsDataView::rebuild);
    rebuild();
}

StatsDataView::~StatsDataView() = default;

void StatsDataView::rebuild() {
    // takeAt hands the layout item over; the row widget goes with its parent.
    while (std::unique_ptr<QLayoutItem> item{rowsLayout_->takeAt(0)}) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
    }
    QWidget* content = rowsLayout_->parentWidget();
    for (const auto& [name, value] : statsData_.rows()) {
        auto* row = new QWidget(content);
        row->setObjectName(QString::fromStdString(name));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(QString::fromStdString(name), row));
        line->addStretch(1);
        line->addWidget(new QLabel(QString::fromStdString(StatsData::valueText(value)), row));
        rowsLayout_->addWidget(row);
    }
}

std::vector<std::pair<QString, QString>> StatsDataView::shownRows() const {
    std::vector<std::pair<QString, QString>> out;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        QWidget* row = rowsLayout_->itemAt(i)->widget();
        if (!row) continue;
        const auto labels = row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        if (labels.size() == 2) out.emplace_back(labels[0]->text(), labels[1]->text());
    }
    return out;
}

void StatsDataView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_ = TracingTimer::scheduledTimer(StatsData::refreshInterval, true,
                                          [this](QTimer&) { statsData_.refresh(); });
}

void StatsDataView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.reset();
}

}  // namespace mnemix
