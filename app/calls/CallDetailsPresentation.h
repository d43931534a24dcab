#pragma once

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

}  // namespace tavrinox
