#include "offline/MachineSleep.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/MainThread.h"
#include "offline/MovieOfflineManager.h"
#include "platform/net/Http.h"
#include "platform/session/SessionWatchers.h"

namespace mnemix::offline {

namespace {

std::mutex registryMutex;
std::set<MovieOfflineManager*>& registry() {
    static std::set<MovieOfflineManager*> managers;
    return managers;
}

// The live managers, held while they are told; one whose destruction has
// begun is left out.
std::vector<std::shared_ptr<MovieOfflineManager>> liveManagers() {
    std::vector<std::shared_ptr<MovieOfflineManager>> live;
    std::lock_guard lock(registryMutex);
    for (MovieOfflineManager* manager : registry())
        if (auto held = manager->weak_from_this().lock()) live.push_back(std::move(held));
    return live;
}

void startWatcher() {
    // Lives as long as the process (held here, so the leak checker sees it
    // kept); the bus connection is the system's.
    static platform::LogindWatcher* watcher = nullptr;
    watcher = new platform::LogindWatcher("system");
    watcher->setHandler([](const platform::SessionEvent& event) {
        if (event.kind == platform::SessionEventKind::willSleep) {
            for (const auto& manager : liveManagers()) manager->machineSleep();
        } else if (event.kind == platform::SessionEventKind::didWake) {
            for (const auto& manager : liveManagers()) manager->machineWake();
        }
    });
}

}  // namespace

void watchMachineSleep(MovieOfflineManager* manager) {
    {
        std::lock_guard lock(registryMutex);
        registry().insert(manager);
    }
    static std::once_flag started;
    std::call_once(started, [] {
        if (isMainThread())
            startWatcher();
        else
            runOnMain(startWatcher);
    });
}

void unwatchMachineSleep(MovieOfflineManager* manager) {
    std::lock_guard lock(registryMutex);
    registry().erase(manager);
}

void MovieOfflineManager::abandonAllForQuit() {
    for (const auto& manager : liveManagers()) {
        manager->quitting_ = true;
        for (auto* queue :
             {&manager->hlsQueue_, &manager->zipQueue_, &manager->uploadQueue_, &manager->removeQueue_})
            (*queue)->cancelAllOperations();
    }
    platform::http::abandonAllRequests();
    std::puts("MovieOfflineManager -- sync abandoned for the quit");
    std::fflush(stdout);
}

void MovieOfflineManager::machineSleep() {
    if (paused_ || sleeping_.exchange(true)) return;
    stopSync();
    std::puts("MovieOfflineManager -- sync paused");
    std::fflush(stdout);
}

void MovieOfflineManager::machineWake() {
    sleeping_ = false;
    if (paused_) return;
    scan([] {});
    std::puts("MovieOfflineManager -- sync resumed");
    std::fflush(stdout);
}

}  // namespace mnemix::offline
