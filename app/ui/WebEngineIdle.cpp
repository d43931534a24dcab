#include "ui/WebEngineIdle.h"

#include <QLoggingCategory>
#include <QTimer>
#include <utility>

#include "common/DispatchQueue.h"
#include "common/Log.h"
#include "common/ResourceUsage.h"
#include "platform/FileMappings.h"
#include "platform/UserDefaults.h"

namespace tavrinox {

namespace {

double releaseDelay() {
    return platform::UserDefaults::standard()
        .numberValue("webEngineIdleRelease")
        .value_or(WebEngineIdle::defaultDelay);
}

}  // namespace

WebEngineIdle& WebEngineIdle::shared() {
    static WebEngineIdle idle;
    return idle;
}

WebEngineIdle::WebEngineIdle() : timer_(mnemix::makeQtMainTimer([this] { release(); })) {}

void WebEngineIdle::track(QObject& window) {
    ++open_;
    timer_->stop();
    QObject::connect(&window, &QObject::destroyed, &connections_, [this] { windowEnded(); });
}

void WebEngineIdle::deleteWhenIdle(QObject& profile) {
    std::erase_if(profiles_, [](const QPointer<QObject>& kept) { return !kept; });
    profiles_.emplace_back(&profile);
}

void WebEngineIdle::windowEnded() {
    if (--open_ > 0) return;
    const double delay = releaseDelay();
    if (delay >= 0) timer_->start(delay);
}

void WebEngineIdle::release() {
    if (open_ > 0) return;
    // Their pages went with the windows.
    for (auto& profile : std::exchange(profiles_, {})) delete profile.data();
    qCInfo(mnemix::OSLog::lifecycle(), "web engine idle: its profiles were let go");
    if (released_) return released_();
    // The engine frees a profile's last parts on a later turn of the loop.
    // Its code and the GL driver it drew with stay loaded (the engine
    // cannot start twice in a process), but resident only as far as its
    // threads still run them.
    QTimer::singleShot(1000, &connections_, [this] {
        if (open_ > 0) return;
        mnemix::returnFreedMemory();
        // The kernel reclaims the pages as it is asked: off the main thread.
        static mnemix::DispatchQueue queue("webEngineIdle");
        queue.async([] {
            platform::pageOutFileMappings({"libQt6WebEngineCore", "_dri.so", "libgallium", "libLLVM"});
        });
    });
}

}  // namespace tavrinox
