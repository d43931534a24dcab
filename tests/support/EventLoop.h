#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "HangGuard.h"

namespace testsupport {

// Runs the main event loop for `ms` milliseconds, or until `done` holds.
inline void spin(int ms, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done && done()) loop.quit();
    });
    poll.start(2);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Handles events until `condition` holds; false once `limit` passes without.
// The default only guards against a hang. The condition is asked about every
// `every` while events are handled between: a condition that starts a
// process or parses a file asks for a longer one, so that the wait leaves
// the cores to what it waits on. A thread without an event loop sleeps
// between.
inline bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = hangGuard,
                      std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const bool loop = QCoreApplication::instance() && QAbstractEventDispatcher::instance();
    // Wakes the wait for events below when nothing else does.
    std::optional<QTimer> tick;
    if (loop) {
        tick.emplace();
        tick->setTimerType(Qt::PreciseTimer);
    }
    while (!condition()) {
        const auto asked = Clock::now();
        if (asked > deadline) return false;
        if (!loop) {
            std::this_thread::sleep_for(every);
            continue;
        }
        tick->start(every);
        do {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } while (Clock::now() < asked + every);
    }
    return true;
}

// Makes a request a busy machine can lose (a window manager's activation,
// a pointer crossing) until `done` holds: again after every `retry` without.
// `done` is asked about every `every`, as spinUntil's condition is.
inline bool askUntil(const std::function<void()>& ask, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = hangGuard,
                     std::chrono::milliseconds retry = std::chrono::seconds(3),
                     std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    return spinUntil(
        [&] {
            ask();
            return spinUntil(done, retry, every);
        },
        limit);
}

}  // namespace testsupport
