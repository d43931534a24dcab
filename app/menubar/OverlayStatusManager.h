#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "common/MainTimer.h"
#include "menubar/OverlayPopup.h"

namespace tavrinox {

// Where status messages appear. Each member may be absent.
struct OverlayStatusServices {
    // The floating button's view while its window is on screen; the popup
    // then sits next to it. The floating button comes with its own piece.
    std::function<QWidget*()> floatingButtonView;
    // The timeline's view while its window is on screen; the popup is then
    // centred on it.
    std::function<QWidget*()> timelineView;
    // Whether the app looks dark; default the palette's window colour.
    std::function<bool()> appLooksDark;
    // Default: Qt main-thread timers.
    mnemix::MainTimerFactory timers;
};

// The short status messages of the whole app ("Frame copied!", "Call
// started!" ...): one popup at a time, the newest, for its duration.
class OverlayStatusManager : public QObject {
    Q_OBJECT
public:
    static OverlayStatusManager& shared();

    explicit OverlayStatusManager(OverlayStatusServices services = {});
    ~OverlayStatusManager() override;

    void setServices(OverlayStatusServices services);

    // Shows `text` for `seconds`, replacing the popup shown before: next to
    // the floating button when it is on screen, else centred on the
    // timeline when that is, else centred on the main screen. A click runs
    // `action` when given. Callable from any thread; the work is done on the
    // main thread.
    void showStatus(const QString& text, std::function<void()> action, double seconds);

    // The popup shown last while it is open.
    OverlayStatusPopup* statusPopup() const { return statusPopup_; }

private:
    void show(const QString& text, std::function<void()> action, double seconds);

    OverlayStatusServices services_;
    QPointer<OverlayStatusPopup> statusPopup_;
    std::map<OverlayStatusPopup*, std::unique_ptr<mnemix::MainTimer>> closeTimers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
