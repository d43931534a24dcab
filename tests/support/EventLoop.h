#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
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
// The default only guards against a hang.
inline bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = hangGuard) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Makes a request a busy machine can lose (a window manager's activation,
// a pointer crossing) until `done` holds: again after every `retry` without.
inline bool askUntil(const std::function<void()>& ask, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = hangGuard,
                     std::chrono::milliseconds retry = std::chrono::seconds(3)) {
    return spinUntil(
        [&] {
            ask();
            return spinUntil(done, retry);
        },
        limit);
}

}  // namespace testsupport
