#include "edgedb/MnemixSpacesController.h"

#include <QStandardItemModel>
#include <cmath>

#include "ui/MnemixSpaceCell.h"
#include "ui/MnemixSpacesView.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;

QString spaceName(const SpaceActivationTimes& space) {
    for (auto it = space.activations.rbegin(); it != space.activations.rend(); ++it)
        if (it->name) return QString::fromStdString(*it->name);
    return QStringLiteral("Untitled Space");
}

double spaceTotalDuration(const SpaceActivationTimes& space, Date now) {
    double total = 0;
    // A stretch that ends before it starts counts against the total too.
    for (const auto& activation : space.activations)
        total += activation.endDate.value_or(now).timeIntervalSince(activation.startDate);
    return total;
}

std::vector<DateRange> spaceActiveRanges(const SpaceActivationTimes& space, Date now) {
    std::vector<DateRange> ranges;
    for (const auto& activation : space.activations) {
        const Date end = activation.endDate.value_or(now);
        if (activation.startDate < end) ranges.push_back({activation.startDate, end});
    }
    return ranges;
}

QString spaceTimeLabel(double seconds) {
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e12) return QStringLiteral("0:00:00");
    const long long whole = std::llround(std::trunc(seconds));
    const char* sign = whole < 0 ? "-" : "";
    const long long value = std::llabs(whole);
    return QString::asprintf("%s%lld:%02lld:%02lld", sign, value / 3600, value / 60 % 60, value % 60);
}

MnemixSpacesController::MnemixSpacesController(QObject* parent)
    : QObject(parent), spacesView_(new MnemixSpacesView), model_(nullptr) {
    spacesView_->setObjectName(QStringLiteral("spacesView"));
    model_ = new QStandardItemModel(spacesView_->collectionView());
    spacesView_->collectionView()->setModel(model_);
    connect(spacesView_->collectionView(), &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { didSelect(index); });
}

MnemixSpacesController::~MnemixSpacesController() {
    if (!spacesView_->parent()) delete spacesView_;
}

void MnemixSpacesController::setSpaces(std::vector<SpaceActivationTimes> spaces) {
    spaces_ = std::move(spaces);
    reloadData();
}

void MnemixSpacesController::reloadData() {
    model_->clear();
    for (std::size_t i = 0; i < spaces_.size(); ++i) model_->appendRow(new QStandardItem);
    for (int row = 0; row < model_->rowCount(); ++row) fill(row);
}

void MnemixSpacesController::fill(int row) {
    const auto& space = spaces_[std::size_t(row)];
    QStandardItem* item = model_->item(row);
    item->setData(spaceName(space), Qt::DisplayRole);
    item->setData(spaceTimeLabel(spaceTotalDuration(space, Date::now())), SpacesCollectionView::timeRole);
    MnemixSpaceCell* cell = spacesView_->collectionView()->item(model_->index(row, 0));
    if (!cell) return;
    cell->cellView()->setObjectName(QStringLiteral("MnemixSpaceCell"));
    const bool selected = selectedSpaces_.count(space.activations.front().persistentID) > 0;
    cell->setHighlighted(selected);
    cell->cellView()->setAlphaValue(selected ? 1.0 : 0.5);
}

void MnemixSpacesController::didSelect(const QModelIndex& index) {
    auto* collection = spacesView_->collectionView();
    MnemixSpaceCell* cell = collection->item(index);
    if (cell && index.row() >= 0 && std::size_t(index.row()) < spaces_.size()) {
        const std::string& key = spaces_[std::size_t(index.row())].activations.front().persistentID;
        const bool selected = selectedSpaces_.erase(key) == 0;
        if (selected) selectedSpaces_.insert(key);
        cell->setHighlighted(selected);
        cell->cellView()->setAlphaValue(selected ? 1.0 : 0.5);
        std::vector<DateRange> ranges;
        const Date now = Date::now();
        for (const auto& space : spaces_) {
            if (!selectedSpaces_.count(space.activations.front().persistentID)) continue;
            const auto more = spaceActiveRanges(space, now);
            ranges.insert(ranges.end(), more.begin(), more.end());
        }
        if (applySpacesFilter) applySpacesFilter(std::move(ranges));
    }
    collection->clearSelection();
}

void MnemixSpacesController::setCurrentSpace(const std::optional<SpaceActivation>& activation) {
    const auto text = activeSpaceText(activation);
    spacesView_->currentSpaceLabel()->setText(text.value_or(QString()));
    spacesView_->currentSpaceContainer()->setVisible(text.has_value());
}

}  // namespace tavrinox
