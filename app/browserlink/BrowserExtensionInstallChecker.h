#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "browser/link/SupportedBrowsers.h"
#include "common/Data.h"
#include "common/MainTimer.h"

namespace tavrinox {

// The add-on state of the supported browsers as the recorder sees it,
// polled once a second while anything shows it (the settings' extension
// tiles, the onboarding's browser step). Main thread only.
class BrowserExtensionInstallChecker : public QObject {
    Q_OBJECT
public:
    struct BrowserStates {
        std::shared_ptr<mnemix::Browser> chrome;
        std::shared_ptr<mnemix::Browser> firefox;
        std::shared_ptr<mnemix::Browser> safari;
        // How many of the three are connected.
        int connectedCount() const;
    };

    // Sends the recorder's browser-state request and hands its answer
    // (none: no answer) to `reply` on the main thread; false when the link
    // is down and nothing was sent.
    using StateRequest = std::function<bool(std::function<void(std::optional<mnemix::Data>)> reply)>;

    static constexpr double pollInterval = 1.0;
    // A request unanswered this long no longer holds the polls back.
    static constexpr double defaultReplyTimeout = 10.0;

    // Defaults: the recorder link, Qt main timers.
    explicit BrowserExtensionInstallChecker(StateRequest request = {}, mnemix::MainTimerFactory timers = {},
                                            double replyTimeout = defaultReplyTimeout);
    ~BrowserExtensionInstallChecker() override;

    static BrowserExtensionInstallChecker& shared();

    const BrowserStates& browsers() const { return browsers_; }
    int startCount() const { return startCount_; }
    bool skipTimer() const { return outstanding_.has_value(); }

    // Counted: the first start begins the polls, the last stop ends them.
    void start();
    void stop();

signals:
    // After every decoded answer, also when nothing changed.
    void browsersChanged();

private:
    void poll();
    void received(std::uint64_t request, const std::optional<mnemix::Data>& state);
    void timedOut(std::uint64_t request);

    StateRequest request_;
    mnemix::MainTimerFactory timers_;
    double replyTimeout_;
    BrowserStates browsers_;
    std::unique_ptr<mnemix::MainTimer> timer_;
    std::unique_ptr<mnemix::MainTimer> replyTimer_;
    // The request waiting for its answer.
    std::optional<std::uint64_t> outstanding_;
    std::uint64_t nextRequest_ = 1;
    int startCount_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
