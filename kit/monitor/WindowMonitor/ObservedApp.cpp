#include "monitor/WindowMonitor/ObservedApp.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "common/Stats.h"

namespace mnemix {

Q_LOGGING_CATEGORY(observedAppLog, "MnemixKit.AX")

namespace {

namespace ax = platform::ax;

// Swift's default text of a date: "yyyy-MM-dd HH:mm:ss +0000".
QString dateText() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

}  // namespace

const std::array<QString, 9>& ObservedApp::notifications() {
    static const std::array<QString, 9> names{
        ax::notification::windowCreated,        ax::notification::mainWindowChanged,
        ax::notification::focusedWindowChanged, ax::notification::windowResized,
        ax::notification::windowMoved,          ax::notification::uiElementDestroyed,
        ax::notification::titleChanged,         ax::notification::windowMiniaturized,
        ax::notification::windowDeminiaturized,
    };
    return names;
}

ObservedApp::ObservedApp(std::int32_t pid, AXEventCallback axEventCallback, ax::Accessibility& accessibility)
    : pid(pid), axEventCallback(std::move(axEventCallback)), accessibility_(accessibility) {
    // The context of every registration is this object; the callback finds
    // it again from there.
    const AXErrorCode rc = accessibility_.createObserver(
        pid,
        [](ax::AXObserver&, const AXUIElement& element, const QString& name, void* context) {
            static_cast<ObservedApp*>(context)->deliver(element, name);
        },
        axObserver);
    if (rc != AXErrorCode::success || !axObserver) throw AXError(rc);
    pidExists = true;
    axApp = accessibility_.createApplication(pid);
    axApp.setMessagingTimeout(1.0f);
    connectObserver();
    qCInfo(observedAppLog).noquote() << QStringLiteral("ObservedApp(%1)  ").arg(pid) +
                                            (observerRunning ? QString()
                                                             : QStringLiteral("[Observer not running]"));
}

ObservedApp::~ObservedApp() {
    retryTimer_.reset();
    removeObserves();
}

QString ObservedApp::description() const {
    return (pidExists ? QString() : QStringLiteral("[dead]")) + QStringLiteral("ObservedApp(%1)").arg(pid);
}

void ObservedApp::connectObserver() {
    for (const QString& name : notifications()) {
        const AXErrorCode rc = axObserver->addNotification(axApp, name, this);
        if (rc == AXErrorCode::success) continue;
        const AXError error(rc);
        const QString failed = QStringLiteral("OBSERVE PID FAIL: %1").arg(pid);
        const QString dated = dateText() + QStringLiteral(" axErr pid:%1 -> ").arg(pid) + error.text();
        // An application not (yet) on the accessibility bus answers this,
        // which most X clients never join: the wait is kept out of the log
        // file, and only giving up is logged there.
        if (rc == AXErrorCode::cannotComplete) {
            qCDebug(observedAppLog).noquote() << failed;
            qCDebug(observedAppLog).noquote() << dated;
        } else {
            qCInfo(observedAppLog).noquote() << failed;
            qCInfo(observedAppLog).noquote() << dated;
        }
        removeObserves();
        if (rc == AXErrorCode::cannotComplete) {
            if (checkPidExists())
                scheduleRetry();
            else
                qCInfo(observedAppLog).noquote()
                    << description() + QStringLiteral(" Warning: Process no longer exists");
        } else if (rc == AXErrorCode::notificationUnsupported) {
            qCInfo(observedAppLog).noquote()
                << description() + QStringLiteral(" Warning: AXError.notificationUnsupported");
        } else {
            qCInfo(observedAppLog).noquote() << description() + QStringLiteral(" Error: ") + error.text();
        }
        return;
    }
    qCInfo(observedAppLog, "OBSERVE PID SUCCESS: %d", pid);
    axObserver->addEventSource();
    observerRunning = true;
    retries_ = 0;
}

void ObservedApp::scheduleRetry() {
    // An application that keeps answering CannotComplete is usually hung;
    // each attempt may wait for the messaging time-out on the main thread,
    // so attempts thin out and stop.
    if (retries_ >= maxConnectRetries) {
        qCInfo(observedAppLog).noquote()
            << description() +
                   QStringLiteral(" Error: AXError.CannotComplete, no retry after %1 retries").arg(retries_);
        return;
    }
    const double delay = std::min(maxRetryDelay, firstRetryDelay * std::pow(2.0, retries_));
    ++retries_;
    if (!retryTimer_) {
        retryTimer_ = std::make_unique<QTimer>();
        retryTimer_->setSingleShot(true);
        QObject::connect(retryTimer_.get(), &QTimer::timeout, [this] { retryConnectObserver(); });
    }
    retryTimer_->start(static_cast<int>(std::lround(delay * 1000.0)));
}

bool ObservedApp::isRetryPending() const {
    return retryTimer_ && retryTimer_->isActive();
}

void ObservedApp::retryConnectObserver() {
    qCDebug(observedAppLog).noquote() << description() + QStringLiteral(" - retry connectObserver()");
    connectObserver();
}

void ObservedApp::removeObserves() {
    if (!axObserver) return;
    for (const QString& name : notifications()) {
        const AXErrorCode rc = axObserver->removeNotification(axApp, name);
        if (rc == AXErrorCode::success || rc == AXErrorCode::notificationNotRegistered ||
            rc == AXErrorCode::cannotComplete)
            continue;
        qCInfo(observedAppLog).noquote()
            << QStringLiteral("removeObserves error ") + AXError(rc).text() + QStringLiteral(", ") + name;
    }
    if (axObserver->hasEventSource()) axObserver->removeEventSource();
}

bool ObservedApp::checkPidExists() {
    // A process that has ended but was not reaped yet no longer runs.
    bool running = false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid > 0 && stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        running =
            close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
    }
    pidExists = running;
    return running;
}

void ObservedApp::deliver(const AXUIElement& element, const QString& name) {
    Stats::global()->count(Stats::Event::ax);
    if (axEventCallback) axEventCallback(*this, element, name);
}

}  // namespace mnemix
