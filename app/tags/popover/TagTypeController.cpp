#include "tags/popover/TagTypeController.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "ui/Buttons.h"
#include "ui/MnemixSearchField.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

constexpr int tagOptionIndexRole = Qt::UserRole + 1;

QString tagSearchQuery(const QString& text) {
    return text.trimmed().toLower();
}

}  // namespace

// --- TagOptionItem ---

void TagOptionItem::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool hover = option.state.testFlag(QStyle::State_MouseOver);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected || hover) painter->fillRect(option.rect, highlightColor());
    const QRectF row(option.rect);
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();
    const QRectF icon(row.left() + 14, row.center().y() - 16, 32, 32);
    if (!image.isNull()) painter->drawImage(icon, image);
    QColor text = Qt::white;
    text.setAlphaF(selected ? 1.0 : 0.8);
    painter->setPen(text);
    painter->setFont(systemFont(12, selected ? QFont::Medium : QFont::Normal));
    painter->drawText(QRectF(icon.right() + 12, row.top(), row.right() - icon.right() - 24, row.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize TagOptionItem::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight};
}

// --- TagTypeController ---

TagTypeController::TagTypeController(QWidget* parent)
    : QWidget(parent), model_(new QStandardItemModel(this)) {
    setObjectName(QStringLiteral("TagTypeController"));

    auto* backButton = new CleanClickableButton(this);
    backButton->setObjectName(QStringLiteral("back"));
    backButton->setTitle(QStringLiteral("\u2039 Back"));
    backButton->setTextFont(systemFont(12, QFont::Medium));
    backButton->awakeFromNib();
    connect(backButton, &QAbstractButton::clicked, this, [this] { backAction(); });

    searchField = new MnemixSearchField(this);
    searchField->setObjectName(QStringLiteral("searchField"));
    searchField->setPlaceholderText(QStringLiteral("Search"));
    searchField->setAlignment(Qt::AlignCenter);
    // Every change filters, not only Return.
    searchField->setSendsWholeSearchString(false);
    connect(searchField, &MnemixSearchField::searchAction, this, [this] { applySearch(); });

    tableView = new QListView(this);
    tableView->setObjectName(QStringLiteral("tableView"));
    tableView->setModel(model_);
    tableView->setItemDelegate(new TagOptionItem(tableView));
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setUniformItemSizes(true);
    tableView->setFrameShape(QFrame::NoFrame);
    tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView->setMouseTracking(true);
    tableView->viewport()->setAttribute(Qt::WA_Hover);
    tableView->viewport()->setCursor(Qt::PointingHandCursor);
    tableView->setFocusPolicy(Qt::NoFocus);
    QPalette palette = tableView->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    tableView->setPalette(palette);
    tableView->viewport()->setAutoFillBackground(false);
    connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(backButton);
    top->addWidget(searchField, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addLayout(top);
    layout->addWidget(tableView, 1);
}

int TagTypeController::numberOfRows() const {
    return static_cast<int>(filteredItems ? filteredItems->size() : items.size());
}

void TagTypeController::reloadData() {
    const bool wasReloading = std::exchange(reloading_, true);
    model_->clear();
    for (int row = 0; row < numberOfRows(); ++row) {
        const int index = filteredItems ? (*filteredItems)[static_cast<std::size_t>(row)] : row;
        const TagOption& option = items[static_cast<std::size_t>(index)];
        auto* item = new QStandardItem(option.title);
        item->setData(option.image, Qt::DecorationRole);
        item->setData(index, tagOptionIndexRole);
        model_->appendRow(item);
    }
    reloading_ = wasReloading;
}

void TagTypeController::updateSelection() {
    std::optional<int> found;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].id == selectedId) {
            found = static_cast<int>(i);
            break;
        }
    std::optional<int> row = found;
    if (found && filteredItems) {
        const auto it = std::find(filteredItems->begin(), filteredItems->end(), *found);
        row =
            it == filteredItems->end() ? std::nullopt : std::optional<int>(int(it - filteredItems->begin()));
    }
    QItemSelectionModel* selection = tableView->selectionModel();
    if (!row) {
        selection->clearSelection();
        return;
    }
    const QModelIndex index = model_->index(*row, 0);
    if (!selection->isSelected(index) || selection->selectedIndexes().size() != 1)
        selection->select(index, QItemSelectionModel::ClearAndSelect);
}

void TagTypeController::applySearch() {
    const QString q = tagSearchQuery(searchField->text());
    if (q.isEmpty()) {
        filteredItems.reset();
    } else {
        std::vector<int> passing;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].title.toLower().contains(q)) passing.push_back(static_cast<int>(i));
        filteredItems = std::move(passing);
    }
    reloadData();
    updateSelection();
}

void TagTypeController::resetSearch() {
    if (tagSearchQuery(searchField->text()).isEmpty()) return;
    searchField->clear();
    applySearch();
}

void TagTypeController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    resetSearch();
}

void TagTypeController::tableViewSelectionDidChange() {
    if (reloading_) return;
    const QModelIndexList selected = tableView->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const int index = selected.first().data(tagOptionIndexRole).toInt();
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    const std::string before = selectedId;
    selectedId = items[static_cast<std::size_t>(index)].id;
    updateSelection();
    // The option already current reports nothing.
    if (selectedId != before && delegate) delegate->tagTypeDidChange(this);
}

void TagTypeController::backAction() {
    if (delegate) delegate->back();
}

}  // namespace tavrinox
