#include "tags/flow/TaggingFlow.h"

#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "analytics/Analytics.h"
#include "config/AppConfig.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "menubar/OverlayStatusManager.h"
#include "platform/x11/WindowList.h"
#include "tags/capture/ShownTimeline.h"
#include "tags/capture/TagMaker.h"

namespace tavrinox {

namespace {

using Case = TaggingFlow::State::Case;

QWidget* floatingButtonWindow() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String(OverlayViewController::windowObjectName)) return window;
    return nullptr;
}

// The app's own services where the caller left a member empty.
TaggingFlowServices withDefaults(TaggingFlowServices s) {
    const auto timeline = [] { return ShownTimeline::active(); };
    if (!s.timelineOnMainScreen) s.timelineOnMainScreen = isMnemixWindowOnMainScreen;
    if (!s.timelineVisible)
        s.timelineVisible = [timeline] {
            auto* c = timeline();
            return c && c->window() && c->window()->isVisible();
        };
    if (!s.timelineCurrentScreen)
        s.timelineCurrentScreen = [timeline] { return timeline() ? timeline()->currentScreen() : -1; };
    if (!s.timelineControlsShown)
        s.timelineControlsShown = [timeline] { return timeline() && !timeline()->controlsHidden(); };
    if (!s.hideTimelineControls)
        s.hideTimelineControls = [timeline] {
            if (auto* c = timeline()) {
                c->hideControls(true);
                c->setCloseButtonShown(false);
                // Drawn now: the selection overlay shows the screen as it is
                // grabbed next, without a compositor to see through.
                if (QWidget* window = c->window()) window->repaint();
            }
        };
    if (!s.showTimelineControls)
        s.showTimelineControls = [timeline] {
            if (auto* c = timeline()) c->showControls();
        };
    if (!s.showTimelineCloseButton)
        s.showTimelineCloseButton = [timeline] {
            if (auto* c = timeline()) c->setCloseButtonShown(true);
        };
    if (!s.timelineScreenDisplayRect)
        s.timelineScreenDisplayRect = [timeline] {
            return timeline() ? timeline()->currentScreenDisplayRect() : QRectF();
        };
    if (!s.timelineScreenImage)
        s.timelineScreenImage = [timeline]() -> std::optional<QImage> {
            return timeline() ? timeline()->currentScreenImage() : std::nullopt;
        };
    if (!s.recordedScreenRect)
        s.recordedScreenRect = [timeline](const QRectF& rect) {
            return timeline() ? timeline()->recordedScreenRect(rect) : QRectF();
        };
    if (!s.setFloatingButtonShown)
        s.setFloatingButtonShown = [](bool shown) {
            // Only a button the flow hid comes back.
            static QPointer<QWidget> hidden;
            if (!shown) {
                QWidget* button = floatingButtonWindow();
                if (!button || !button->isVisible()) return;
                hidden = button;
                button->hide();
            } else if (hidden) {
                hidden->show();
                hidden->raise();
                hidden = nullptr;
            }
        };
    if (!s.taggingTypeStep) s.taggingTypeStep = [] { return AppConfig::shared().taggingTypeStep(); };
    TagMaker& maker = TagMaker::shared();
    if (!s.tagShownFrame)
        s.tagShownFrame = [&maker](mnemix::TagType type, std::optional<QUuid> folder,
                                   const std::string& notes, std::optional<QRectF> rect,
                                   std::function<void(bool)> done) {
            return maker.tagShownFrame(type, folder, notes, rect, std::move(done));
        };
    if (!s.tagPresentMoment)
        s.tagPresentMoment = [&maker](mnemix::TagType type, const QRectF& rect, std::int64_t index,
                                      const std::vector<QRectF>& screens, std::optional<QUuid> folder,
                                      const std::string& notes, std::function<void(bool)> done) {
            return maker.tagPresentMoment(type, rect, index, screens, folder, notes, std::move(done));
        };
    if (!s.screens) s.screens = currentScreenFrames;
    if (!s.mainScreenIndex) s.mainScreenIndex = mainScreenIndex;
    if (!s.otherAppWindow)
        s.otherAppWindow = []() -> std::optional<std::uint32_t> {
            const auto pid = platform::activeWindowPid();
            if (pid && *pid == static_cast<std::int32_t>(::getpid())) return std::nullopt;
            return platform::activeWindow();
        };
    if (!s.activateWindow) s.activateWindow = [](std::uint32_t id) { platform::requestActivation(id); };
    if (!s.track)
        s.track = [](const std::string& event, const std::map<std::string, std::string>& properties) {
            trackAnalyticsEvent(event, properties);
        };
    if (!s.showStatus)
        s.showStatus = [](const QString& text) { OverlayStatusManager::shared().showStatus(text, {}, 2.5); };
    return s;
}

}  // namespace

bool TaggingFlow::State::operator==(const State& other) const {
    if (is != other.is) return false;
    switch (is) {
        case Case::rectSelected:
            return rect == other.rect;
        case Case::typeSelect:
            return index == other.index && rect == other.rect;
        case Case::action:
            return kind == other.kind && rect == other.rect;
        default:
            return true;
    }
}

TaggingFlow::TaggingFlow(TaggingFlowServices services, const WindowsFactory& windows)
    : services_(withDefaults(std::move(services))), windows_(windows(*this)) {}

TaggingFlow::~TaggingFlow() = default;

void TaggingFlow::setState(const State& state) {
    if (state == state_) return;
    state_ = state;
    applyState();
}

void TaggingFlow::start() {
    if (!isIdle()) return;
    if (services_.timelineOnMainScreen() && services_.timelineCurrentScreen() == -1) return;
    // Before the overlay takes the focus from it.
    lastActiveApp_ = services_.otherAppWindow();
    setState(State::initial());
    services_.track("Tagging Flow", {});
}

void TaggingFlow::applyState() {
    auto& s = services_;
    switch (state_.is) {
        case Case::initial: {
            std::optional<QRectF> allowed;
            if (s.timelineOnMainScreen()) {
                restoreControls_ = s.timelineControlsShown();
                s.hideTimelineControls();
                allowed = s.timelineScreenDisplayRect();
            } else {
                s.setFloatingButtonShown(false);
                restoreControls_ = false;
            }
            windows_->showSelectionOverlay(allowed);
            break;
        }
        case Case::selecting:
            break;
        case Case::rectSelected:
        case Case::screenSelected: {
            if (!s.timelineVisible()) s.setFloatingButtonShown(true);
            const bool whole = state_.is == Case::screenSelected;
            if (whole) showScreenPreview();
            const QRectF rect = whole ? QRectF() : state_.rect;
            setState(s.taggingTypeStep() ? State::typeSelect(0, rect) : State::action(Kind::tag, rect));
            break;
        }
        case Case::typeSelect: {
            const auto at = anchor();
            if (!at) {
                setState(State::none());
                return;
            }
            windows_->showArcPopup(state_.index, *at);
            break;
        }
        case Case::action: {
            windows_->closeArcPopup();
            windows_->closePopover();
            const auto at = anchor();
            if (!at) {
                setState(State::none());
                return;
            }
            windows_->showPopover(state_.kind, *at);
            break;
        }
        case Case::none:
            windows_->closePopover();
            windows_->closeArcPopup();
            windows_->closeSelectionOverlay();
            windows_->closeScreenPreview();
            if (!s.timelineOnMainScreen()) {
                if (auto app = std::exchange(lastActiveApp_, std::nullopt)) s.activateWindow(*app);
            }
            if (!s.timelineVisible()) s.setFloatingButtonShown(true);
            if (std::exchange(restoreControls_, false)) s.showTimelineControls();
            s.showTimelineCloseButton();
            break;
    }
}

void TaggingFlow::showScreenPreview() {
    const std::optional<QImage> picture =
        services_.timelineOnMainScreen() ? services_.timelineScreenImage() : windows_->screenBelowOverlay();
    // Without a picture the popup anchors to the overlay instead.
    if (!picture || picture->isNull()) return;
    windows_->showScreenPreview(*picture);
}

std::optional<TaggingAnchor> TaggingFlow::anchor() const {
    if (windows_->screenPreviewOpen()) return TaggingAnchor{true, {}};
    if (windows_->selectionOverlayOpen()) return TaggingAnchor{false, state_.rect};
    return std::nullopt;
}

void TaggingFlow::createTag(const TagCreationInput& input) {
    if (state_.is != Case::action) {
        setState(State::none());
        return;
    }
    // The popover's kind: its type list may have changed the one chosen.
    const Kind kind = input.kind;
    const mnemix::TagType type = tagType(kind);
    const QRectF rect = state_.rect;
    std::weak_ptr<bool> alive = alive_;
    const auto done = [this, alive, kind](bool ok) {
        if (alive.lock()) stored(kind, ok);
    };
    bool sent = true;
    if (services_.timelineOnMainScreen()) {
        const std::optional<QRectF> area =
            rect.isNull() ? std::nullopt : std::optional(services_.recordedScreenRect(rect));
        sent = services_.tagShownFrame(type, input.folderId, input.note, area, done);
    } else {
        const auto screens = services_.screens();
        const auto main = services_.mainScreenIndex();
        if (!main || *main >= screens.size()) {
            // Nothing can be stored: the user hears so, and nothing counts.
            services_.showStatus(noScreenText);
            setState(State::none());
            return;
        }
        const QRectF& screen = screens[*main];
        const QRectF area = rect.isNull() ? QRectF(0, 0, screen.width(), screen.height()) : rect;
        sent = services_.tagPresentMoment(type, area, static_cast<std::int64_t>(*main), screens,
                                          input.folderId, input.note, done);
    }
    if (!sent) services_.showStatus(noRecorderText);
    setState(State::none());
}

void TaggingFlow::stored(Kind kind, bool ok) {
    // Only a tag the recorder stored counts as created, and is confirmed.
    if (ok) {
        services_.track("Create Tag", {{"tagType", rawValue(kind)}});
        services_.showStatus(storedText);
    } else {
        services_.showStatus(notStoredText);
    }
}

void TaggingFlow::selectionViewDidStartSelecting() {
    setState(State::selecting());
}

void TaggingFlow::selectionViewDidSelect(const QRectF& rect) {
    setState(State::rectSelected(rect));
}

void TaggingFlow::selectionViewDidSelectFullScreen() {
    setState(State::screenSelected());
}

void TaggingFlow::selectionViewDidCancel() {
    setState(State::none());
}

void TaggingFlow::didChooseItem(int index) {
    if (state_.is == Case::typeSelect && index >= 0 && index < 6) {
        setState(State::action(allTaggingKinds[static_cast<std::size_t>(index)], state_.rect));
        return;
    }
    setState(State::none());
}

void TaggingFlow::tagCreationControllerDidCancel() {
    setState(State::none());
}

void TaggingFlow::tagCreationControllerDidSave(const TagCreationInput& input) {
    createTag(input);
}

bool TaggingFlow::popoverShouldClose() {
    setState(State::none());
    return false;
}

}  // namespace tavrinox
