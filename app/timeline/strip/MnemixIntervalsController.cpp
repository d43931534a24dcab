#include "timeline/strip/MnemixIntervalsController.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/DateFormatting.h"
#include "common/ShapeHelpers.h"
#include "monitor/SystemMonitor.h"
#include "timeline/strip/IntervalViews.h"
#include "timeline/strip/MnemixIntervalItem.h"

namespace tavrinox {

using mnemix::CalendarComponent;
using mnemix::Date;
using mnemix::DateRange;
using mnemix::HalfOpenDateRange;

namespace {

// The strip's date texts, made once per process from the user's locale.
enum class StripText { weekdayMonthDay, monthDay, hourMinute, hour };

const mnemix::DateFormatter& stripFormatter(StripText which) {
    static const auto formatters = [] {
        std::vector<std::unique_ptr<mnemix::DateFormatter>> made;
        for (const char* dateTemplate : {"EMMMMd", "MMdd", "HHmm", "HH"}) {
            auto f = std::make_unique<mnemix::DateFormatter>();
            f->setDateFormat(mnemix::localizedDateFormat(dateTemplate));
            made.push_back(std::move(f));
        }
        return made;
    }();
    return *formatters[static_cast<std::size_t>(which)];
}

std::string text(StripText which, Date date) {
    return stripFormatter(which).string(date);
}

const std::vector<std::string>& symbols(bool weekdays, mnemix::SymbolWidth width) {
    static const auto all = [] {
        std::vector<std::vector<std::string>> lists;
        for (auto w :
             {mnemix::SymbolWidth::veryShort, mnemix::SymbolWidth::abbreviated, mnemix::SymbolWidth::full}) {
            lists.push_back(mnemix::weekdaySymbols(w));
            lists.push_back(mnemix::monthSymbols(w));
        }
        return lists;
    }();
    return all[static_cast<std::size_t>(width) * 2 + (weekdays ? 0 : 1)];
}

std::string symbol(const std::vector<std::string>& list, int number) {
    return number >= 1 && number <= static_cast<int>(list.size()) ? list[static_cast<std::size_t>(number - 1)]
                                                                  : std::string();
}

// The weekday's symbol of a date: very short when narrow, else short.
std::string weekdayLabel(Date date, bool narrow) {
    return symbol(symbols(true, narrow ? mnemix::SymbolWidth::veryShort : mnemix::SymbolWidth::abbreviated),
                  mnemix::component(date, CalendarComponent::weekday));
}

Date adding(CalendarComponent unit, int value, Date to) {
    // The calendar refuses only far outside recorded time; seconds then.
    if (auto d = mnemix::dateByAdding(unit, value, to)) return *d;
    const double unitSeconds = unit == CalendarComponent::weekOfYear ? 7 * 86400.0
                               : unit == CalendarComponent::month    ? 30 * 86400.0
                                                                     : 86400.0;
    return to.addingTimeInterval(value * unitSeconds);
}

// The strip's view: the controller hears of each layout.
class StripView : public MnemixContainerView {
public:
    explicit StripView(MnemixIntervalsController* controller) : controller_(controller) {}

protected:
    void resizeEvent(QResizeEvent*) override {
        if (controller_) controller_->viewDidLayout();
    }

private:
    QPointer<MnemixIntervalsController> controller_;
};

}  // namespace

MnemixIntervalsController::MnemixIntervalsController(Clock now, QObject* parent)
    : MnemixIntervalsController(mnemix::SystemMonitor::shared().db(), std::move(now), parent) {}

MnemixIntervalsController::MnemixIntervalsController(std::shared_ptr<mnemix::sql::DatabasePool> activityPool,
                                                     Clock now, QObject* parent)
    : QObject(parent),
      now_(now ? std::move(now) : Clock([] { return Date::now(); })),
      userInputActivityInfo_(std::make_unique<mnemix::UserInputActivityInfo>(std::move(activityPool))) {
    const Date start = now_();
    range_ = {start, start};
    calendarRangeStart_ = start;
}

MnemixIntervalsController::~MnemixIntervalsController() {
    if (!view_) return;
    collectionView_->dataSource = nullptr;
    collectionView_->delegate = nullptr;
    if (!view_->parent()) delete view_;
}

QWidget* MnemixIntervalsController::view() {
    if (!view_) loadView();
    return view_;
}

void MnemixIntervalsController::setHeld(bool held) {
    view();
    collectionView_->setHeld(held);
}

void MnemixIntervalsController::loadView() {
    view_ = new StripView(this);
    daylightView_ = new MnemixIntervalDaylight(view_);
    daylightView_->setObjectName(QStringLiteral("daylightView"));
    daylightView_->setVisible(zoomLevel_ == ZoomLevel::day);
    scrollView_ = new MnemixIntervalsScrollView(view_);
    scrollView_->setObjectName(QStringLiteral("scrollView"));
    collectionView_ = new MnemixIntervalsCollectionView(scrollView_);
    collectionView_->setObjectName(QStringLiteral("collectionView"));
    collectionView_->dataSource = this;
    collectionView_->delegate = this;
    collectionView_->reloadData();
}

void MnemixIntervalsController::viewDidLayout() {
    if (!view_) return;
    const QRect bounds = view_->rect();
    scrollView_->setGeometry(bounds);
    daylightView_->setGeometry(
        fromBottom(6, 26, bounds.width() - 12, bounds.height() - 26, bounds.height()).toRect());
    // Only the bottom corners are curved.
    const QPainterPath outline = mnemix::rounded(
        QRectF(scrollView_->rect()), {mnemix::Corners::bottomLeft, mnemix::Corners::bottomRight}, 10);
    scrollView_->setMask(QRegion(outline.toFillPolygon().toPolygon()));
    layoutItems();
}

// ---- Calendar -------------------------------------------------------------

int MnemixIntervalsController::intervalsPerScreen(ZoomLevel zoomLevel) {
    switch (zoomLevel) {
        case ZoomLevel::day:
            return 24;
        case ZoomLevel::week:
            return 7;
        case ZoomLevel::month:
            return 5;
        case ZoomLevel::year:
            return 12;
    }
    return 24;
}

Date MnemixIntervalsController::calendarStart(Date date) const {
    switch (zoomLevel_) {
        case ZoomLevel::day:
            return mnemix::startOfDay(date);
        case ZoomLevel::week:
            return mnemix::weekRange(date).lowerBound;
        case ZoomLevel::month:
            return mnemix::weekRange(mnemix::startOfMonth(date)).lowerBound;
        case ZoomLevel::year:
            return mnemix::yearRange(date).lowerBound;
    }
    return mnemix::startOfDay(date);
}

MnemixIntervalsController::Interval MnemixIntervalsController::interval(int at) const {
    const Date start = calendarRangeStart_;
    switch (zoomLevel_) {
        case ZoomLevel::day: {
            // Plain hours, also on a day the clocks change.
            const Date lower = start.addingTimeInterval(at * 3600.0);
            return {{lower, lower.addingTimeInterval(3600)}, 6};
        }
        case ZoomLevel::week: {
            const Date lower = adding(CalendarComponent::day, at, start);
            return {{lower, adding(CalendarComponent::day, 1, lower)}, 24};
        }
        case ZoomLevel::month: {
            const Date lower = adding(CalendarComponent::weekOfYear, at, start);
            return {{lower, adding(CalendarComponent::weekOfYear, 1, lower)}, 56};
        }
        case ZoomLevel::year: {
            const Date lower = adding(CalendarComponent::month, at, start);
            const int days = mnemix::daysInMonth(lower);
            return {{lower, adding(CalendarComponent::month, 1, lower)}, days > 0 ? days : 30};
        }
    }
    return {{start, start}, 0};
}

int MnemixIntervalsController::intervalCount(const DateRange& range, ZoomLevel zoomLevel) const {
    const Date start = calendarRangeStart_;
    const Date end = range.upperBound;
    // Whole units from the start, one more for a part of one.
    auto units = [&](CalendarComponent unit, Date to) -> std::optional<std::int64_t> {
        const auto d = mnemix::difference(start, to, unit);
        if (!d) return std::nullopt;
        return d->units + (d->seconds > 0 ? 1 : 0);
    };
    switch (zoomLevel) {
        case ZoomLevel::day: {
            const auto secs = static_cast<std::int64_t>(end.timeIntervalSince(start));
            const std::int64_t days = secs / 86400 + (secs % 86400 != 0 ? 1 : 0);
            std::int64_t count = 24 * days;
            const int offsetAtStart = mnemix::secondsFromGMT(start);
            const int offsetNow = mnemix::secondsFromGMT(now_());
            if (offsetAtStart - offsetNow >= 3600) count += (offsetAtStart - offsetNow) / 3600;
            return static_cast<int>(count);
        }
        case ZoomLevel::week: {
            const auto weeks = units(CalendarComponent::weekOfYear, end);
            return weeks ? static_cast<int>(7 * *weeks) : 0;
        }
        case ZoomLevel::month: {
            const Date nextMonth = adding(CalendarComponent::month, 1, mnemix::startOfMonth(end));
            const auto weeks = units(CalendarComponent::weekOfYear, nextMonth);
            return weeks ? static_cast<int>(std::max<std::int64_t>(*weeks, 5)) : 0;
        }
        case ZoomLevel::year: {
            const auto years = units(CalendarComponent::year, end);
            return years ? static_cast<int>(12 * *years) : 0;
        }
    }
    return 0;
}

std::vector<HalfOpenDateRange> MnemixIntervalsController::subranges(const HalfOpenDateRange& of, int count) {
    std::vector<HalfOpenDateRange> slices;
    if (count < 1 || of.lowerBound == of.upperBound) return slices;
    const double step = of.upperBound.timeIntervalSince(of.lowerBound) / count;
    for (int k = 0; k < count; ++k)
        slices.push_back(
            {of.lowerBound.addingTimeInterval(k * step), of.lowerBound.addingTimeInterval((k + 1) * step)});
    return slices;
}

HalfOpenDateRange MnemixIntervalsController::intervalsRange() const {
    if (intervalCount_ < 1) return {range_.lowerBound, range_.upperBound};
    return {interval(0).range.lowerBound, interval(intervalCount_ - 1).range.upperBound};
}

std::optional<int> MnemixIntervalsController::intervalIndex(Date containing) const {
    if (!intervalsRange().contains(containing)) return std::nullopt;
    for (int i = intervalCount_ - 1; i >= 0; --i)
        if (interval(i).range.contains(containing)) return i;
    return std::nullopt;
}

ZoomLevel MnemixIntervalsController::fittingZoomLevel(const DateRange& range) const {
    const int n = intervalsPerScreen();
    for (ZoomLevel z : {ZoomLevel::day, ZoomLevel::week, ZoomLevel::month, ZoomLevel::year})
        if (intervalCount(range, z) <= n) return z;
    return ZoomLevel::year;
}

std::vector<MnemixIntervalsController::Bar> MnemixIntervalsController::makeBars(int at) const {
    using BarType = MnemixIntervalGraph::BarType;
    const Interval in = interval(at);
    const HalfOpenDateRange& r = in.range;
    const std::vector<double> values =
        userInputActivityInfo_->getIntervalFrom10MinTable(r.lowerBound, r.upperBound, in.bars);
    const std::vector<HalfOpenDateRange> slices = subranges(r, in.bars);
    std::vector<Bar> bars;
    for (std::size_t j = 0; j < values.size(); ++j)
        bars.push_back({values[j], highlights_ ? BarType::inactive : BarType::active});
    if (highlights_) {
        for (const DateRange& h : *highlights_) {
            if (h.upperBound < r.lowerBound) continue;
            if (h.lowerBound > r.upperBound) break;
            for (std::size_t j = 0; j < bars.size() && j < slices.size(); ++j) {
                const HalfOpenDateRange& s = slices[j];
                // A highlight ending where a slice starts marks it; one
                // starting where it ends does not.
                const bool overlaps =
                    !(h.upperBound < s.lowerBound || s.upperBound <= h.lowerBound || s.isEmpty());
                if (bars[j].type == BarType::inactive && overlaps) bars[j].type = BarType::outlined;
            }
        }
    }
    if (selectedBarIndexPath_ && selectedBarIndexPath_->section == at) {
        const auto j = static_cast<std::size_t>(selectedBarIndexPath_->item);
        if (j < bars.size()) bars[j].type = BarType::highlighted;
    }
    return bars;
}

// ---- State changes --------------------------------------------------------

void MnemixIntervalsController::setRange(Date from, Date to) {
    range_ = {from, to};
    reloadIntervals();
    layoutItems();
}

void MnemixIntervalsController::setZoomLevel(ZoomLevel zoomLevel) {
    zoomLevel_ = zoomLevel;
    zoomLevelChanged();
}

void MnemixIntervalsController::setHighlights(std::optional<std::vector<DateRange>> highlights) {
    highlights_ = std::move(highlights);
    highlightsChanged();
}

void MnemixIntervalsController::setHighlights(const std::vector<Date>& dates) {
    std::vector<DateRange> ranges;
    ranges.reserve(dates.size());
    for (Date d : dates) ranges.push_back({d, d});
    setHighlights(std::optional(std::move(ranges)));
}

void MnemixIntervalsController::zoomLevelChanged() {
    applyZoomLevel();
    if (delegate) delegate->intervalsZoomLevelDidChange(this);
}

void MnemixIntervalsController::applyZoomLevel() {
    // After a zoom change the strip always reaches to now.
    setRange(range_.lowerBound, now_());
    if (daylightView_) daylightView_->setVisible(zoomLevel_ == ZoomLevel::day);
}

void MnemixIntervalsController::highlightsChanged() {
    selectedBarIndexPath_.reset();
    if (!highlights_ || highlights_->empty()) {
        intervalCount_ = 0;
        reloadCollection();
        return;
    }
    const Date lo = highlights_->front().lowerBound;
    const Date hi = highlights_->back().upperBound;
    if (!(lo < hi)) {
        std::printf("WARNING: highlights range out of order!\n");
        std::fflush(stdout);
        return;
    }
    range_ = {lo, hi};
    reloadIntervals();
    setZoomLevel(fittingZoomLevel(range_));
}

void MnemixIntervalsController::reloadIntervals() {
    calendarRangeStart_ = calendarStart(range_.lowerBound);
    intervalCount_ = intervalCount(range_, zoomLevel_);
    reloadActivity();
}

void MnemixIntervalsController::reloadCollection() {
    if (collectionView_) collectionView_->reloadData();
}

void MnemixIntervalsController::reloadActivity() {
    selectedBarIndexPath_.reset();
    userInputActivityInfo_->loadTenMinuteData();
    reloadCollection();
    if (intervalCount_ < 1) return;
    if (delegate) {
        if (const auto d = delegate->currentFrameDate(this)) {
            selectInterval(*d);
            if (highlights_) selectBar(*d, true);
            return;
        }
    }
    const Date now = now_();
    if (now < interval(intervalCount_ - 1).range.upperBound)
        selectInterval(now);
    else
        selectInterval(intervalCount_ - 1);
}

// ---- Layout and cells -----------------------------------------------------

void MnemixIntervalsController::layoutItems() {
    if (!collectionView_ || !view_) return;
    const int n = intervalsPerScreen();
    const double w = scrollView_->width();
    const double itemWidth = std::floor(w / n * 2) * 0.5;
    const double itemHeight = view_->height();
    if (collectionView_->itemSize() == QSizeF(itemWidth, itemHeight)) return;
    xMargin_ = std::floor(w - n * itemWidth) * 0.5;
    collectionView_->setContentInset(xMargin_);
    collectionView_->setItemSize({itemWidth, itemHeight});
    reconfigureVisibleItems();
    QTimer::singleShot(0, this, [this] { scrollIntervals(0, false, {}); });
}

void MnemixIntervalsController::reconfigureVisibleItems() {
    if (!collectionView_) return;
    for (const IndexPath& p : collectionView_->indexPathsForVisibleItems())
        if (auto* item = collectionView_->item(p)) configure(item, p.item);
}

void MnemixIntervalsController::configure(MnemixIntervalItem* item, int at) {
    const Interval in = interval(at);
    const HalfOpenDateRange& r = in.range;
    const double w = scrollView_ ? scrollView_->width() : 0;
    std::vector<std::string> legend;
    switch (zoomLevel_) {
        case ZoomLevel::week: {
            const int k = w < 900 ? 4 : 6;
            item->scale()->count = k;
            item->scale()->show();
            item->scale()->update();
            item->daylight()->show();
            for (const HalfOpenDateRange& s : subranges(r, k))
                legend.push_back(text(StripText::hour, s.lowerBound));
            item->setTopText(text(StripText::weekdayMonthDay, r.lowerBound));
            break;
        }
        case ZoomLevel::month: {
            item->scale()->count = 7;
            item->scale()->show();
            item->scale()->update();
            for (const HalfOpenDateRange& s : subranges(r, 7))
                legend.push_back(weekdayLabel(s.lowerBound, w < 1050));
            item->setTopText(text(StripText::monthDay, r.lowerBound) + " - " +
                             text(StripText::monthDay, r.upperBound.addingTimeInterval(-0.001)));
            break;
        }
        case ZoomLevel::year:
            legend.push_back(symbol(
                symbols(false, w < 1050 ? mnemix::SymbolWidth::abbreviated : mnemix::SymbolWidth::full),
                mnemix::component(r.lowerBound, CalendarComponent::month)));
            break;
        case ZoomLevel::day:
            legend.push_back(text(w < 1200 ? StripText::hour : StripText::hourMinute, r.lowerBound));
            break;
    }
    item->setLegend(legend);
    item->graph()->bars = makeBars(at);
    item->graph()->redraw();
}

int MnemixIntervalsController::numberOfItems(MnemixIntervalsCollectionView*, int) {
    return intervalCount_;
}

MnemixIntervalItem* MnemixIntervalsController::itemForRepresentedObject(MnemixIntervalsCollectionView* view,
                                                                        IndexPath indexPath) {
    MnemixIntervalItem* item = view->makeItem(indexPath);
    configure(item, indexPath.item);
    return item;
}

// ---- Selection ------------------------------------------------------------

std::set<IndexPath> MnemixIntervalsController::shouldSelectItems(MnemixIntervalsCollectionView*,
                                                                 const std::set<IndexPath>& indexPaths) {
    return indexPaths;
}

void MnemixIntervalsController::didSelectItems(MnemixIntervalsCollectionView* view,
                                               const std::set<IndexPath>& indexPaths) {
    if (indexPaths.empty()) return;
    const IndexPath first = *indexPaths.begin();
    if (auto* item = view->item(first)) configure(item, first.item);
    if (delegate) delegate->intervalsDidSelect(this, interval(first.item).range);
}

void MnemixIntervalsController::didDeselectItems(MnemixIntervalsCollectionView* view,
                                                 const std::set<IndexPath>& indexPaths) {
    if (indexPaths.empty()) return;
    if (auto* item = view->item(*indexPaths.begin())) configure(item, indexPaths.begin()->item);
}

std::optional<int> MnemixIntervalsController::selectedItem() const {
    if (!collectionView_ || collectionView_->selectionIndexPaths().empty()) return std::nullopt;
    return collectionView_->selectionIndexPaths().begin()->item;
}

void MnemixIntervalsController::selectInterval(Date containing) {
    if (!intervalsRange().contains(containing)) return;
    if (const auto selected = selectedRange(); selected && selected->contains(containing)) return;
    for (int i = 0; i < intervalCount_; ++i) {
        if (interval(i).range.contains(containing)) {
            selectInterval(i);
            return;
        }
    }
}

void MnemixIntervalsController::selectInterval(int at) {
    if (at < 0 || at >= intervalCount_ || !collectionView_) return;
    const auto selected = selectedItem();
    if (selected && *selected == at) {
        scrollIntervals(0, false, {});
        return;
    }
    if (selected) {
        selectedBarIndexPath_.reset();
        const std::set<IndexPath> old = collectionView_->selectionIndexPaths();
        collectionView_->deselectAll();
        didDeselectItems(collectionView_, old);
    }
    collectionView_->selectItems({{at, 0}});
    scrollIntervals(0, false, {});
    didSelectItems(collectionView_, collectionView_->selectionIndexPaths());
}

bool MnemixIntervalsController::selectNextInterval() {
    const auto selected = selectedItem();
    if (!selected || *selected >= intervalCount_ - 1) return false;
    selectInterval(*selected + 1);
    return true;
}

void MnemixIntervalsController::selectBar(Date date, bool notify) {
    for (int i = 0; i < intervalCount_; ++i) {
        const Interval in = interval(i);
        if (!in.range.contains(date)) continue;
        const auto slices = subranges(in.range, in.bars);
        for (std::size_t j = 0; j < slices.size(); ++j) {
            if (slices[j].contains(date)) {
                selectBar(IndexPath{static_cast<int>(j), i}, notify);
                return;
            }
        }
    }
}

void MnemixIntervalsController::selectBar(IndexPath at, bool notify) {
    if (selectedBarIndexPath_ != at) {
        const std::optional<int> old =
            selectedBarIndexPath_ ? std::optional<int>(selectedBarIndexPath_->section) : std::nullopt;
        selectedBarIndexPath_ = at;
        const int now = at.section;
        if (old != now && collectionView_) {
            collectionView_->deselectAll();
            collectionView_->selectItems({{now, 0}});
        }
        scrollIntervals(0, false, {});
        if (collectionView_) {
            if (old)
                if (auto* item = collectionView_->item({*old, 0})) configure(item, *old);
            if (old != now)
                if (auto* item = collectionView_->item({now, 0})) configure(item, now);
        }
    }
    if (notify && delegate) {
        const Interval in = interval(at.section);
        const double step = in.range.upperBound.timeIntervalSince(in.range.lowerBound) / in.bars;
        const Date start = in.range.lowerBound;
        delegate->intervalsDidSelect(
            this, {start.addingTimeInterval(at.item * step), start.addingTimeInterval((at.item + 1) * step)});
    }
}

std::optional<HalfOpenDateRange> MnemixIntervalsController::selectedRange() const {
    if (selectedBarIndexPath_) {
        const Interval in = interval(selectedBarIndexPath_->section);
        const auto slices = subranges(in.range, in.bars);
        const auto j = static_cast<std::size_t>(selectedBarIndexPath_->item);
        if (j < slices.size()) return slices[j];
        return std::nullopt;
    }
    if (const auto selected = selectedItem()) return interval(*selected).range;
    return std::nullopt;
}

// ---- Paging ---------------------------------------------------------------

std::optional<int> MnemixIntervalsController::pageStartIndex() const {
    const auto selected = selectedRange();
    if (!selected) return std::nullopt;
    return intervalIndex(calendarStart(selected->upperBound.addingTimeInterval(-0.001)));
}

void MnemixIntervalsController::scrollToInterval(int at) {
    if (!collectionView_) return;
    // The strip's x of an item is the scroll offset that puts it at the
    // left margin.
    if (const auto frame = collectionView_->layoutAttributesFrame({at, 0}))
        collectionView_->scrollTo(frame->left());
    else
        collectionView_->scrollToItem({at, 0});
}

void MnemixIntervalsController::scrollIntervals(int by, bool animated, ScrollCompletion completion) {
    if (scrolling_) return;
    const auto m = pageStartIndex();
    if (!m) return;
    const int n = intervalsPerScreen();
    int first = std::min(intervalCount_ - n, *m + by * n);
    if (first < 1) first = 0;
    const int last = first + n - 1;
    const HalfOpenDateRange screen{interval(first).range.lowerBound, interval(last).range.upperBound};
    const bool same = lastScreenRange_ == screen;
    scrolling_ = true;
    const auto frame = collectionView_ ? collectionView_->layoutAttributesFrame({first, 0}) : std::nullopt;
    if (animated && frame) {
        QScrollBar* bar = scrollView_->horizontalScrollBar();
        auto* animation = new QPropertyAnimation(bar, "value", this);
        QEasingCurve easeInEaseOut(QEasingCurve::BezierSpline);
        easeInEaseOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        animation->setEasingCurve(easeInEaseOut);
        animation->setDuration(500);
        animation->setStartValue(bar->value());
        animation->setEndValue(static_cast<int>(std::lround(frame->left())));
        connect(animation, &QPropertyAnimation::finished, this, [this, completion, same, first, last] {
            QTimer::singleShot(500, this, [this] { scrolling_ = false; });
            if (completion) completion(!same, first, last);
        });
        animation_ = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        scrollToInterval(first);
        if (completion) completion(!same, first, last);
        scrolling_ = false;
    }
    if (last < intervalCount_) {
        if (delegate) delegate->intervalsDidScroll(this, screen, same);
        lastScreenRange_ = screen;
    }
}

}  // namespace tavrinox
