#include "timeline/controller/TimelineSearch.h"

#include <QRegularExpression>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "analytics/Analytics.h"
#include "common/MainThread.h"
#include "common/PoolTask.h"
#include "edgedb/SpaceActivations.h"
#include "search/FrameCollection.h"
#include "tags/TimelineDates.h"
#include "timeline/controller/MnemixModeServices.h"
#include "timeline/controller/TimelineViews.h"
#include "timeline/strip/MnemixIntervalsController.h"
#include "timeline/window/HintControllers.h"
#include "timeline/window/MnemixModeView.h"
#include "timeline/window/MnemixModeWindow.h"
#include "ui/Buttons.h"
#include "ui/GradientViews.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;

namespace {

// The field's words as full-text phrases, so that punctuation the user types
// is searched for instead of read as query syntax.
std::string focusQuery(const QString& text) {
    QStringList phrases;
    for (QString word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        phrases << QLatin1Char('"') + word.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                       QLatin1Char('"');
    return phrases.join(QLatin1Char(' ')).toStdString();
}

// The empty state of a search: what it looked in, and where screen words
// are found instead.
constexpr const char* noTitleMatchedText =
    "Nothing in the window titles or app names matched. The search window finds words on screen.";

}  // namespace

TimelineSearch::TimelineSearch(TimelineViews& views, Lists lists, Host host)
    : v_(views), lists_(lists), host_(std::move(host)) {}

void TimelineSearch::setUpSearchController() {
    if (v_.searchController || !v_.view) return;
    auto* bar = new MnemixSearchController(v_.view);
    bar->setDelegate(this, host_.owner);
    bar->move(80, 40);
    bar->hide();
    v_.searchController = bar;
}

void TimelineSearch::startSearch() {
    if (!v_.searchController) return;
    if (v_.searchButton) v_.searchButton->hide();
    v_.searchController->show();
    v_.searchController->raise();
    if (v_.window) v_.window->makeFirstResponder(v_.searchController->searchField());
    v_.searchController->searchField()->selectAll();
    trackAnalyticsEvent("Start Mnemix Search");
}

void TimelineSearch::hideSearch() {
    if (v_.searchButton) v_.searchButton->show();
    if (v_.searchController) v_.searchController->hide();
    if (v_.filterController) v_.filterController->hide();
    v_.filterPanelVisible = false;
    host_.scheduleFrameWindowOverlayUpdate();
    host_.scheduleOCRSelectViewUpdate();
}

void TimelineSearch::clearAll() {
    lists_.searchResults.reset();
    lists_.filter.reset();
    lists_.spacesFilter.reset();
    lists_.description.clear();
    if (v_.searchHint) v_.searchHint->hide();
    if (v_.searchController) {
        v_.searchController->searchField()->clear();
        v_.searchController->updateCancelButton();
    }
    lastSearchText_.clear();
    if (v_.filterController) {
        ignoreFilterChange_ = true;
        v_.filterController->clearAllFilters();
        ignoreFilterChange_ = false;
        if (v_.searchController) v_.searchController->setFilterActive(false);
    }
    highlightFilters();
    hideSearch();
    host_.reconfigurePlayer();
    // Back to the frame the user was on before the lists narrowed the
    // timeline, not to wherever the player lands.
    if (const auto date = std::exchange(dateBeforeFilters_, std::nullopt)) host_.seek(*date);
}

void TimelineSearch::toggleFilterPanel() {
    setFilterPanelVisible(!v_.filterPanelVisible);
}

void TimelineSearch::setFilterPanelVisible(bool visible) {
    v_.filterPanelVisible = visible;
    if (visible) setUpFilterController();
    if (v_.filterController) {
        placeFilterController();
        v_.filterController->setVisible(visible);
        if (visible) v_.filterController->raise();
    }
    host_.scheduleFrameWindowOverlayUpdate();
    host_.scheduleOCRSelectViewUpdate();
}

void TimelineSearch::resetTimelineSearch() {
    lastSearchId_.clear();
    lastSearchText_.clear();
    if (lists_.searchResults) applySearchResults(std::nullopt);
}

void TimelineSearch::focusTimeline() {
    // The player takes no keyboard in the timeline: the window holds it
    // for the controller then.
    if (v_.window && !v_.window->makeFirstResponder(nullptr)) v_.window->makeFirstResponder(v_.window);
}

void TimelineSearch::endSearch() {
    lastSearchText_.clear();
    if (lists_.searchResults) applySearchResults(std::nullopt);
    setFilterPanelVisible(false);
    focusTimeline();
}

void TimelineSearch::search(const QString& text) {
    if (text == lastSearchText_) return;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    lastSearchId_ = id;
    lastSearchText_ = text;
    if (v_.searchController) v_.searchController->ringView()->animate(true);
    auto focusRanges = host_.services().focusRanges;
    std::weak_ptr<bool> weakAlive = host_.alive();
    mnemix::startInPool(*QThreadPool::globalInstance(),
                        [this, weakAlive, focusRanges, matching = focusQuery(text), id] {
                            std::vector<DateRange> ranges;
                            try {
                                ranges = focusRanges(matching);
                            } catch (const std::exception& error) {
                                // A failed read finds nothing; the timeline then shows no frames.
                                std::fprintf(stderr, "Timeline search failed: %s\n", error.what());
                            } catch (...) {
                                std::fprintf(stderr, "Timeline search failed\n");
                            }
                            mnemix::runOnMain([this, weakAlive, id, ranges = std::move(ranges)]() mutable {
                                if (!weakAlive.lock() || id != lastSearchId_) return;
                                if (v_.searchController) v_.searchController->ringView()->stopAnimating();
                                applySearchResults(std::move(ranges));
                            });
                        });
}

void TimelineSearch::applySearchResults(std::optional<std::vector<DateRange>> results) {
    rememberPlaceBeforeFilters();
    lists_.searchResults = std::move(results);
    updateSearchHint();
    highlightFilters();
    host_.reconfigurePlayer();
    // Then to the newest hit, with the span that holds it.
    if (lists_.searchResults && !lists_.searchResults->empty()) {
        Date newest = lists_.searchResults->front().upperBound;
        for (const auto& range : *lists_.searchResults) newest = std::max(newest, range.upperBound);
        host_.seek(newest);
    }
    if (v_.searchController) v_.searchController->updateCancelButton();
}

void TimelineSearch::applySpacesFilter(std::vector<DateRange> ranges) {
    rememberPlaceBeforeFilters();
    // The strip sends its spaces' stretches in its own order.
    std::sort(ranges.begin(), ranges.end(),
              [](const DateRange& a, const DateRange& b) { return a.lowerBound < b.lowerBound; });
    if (ranges.empty())
        lists_.spacesFilter.reset();
    else
        lists_.spacesFilter = std::move(ranges);
    filtersDidChange();
}

void TimelineSearch::rememberPlaceBeforeFilters() {
    if (lists_.searchResults || lists_.filter || lists_.spacesFilter) return;
    if (v_.intervals) lastZoomLevel_ = v_.intervals->zoomLevel();
    if (host_.currentDate) dateBeforeFilters_ = host_.currentDate();
}

void TimelineSearch::setFilter(std::vector<DateRange> ranges, std::string description) {
    const bool noneApplied = !lists_.searchResults && !lists_.filter && !lists_.spacesFilter;
    // The search goes; the panel's own selections give way to these ranges.
    if (MnemixSearchController* bar = v_.searchController) {
        bar->searchField()->clear();
        bar->updateCancelButton();
        bar->setFilterActive(false);
    }
    endSearch();
    if (v_.filterController) {
        ignoreFilterChange_ = true;
        v_.filterController->clearAllFilters();
        ignoreFilterChange_ = false;
    }
    if (noneApplied) rememberPlaceBeforeFilters();
    // A window's focus periods come in the order of its records; the span
    // and the frame lookups read the list as ascending.
    std::sort(ranges.begin(), ranges.end(),
              [](const DateRange& a, const DateRange& b) { return a.lowerBound < b.lowerBound; });
    lists_.filter = std::move(ranges);
    lists_.description = std::move(description);
    filtersDidChange();
}

// --- The filter panel ----------------------------------------------------------------

void TimelineSearch::setUpFilterController() {
    if (v_.filterController || !v_.view) return;
    const MnemixModeServices& modeServices = host_.services();
    MnemixFilterServices services;
    services.now = modeServices.now;
    services.spaceSectionWanted = [this] {
        return host_.config().syncCorvaneData() && host_.services().spaceDatabase;
    };
    if (modeServices.spaceDatabase)
        services.spaces = [db = modeServices.spaceDatabase] { return readSpaceActivationTimes(db()); };
    if (modeServices.filterServices) modeServices.filterServices(services);
    auto* panel = new MnemixFilterController(std::move(services), v_.view);
    panel->delegate = this;
    panel->hide();
    v_.filterController = panel;
    // The Space section comes and goes with the desktop-space integration.
    std::weak_ptr<bool> weakAlive = host_.alive();
    spaceSectionObservation_ = host_.config().observe([this, weakAlive](const std::string& property) {
        if (property != "syncCorvaneData") return;
        mnemix::runOnMain([this, weakAlive] {
            if (!weakAlive.lock() || !v_.filterController) return;
            if (host_.config().syncCorvaneData())
                addSpaceSection();
            else
                removeSpaceSection();
        });
    });
    if (const auto span = host_.frames().dateRange()) panel->setDefaultRange(*span);
}

void TimelineSearch::addSpaceSection() {
    if (v_.filterController && host_.services().spaceDatabase) v_.filterController->addSpaceSection();
}

void TimelineSearch::removeSpaceSection() {
    if (v_.filterController) v_.filterController->removeSpaceSection();
}

void TimelineSearch::placeFilterController() {
    if (!v_.filterController || !v_.searchController) return;
    // 20 below the search bar, from the bar's horizontal centre.
    const QRect bar = v_.searchController->geometry();
    v_.filterController->move(bar.center().x(), bar.bottom() + 1 + 20);
}

void TimelineSearch::applyFilterRanges(std::vector<DateRange> ranges) {
    if (ignoreFilterChange_) return;
    if (lists_.filter && *lists_.filter == ranges) {
        updateSearchHint();
        return;
    }
    // One range of all the time, or of the whole recorded span, is no filter.
    bool clear = false;
    if (ranges.size() == 1) {
        const DateRange r = ranges.front();
        const auto span = host_.frames().dateRange();
        clear = (v_.filterController && r == v_.filterController->dateFilterController()->defaultRange()) ||
                (span && !(r.lowerBound > span->lowerBound) && !(r.upperBound < span->upperBound));
    }
    if (v_.searchController) v_.searchController->setFilterActive(!clear);
    rememberPlaceBeforeFilters();
    if (clear)
        lists_.filter.reset();
    else
        lists_.filter = std::move(ranges);
    lists_.description = v_.filterController ? v_.filterController->filterDescription() : std::string();
    filtersDidChange();
}

void TimelineSearch::filtersDidChange() {
    updateSearchHint();
    highlightFilters();
    host_.reconfigurePlayer();
    // Then to the newest frame the lists let through, with its span.
    const auto& shown = host_.frames()
                            .filteredByClosedRanges(lists_.spacesFilter)
                            .filteredByClosedRanges(lists_.filter)
                            .filteredByClosedRanges(lists_.searchResults);
    if (lists_.filter && !shown.frames().empty()) host_.seek(frameDate(shown.frames().back()));
}

// The strip outlines the filter's ranges and fits itself to them; with no
// list left it goes back to the zoom and span from before.
void TimelineSearch::highlightFilters() {
    MnemixIntervalsController* intervals = v_.intervals.get();
    if (!intervals) return;
    if (!lists_.searchResults && !lists_.filter && !lists_.spacesFilter) {
        if (!intervals->highlights()) return;
        intervals->setHighlights(std::nullopt);
        intervals->setZoomLevel(lastZoomLevel_);
        host_.setIntervalsBounds();
        return;
    }
    if (!lists_.searchResults) {
        intervals->setHighlights(lists_.spacesFilter ? lists_.spacesFilter : lists_.filter);
        return;
    }
    // A search marks each frame that passes it and the filters.
    std::vector<Date> hits;
    const auto shown = host_.frames()
                           .filteredByClosedRanges(lists_.spacesFilter)
                           .filteredByClosedRanges(lists_.filter)
                           .filteredByClosedRanges(lists_.searchResults);
    hits.reserve(shown.frames().size());
    for (const std::int64_t frame : shown.frames()) hits.push_back(frameDate(frame));
    intervals->setHighlights(hits);
}

void TimelineSearch::updateSearchHint() {
    if (!v_.searchHint) return;
    QStringList lines;
    if (lists_.searchResults && !lastSearchText_.isEmpty()) {
        lines << QStringLiteral("Search: ") + lastSearchText_;
        // The search asks the focus history, not the screen text: say so
        // where it found nothing.
        if (lists_.searchResults->empty()) lines << QString::fromUtf8(noTitleMatchedText);
    }
    if (lists_.filter && !lists_.description.empty()) lines << QString::fromStdString(lists_.description);
    v_.searchHint->label()->setText(lines.join(QLatin1Char('\n')));
    v_.searchHint->setVisible(!lines.isEmpty());
    host_.updateSearchHintPosition();
}

}  // namespace tavrinox
