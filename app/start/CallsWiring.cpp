// Calls: the prompt at the floating button, what the recorder's call
// callbacks reach, EdgeDB's mirror of the calls window.
#include <QRect>
#include <cstdint>
#include <optional>

#include "calls/CallDetailsModel.h"
#include "calls/views/CallDetailsPopup.h"
#include "edgedb/CallEDB.h"
#include "edgedb/EdgeDB.h"
#include "start/MenuBarParts.h"
#include "timeline/controller/MnemixModeController.h"

namespace tavrinox::wiring {

void wireCallPrompt(AppConfig& config, const std::unique_ptr<OverlayViewController>& overlay) {
    tavrinox::CallRecordingPromptServices promptServices;
    promptServices.showFloatingButton = [&overlay]() -> std::optional<QRect> {
        if (!overlay) return std::nullopt;
        overlay->showAtReshowPlace();
        return overlay->popoverAnchor();
    };
    promptServices.popupClosed = [&config, &overlay] {
        auto* timeline = tavrinox::MnemixModeController::existing();
        const bool timelineShown =
            timeline && timeline->mnemixWindow() && timeline->mnemixWindow()->isVisible();
        if (overlay && (config.TNButtonHidden() || timelineShown)) overlay->setContentHidden(true);
    };
    tavrinox::CallRecordingPrompt::shared().setServices(std::move(promptServices));
}

void addCallHooks(RecorderHandlerHooks& handlerHooks) {
    const auto callOf = [](const nlohmann::json& json) { return mnemix::callFromJSON(json.dump()); };
    handlerHooks.storeCall = [callOf](const nlohmann::json& json) {
        if (const auto call = callOf(json)) tavrinox::edgedb::upsertCallAndWait(*call);
    };
    handlerHooks.closeCallDetailsPopup = [] { tavrinox::CallRecordingPrompt::shared().close(); };
    handlerHooks.showCallDetailsPopup = [callOf](const nlohmann::json& json) {
        if (const auto call = callOf(json))
            tavrinox::CallRecordingPrompt::shared().showCallDetectedPrompt(*call);
    };
    handlerHooks.showSilencePrompt = [callOf](const nlohmann::json& json) {
        if (const auto call = callOf(json)) tavrinox::CallRecordingPrompt::shared().showSilencePrompt(*call);
    };
    handlerHooks.openCallDetailsPopupCallId = []() -> std::optional<std::int64_t> {
        auto* popup = tavrinox::CallRecordingPrompt::shared().popup();
        if (!popup || popup->mode() != tavrinox::CallDetailsPopup::Mode::callDetected) return std::nullopt;
        return popup->call().id;
    };
}

void wireEdgeDB(LaunchServices& services) {
    // EdgeDB mirrors the calls the calls window holds.
    tavrinox::edgedb::EdgeDB::shared().setRecordedCalls(
        [] { return tavrinox::CallDetailsModel::shared().calls(); });
    // Nothing waits for the local EdgeDB's start-up.
    services.startEdgeDB = [] { tavrinox::edgedb::EdgeDB::shared().start(); };
}

}  // namespace tavrinox::wiring
