#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "calls/transcription/PcmBuffer.h"
#include "common/DispatchQueue.h"

namespace platform::audio {
class RecordStream;
class SoundServerConnection;
}  // namespace platform::audio

namespace mnemix {

// Receives captured application audio.
class ProcessRecorderDelegate {
public:
    virtual ~ProcessRecorderDelegate() = default;
    // On "ai.t52.AudioSampleBufferQueue", 16 kHz mono.
    virtual void processRecorderDidCaptureBuffer(std::shared_ptr<const PcmBuffer> buffer) = 0;
    // A stream could not start or stopped with an error.
    virtual void processRecorderDidStopWithError() = 0;
};

class ProcessRecorderError : public std::runtime_error {
public:
    enum class Code { alreadyRunning, recordingError, noPermission };
    explicit ProcessRecorderError(Code code);
    Code code() const { return code_; }

private:
    Code code_;
};

// What a capture takes: the sound of one process (its playback streams on
// the sound server, also those it opens later) or of everything played on
// the default output.
struct CaptureFilter {
    std::optional<std::int32_t> pid;
    std::string allAppsMonitor;
};

// Owns the record streams of one capture and the queue the samples arrive
// on. Failures after the start go to the delegate, never to the caller.
class AudioCaptureEngine {
public:
    AudioCaptureEngine();
    ~AudioCaptureEngine();
    AudioCaptureEngine(const AudioCaptureEngine&) = delete;
    AudioCaptureEngine& operator=(const AudioCaptureEngine&) = delete;

    std::weak_ptr<ProcessRecorderDelegate> delegate;

    void startCapture(std::shared_ptr<platform::audio::SoundServerConnection> connection,
                      CaptureFilter filter);
    void stopCapture();

private:
    struct State;

    std::shared_ptr<State> state_;
    DispatchQueue audioSampleBufferQueue_{"ai.t52.AudioSampleBufferQueue"};
};

// Captures the audio of one process, or of all applications, as 16 kHz mono
// buffers for a delegate. Used for one capture; start and stop from one
// thread at a time.
class ProcessRecorder {
public:
    ProcessRecorder(std::optional<std::int32_t> pid, std::weak_ptr<ProcessRecorderDelegate> delegate);
    ~ProcessRecorder();

    // Throws ProcessRecorderError.
    void startRecording();
    void stopRecording();
    // Whether the sound server can be reached.
    static bool hasScreenCapturePermission();

    std::optional<std::int32_t> pid() const { return pid_; }
    bool isRunning = false;

private:
    const std::optional<std::int32_t> pid_;
    std::unique_ptr<AudioCaptureEngine> captureEngine_;
};

}  // namespace mnemix
