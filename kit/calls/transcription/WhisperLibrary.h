#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calls/transcription/SpeechEngines.h"

namespace mnemix {

// whisper.cpp, loaded at run time from $PILVAR_WHISPER_LIB (a file), else
// from the cache folder the dependency script builds it into: the running
// user's, then the one the kit was built against. Each call gives the
// reason in `error` when it fails; nothing throws.
namespace whisper {

// Where the library is looked for, in order.
std::vector<std::string> libraryPaths();
// Loads the library once per process; false with the reason otherwise.
bool loadLibrary(std::string* error);

std::unique_ptr<AsrEngine> makeAsrEngine(const std::string& modelPath, std::string* error);
std::unique_ptr<VadEngine> makeVadEngine(const std::string& modelPath, bool useGpu, std::string* error);

// The voice model among the resources, "ggml-silero-v5.1.2.bin"; empty
// when it is not there.
std::string voiceModelPath();

// Fills the recognizer and stream-detector factories: both need the
// library and the voice model; a missing piece is printed and creation
// fails as for a missing model.
void installTranscription();

}  // namespace whisper
}  // namespace mnemix
