// The timeline controller's spans: the strip's zoom, its range label and
// paging, and the step to the neighbouring span when playback runs out.
#include "timeline/controller/MnemixModeController.h"
#include "timeline/controller/MnemixModeControllerImpl.h"

namespace tavrinox {

using mnemix::DateRange;

namespace {

Date midpoint(const mnemix::HalfOpenDateRange& span) {
    return span.lowerBound.addingTimeInterval(span.upperBound.timeIntervalSince(span.lowerBound) / 2.0);
}

}  // namespace

// --- Zoom and span navigation -------------------------------------------------

ZoomLevel MnemixModeController::zoomLevel() const {
    return d->intervals ? d->intervals->zoomLevel() : ZoomLevel::day;
}

void MnemixModeController::setZoomLevel(ZoomLevel zoomLevel) {
    if (d->intervals) d->intervals->setZoomLevel(zoomLevel);
}

void MnemixModeController::zoomIn() {
    if (!d->intervals || zoomLevel() == ZoomLevel::day) return;
    d->intervals->setZoomLevel(static_cast<ZoomLevel>(static_cast<int>(zoomLevel()) - 1));
}

void MnemixModeController::zoomOut() {
    if (!d->intervals || zoomLevel() == ZoomLevel::year) return;
    d->intervals->setZoomLevel(static_cast<ZoomLevel>(static_cast<int>(zoomLevel()) + 1));
}

void MnemixModeController::updateZoomButtons() {
    if (!d->rangeLabel) return;
    d->rangeLabel->zoomInButton()->setEnabled(zoomLevel() != ZoomLevel::day);
    d->rangeLabel->zoomOutButton()->setEnabled(zoomLevel() != ZoomLevel::year);
}

QString MnemixModeController::rangeLabelText(ZoomLevel zoomLevel, mnemix::HalfOpenDateRange span) {
    const QLocale locale;
    const QDate start = localDateTime(span.lowerBound).date();
    switch (zoomLevel) {
        case ZoomLevel::day:
            return locale.toString(start, QLocale::LongFormat);
        case ZoomLevel::week: {
            // The user's calendar numbers the weeks, as it cut the strip into
            // them (US: from Sunday, week 1 holds 1 January; ISO differs).
            // Number and year are both the first day's: the week from 30
            // December 2024 is "Week 1, 2024".
            using mnemix::CalendarComponent;
            const int week = mnemix::component(span.lowerBound, CalendarComponent::weekOfYear);
            const int year = mnemix::component(span.lowerBound, CalendarComponent::year);
            return QStringLiteral("Week %1, %2").arg(week).arg(year);
        }
        case ZoomLevel::month: {
            const QDate middle = localDateTime(midpoint(span)).date();
            return locale.standaloneMonthName(middle.month(), QLocale::LongFormat) + QLatin1Char(' ') +
                   QString::number(middle.year());
        }
        case ZoomLevel::year:
            return QString::number(start.year());
    }
    return {};
}

void MnemixModeController::updateRangeLabel(mnemix::HalfOpenDateRange span) {
    if (!d->rangeLabel) return;
    d->rangeLabel->labelButton()->setText(rangeLabelText(zoomLevel(), span));
    d->rangeLabel->resize(d->rangeLabel->sizeHint());
    layoutView();
}

void MnemixModeController::updateRangeButtons(mnemix::HalfOpenDateRange span) {
    if (!d->rangeLabel || !d->intervals) return;
    const auto& bar = *d->intervals;
    d->rangeLabel->leftButton()->setEnabled(bar.calendarRangeStart() < span.lowerBound);
    const Date last = bar.intervalCount() > 0 ? bar.interval(bar.intervalCount() - 1).range.upperBound
                                              : bar.range().upperBound;
    d->rangeLabel->rightButton()->setEnabled(last > span.upperBound);
}

void MnemixModeController::intervalsDidScroll(mnemix::HalfOpenDateRange span, bool onlyPendingFilter) {
    if (onlyPendingFilter && !needApplyFilter_) return;
    updateRangeLabel(span);
    updateRangeButtons(span);
    switch (zoomLevel()) {
        case ZoomLevel::year:
            return;
        case ZoomLevel::day:
        case ZoomLevel::week:
            configurePlayer({span.lowerBound, span.upperBound});
            return;
        case ZoomLevel::month: {
            // The calendar month around the middle of the visible span.
            const Date middle = midpoint(span);
            configurePlayer({mnemix::startOfMonth(middle), mnemix::endOfMonth(middle)});
            return;
        }
    }
}

void MnemixModeController::intervalsDidSelect(mnemix::HalfOpenDateRange range) {
    if (zoomLevel() == ZoomLevel::year) {
        configurePlayer({range.lowerBound, range.upperBound});
        return;
    }
    if (d->window && d->window->isVisible() && d->framePlayer)
        d->framePlayer->seekTo(std::pair{range.lowerBound, range.upperBound});
}

void MnemixModeController::pageIntervals(int by) {
    if (!d->intervals) return;
    MnemixIntervalsController* bar = d->intervals.get();
    // Forward selects the page's first interval, back its last.
    bar->scrollIntervals(by, true, [bar, forward = by > 0](bool scrolled, int first, int last) {
        if (scrolled) bar->selectInterval(forward ? first : last);
    });
}

void MnemixModeController::requestNextSegment() {
    if (!d->intervals) return;
    if (zoomLevel() == ZoomLevel::year) {
        d->intervals->selectNextInterval();
        return;
    }
    pageIntervals(1);
}

void MnemixModeController::requestPreviousSegment() {
    if (!d->intervals) return;
    if (zoomLevel() != ZoomLevel::year) {
        pageIntervals(-1);
        return;
    }
    if (selectPreviousIntervalAtEnd() && d->framePlayer) d->framePlayer->seekToEnd();
}

bool MnemixModeController::selectPreviousIntervalAtEnd() {
    const auto selected = d->intervals->selectedRange();
    if (!selected) return false;
    const auto index = d->intervals->intervalIndex(selected->lowerBound);
    if (!index || *index <= 0) return false;
    d->intervals->selectInterval(*index - 1);
    return true;
}

void MnemixModeController::didFinishPlayback(PlayerSpeed speed) {
    if (!d->intervals || !d->framePlayer) return;
    bool moved = false;
    if (Impl::playsForward(speed)) {
        moved = d->intervals->selectNextInterval();
    } else if (selectPreviousIntervalAtEnd()) {
        d->framePlayer->seekToEnd();
        moved = true;
    }
    if (moved) {
        d->framePlayer->setSpeed(speed);
        return;
    }
    // A played-back span ends the timeline; the other modes stop.
    if (mode_.kind() == MnemixMode::Kind::playback) quit();
}

}  // namespace tavrinox
