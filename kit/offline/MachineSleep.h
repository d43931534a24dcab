#pragma once

namespace mnemix::offline {

class MovieOfflineManager;

// The managers of the process hear of system sleep and wake from logind's
// PrepareForSleep on the system bus (one watcher for all, started on the
// main thread with the first manager). A manager registers while it lives.
void watchMachineSleep(MovieOfflineManager* manager);
void unwatchMachineSleep(MovieOfflineManager* manager);

}  // namespace mnemix::offline
