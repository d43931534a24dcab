#include "timeline/controller/TimelineCallDetails.h"

#include <utility>
#include <vector>

#include "calls/CallDetailsModel.h"
#include "calls/CallDetailsPresentation.h"
#include "calls/CallsTimeline.h"
#include "calls/views/CallTranscriptionController.h"
#include "calls/views/CallTranscriptionView.h"
#include "config/AppConfig.h"
#include "timeline/controller/MnemixModeController.h"

namespace tavrinox {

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

void connectCallsToSharedTimeline() {
    CallsTimeline timeline;
    timeline.isVisible = [] {
        auto* controller = MnemixModeController::existing();
        return controller && controller->mnemixWindow() && controller->mnemixWindow()->isVisible();
    };
    timeline.seek = [](mnemix::Date date, mnemix::FramePlayer::Positioning position) {
        if (auto* controller = MnemixModeController::existing()) controller->seek(date, position);
    };
    timeline.pause = [] {
        auto* controller = MnemixModeController::existing();
        if (auto* player = controller ? controller->framePlayer() : nullptr) player->pause();
    };
    timeline.open = [](std::optional<mnemix::Date> at) {
        MnemixModeController::shared().launch(AppConfig::shared().openInWindow(), MnemixMode::regular(at),
                                              true);
    };
    timeline.toggleVideoCall = [] { MnemixModeController::shared().toggleVideoCall(); };
    timeline.watch = [](QObject* context, std::function<void()> changed) {
        auto& shared = MnemixModeController::shared();
        QObject::connect(&shared, &MnemixModeController::mnemixModeDidLaunch, context, changed);
        QObject::connect(&shared, &MnemixModeController::mnemixModeDidQuit, context, changed);
    };
    setCallsTimeline(std::move(timeline));
}

}  // namespace tavrinox
