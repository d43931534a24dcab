#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <vector>

#include "common/Date.h"
#include "common/Debouncer.h"
#include "common/MainTimer.h"
#include "history/HistorizedActiveWindowState.h"

namespace mnemix {
class FramePlayer;
}

namespace tavrinox {

// Who shows the window list: it hears every new list (empty when the shown
// one is withdrawn) and names the player that showFrame moves.
class ActiveWindowStateDelegate {
public:
    virtual ~ActiveWindowStateDelegate() = default;
    virtual void windowsDidUpdate(const std::vector<mnemix::ActiveWindow>& windows) = 0;
    virtual mnemix::FramePlayer* framePlayer() = 0;
};

// The windows on screen at a date, read from the window history once the
// owner's requests have been quiet for 0.2 s. Main thread only.
class ActiveWindowState : public QObject {
    Q_OBJECT

public:
    static constexpr double updateDelay = 0.2;

    // The process's one instance, made on first use.
    static ActiveWindowState& shared();

    explicit ActiveWindowState(mnemix::MainTimerFactory timers = {}, QObject* parent = nullptr);

    ActiveWindowStateDelegate* delegate = nullptr;
    mnemix::Date date = mnemix::Date::now();

    // The source of the window state; setting it schedules an update (the
    // shown list stays until then).
    void setHistorizedActiveWindowState(std::shared_ptr<mnemix::HistorizedActiveWindowState> source);
    const std::vector<mnemix::ActiveWindow>& windows() const { return windows_; }
    bool dataIsShown() const { return dataIsShown_; }

    // Withdraws the shown list and schedules an update for `date`.
    void requestUpdate();
    // Moves the delegate's player to the recorded frame nearest the date.
    void showFrame(mnemix::Date at);

signals:
    // Before every change of the list or of dataIsShown.
    void objectWillChange();

private:
    void update();

    std::shared_ptr<mnemix::HistorizedActiveWindowState> source_;
    std::vector<mnemix::ActiveWindow> windows_;
    bool dataIsShown_ = false;
    mnemix::Debouncer debouncedUpdater_;
};

}  // namespace tavrinox
