#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "config/AppConfig.h"
#include "dock/DockModeManager.h"
#include "framekit/FrameReader.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/window/MnemixModeWindow.h"

namespace tavrinox::timelinetest {

// A real timeline over a test's frame reader, made as the app makes it at
// start-up: its window set and hidden, no recorder link, no call audio.
struct HiddenTimeline {
    std::unique_ptr<MnemixModeController> controller;
    std::unique_ptr<MnemixModeWindow> window;
};

inline HiddenTimeline makeHiddenTimeline(AppConfig& config, DockModeManager& dock,
                                         std::function<mnemix::FrameReader*()> frameReader) {
    MnemixModeServices services;
    services.config = &config;
    services.recorder = MnemixRecorderLink{};
    services.isAudioRecording = [] { return false; };
    services.dock = &dock;
    services.frameReader = std::move(frameReader);
    HiddenTimeline timeline;
    timeline.controller = std::make_unique<MnemixModeController>(std::move(services));
    timeline.window = std::make_unique<MnemixModeWindow>();
    timeline.controller->setMnemixWindow(timeline.window.get());
    timeline.controller->showWindow(true, false, true);
    return timeline;
}

}  // namespace tavrinox::timelinetest
