#include "threads/ThreadSuggestions.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/ImageHelpers.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {
const QColor panelColour(38, 38, 48);
}

ThreadSuggestionView::ThreadSuggestionView() : table_(new QListWidget(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    table_->setFixedSize(450, 150);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSpacing(0);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows are coloured by their cells, not by the selection.
    table_->setStyleSheet(
        "QListWidget { background: rgb(38, 38, 48); border: none; } "
        "QListWidget::item:selected { background: transparent; }");
    setAttribute(Qt::WA_TranslucentBackground);
    drawOpaqueShapeWithoutCompositor(
        this, [](const QSize& size) { return roundedRectRegion(size, 7); }, panelColour);
}

void ThreadSuggestionView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect(), 7, 7);
    p.fillPath(path, panelColour);
}

ThreadSuggestionViewController::ThreadSuggestionViewController()
    : view_(std::make_unique<ThreadSuggestionView>()) {
    connect(view_->tableView(), &QListWidget::itemSelectionChanged, this,
            &ThreadSuggestionViewController::selectionChanged);
}

ThreadSuggestionCell* ThreadSuggestionViewController::cell(int row) const {
    auto* item = view_->tableView()->item(row);
    return item ? dynamic_cast<ThreadSuggestionCell*>(view_->tableView()->itemWidget(item)) : nullptr;
}

void ThreadSuggestionViewController::reloadData() {
    auto* table = view_->tableView();
    const QSignalBlocker quiet(table);
    table->clear();
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        auto* item = new QListWidgetItem(table);
        item->setSizeHint(QSize(450, 48));
        auto* cell = new ThreadSuggestionCell;
        cell->titleLabel->setText(QString::fromStdString(suggestions[i]->title));
        cell->tabsLabel->setText(QString::number(suggestions[i]->tabCount));
        cell->isHighlighted = selectedRow_ && *selectedRow_ == int(i);
        cell->updateColors();
        table->setItemWidget(item, cell);
    }
}

void ThreadSuggestionViewController::select(const std::shared_ptr<mnemix::BrowserThread>& thread) {
    const auto index = indexOfSameObject(suggestions, thread);
    if (!index) return;
    selectedRow_ = int(*index);
    if (auto* item = view_->tableView()->item(int(*index))) view_->tableView()->scrollToItem(item);
}

void ThreadSuggestionViewController::selectionChanged() {
    const auto selected = view_->tableView()->selectedItems();
    selectedRow_ = selected.isEmpty() ? -1 : view_->tableView()->row(selected.front());
    for (int i = 0; i < view_->tableView()->count(); ++i)
        if (auto* c = cell(i)) {
            c->isHighlighted = i == *selectedRow_;
            c->updateColors();
        }
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (*selectedRow_ < 0 || *selectedRow_ >= int(suggestions.size()))
        delegate->didSelectSuggestion(nullptr);
    else
        delegate->didSelectSuggestion(suggestions[std::size_t(*selectedRow_)]);
}

}  // namespace tavrinox
