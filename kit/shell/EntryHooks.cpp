#include "shell/EntryHooks.h"

namespace mnemix {

std::function<void()>& movieChunkTaskInstaller() {
    static std::function<void()> installer;
    return installer;
}

void installMovieChunkTaskFactory() {
    if (const auto& installer = movieChunkTaskInstaller()) installer();
}

}  // namespace mnemix
