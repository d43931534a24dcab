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

void fillTimelineCallDetails(MnemixModeServices& services) {
    services.callDetailsMoment = [](std::optional<mnemix::Date> date) {
        CallDetailsModel::shared().update(date);
    };
    services.reloadCalls = [] { CallDetailsModel::shared().refresh(); };
    services.showCallDetails = [] { CallDetailsModel::shared().showCallDetails(); };
    services.hasCurrentCall = [] { return CallDetailsModel::shared().currentCallIdx().has_value(); };
    services.pauseCallPlayback = [] {
        auto* window = CallTranscriptionController::existing();
        if (window && window->model().isPlaying()) window->model().player().pause();
    };
    services.orderOutCallWindow = [] {
        if (auto* window = CallTranscriptionController::existing()) window->window()->hide();
    };
    services.toggleCallPlayback = [] {
        auto* window = CallTranscriptionController::existing();
        if (!window || !callDetailsShownNatively(CallDetailsModel::shared()) ||
            !window->model().readyToPlay())
            return false;
        window->model().togglePlayback();
        return true;
    };
    services.calls = [] {
        std::vector<MomentCall> calls;
        for (const mnemix::Call& call : CallDetailsModel::shared().calls())
            calls.push_back({call.startDate, call.endDate, call.title, call.appName, call.participants,
                             call.isAudioCapture()});
        return calls;
    };
}

void connectTimelineCallDetails(MnemixModeController& timeline) {
    QObject::connect(&CallDetailsModel::shared(), &CallDetailsModel::currentCallIdxChanged, &timeline,
                     &MnemixModeController::currentCallChanged);
}

}  // namespace tavrinox
