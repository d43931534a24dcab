#include "calls/CallDetailsPresentation.h"

#include "calls/CallDetailsModel.h"
#include "calls/views/CallTranscriptionController.h"
#include "calls/views/CallTranscriptionView.h"
#include "config/AppConfig.h"

namespace tavrinox {

bool callDetailsShownNatively(const CallDetailsModel&) {
    // Also while `ui` names the built-in call-details extension: it needs the
    // extension platform, which this build does not have, and without a
    // stand-in no call would ever be shown.
    return true;
}

void presentCallDetails(CallDetailsModel& details, CallTranscriptionController& window, bool enabled) {
    CallTranscriptionViewModel& model = window.model();
    const auto call = details.currentCall();
    if (call && enabled && callDetailsShownNatively(details)) {
        // In front without taking the keyboard, whichever program has it.
        if (!window.window()->isVisible()) {
            window.window()->show();
            window.window()->raise();
        }
        model.update(call, details.date());
        return;
    }
    if (!model.isPlaying()) window.window()->hide();
    model.update(std::nullopt, std::nullopt);
}

}  // namespace tavrinox
