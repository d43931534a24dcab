#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "calls/RecorderCallSettings.h"
#include "calls/core/CallRecordings.h"
#include "calls/monitor/CallInformation.h"

namespace mnemix {

// What the call detector reports, in its order, each with a copy of the
// current call. Held weakly by the detector.
class CallDetectorDelegate {
public:
    virtual ~CallDetectorDelegate() = default;
    virtual void callDidStart(const CallInformation& call) = 0;
    virtual void callInformationDidUpdate(const CallInformation& call) = 0;
    virtual void callInformationDidFail(const CallInformation& call) = 0;
    virtual void participantsDidChange(const CallInformation& call) = 0;
    virtual void callDidEnd(const CallInformation& call) = 0;
};

// What the call monitor reports, in its order. Held weakly by the monitor.
class CallMonitorDelegate {
public:
    virtual ~CallMonitorDelegate() = default;
    virtual void didStartRecordingCallId(std::int64_t callId) = 0;
    virtual void didStopRecordingCallId(std::int64_t callId) = 0;
    virtual void invalidAudioFileDetected(std::int64_t callId) = 0;
    virtual void silenceDetectedWarning(std::int64_t callId) = 0;
};

// The call monitor over extras.db as the recorder and the app's requests
// drive it. Main thread.
class RecorderCallMonitor : public RecorderCallSettings {
public:
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    // One more listener of the monitor's and its detector's reports (the
    // recorder, the debug window's pane); each hears every report.
    virtual void addDelegates(std::weak_ptr<CallMonitorDelegate> monitorDelegate,
                              std::weak_ptr<CallDetectorDelegate> detectorDelegate) = 0;

    // A manual audio capture; false while a recording runs.
    virtual bool startAudioSession() = 0;
    // Ends the manual capture or the running recording.
    virtual void stopAudioSession() = 0;
    // A new call of the application with this process and its recording;
    // `completion` once the recording has started or failed.
    virtual void startRecorderFor(std::int32_t pid, std::string appName,
                                  std::function<void()> completion) = 0;
    virtual void updateRecordingPreferences(bool saveAudio, bool transcribe) = 0;
    // Stops the recording and ignores the rest of the call.
    virtual void ignoreCurrentCall() = 0;
    // The calls' audio folders.
    virtual const CallRecordings& recordings() const = 0;
};

}  // namespace mnemix
