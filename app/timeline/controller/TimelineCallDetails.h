#pragma once

namespace tavrinox {

class MnemixModeController;
struct MnemixModeServices;

// The timeline's call-details hooks over the shared calls model and calls
// window; the video-call button follows the model's current call.
void fillTimelineCallDetails(MnemixModeServices& services);
void connectTimelineCallDetails(MnemixModeController& timeline);

// Hands the calls windows and models the process's one timeline (they sit
// below it and reach it only through `CallsTimeline`). Once at launch.
void connectCallsToSharedTimeline();

}  // namespace tavrinox
