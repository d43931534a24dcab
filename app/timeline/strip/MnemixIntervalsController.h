#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/CalendarRanges.h"
#include "db/UserInputActivityInfo.h"
#include "timeline/strip/MnemixIntervalGraph.h"
#include "timeline/strip/MnemixIntervalsCollectionView.h"
#include "timeline/strip/ZoomLevel.h"

class QPropertyAnimation;
class QWidget;

namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

class MnemixIntervalDaylight;
class MnemixIntervalItem;
class MnemixIntervalsController;

// What the timeline window hears from its activity strip.
class MnemixIntervalsControllerDelegate {
public:
    virtual ~MnemixIntervalsControllerDelegate() = default;
    // After every assignment of the zoom level.
    virtual void intervalsZoomLevelDidChange(MnemixIntervalsController* controller) = 0;
    // The span of an interval that was selected, or of a bar selected with
    // notification.
    virtual void intervalsDidSelect(MnemixIntervalsController* controller,
                                    mnemix::HalfOpenDateRange range) = 0;
    // The span of the screen now shown; `onlyPendingFilter` when it is the
    // one reported last.
    virtual void intervalsDidScroll(MnemixIntervalsController* controller, mnemix::HalfOpenDateRange to,
                                    bool onlyPendingFilter) = 0;
    // The date of the frame on screen.
    virtual std::optional<mnemix::Date> currentFrameDate(MnemixIntervalsController* controller) = 0;
};

// The activity strip under the timeline's slider: recorded time cut into
// calendar-aligned intervals (hours, days, weeks or months by zoom level),
// each a cell with bars of the keyboard and mouse input in its slices. It
// selects intervals and single bars, pages by whole screens and tells its
// delegate. Main thread only. The calendar is the user's (time zone, first
// weekday) at the moment of each call. Its view is made on first use.
class MnemixIntervalsController : public QObject,
                                  public MnemixIntervalsCollectionViewDataSource,
                                  public MnemixIntervalsCollectionViewDelegate {
public:
    using Clock = std::function<mnemix::Date()>;
    using Bar = MnemixIntervalGraph::Bar;
    struct Interval {
        mnemix::HalfOpenDateRange range;
        int bars = 0;
    };

    static constexpr const char* itemId = "MnemixIntervalItem";

    // Input activity comes from the system monitor's read-only pool of
    // app.db, which the app opens before it builds the timeline; `now`
    // defaults to Date::now.
    explicit MnemixIntervalsController(Clock now = {}, QObject* parent = nullptr);
    // The same over another pool and clock.
    MnemixIntervalsController(std::shared_ptr<mnemix::sql::DatabasePool> activityPool, Clock now,
                              QObject* parent = nullptr);
    ~MnemixIntervalsController() override;

    MnemixIntervalsControllerDelegate* delegate = nullptr;  // not owned

    // The strip's view, made on first use; owned by its parent once placed,
    // else by the controller.
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // While held the strip keeps its intervals and selection but makes no
    // cell: a timeline made hidden at start-up needs none before it shows.
    void setHeld(bool held);

    // State.
    ZoomLevel zoomLevel() const { return zoomLevel_; }
    // Every assignment, also of the same level, re-lays the strip to now.
    void setZoomLevel(ZoomLevel zoomLevel);
    const mnemix::DateRange& range() const { return range_; }
    // from ≤ to.
    void setRange(mnemix::Date from, mnemix::Date to);
    const std::optional<std::vector<mnemix::DateRange>>& highlights() const { return highlights_; }
    // Filter or search hits, ascending; every assignment re-lays the strip.
    void setHighlights(std::optional<std::vector<mnemix::DateRange>> highlights);
    // One single-instant highlight per date, in order.
    void setHighlights(const std::vector<mnemix::Date>& dates);
    const std::optional<IndexPath>& selectedBarIndexPath() const { return selectedBarIndexPath_; }
    mnemix::Date calendarRangeStart() const { return calendarRangeStart_; }
    const std::optional<mnemix::HalfOpenDateRange>& lastScreenRange() const { return lastScreenRange_; }
    int intervalCount() const { return intervalCount_; }
    bool scrolling() const { return scrolling_; }

    // Calendar arithmetic at the current zoom level.
    static int intervalsPerScreen(ZoomLevel zoomLevel);
    int intervalsPerScreen() const { return intervalsPerScreen(zoomLevel_); }
    mnemix::Date calendarStart(mnemix::Date date) const;
    // Any index, also past the last interval.
    Interval interval(int at) const;
    // Intervals from calendarRangeStart to the end of `range` at `zoomLevel`.
    int intervalCount(const mnemix::DateRange& range, ZoomLevel zoomLevel) const;
    static std::vector<mnemix::HalfOpenDateRange> subranges(const mnemix::HalfOpenDateRange& of, int count);
    mnemix::HalfOpenDateRange intervalsRange() const;
    std::optional<int> intervalIndex(mnemix::Date containing) const;
    ZoomLevel fittingZoomLevel(const mnemix::DateRange& range) const;
    std::vector<Bar> makeBars(int at) const;

    // Selection and paging.
    void selectInterval(mnemix::Date containing);
    void selectInterval(int at) override;
    bool selectNextInterval();
    void selectBar(mnemix::Date date, bool notify);
    void selectBar(IndexPath at, bool notify) override;
    void scrollIntervals(int by, bool animated, ScrollCompletion completion) override;
    std::optional<mnemix::HalfOpenDateRange> selectedRange() const;

    // Collection view data source and delegate.
    int numberOfItems(MnemixIntervalsCollectionView* view, int section) override;
    MnemixIntervalItem* itemForRepresentedObject(MnemixIntervalsCollectionView* view,
                                                 IndexPath indexPath) override;
    std::set<IndexPath> shouldSelectItems(MnemixIntervalsCollectionView* view,
                                          const std::set<IndexPath>& indexPaths) override;
    void didSelectItems(MnemixIntervalsCollectionView* view, const std::set<IndexPath>& indexPaths) override;
    void didDeselectItems(MnemixIntervalsCollectionView* view,
                          const std::set<IndexPath>& indexPaths) override;

    // Runs on every layout of the view.
    void viewDidLayout();

private:
    void loadView();
    void zoomLevelChanged();
    void applyZoomLevel();
    void highlightsChanged();
    void reloadIntervals();
    void reloadActivity();
    void layoutItems();
    void reconfigureVisibleItems();
    void configure(MnemixIntervalItem* item, int at);
    void scrollToInterval(int at);
    std::optional<int> pageStartIndex() const;
    std::optional<int> selectedItem() const;
    void reloadCollection();

    QPointer<QWidget> view_;
    MnemixIntervalsScrollView* scrollView_ = nullptr;
    MnemixIntervalsCollectionView* collectionView_ = nullptr;
    MnemixIntervalDaylight* daylightView_ = nullptr;
    QPointer<QPropertyAnimation> animation_;

    Clock now_;
    std::unique_ptr<mnemix::UserInputActivityInfo> userInputActivityInfo_;
    std::optional<IndexPath> selectedBarIndexPath_;
    ZoomLevel zoomLevel_ = ZoomLevel::day;
    mnemix::DateRange range_;
    std::optional<std::vector<mnemix::DateRange>> highlights_;
    double xMargin_ = 0;
    mnemix::Date calendarRangeStart_;
    std::optional<mnemix::HalfOpenDateRange> lastScreenRange_;
    int intervalCount_ = 0;
    bool scrolling_ = false;
};

}  // namespace tavrinox
