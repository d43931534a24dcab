#pragma once

#include "timeline/controller/MnemixModeController.h"

namespace tavrinox {

class CallDetailsModel;
class CallTranscriptionController;

// Puts the calls model's current call in the calls window, or puts the
// window away when there is none or call details are off; a playing call
// stays on screen. Main thread.
void presentCallDetails(CallDetailsModel& details, CallTranscriptionController& window, bool enabled);

// Whether the calls window is where call details show: chosen by the user,
// or the call-details extension cannot load because this build has no
// extension platform.
bool callDetailsShownNatively(const CallDetailsModel& details);

// The timeline's call-details hooks over the shared calls model and calls
// window; the video-call button follows the model's current call.
void fillTimelineCallDetails(MnemixModeServices& services);
void connectTimelineCallDetails(MnemixModeController& timeline);

}  // namespace tavrinox
