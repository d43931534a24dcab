#include "threads/ThreadTagViewController.h"

#include <QEvent>

namespace tavrinox {

namespace {

using TagType = mnemix::BrowserThread::TagType;

constexpr TagType kinds[ThreadTagViewController::rowCount] = {TagType::tag, TagType::like, TagType::todo,
                                                              TagType::note};

QString rowTitle(int row) {
    switch (row) {
        case 0:
            return QStringLiteral("Tag");
        case 1:
            return QStringLiteral("Like");
        case 2:
            return QStringLiteral("Todo");
        default:
            return QStringLiteral("Note");
    }
}

}  // namespace

ThreadTagViewController::ThreadTagViewController(QStringList tags, std::optional<TagType> tagType) {
    loadView();
    viewDidLoad();
    if (!tags.isEmpty()) threadTagView()->tokenField->setObjectValue(QVariant(tags));
    setTagType(tagType);
}

ThreadTagViewController::~ThreadTagViewController() {
    // A view no window took is still ours.
    if (view_ && !view_->parent()) delete view_.data();
}

void ThreadTagViewController::loadView() {
    view_ = new ThreadTagView;
}

void ThreadTagViewController::viewDidLoad() {
    ThreadTagView* view = threadTagView();
    QTableWidget* table = view->tableView;
    table->setRowCount(rowCount);
    for (int row = 0; row < rowCount; ++row) {
        auto* item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, 0, item);
        table->setRowHeight(row, rowHeight);
        table->setCellWidget(row, 0, viewForRow(row));
    }
    connect(table, &QTableWidget::itemSelectionChanged, this,
            &ThreadTagViewController::tableViewSelectionDidChange);
    view->tokenField->shouldAddObjects = [this](const QStringList& adding, int) {
        return tokenFieldShouldAdd(adding);
    };
    view->installEventFilter(this);
}

bool ThreadTagViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Show) viewDidAppear();
    return QObject::eventFilter(watched, event);
}

void ThreadTagViewController::viewDidAppear() {
    AutoSizingTokenField* field = threadTagView()->tokenField;
    field->setMaxSize(QSizeF(field->width(), 200));
}

ThreadAnnotationTypeCell* ThreadTagViewController::viewForRow(int row) {
    QTableWidget* table = threadTagView()->tableView;
    auto* cell = dynamic_cast<ThreadAnnotationTypeCell*>(table->cellWidget(row, 0));
    if (!cell) cell = new ThreadAnnotationTypeCell;
    cell->titleLabel->setText(rowTitle(row));
    cell->isHighlighted = selectedRow && *selectedRow == row;
    cell->updateHighlight();
    return cell;
}

std::optional<TagType> ThreadTagViewController::tagType() const {
    if (!selectedRow || *selectedRow < 0 || *selectedRow >= rowCount) return std::nullopt;
    return kinds[*selectedRow];
}

void ThreadTagViewController::setTagType(std::optional<TagType> tagType) {
    selectedRow.reset();
    for (int row = 0; row < rowCount; ++row)
        if (tagType && kinds[row] == *tagType) selectedRow = row;
    updateRowHighlights();
}

void ThreadTagViewController::updateRowHighlights() {
    QTableWidget* table = threadTagView()->tableView;
    for (int row = 0; row < rowCount; ++row) {
        if (auto* cell = dynamic_cast<ThreadAnnotationTypeCell*>(table->cellWidget(row, 0))) {
            cell->isHighlighted = selectedRow && *selectedRow == row;
            cell->updateHighlight();
        }
    }
}

void ThreadTagViewController::tableViewSelectionDidChange() {
    const QModelIndexList rows = threadTagView()->tableView->selectionModel()->selectedRows();
    selectedRow = rows.isEmpty() ? -1 : rows.front().row();
    updateRowHighlights();
    AutoSizingTokenField* field = threadTagView()->tokenField;
    if (auto owner = delegate.lock()) owner->tagsDidChange(field->tokens(), tagType());
}

QStringList ThreadTagViewController::tokenFieldShouldAdd(const QStringList& objects) {
    AutoSizingTokenField* field = threadTagView()->tokenField;
    const QStringList tokens = field->tokens() + objects;
    if (auto owner = delegate.lock()) owner->tagsDidChange(tokens, tagType());
    field->setExtraSpace(tokens.isEmpty() ? 0 : 5);
    return objects;
}

}  // namespace tavrinox
