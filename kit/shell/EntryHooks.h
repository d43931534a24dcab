#pragma once

#include <functional>

namespace mnemix {

// Installs the offline-movie pipeline's chunk-task factory. Every role past
// the rendezvous agent runs it, the recorder included; unset until that
// pipeline exists, and then the step is skipped.
std::function<void()>& movieChunkTaskInstaller();

void installMovieChunkTaskFactory();

}  // namespace mnemix
