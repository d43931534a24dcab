#pragma once

#include <functional>
#include <memory>

#include "calls/core/ChangeStream.h"
#include "calls/transcription/PcmBuffer.h"

namespace mnemix {

// The microphone of a call recording: the default source in its own format,
// raised by 8 dB, tapped in buffers of 1024 frames on the sound server's
// thread.
class MicrophoneInput {
public:
    static constexpr std::size_t tapFrames = 1024;
    static constexpr float gain = 2.5118864f;  // +8.0 dB
    using Tap = std::function<void(std::shared_ptr<const PcmBuffer>)>;
    virtual ~MicrophoneInput() = default;
    virtual AudioFormat format() const = 0;
};

// What a call recording takes from the system; tests put in their own.
struct CallAudioEnvironment {
    // Whether a microphone may be recorded (a source exists).
    std::function<bool()> microphonePermission;
    // Opens the microphone; throws std::runtime_error when it cannot.
    std::function<std::unique_ptr<MicrophoneInput>(MicrophoneInput::Tap tap)> openMicrophone;
    // Calls back on any thread when an audio device appears, goes or the
    // defaults change; none while the token lives on without a server.
    std::function<AnyCancellable(std::function<void()> changed)> observeDeviceChanges;

    // The sound server's.
    static CallAudioEnvironment system();
};

}  // namespace mnemix
