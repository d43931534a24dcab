#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "common/MainTimer.h"

namespace tavrinox {

// The web engine's windows of this run (extension windows, the intro): a
// while after the last one went, the profiles their pages used are deleted
// (with what the engine keeps for each: storage, caches, its page processes
// if any were left), the allocator gives back what was freed, and the kernel
// the resident code of the engine and of the GL driver it drew with. The wait
// spares a window opened again soon from paying for it all again. Main
// thread only.
class WebEngineIdle {
public:
    // Seconds from the last window's end to the release; a stored
    // "webEngineIdleRelease" of the app's defaults replaces it, and a
    // negative one keeps the engine's profiles for the whole run.
    static constexpr double defaultDelay = 10;

    static WebEngineIdle& shared();

    // Counted as open while it lives: the wait starts once none is left.
    void track(QObject& window);
    // Deleted at the next release, unless it went before; its holder makes
    // a new one for the next window.
    void deleteWhenIdle(QObject& profile);

    // Run at each release instead of the give-back (a process that ends
    // gives everything back).
    void onRelease(std::function<void()> released) { released_ = std::move(released); }

    WebEngineIdle();

private:
    void windowEnded();
    void release();

    int open_ = 0;
    std::vector<QPointer<QObject>> profiles_;
    std::unique_ptr<mnemix::MainTimer> timer_;
    std::function<void()> released_;
    // Holds the windows' connections and the give-back's timer: a window
    // that outlives this at the app's end tells no one.
    QObject connections_;
};

}  // namespace tavrinox
