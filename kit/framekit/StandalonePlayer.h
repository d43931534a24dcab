#pragma once

namespace mnemix {

// The developer's bare frame player: with `checkT52MAIN` only when T52MAIN
// is exactly "DevorOdaZavuDav". It plays the folder PLAYER_PATH (relative
// to the working folder; default the development installation's
// recordings) in one window with the debug player view, runs its own event
// loop and ends the process with status 0. Otherwise it returns at once.
// Main thread, before any application object exists.
void RunFrameKitTestIfRequested(bool checkT52MAIN, int& argc, char** argv);

}  // namespace mnemix
