#pragma once

#include <memory>
#include <vector>

#include "ManualTimers.h"
#include "monitor/SystemMonitor.h"
#include "platform/UserDefaults.h"
#include "recorder/FrameGrabber.h"
#include "recorder/OCREngine.h"
#include "recorder/Recorder.h"

namespace recordertest {

// A system monitor that watches no input and no session.
inline mnemix::SystemMonitorServices quietMonitorServices() {
    mnemix::SystemMonitorServices s;
    s.watchInput = false;
    s.makeSessionSources = [] { return std::vector<std::unique_ptr<platform::SessionEventSource>>{}; };
    return s;
}

// Recorder services with nothing live behind them: permission granted,
// grabs allowed, timers run by hand, OCR without a recogniser, no exit.
// Tests replace what they observe.
inline mnemix::RecorderServices offlineRecorderServices(mnemix::SystemMonitor& monitor,
                                                        testsupport::ManualTimers& grabberTimers,
                                                        testsupport::ManualTimers& timers,
                                                        const char* defaultsDomain) {
    mnemix::RecorderServices s;
    s.systemMonitor = &monitor;
    s.observeScreenRecordingPermission = [](std::function<void(bool)> deliver) -> std::shared_ptr<void> {
        deliver(true);
        return nullptr;
    };
    s.startWebURLCache = [] {};
    s.makeGrabber = [&grabberTimers](double interval) {
        mnemix::FrameGrabberServices g;
        g.recordScreen = [] { return true; };
        g.timers = grabberTimers.factory();
        return mnemix::FrameGrabber::create(interval, std::move(g));
    };
    s.makeOCREngine = [] { return std::make_unique<mnemix::OCREngine>(mnemix::OCREngine::Services{}); };
    s.terminateRecorder = [] {};
    s.timers = timers.factory();
    s.defaults = &platform::UserDefaults::forDomain(defaultsDomain);
    s.exitProcess = [](int) {};
    return s;
}

}  // namespace recordertest
