#include "timeline/controller/TimelineFrameAnnotations.h"

#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <utility>

#include "common/Log.h"
#include "common/MainThread.h"
#include "common/OpTask.h"
#include "config/AppConfig.h"
#include "edgedb/MnemixSpacesController.h"
#include "edgedb/SpaceActivations.h"
#include "framekit/FramePlayer.h"
#include "search/MarkHintIcons.h"
#include "tags/CropData.h"
#include "tags/TimelineDates.h"
#include "tags/crop/FrameTagOverlay.h"
#include "timeline/controller/FrameAnnotations.h"
#include "timeline/controller/HintViewController.h"
#include "timeline/controller/MnemixModeServices.h"
#include "timeline/controller/TimelineViews.h"
#include "timeline/details/FrameDetailsController.h"
#include "timeline/details/FrameWindowOverlay.h"
#include "timeline/overlays/OCRSelectView.h"
#include "timeline/search/MnemixSearchController.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/window/MnemixModeView.h"
#include "ui/FrameOverlay.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::FramePlayer;
using mnemix::PlayerSpeed;

TimelineFrameAnnotations::TimelineFrameAnnotations(TimelineViews& views, Host host)
    : v_(views), host_(std::move(host)) {}

void TimelineFrameAnnotations::frameDidChange(Date date) {
    // A selection belongs to the frame it was made on: it goes with it, and
    // the new frame's text lines are found.
    if (v_.ocrSelect) {
        const auto frame = v_.framePlayer ? v_.framePlayer->currentFrame() : std::nullopt;
        v_.ocrSelect->requestBoundingBoxes(frame ? std::optional(mnemix::CMTime::make(*frame, 600))
                                                 : std::nullopt);
    }
    const MnemixModeServices& services = host_.services();
    if (services.loadWindowDetails) services.loadWindowDetails(date);
    switch (host_.mode()) {
        case MnemixMode::Kind::regular:
            updateFrameHint(date);
            resetWindowOverlays(date, true);
            updateActiveSpace(date);
            break;
        case MnemixMode::Kind::window:
            resetWindowOverlays(date, true);
            updateActiveSpace(date);
            if (v_.frameTagOverlay) v_.frameTagOverlay->hide();
            break;
        case MnemixMode::Kind::playback:
        case MnemixMode::Kind::filtered:
            deactivateWindowOverlay();
            if (v_.frameTagOverlay) v_.frameTagOverlay->hide();
            resetWindowOverlays(date, false);
            break;
    }
}

void TimelineFrameAnnotations::playerDidPause() {
    const auto shown = v_.framePlayer ? v_.framePlayer->currentFrame() : std::nullopt;
    if (!shown) return;
    const MnemixMode::Kind mode = host_.mode();
    resetWindowOverlays(frameDate(*shown),
                        mode == MnemixMode::Kind::regular || mode == MnemixMode::Kind::window);
}

void TimelineFrameAnnotations::updateFrameHint(Date date) {
    if (v_.frameTagOverlay) v_.frameTagOverlay->hide();
    if (HintViewController* previous = frameHint_) {
        frameHint_ = nullptr;
        // Off the hint stack first, so the hint below shows as it did.
        if (auto dismiss = previous->dismissBlock) dismiss();
        previous->hide();
        previous->deleteLater();
    }
    if (v_.slider) v_.slider->scale()->unpinMark();
    FramePlayer* player = v_.framePlayer;
    const auto& moments = host_.moments();
    const auto found = matchingMoment(moments, date, [player](int index) -> std::optional<std::int64_t> {
        return player ? player->frame(index) : std::nullopt;
    });
    if (!found) return;
    if (v_.slider) v_.slider->scale()->pinMark(*found);
    const TimelineMoment& moment = moments[static_cast<std::size_t>(*found)];
    const auto& screens = host_.screens();
    std::optional<CropData> crop;
    if (moment.data) crop = CropData::fromData(*moment.data, screens);
    const auto text = momentHintText(moment.style, crop ? &*crop : nullptr);
    if (crop && v_.frameTagOverlay) {
        FrameTagOverlay& overlay = *v_.frameTagOverlay;
        overlay.setDrawPath(std::nullopt);
        const QRectF box = host_.screensBoundingRect();
        overlay.setScreenBBox(box);
        overlay.updateAspectConstraint();
        overlay.setMainScreen(screens.empty() ? QRectF() : screens.front());
        overlay.setCropRect(crop->imageRect(box.width(), box.height(), false));
        // Over the frame, under the controls.
        overlay.show();
        overlay.setDrawPath(crop->path());
        if (v_.view) v_.view->setNeedsLayout();
        if (switchToSnapshotScreen_) {
            host_.layoutView();
            host_.selectScreen(static_cast<int>(crop->screen()));
            switchToSnapshotScreen_ = false;
        }
    }
    if (!text) return;
    auto hint = std::make_shared<QPointer<HintViewController>>();
    std::weak_ptr<bool> alive = host_.alive();
    *hint = host_.addTopHint(*text, QIcon(QPixmap::fromImage(hintImage(moment.style))),
                             [alive, remove = host_.removeTopHint, hint] {
                                 if (alive.lock() && *hint) remove(*hint);
                             });
    (*hint)->setObjectName("frameHint");
    frameHint_ = *hint;
}

void TimelineFrameAnnotations::resetWindowOverlays(Date date, bool outlines) {
    if (outlines) {
        frameWindows_.clear();
        deactivateWindowOverlay();
        if (v_.frameWindowOverlay) v_.frameWindowOverlay->setFrameWindows({});
    }
    windowOverlayDebounce_.reset();
    // Playing (the day's replay among them), the details follow the frames,
    // read at most every windowStateDelay; the outlines wait for a rest.
    if (v_.framePlayer && v_.framePlayer->speed() != PlayerSpeed::paused) return followPlayedFrames();
    if (v_.frameDetails) v_.frameDetails->show(std::nullopt, date);
    host_.updateSearchHintPosition();
    // Only a paused player's frame is looked up, once it rested there.
    if (!v_.framePlayer) return;
    std::weak_ptr<bool> alive = host_.alive();
    windowOverlayDebounce_ = host_.services().timers([this, alive, date, outlines] {
        if (alive.lock()) loadWindowState(date, outlines);
    });
    windowOverlayDebounce_->start(windowStateDelay);
}

void TimelineFrameAnnotations::loadWindowState(Date date, bool outlines) {
    std::weak_ptr<bool> alive = host_.alive();
    host_.services().windowStateAt(
        date, [this, alive, date, outlines](mnemix::HistorizedActiveWindowState::Result result) {
            mnemix::runOnMain([this, alive, date, outlines, result = std::move(result)]() mutable {
                if (alive.lock()) applyWindowState(std::move(result), date, outlines);
            });
        });
}

void TimelineFrameAnnotations::followPlayedFrames() {
    if (playedLookupPending_) return;
    playedLookupPending_ = true;
    if (!playedLookup_) {
        std::weak_ptr<bool> alive = host_.alive();
        playedLookup_ = host_.services().timers([this, alive] {
            if (alive.lock()) lookUpPlayedFrame();
        });
    }
    playedLookup_->start(windowStateDelay);
}

void TimelineFrameAnnotations::lookUpPlayedFrame() {
    const auto shown = v_.framePlayer ? v_.framePlayer->currentFrame() : std::nullopt;
    if (!shown || v_.framePlayer->speed() == PlayerSpeed::paused) {
        playedLookupPending_ = false;
        return;
    }
    const Date date = frameDate(*shown);
    std::weak_ptr<bool> alive = host_.alive();
    host_.services().windowStateAt(
        date, [this, alive, date](mnemix::HistorizedActiveWindowState::Result result) {
            mnemix::runOnMain([this, alive, date, result = std::move(result)]() mutable {
                if (!alive.lock()) return;
                playedLookupPending_ = false;
                // Paused meanwhile: the rest's own lookup names the frame.
                if (!v_.framePlayer || v_.framePlayer->speed() == PlayerSpeed::paused) return;
                if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
                    if (*error) mnemix::printLine(mnemix::errorText(*error));
                    return;
                }
                const auto windows = overlayWindows(std::get<std::vector<mnemix::ActiveWindow>>(result));
                const mnemix::ActiveWindow* front = frontWindow(windows);
                if (v_.frameDetails)
                    v_.frameDetails->show(front ? std::optional(*front) : std::nullopt, date);
            });
        });
}

void TimelineFrameAnnotations::applyWindowState(mnemix::HistorizedActiveWindowState::Result result, Date date,
                                                bool outlines) {
    // The player moved on while the history was read: the answer is stale.
    const auto shown = v_.framePlayer ? v_.framePlayer->currentFrame() : std::nullopt;
    if (!shown || !(frameDate(*shown) == date)) return;
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        if (*error) mnemix::printLine(mnemix::errorText(*error));
        return;
    }
    const auto windows = overlayWindows(std::get<std::vector<mnemix::ActiveWindow>>(result));
    if (!outlines) {
        const mnemix::ActiveWindow* front = frontWindow(windows);
        if (v_.frameDetails) v_.frameDetails->show(front ? std::optional(*front) : std::nullopt, date);
        return;
    }
    const auto& screens = host_.screens();
    FrameTopWindowOverlay* top = v_.frameTopWindowOverlay;
    if (top) {
        top->setScreenBBox(host_.screensBoundingRect());
        top->updateAspectConstraint();
        top->setMainScreen(screens.empty() ? QRectF() : screens.front());
    }
    frameWindows_ = windows;
    if (FrameWindowOverlay* outlinesView = v_.frameWindowOverlay) {
        outlinesView->setScreenBBox(host_.screensBoundingRect());
        outlinesView->updateAspectConstraint();
        outlinesView->setMainScreen(screens.empty() ? QRectF() : screens.front());
        outlinesView->setFrameWindows(frameWindows_);
    }
    const mnemix::ActiveWindow* front = frontWindow(frameWindows_);
    if (v_.frameDetails) v_.frameDetails->show(front ? std::optional(*front) : std::nullopt, date);
    host_.updateSearchHintPosition();
    if (top) top->setWindowRect(front && front->bounds ? *front->bounds : QRectF());
}

void TimelineFrameAnnotations::updateActiveSpace(Date date) {
    QLabel* label = v_.activeSpaceLabel;
    if (!label) return;
    const MnemixModeServices& services = host_.services();
    const auto activation =
        fetchActiveSpace(services.spaceDatabase ? services.spaceDatabase() : nullptr, date);
    const auto text = activeSpaceText(activation);
    if (v_.spaces) v_.spaces->setCurrentSpace(activation);
    // The strip names the space itself while it shows.
    const bool stripShown = v_.spaces && !v_.spaces->spaces().empty();
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value() && !v_.controlsHidden() && !stripShown);
    if (text) host_.layoutView();
}

void TimelineFrameAnnotations::windowOverlayDidChangeActive(bool active) {
    windowOverlayActive_ = active;
    if (active) {
        restoreControls_ = !v_.controlsHidden();
        host_.hideControls(false);
    } else if (restoreControls_) {
        host_.showControls();
    }
    scheduleOCRSelectViewUpdate();
}

void TimelineFrameAnnotations::deactivateWindowOverlay() {
    windowOverlayActive_ = false;
    if (v_.frameWindowOverlay && v_.frameWindowOverlay->isActive) {
        v_.frameWindowOverlay->isActive = false;
        v_.frameWindowOverlay->isActiveDidChange();
    }
}

void TimelineFrameAnnotations::textSelectionAllowsOutlines(bool canShow) {
    // The window under the pointer is found from the text selection.
    if (!v_.frameWindowOverlay) return;
    v_.frameWindowOverlay->canShow = canShow;
    if (canShow)
        v_.frameWindowOverlay->scheduleHoverUpdate();
    else
        v_.frameWindowOverlay->updateHoverState();
}

void TimelineFrameAnnotations::clickOutsideText() {
    if (!v_.frameWindowOverlay || !v_.frameWindowOverlay->isEnabled) return;
    v_.frameWindowOverlay->isActive = !v_.frameWindowOverlay->isActive;
    v_.frameWindowOverlay->isActiveDidChange();
    v_.frameWindowOverlay->updateHoverState();
}

void TimelineFrameAnnotations::updateFrameWindowOverlay() {
    // With X-Ray off, or a search or filter in the way, the overlay is
    // inactive.
    const bool searchShown = v_.searchController && v_.searchController->isActive();
    const bool filterShown = v_.filterPanelVisible;
    const bool xRay = host_.config().xRayEnabled();
    windowOverlayActive_ = xRay && !searchShown && !filterShown && windowOverlayActive_;
    if (FrameWindowOverlay* outlines = v_.frameWindowOverlay) {
        const bool usable = xRay && !searchShown && !filterShown;
        if (!usable) deactivateWindowOverlay();
        outlines->isEnabled = usable;
        outlines->canShow = usable;
        outlines->setVisible(usable);
        outlines->updateHoverState();
    }
}

void TimelineFrameAnnotations::updateOCRSelectView() {
    if (!v_.ocrSelect) return;
    const bool filterShown = v_.filterPanelVisible;
    const bool ringShown = v_.searchController && v_.searchController->isActive();
    v_.ocrSelect->setVisible(host_.config().ocrEnabled() && !filterShown && !ringShown &&
                             !windowOverlayActive_);
}

void TimelineFrameAnnotations::scheduleFrameWindowOverlayUpdate() {
    std::weak_ptr<bool> alive = host_.alive();
    QTimer::singleShot(0, host_.owner, [this, alive] {
        if (alive.lock()) updateFrameWindowOverlay();
    });
}

void TimelineFrameAnnotations::scheduleOCRSelectViewUpdate() {
    std::weak_ptr<bool> alive = host_.alive();
    QTimer::singleShot(0, host_.owner, [this, alive] {
        if (alive.lock()) updateOCRSelectView();
    });
}

}  // namespace tavrinox
