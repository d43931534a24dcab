// The process's one timeline and the panels around it that reach back into
// it, wired in one place: the controller and its panels know each other only
// through the services they are handed.
#include <utility>

#include "calls/CallDetailsPresentation.h"
#include "cloud/PhoneScreenshots.h"
#include "edgedb/CorvaneIntegration.h"
#include "settings/AppConfig.h"
#include "tags/flow/TaggingFlow.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/details/SideMenu.h"
#include "timeline/details/WindowMenuController.h"

namespace tavrinox {

using mnemix::Date;

namespace {
MnemixModeController* sharedController = nullptr;
}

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
