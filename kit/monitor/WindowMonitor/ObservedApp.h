#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "monitor/WindowMonitor/AXAccess.h"
#include "platform/atspi/AXObserver.h"

class QTimer;

namespace mnemix {

// Watches the window notifications of one process and hands each to the
// owner's callback, on the main thread. Registration that fails because the
// application cannot answer yet is retried with growing pauses.
class ObservedApp {
public:
    using AXEventCallback =
        std::function<void(ObservedApp& app, const AXUIElement& element, const QString& name)>;

    // The notifications, in the order they are registered and removed.
    static const std::array<QString, 9>& notifications();

    // Retries of a registration the application answered with
    // CannotComplete: the first after 0.01 s, each pause twice the last, at
    // most 1 s, and no more than this many in a row.
    static constexpr int maxConnectRetries = 12;
    static constexpr double firstRetryDelay = 0.01;
    static constexpr double maxRetryDelay = 1.0;

    // Throws the AXError of a failed observer creation.
    ObservedApp(std::int32_t pid, AXEventCallback axEventCallback,
                platform::ax::Accessibility& accessibility = platform::ax::Accessibility::shared());
    ~ObservedApp();
    ObservedApp(const ObservedApp&) = delete;
    ObservedApp& operator=(const ObservedApp&) = delete;

    const std::int32_t pid;
    std::unique_ptr<platform::ax::AXObserver> axObserver;
    AXUIElement axApp;
    bool observerRunning = false;
    bool pidExists = false;
    AXEventCallback axEventCallback;

    void connectObserver();
    void removeObserves();
    // Whether the process still runs; remembered in pidExists.
    bool checkPidExists();
    // "ObservedApp(<pid>)", with "[dead]" in front once the process ended.
    QString description() const;

    // Retries made since the last successful or first registration.
    int connectRetries() const { return retries_; }
    bool isRetryPending() const;

private:
    void retryConnectObserver();
    void scheduleRetry();
    void deliver(const AXUIElement& element, const QString& name);

    platform::ax::Accessibility& accessibility_;
    std::unique_ptr<QTimer> retryTimer_;
    int retries_ = 0;
};

}  // namespace mnemix
