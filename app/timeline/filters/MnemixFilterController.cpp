#include "timeline/filters/MnemixFilterController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>

#include "common/MainThread.h"
#include "common/PoolTask.h"
#include "monitor/ActivityQueries.h"
#include "monitor/SystemMonitor.h"
#include "timeline/filters/PlaceMapPopover.h"
#include "timeline/slider/FilterSectionCell.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;

namespace {

// The section icons "filter_app", "filter_date", "filter_geo" and
// "filter_space", drawn in white.
QPixmap filterIcon(const std::string& name) {
    QPixmap pixmap(QSize(16, 16) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.4));
    if (name == "filter_app") {
        for (int i = 0; i < 4; ++i)
            p.drawRoundedRect(QRectF(2 + (i % 2) * 7, 2 + (i / 2) * 7, 5, 5), 1.5, 1.5);
    } else if (name == "filter_date") {
        p.drawRoundedRect(QRectF(2, 3, 12, 11), 2, 2);
        p.drawLine(QPointF(2, 6.5), QPointF(14, 6.5));
    } else if (name == "filter_geo") {
        p.drawEllipse(QPointF(8, 6), 3.5, 3.5);
        p.drawLine(QPointF(8, 9.5), QPointF(8, 14.5));
    } else {
        p.drawRect(QRectF(2, 4, 9, 8));
        p.drawRect(QRectF(5, 2, 9, 8));
    }
    return pixmap;
}

std::vector<std::string> defaultApplicationNames() {
    auto pool = mnemix::SystemMonitor::shared().db();
    return pool ? mnemix::ActivityQueries(pool).getLocalizedApplicationNames() : std::vector<std::string>{};
}

std::vector<VisitedPlace> defaultPlaces() {
    auto pool = mnemix::SystemMonitor::shared().db();
    return pool ? mnemix::ActivityQueries(pool).getAllVisitedLocation() : std::vector<VisitedPlace>{};
}

std::map<std::string, std::vector<DateRange>> defaultAppIntervals(Date from, Date to) {
    std::map<std::string, std::vector<DateRange>> out;
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) return out;
    for (auto& [name, ranges] : mnemix::ActivityQueries(pool).getActiveAppIntervals(from, to))
        for (const auto& [start, end] : ranges) out[name].push_back({start, end});
    return out;
}

}  // namespace

MnemixFilterController::MnemixFilterController(MnemixFilterServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    if (!services_.now) services_.now = [] { return Date::now(); };
    if (!services_.applicationNames) services_.applicationNames = defaultApplicationNames;
    if (!services_.visitedPlaces) services_.visitedPlaces = defaultPlaces;
    if (!services_.activeAppIntervals) services_.activeAppIntervals = defaultAppIntervals;
    if (!services_.renamePlace)
        services_.renamePlace = [](const std::string& id, const std::string& alias,
                                   std::function<void(bool, std::string)> reply) {
            PlaceMapPopover::renameThroughRecorder(id, alias, std::move(reply));
        };
    setObjectName("filterPanel");
    setAttribute(Qt::WA_StyledBackground);

    app_ = new MnemixFilterAppController(this);
    app_->setObjectName(QStringLiteral("appFilterController"));
    date_ = new MnemixFilterDateController(services_.now, this);
    geo_ = new MnemixFilterGeoController(this);
    geo_->setObjectName(QStringLiteral("locationFilterController"));
    space_ = new MnemixFilterSpaceController(this);
    space_->setObjectName(QStringLiteral("spaceFilterController"));
    geo_->renamePlace = services_.renamePlace;
    app_->searchField()->setPlaceholderText("Search application");
    geo_->searchField()->setPlaceholderText("Search location");
    space_->searchField()->setPlaceholderText("Search space");

    tabs_ = new QStackedWidget(this);
    tabs_->setObjectName(QStringLiteral("tabController"));
    for (MnemixFilterBaseController* section :
         {static_cast<MnemixFilterBaseController*>(app_), static_cast<MnemixFilterBaseController*>(date_),
          static_cast<MnemixFilterBaseController*>(geo_), static_cast<MnemixFilterBaseController*>(space_)}) {
        section->delegate = this;
        tabs_->addWidget(section);
    }

    sectionList_ = new QWidget(this);
    // Room for "Application" in its selected weight beside its count and mark.
    sectionList_->setFixedWidth(180);
    auto* list = new QVBoxLayout(sectionList_);
    list->setContentsMargins(6, 8, 6, 8);
    list->setSpacing(2);
    list->addStretch();
    clearAll_ = new QPushButton(QStringLiteral("Clear all"), this);
    clearAll_->setObjectName("clearAllButton");
    clearAll_->setCursor(Qt::PointingHandCursor);
    clearAll_->setStyleSheet(
        "QPushButton { color: rgb(120,170,255); border: none; background: transparent; }");
    connect(clearAll_, &QPushButton::clicked, this, [this] { clearAllFilters(); });
    list->addWidget(clearAll_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(sectionList_);
    row->addWidget(tabs_, 1);
    setStyleSheet("#filterPanel { background: rgb(30,30,34); border-radius: 10px; }");
    resize(500, 340);

    menuItems_ = {makeRow("filter_app", "Application"), makeRow("filter_date", "Date"),
                  makeRow("filter_geo", "Location")};
    relayoutRows();
    if (services_.spaceSectionWanted && services_.spaceSectionWanted()) addSpaceSection();
    resetDefaultRange();
    selectSection(0);
}

MnemixFilterController::~MnemixFilterController() {
    *alive_ = false;
    qApp->removeEventFilter(this);
}

FilterSectionCell* MnemixFilterController::makeRow(const char* icon, const char* title) {
    auto* cell = new FilterSectionCell(sectionList_);
    cell->icon()->setPixmap(filterIcon(icon));
    cell->label()->setText(QString::fromLatin1(title));
    cell->setFixedHeight(28);
    cell->setCursor(Qt::PointingHandCursor);
    cell->installEventFilter(this);
    return cell;
}

void MnemixFilterController::relayoutRows() {
    auto* list = static_cast<QVBoxLayout*>(sectionList_->layout());
    for (std::size_t i = 0; i < menuItems_.size(); ++i) {
        list->removeWidget(menuItems_[i]);
        list->insertWidget(int(i), menuItems_[i]);
        menuItems_[i]->show();
    }
}

void MnemixFilterController::addSpaceSection() {
    if (menuItem(space_)) return;
    menuItems_.push_back(makeRow("filter_space", "Space"));
    relayoutRows();
}

void MnemixFilterController::removeSpaceSection() {
    FilterSectionCell* row = menuItem(space_);
    if (!row) return;
    const bool wasSelected = tabs_->currentWidget() == space_;
    menuItems_.erase(std::find(menuItems_.begin(), menuItems_.end(), row));
    sectionList_->layout()->removeWidget(row);
    row->deleteLater();
    relayoutRows();
    if (wasSelected) selectSection(0);
}

FilterSectionCell* MnemixFilterController::menuItem(const QWidget* section) const {
    const int index = tabs_->indexOf(const_cast<QWidget*>(section));
    return index >= 0 && index < int(menuItems_.size()) ? menuItems_[std::size_t(index)] : nullptr;
}

void MnemixFilterController::selectSection(int row) {
    if (row < 0 || row >= int(menuItems_.size())) return;
    for (std::size_t i = 0; i < menuItems_.size(); ++i) menuItems_[i]->setSelected(int(i) == row);
    tabs_->setCurrentIndex(row);
}

void MnemixFilterController::resetDefaultRange() {
    date_->setDefaultRange({Date::fromTimeIntervalSince1970(0), mnemix::endOfDay(services_.now())});
    date_->clampToDefaultRange();
}

void MnemixFilterController::setDefaultRange(DateRange span) {
    date_->setDefaultRange({mnemix::startOfDay(span.lowerBound), mnemix::endOfDay(span.upperBound)});
    date_->clampToDefaultRange();
}

template <class T, class F>
void MnemixFilterController::loadInBackground(std::function<T()> read, F apply) {
    std::weak_ptr<bool> alive = alive_;
    mnemix::startInPool(
        *QThreadPool::globalInstance(), [alive, read = std::move(read), apply = std::move(apply)]() mutable {
            T result = read ? read() : T{};
            mnemix::runOnMain([alive, apply = std::move(apply), result = std::move(result)]() mutable {
                if (alive.lock() && *alive.lock()) apply(std::move(result));
            });
        });
}

void MnemixFilterController::reloadApplicationSection() {
    loadInBackground<std::vector<std::string>>(
        services_.applicationNames, [this](std::vector<std::string> names) {
            std::vector<FilterItem> items;
            for (auto& name : names) items.push_back({std::nullopt, std::move(name), std::nullopt});
            app_->setItems(std::move(items));
            app_->applySearch();
        });
}

void MnemixFilterController::reloadLocationSection() {
    loadInBackground<std::vector<VisitedPlace>>(services_.visitedPlaces,
                                                [this](std::vector<VisitedPlace> places) {
                                                    std::reverse(places.begin(), places.end());
                                                    geo_->locations = std::move(places);
                                                    geo_->reloadItems();
                                                });
}

void MnemixFilterController::reloadSpaceSection(
    std::function<void(MnemixFilterSpaceController&)> completion) {
    loadInBackground<std::vector<SpaceActivationTimes>>(
        services_.spaces,
        [this, completion = std::move(completion)](std::vector<SpaceActivationTimes> spaces) {
            space_->spaces = std::move(spaces);
            space_->reloadItems();
            if (completion) completion(*space_);
        });
}

void MnemixFilterController::applyFilters() {
    if (ignoreChange_) return;
    const std::pair<MnemixFilterBaseController*, QWidget*> sections[] = {
        {app_, app_}, {date_, date_}, {geo_, geo_}, {space_, space_}};
    for (const auto& [section, widget] : sections) {
        if (FilterSectionCell* row = menuItem(widget)) {
            const auto count = section->selectedItems().size();
            row->numberLabel()->setText(QString::number(count));
            row->numberView()->setVisible(count != 0);
        }
    }
    DateRange frame{date_->startDate(), date_->endDate()};
    std::vector<std::string> lines;
    for (MnemixFilterBaseController* section :
         {static_cast<MnemixFilterBaseController*>(date_), static_cast<MnemixFilterBaseController*>(app_),
          static_cast<MnemixFilterBaseController*>(geo_), static_cast<MnemixFilterBaseController*>(space_)})
        if (auto line = section->selectionSummary(); !line.empty()) lines.push_back(std::move(line));
    filterDescription_.clear();
    for (const auto& line : lines) filterDescription_ += (filterDescription_.empty() ? "" : "\n") + line;

    std::vector<DateRange> ranges;
    // A start after the end has no moment at all.
    if (!(frame.upperBound < frame.lowerBound)) ranges.push_back(frame);
    filterId_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const Date now = services_.now();
    if (!geo_->selectedItems().empty()) {
        ranges = intersectRanges(geo_->selectedDateRanges(now), ranges);
        if (ranges.empty()) {
            if (delegate) delegate->applyFilterRanges({});
            return;
        }
    }
    if (!space_->selectedItems().empty()) {
        ranges = intersectRanges(space_->selectedDateRanges(now), ranges);
        if (ranges.empty()) {
            if (delegate) delegate->applyFilterRanges({});
            return;
        }
    }
    if (app_->selectedItems().empty()) {
        if (delegate) delegate->applyFilterRanges(std::move(ranges));
        return;
    }
    std::vector<std::string> apps;
    for (int index : app_->selectedItems()) apps.push_back(app_->items()[std::size_t(index)].title);
    const std::string id = filterId_;
    auto query = services_.activeAppIntervals;
    std::weak_ptr<bool> alive = alive_;
    mnemix::startInPool(*QThreadPool::globalInstance(), [this, alive, query, frame, id, apps, ranges]() {
        auto intervals = query(frame.lowerBound, frame.upperBound);
        mnemix::runOnMain([this, alive, id, apps, ranges, intervals = std::move(intervals)] {
            auto live = alive.lock();
            if (!live || !*live || id != filterId_) return;
            std::vector<DateRange> found;
            for (const auto& name : apps)
                if (auto it = intervals.find(name); it != intervals.end())
                    found.insert(found.end(), it->second.begin(), it->second.end());
            if (delegate) delegate->applyFilterRanges(intersectRanges(mergeRanges(std::move(found)), ranges));
        });
    });
}

void MnemixFilterController::clearAllFilters() {
    ignoreChange_ = true;
    for (MnemixFilterBaseController* section :
         {static_cast<MnemixFilterBaseController*>(app_), static_cast<MnemixFilterBaseController*>(date_),
          static_cast<MnemixFilterBaseController*>(geo_), static_cast<MnemixFilterBaseController*>(space_)})
        section->clearSelection();
    resetDefaultRange();
    date_->resetToDefaultRange();
    ignoreChange_ = false;
    applyFilters();
}

void MnemixFilterController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reloadLocationSection();
    reloadApplicationSection();
    reloadSpaceSection();
    qApp->installEventFilter(this);
}

void MnemixFilterController::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    app_->clearSearch();
    geo_->clearSearch();
    space_->clearSearch();
    QWidget::hideEvent(event);
}

bool MnemixFilterController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // A section row picks its tab.
    for (std::size_t i = 0; i < menuItems_.size(); ++i) {
        if (watched == menuItems_[i]) {
            selectSection(int(i));
            return true;
        }
    }
    if (!isVisible()) return false;
    // A press outside the panel closes it, unless a place's map is open.
    const QPoint global = mouse->globalPosition().toPoint();
    if (rect().contains(mapFromGlobal(global))) return false;
    if (QWidget* map = geo_->mapPopover(); map && map->isVisible() && map->geometry().contains(global))
        return false;
    if (!geo_->canHideFilter()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // The search bar opens and closes the panel itself.
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (w->objectName() == "filterButton") return false;
    if (delegate) delegate->setFilterPanelVisible(false);
    return false;
}

void MnemixFilterController::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setPen(QColor(255, 255, 255, 30));
    p.drawLine(sectionList_->geometry().topRight(), sectionList_->geometry().bottomRight());
}

}  // namespace tavrinox
