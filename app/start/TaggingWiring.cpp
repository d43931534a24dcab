// Likes and area captures: the like key, the two fixed capture keys, the
// tagging flow's key.
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <optional>

#include "start/MenuBarParts.h"
#include "tags/browser/detail/TimelineOpener.h"
#include "tags/capture/TagMaker.h"
#include "tags/crop/CropEditor.h"
#include "tags/crop/CropOverlay.h"
#include "tags/flow/TaggingFlow.h"
#include "timeline/launcher/MnemixModeLauncher.h"

namespace tavrinox::wiring {

void wireTagging(HotKeyTargets& keys, const std::unique_ptr<OverlayViewController>& overlay) {
    // Likes and area captures: the like key, the two fixed capture keys.
    {
        tavrinox::TagMakerServices tagging;
        tagging.playLikeAnimation = [&overlay] {
            if (overlay) overlay->mnemixButton()->playLikeCapturedAnimation();
        };
        const auto buttonWindow = [&overlay]() -> QWidget* {
            return overlay ? overlay->overlayWindow() : nullptr;
        };
        tagging.openCropEditor = [&overlay, buttonWindow](std::shared_ptr<tavrinox::CropData> crop) {
            tavrinox::CropEditorServices editor;
            editor.floatingButtonWindow = buttonWindow;
            editor.floatingButtonFrame = [&overlay]() -> std::optional<QRect> {
                auto* button = overlay ? overlay->mnemixButton() : nullptr;
                if (!button || !button->isVisible()) return std::nullopt;
                return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
            };
            (new tavrinox::CropEditorWindow(std::move(crop), std::move(editor)))->show();
        };
        tavrinox::TagMaker::shared().setServices(std::move(tagging));
        // The tag browser's "Open in Viewer" reaches the timeline through it.
        tavrinox::TimelineOpener::setShared(&tavrinox::MnemixModeLauncher::shared());
        keys.like = [] { tavrinox::TagMaker::shared().like(); };
        // The tag key runs the tagging flow; the flow checks the timeline.
        keys.isTaggingFlowIdle = [] { return tavrinox::TaggingFlow::shared().isIdle(); };
        keys.startTaggingFlow = [] { tavrinox::TaggingFlow::shared().start(); };
        keys.crop = [](QRect rect) { tavrinox::TagMaker::shared().capture(QRectF(rect)); };
        keys.showCropOverlay = [buttonWindow] {
            tavrinox::CropOverlayServices area;
            area.floatingButtonWindow = buttonWindow;
            tavrinox::CropOverlay::show(std::move(area));
        };
    }
}

}  // namespace tavrinox::wiring
