#include "timeline/filters/FilterSections.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "timeline/filters/DatePickerCalendar.h"
#include "timeline/filters/PlaceMapPopover.h"
#include "timeline/window/DatePickerController.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;

namespace {

constexpr int entryRole = Qt::UserRole + 1;

const char* listStyle =
    "QListWidget { background: transparent; border: none; outline: none; }"
    "QListWidget::item { border: none; }";

}  // namespace

// --- The list -----------------------------------------------------------------------

MnemixFilterTypeTableView::MnemixFilterTypeTableView(QWidget* parent) : QListWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::MultiSelection);
    setStyleSheet(listStyle);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// A plain click acts as a Ctrl-click: it toggles the row alone.
void MnemixFilterTypeTableView::mousePressEvent(QMouseEvent* event) {
    const int row = indexAt(event->position().toPoint()).row();
    if (onHoverButton && row >= 0 &&
        MnemixFilterItemDelegate::buttonRect(visualRect(model()->index(row, 0))).contains(event->position().toPoint())) {
        onHoverButton(row);
        return;
    }
    QMouseEvent toggled(event->type(), event->position(), event->scenePosition(), event->globalPosition(),
                        event->button(), event->buttons(), event->modifiers() | Qt::ControlModifier);
    QListWidget::mousePressEvent(&toggled);
}

void MnemixFilterTypeTableView::mouseReleaseEvent(QMouseEvent* event) {
    QMouseEvent toggled(event->type(), event->position(), event->scenePosition(), event->globalPosition(),
                        event->button(), event->buttons(), event->modifiers() | Qt::ControlModifier);
    QListWidget::mouseReleaseEvent(&toggled);
}

void MnemixFilterTypeTableView::mouseMoveEvent(QMouseEvent* event) {
    const int row = indexAt(event->position().toPoint()).row();
    if (row != hoveredRow_) {
        hoveredRow_ = row;
        viewport()->update();
    }
    // No drag selection: only clicks choose.
    if (!(event->buttons() & Qt::LeftButton)) QListWidget::mouseMoveEvent(event);
}

void MnemixFilterTypeTableView::leaveEvent(QEvent* event) {
    hoveredRow_ = -1;
    viewport()->update();
    QListWidget::leaveEvent(event);
}

MnemixFilterItemDelegate::MnemixFilterItemDelegate(MnemixFilterTypeTableView* list, bool withButton)
    : QStyledItemDelegate(list), list_(list), withButton_(withButton) {}

QRect MnemixFilterItemDelegate::buttonRect(const QRect& row) {
    return {row.right() - 26, row.top() + 3, 20, row.height() - 6};
}

QSize MnemixFilterItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {120, MnemixFilterBaseController::rowHeight};
}

void MnemixFilterItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = list_->hoveredRow() == index.row();
    if (hovered) p->fillRect(row, QColor::fromRgbF(0.41960785f, 0.41960785f, 0.46666667f, 1.0f));
    // The check mark.
    const QRect mark(row.left() + 8, row.top() + (row.height() - 12) / 2, 12, 12);
    p->setPen(QPen(QColor(255, 255, 255, selected ? 255 : 90), 1.4));
    p->setBrush(selected ? QColor(60, 130, 249) : Qt::transparent);
    p->drawRoundedRect(mark, 3, 3);
    if (selected) {
        p->setPen(QPen(Qt::white, 1.6));
        p->drawPolyline(QPolygonF({QPointF(mark.left() + 2.5, mark.center().y()),
                                   QPointF(mark.left() + 5, mark.bottom() - 2.5),
                                   QPointF(mark.right() - 2, mark.top() + 3)}));
    }
    // The title, its first match of the search in bold.
    QFont font = option.font;
    font.setPointSize(12);
    font.setWeight(selected ? QFont::Medium : QFont::Normal);
    const QString title = index.data(Qt::DisplayRole).toString();
    QRect text = row.adjusted(28, 0, withButton_ ? -30 : -6, 0);
    const QColor colour = QColor::fromRgbF(1, 1, 1, selected ? 1.0 : 0.8);
    const QString needle = QString::fromStdString(searchText);
    const int at = needle.isEmpty() ? -1 : title.toLower().indexOf(needle);
    const QString parts[3] = {at < 0 ? title : title.left(at), at < 0 ? QString() : title.mid(at, needle.size()),
                              at < 0 ? QString() : title.mid(at + int(needle.size()))};
    for (int i = 0; i < 3; ++i) {
        if (parts[i].isEmpty()) continue;
        QFont f = font;
        if (i == 1) f.setBold(true);
        p->setFont(f);
        p->setPen(i == 1 ? QColor(Qt::white) : colour);
        const QString shown = QFontMetrics(f).elidedText(parts[i], Qt::ElideRight, std::max(0, text.width()));
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shown);
        text.setLeft(text.left() + QFontMetrics(f).horizontalAdvance(shown));
    }
    // The map button of a place, while hovered.
    if (withButton_ && hovered) {
        const QRect button = buttonRect(row);
        p->setPen(QPen(Qt::white, 1.3));
        p->setBrush(Qt::NoBrush);
        const QPointF c = button.center();
        p->drawEllipse(QPointF(c.x(), c.y() - 2), 4, 4);
        p->drawLine(QPointF(c.x(), c.y() + 2), QPointF(c.x(), c.y() + 7));
    }
    p->restore();
}

// --- The shared list ----------------------------------------------------------------

MnemixFilterBaseController::MnemixFilterBaseController(QWidget* parent)
    : QWidget(parent), tableView_(new MnemixFilterTypeTableView(this)) {
    rowDelegate_ = new MnemixFilterItemDelegate(tableView_, false);
    tableView_->setItemDelegate(rowDelegate_);
    connect(tableView_, &QListWidget::itemSelectionChanged, this, [this] {
        if (restoring_) return;
        std::vector<int> rows;
        for (const QModelIndex& index : tableView_->selectionModel()->selectedRows()) rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
        userSelectionChanged(std::move(rows));
    });
}

void MnemixFilterBaseController::setItems(std::vector<FilterItem> items) {
    const std::vector<FilterItem> old = std::move(items_);
    const std::size_t before = selectedItems_.size();
    items_ = std::move(items);
    selectedItems_ = carrySelection(old, selectedItems_, items_);
    reloadList();
    if (selectedItems_.size() != before) tellDelegate();
}

void MnemixFilterBaseController::clearSelection() {
    selectedItems_.clear();
    restoring_ = true;
    tableView_->clearSelection();
    restoring_ = false;
}

void MnemixFilterBaseController::userSelectionChanged(std::vector<int> rows) {
    selectedItems_ = std::move(rows);
    tellDelegate();
}

void MnemixFilterBaseController::tellDelegate() {
    if (delegate) delegate->applyFilters();
}

void MnemixFilterBaseController::reloadList() {
    restoring_ = true;
    tableView_->clear();
    for (int row = 0; row < rowCount(); ++row) {
        const int entry = entryOfRow(row);
        auto* item = new QListWidgetItem(QString::fromStdString(items_[std::size_t(entry)].title), tableView_);
        item->setData(entryRole, entry);
        item->setSizeHint({120, rowHeight});
    }
    restoring_ = false;
    restoreSelection();
}

void MnemixFilterBaseController::restoreSelection() {
    selectRows(selectedItems_);
}

void MnemixFilterBaseController::selectRows(const std::vector<int>& rows) {
    restoring_ = true;
    tableView_->clearSelection();
    for (int row : rows)
        if (QListWidgetItem* item = tableView_->item(row)) item->setSelected(true);
    restoring_ = false;
}

// --- Searchable sections ------------------------------------------------------------

MnemixSearchableFilterController::MnemixSearchableFilterController(bool withButton, QWidget* parent)
    : MnemixFilterBaseController(parent), searchField_(new QLineEdit(this)) {
    if (withButton) {
        rowDelegate_ = new MnemixFilterItemDelegate(tableView_, true);
        tableView_->setItemDelegate(rowDelegate_);
    }
    searchField_->setAlignment(Qt::AlignCenter);
    searchField_->setClearButtonEnabled(false);
    searchField_->setStyleSheet(
        "QLineEdit { background: rgba(255,255,255,0.1); color: white; border: none; border-radius: 6px; "
        "padding: 4px; }");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    column->addWidget(searchField_);
    column->addWidget(tableView_, 1);
    connect(searchField_, &QLineEdit::textChanged, this, [this] { applySearch(); });
}

int MnemixSearchableFilterController::entryOfRow(int row) const {
    return filteredItems_ ? (*filteredItems_)[std::size_t(row)] : row;
}

int MnemixSearchableFilterController::rowCount() const {
    return filteredItems_ ? int(filteredItems_->size()) : int(items_.size());
}

void MnemixSearchableFilterController::applySearch() {
    const std::string text = searchField_->text().toStdString();
    filteredItems_ = searchRows(items_, selectedItems_, text);
    rowDelegate_->searchText = normalizedSearch(text);
    reloadList();
}

void MnemixSearchableFilterController::clearSearch() {
    searchField_->clear();
    applySearch();
}

void MnemixSearchableFilterController::userSelectionChanged(std::vector<int> rows) {
    selectedItems_ = selectionOfRows(filteredItems_, std::move(rows));
    tellDelegate();
}

void MnemixSearchableFilterController::restoreSelection() {
    selectRows(selectedRows(filteredItems_, selectedItems_));
}

void MnemixFilterSpaceController::reloadItems() {
    setItems(spaceItems(spaces));
    applySearch();
}

std::vector<DateRange> MnemixFilterSpaceController::selectedDateRanges(Date now) const {
    return spaceRanges(spaces, selectedItems_, now);
}

void MnemixFilterSpaceController::selectSpace(const std::string& id) {
    clearSearch();
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const FilterItem& i) { return i.id == id; });
    if (found == items_.end()) return;
    const int index = int(found - items_.begin());
    if (selectedItems_ == std::vector<int>{index}) return;
    selectedItems_ = {index};
    restoreSelection();
    tellDelegate();
}

MnemixFilterGeoController::MnemixFilterGeoController(QWidget* parent) : MnemixSearchableFilterController(true, parent) {
    tableView_->onHoverButton = [this](int row) { showMap(row); };
}

void MnemixFilterGeoController::reloadItems() {
    setItems(placeItems(locations));
    applySearch();
}

std::vector<DateRange> MnemixFilterGeoController::selectedDateRanges(Date now) const {
    return placeRanges(locations, selectedItems_, now);
}

void MnemixFilterGeoController::showMap(int row) {
    if (row < 0 || row >= rowCount()) return;
    const int entry = entryOfRow(row);
    if (entry >= int(locations.size())) return;
    if (mapPopover_) mapPopover_->close();
    auto* popover = new PlaceMapPopover(locations[std::size_t(entry)], window());
    popover->renamePlace = renamePlace;
    popover->onRenamed = [this] {
        if (auto* geo = dynamic_cast<MnemixFilterGeoControllerDelegate*>(delegate)) geo->reloadLocationSection();
    };
    const QRect rowRect = tableView_->visualItemRect(tableView_->item(row));
    const QPoint at = tableView_->viewport()->mapTo(window(), QPoint(tableView_->width() + 20, rowRect.top()));
    popover->move(at);
    popover->show();
    popover->raise();
    mapPopover_ = popover;
}

// --- Date section -------------------------------------------------------------------

MnemixFilterDateController::MnemixFilterDateController(std::function<Date()> now, QWidget* parent)
    : MnemixFilterBaseController(parent),
      now_(std::move(now)),
      state_(now_()),
      startButton_(new QPushButton(this)),
      endButton_(new QPushButton(this)),
      picker_(DatePickerRepresentable{.onDayChosen = [this](Date day) { didPick(day); }}.makeNSViewController(this)) {
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto* buttons = new QHBoxLayout;
    for (auto* b : {startButton_, endButton_}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet("QPushButton { background: rgba(255,255,255,0.12); color: white; border: none; "
                         "border-radius: 6px; padding: 5px; }");
        buttons->addWidget(b);
    }
    startButton_->setObjectName("startButton");
    endButton_->setObjectName("endButton");
    retitle();
    column->addLayout(buttons);
    column->addWidget(tableView_, 1);
    picker_->setPadding(4);
    picker_->setContent(new DatePickerCalendar(*picker_));
    column->addWidget(picker_, 1);
    picker_->hide();
    connect(startButton_, &QPushButton::clicked, this, [this] { toggle(DateFilterState::Picker::startDate); });
    connect(endButton_, &QPushButton::clicked, this, [this] { toggle(DateFilterState::Picker::endDate); });
}

void MnemixFilterDateController::reloadPresets() {
    setItems(datePresets(now_()));
    selectMatchingPreset();
}

void MnemixFilterDateController::selectMatchingPreset() {
    if (const auto row = state_.matchingPreset(items_)) {
        if (!selectedItems_.empty() && selectedItems_.front() == *row) return;
        selectedItems_ = {*row};
    } else {
        selectedItems_.clear();
    }
    restoreSelection();
}

void MnemixFilterDateController::userSelectionChanged(std::vector<int> rows) {
    if (rows.empty()) {
        selectedItems_.clear();
        resetToDefaultRange();
    } else {
        const int row = rows.front();
        selectedItems_ = {row};
        if (const auto& range = items_[std::size_t(row)].dateRange) {
            state_.startDate = range->lowerBound;
            state_.endDate = range->upperBound;
            retitle();
        }
    }
    tellDelegate();
}

void MnemixFilterDateController::resetToDefaultRange() {
    state_.resetToDefaultRange();
    retitle();
}

void MnemixFilterDateController::clampToDefaultRange() {
    const Date start = state_.startDate, end = state_.endDate;
    state_.clampToDefaultRange();
    if (start != state_.startDate || end != state_.endDate) retitle();
}

std::string MnemixFilterDateController::selectionSummary() const {
    return state_.summary(items_, selectedItems_, shortDay);
}

void MnemixFilterDateController::retitle() {
    startButton_->setText(QString::fromStdString(shortDay(state_.startDate)));
    endButton_->setText(QString::fromStdString(shortDay(state_.endDate)));
}

void MnemixFilterDateController::toggle(DateFilterState::Picker bound) {
    state_.toggle(bound);
    updateDatePicker();
}

void MnemixFilterDateController::didPick(Date day) {
    if (!state_.pick(day, mnemix::startOfDay(now_()))) return;
    retitle();
    updateDatePicker();
    selectMatchingPreset();
    tellDelegate();
}

void MnemixFilterDateController::updateDatePicker() {
    using P = DateFilterState::Picker;
    const P state = state_.picker;
    startButton_->setProperty("editing", state == P::startDate);
    endButton_->setProperty("editing", state == P::endDate);
    auto* startEffect = startButton_;
    auto* endEffect = endButton_;
    startEffect->setStyleSheet(QString("QPushButton { background: rgba(255,255,255,%1); color: white; border: none; "
                                       "border-radius: 6px; padding: 5px; }")
                                   .arg(state == P::endDate ? 0.06 : 0.12));
    endEffect->setStyleSheet(QString("QPushButton { background: rgba(255,255,255,%1); color: white; border: none; "
                                     "border-radius: 6px; padding: 5px; }")
                                 .arg(state == P::startDate ? 0.06 : 0.12));
    if (state == P::hidden) {
        picker_->hide();
        tableView_->show();
        return;
    }
    tableView_->hide();
    picker_->needRefresh = true;
    picker_->setDate(state == P::startDate ? state_.startDate : state_.endDate);
    picker_->needRefresh = false;
    picker_->show();
}

void MnemixFilterDateController::showEvent(QShowEvent* event) {
    MnemixFilterBaseController::showEvent(event);
    reloadPresets();
    qApp->installEventFilter(this);
}

void MnemixFilterDateController::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    MnemixFilterBaseController::hideEvent(event);
}

// A left press outside the open picker closes it; the press goes on.
bool MnemixFilterDateController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && state_.picker != DateFilterState::Picker::hidden &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && watched->isWidgetType()) {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const bool inside = picker_->isVisible() && picker_->rect().contains(picker_->mapFromGlobal(global));
        auto* widget = static_cast<QWidget*>(watched);
        const bool onButton = widget == startButton_ || widget == endButton_;
        if (!inside && !onButton) {
            state_.picker = DateFilterState::Picker::hidden;
            updateDatePicker();
        }
    }
    return false;
}

}  // namespace tavrinox
