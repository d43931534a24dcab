#include "ui/WebEngineIdle.h"

#include <QLoggingCategory>
#include <QTimer>
#include <utility>

#include "common/Log.h"
#include "common/ResourceUsage.h"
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
    // The engine frees a profile's last parts on a later turn of the loop.
    QTimer::singleShot(1000, [] { mnemix::returnFreedMemory(); });
}

}  // namespace tavrinox
