// The process's one timeline and the panels around it that reach back into
// it, wired in one place: the controller and its panels know each other only
// through the services they are handed.
#include <utility>

#include "cloud/PhoneScreenshots.h"
#include "config/AppConfig.h"
#include "edgedb/CorvaneIntegration.h"
#include "tags/capture/ShownTimeline.h"
#include "tags/flow/TaggingFlow.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/controller/TimelineCallDetails.h"
#include "timeline/details/SideMenu.h"
#include "timeline/details/WindowMenuController.h"

namespace tavrinox {

using mnemix::Date;

namespace {
MnemixModeController* sharedController = nullptr;

// The shared controller as tag capture and the tagging flow see it.
class ControllerAsShownTimeline : public ShownTimeline {
public:
    explicit ControllerAsShownTimeline(MnemixModeController& controller) : c_(controller) {}
    QWidget* window() const override { return c_.mnemixWindow(); }
    std::optional<std::int64_t> shownFrame() const override {
        auto* player = c_.framePlayer();
        return player ? player->currentFrame() : std::nullopt;
    }
    std::optional<std::pair<QImage, Date>> shownFrameImage() const override {
        auto* player = c_.framePlayer();
        auto shown = player ? player->getCurrentImageAndCMTime() : std::nullopt;
        if (!shown) return std::nullopt;
        return std::pair(shown->first, Date::fromTimeIntervalSince1970(shown->second.seconds()));
    }
    std::vector<QRectF> screens() const override { return c_.screens(); }
    int currentScreen() const override { return c_.currentScreen(); }
    bool controlsHidden() const override { return c_.controlsHidden(); }
    void showControls() override { c_.showControls(); }
    void hideControls(bool removeHint) override { c_.hideControls(removeHint); }
    void setCloseButtonShown(bool shown) override { c_.setCloseButtonShown(shown); }
    QRectF currentScreenDisplayRect() const override { return c_.currentScreenDisplayRect(); }
    std::optional<QImage> currentScreenImage() const override { return c_.currentScreenImage(); }
    QRectF recordedScreenRect(const QRectF& screenRect) const override {
        return c_.recordedScreenRect(screenRect);
    }

private:
    MnemixModeController& c_;
};
}  // namespace

MnemixModeController& MnemixModeController::shared() {
    // Lives as long as the process; its views belong to the window.
    if (!sharedController) {
        MnemixModeServices services;
        services.settingsMenu = makeSideMenu;
        services.cheatSheet = makeCheatSheet;
        services.loadWindowDetails = [](Date date) { WindowMenuController::shared().load(date); };
        services.phoneScreenshots = phoneScreenshotDates;
        services.spaceDatabase = [] { return CorvaneIntegration::dbPool(); };
        // The tag action tags the shown screen through the tagging flow.
        services.startTaggingFlow = [] { TaggingFlow::shared().start(); };
        services.taggingFlowIdle = [] { return TaggingFlow::shared().isIdle(); };
        fillTimelineCallDetails(services);
        sharedController = new MnemixModeController(std::move(services));
        connectTimelineCallDetails(*sharedController);
        ShownTimeline::setActive(new ControllerAsShownTimeline(*sharedController));
    }
    return *sharedController;
}

MnemixModeController* MnemixModeController::existing() {
    return sharedController;
}

WindowMenuController& WindowMenuController::shared() {
    // Lives as long as the process; a presenter borrows it.
    static auto* panel = [] {
        WindowMenuServices services;
        services.quitTimeline = [] {
            if (auto* timeline = MnemixModeController::existing()) timeline->quit();
        };
        services.showFiltered = [](std::vector<mnemix::HalfOpenDateRange> ranges, std::string description) {
            MnemixModeController::shared().launch(
                AppConfig::shared().openInWindow(),
                MnemixMode::filtered(std::move(ranges), std::move(description)), true);
        };
        return new WindowMenuController(std::move(services));
    }();
    return *panel;
}

}  // namespace tavrinox
