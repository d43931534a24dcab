#include "tour/TourHooks.h"

#include "timeline/controller/MnemixModeController.h"
#include "tour/TourGuide.h"

namespace tavrinox {

void installTourHooks() {
    auto& timeline = MnemixModeController::upperRoomServices();
    timeline.tourRunning = [] { return TourGuide::shared().isRunning(); };
    timeline.locationPanelToggled = [] { TourGuide::shared().refreshCurrentStepSoon(); };
}

}  // namespace tavrinox
