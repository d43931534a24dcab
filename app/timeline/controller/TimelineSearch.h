#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"
#include "config/AppConfig.h"
#include "timeline/filters/MnemixFilterController.h"
#include "timeline/search/MnemixSearchController.h"
#include "timeline/strip/ZoomLevel.h"

namespace tavrinox {

class FrameCollection;
struct MnemixModeServices;
struct TimelineViews;

// The timeline's search bar and the filter panel under it: the text search
// (the focus periods of windows whose names match, read off the main
// thread; an answer for a search no longer shown is dropped), the panel's
// ranges, the ranges a caller filters by, the search hint's text and the
// strip's highlights. The lists it fills are the controller's, which cuts
// the player's frames by them. The timeline controller owns one. Main
// thread only, but for the search's read.
class TimelineSearch : public MnemixSearchControllerDelegate, public MnemixFilterControllerDelegate {
public:
    // The controller's lists the player's frames are cut by.
    struct Lists {
        std::optional<std::vector<mnemix::DateRange>>& searchResults;
        std::optional<std::vector<mnemix::DateRange>>& filter;
        std::optional<std::vector<mnemix::DateRange>>& spacesFilter;
        std::string& description;
    };
    struct Host {
        // The search bar's lifetime.
        QObject* owner = nullptr;
        std::function<const MnemixModeServices&()> services;
        std::function<AppConfig&()> config;
        // Every frame recorded for the mode.
        std::function<const FrameCollection&()> frames;
        // The player's frames are cut anew by the lists.
        std::function<void()> reconfigurePlayer;
        // To the frame closest to a date, with the span that holds it.
        std::function<void(mnemix::Date)> seek;
        // The date of the frame shown now, if any.
        std::function<std::optional<mnemix::Date>()> currentDate;
        std::function<void()> setIntervalsBounds;
        std::function<void()> scheduleFrameWindowOverlayUpdate;
        std::function<void()> scheduleOCRSelectViewUpdate;
        std::function<void()> updateSearchHintPosition;
        // False once the timeline is gone: a late answer is dropped.
        std::function<std::weak_ptr<bool>()> alive;
    };

    TimelineSearch(TimelineViews& views, Lists lists, Host host);

    // The bar, made hidden in its place with the view.
    void setUpSearchController();
    void startSearch();
    // Every list cleared, the bar and the panel emptied and hidden.
    void clearAll();
    // Filters by ranges (sorted here) with a description for the hint; the
    // search goes and the panel's own selections give way.
    void setFilter(std::vector<mnemix::DateRange> ranges, std::string description);
    // The desktop-space integration was switched on (with a space
    // database to read) or off.
    void addSpaceSection();
    void removeSpaceSection();

    // --- MnemixSearchControllerDelegate
    void search(const QString& text) override;
    void clearSearchAndFilters() override { clearAll(); }
    void endSearch() override;
    void toggleFilterPanel() override;
    void setFilterPanelVisible(bool visible) override;
    void scheduleFrameWindowOverlayUpdate() override { host_.scheduleFrameWindowOverlayUpdate(); }
    void scheduleOCRSelectViewUpdate() override { host_.scheduleOCRSelectViewUpdate(); }
    void resetTimelineSearch() override;
    void focusTimeline() override;
    // --- MnemixFilterControllerDelegate
    void applyFilterRanges(std::vector<mnemix::DateRange> ranges) override;

    // The desktop-space strip's selection: the times the chosen spaces were
    // active; an empty list lifts it.
    void applySpacesFilter(std::vector<mnemix::DateRange> ranges);

private:
    void setUpFilterController();
    void placeFilterController();
    void updateSearchHint();
    void highlightFilters();
    // The hint, the strip's highlights and the player after a change of the
    // search or filter lists.
    void filtersDidChange();
    void hideSearch();
    void applySearchResults(std::optional<std::vector<mnemix::DateRange>> results);
    // Before the first list narrows the timeline: the strip's zoom and the
    // frame shown, which clearing every list goes back to.
    void rememberPlaceBeforeFilters();

    TimelineViews& v_;
    Lists lists_;
    Host host_;
    // The id and text of the search now running or last run ("" after a
    // reset).
    QString lastSearchId_;
    QString lastSearchText_;
    // While set, the panel's report of its emptied selection is not acted on.
    bool ignoreFilterChange_ = false;
    AppConfigObservation spaceSectionObservation_;
    // The strip's zoom and the frame shown before the first filter was
    // applied.
    ZoomLevel lastZoomLevel_ = ZoomLevel::day;
    std::optional<mnemix::Date> dateBeforeFilters_;
};

}  // namespace tavrinox
