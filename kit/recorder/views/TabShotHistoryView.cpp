#include "recorder/views/TabShotHistoryView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "browser/TabShotHistoryViewModel.h"
#include "recorder/views/ShotListHelpers.h"

namespace mnemix {

TabShotHistoryView::TabShotHistoryView(TabShotHistoryViewModel& tabShotHistory, QWidget* parent)
    : QWidget(parent), tabShotHistory_(tabShotHistory), button_(new QPushButton(this)) {
    list_ = debugviews::startStopColumn(this, button_);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (tabShotHistory_.running())
            tabShotHistory_.stop();
        else
            tabShotHistory_.start();
    });
    connect(&tabShotHistory_, &TabShotHistoryViewModel::runningChanged, this, &TabShotHistoryView::rebuild);
    connect(&tabShotHistory_, &TabShotHistoryViewModel::tabShotHistoriesChanged, this,
            &TabShotHistoryView::rebuild);
    rebuild();
}

void TabShotHistoryView::rebuild() {
    debugviews::clearForRebuild(button_, list_, tabShotHistory_.running());
    for (const auto& history : tabShotHistory_.tabShotHistories()) {
        auto* entry = new QWidget;
        auto* column = new QVBoxLayout(entry);
        auto* title =
            new QLabel(QString::asprintf("w:%lld t:%lld", static_cast<long long>(history->webSessionId),
                                         static_cast<long long>(history->tabId)));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        auto* strip = new QScrollArea;
        strip->setWidgetResizable(true);
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        strip->setFixedHeight(250);
        auto* row = new QWidget;
        auto* shots = new QHBoxLayout(row);
        for (const auto& shot : history->shots()) {
            auto* cell = new QWidget;
            auto* cellStack = new QVBoxLayout(cell);
            auto* picture = debugviews::imageLabel(shot.image, 200, 150);
            picture->setFixedSize(200, 150);
            cellStack->addWidget(picture);
            cellStack->addWidget(debugviews::dateLabel(shot.date));
            shots->addWidget(cell);
        }
        shots->addStretch(1);
        strip->setWidget(row);
        column->addWidget(strip);
        list_->addWidget(entry);
    }
}

}  // namespace mnemix
