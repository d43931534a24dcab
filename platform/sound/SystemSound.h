#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The app's short sounds by name ("pause", "pause2", "like", "Tink"), as 16-bit
// mono samples at `soundSampleRate`; empty for a name the app has no sound
// for.
inline constexpr int soundSampleRate = 44100;
std::vector<std::int16_t> soundSamples(const std::string& name);

// Plays the named sound through the desktop's sound server (PulseAudio or
// PipeWire's PulseAudio service) off the calling thread and returns at
// once. A server is never started for it: without a running one, or for
// an unknown name, nothing is played and nothing is shown. `done`, when given, learns on a worker thread
// whether the sound was played.
void playSystemSound(const std::string& name, std::function<void(bool played)> done = {});

}  // namespace platform
