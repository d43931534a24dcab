// The product tour as the timeline below it reaches it: the timeline cannot
// include it, so the tour hands it its hooks as the app's library loads,
// before any timeline is made.
#include "timeline/controller/MnemixModeController.h"
#include "tour/TourGuide.h"

namespace tavrinox {

namespace {

const bool tourHooksHandedIn = [] {
    auto& timeline = MnemixModeController::upperRoomServices();
    timeline.tourRunning = [] { return TourGuide::shared().isRunning(); };
    timeline.locationPanelToggled = [] { TourGuide::shared().refreshCurrentStepSoon(); };
    return true;
}();

}  // namespace

}  // namespace tavrinox
