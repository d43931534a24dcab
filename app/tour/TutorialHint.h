#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "common/MainTimer.h"
#include "tour/TourStep.h"

namespace tavrinox {

// Where the status item sits on screen; empty when the tray tells nothing
// (status-notifier hosts give no geometry).
using StatusItemGeometry = std::function<QRect()>;

// A one-off step after the intro video: its popover points at the status
// item and says where the tutorial is found again. "Close" only.
class TutorialHintStep : public TourStep {
public:
    // The Dock's level plus one, above the app's other windows.
    static constexpr int popupLevel = 21;

    explicit TutorialHintStep(StatusItemGeometry statusItem = {});
    const char* name() const override { return "TutorialHintStep"; }
    void show(int step, int count) override;
    void finish(bool skipped) override;

    // The pointer's point: 8 right of the status item, at its bottom; with
    // no geometry the top-right corner of `screen`, the popover inside it.
    static QPoint hintPoint(const QRect& statusItem, const QRect& screen, int popoverWidth);

private:
    StatusItemGeometry statusItem_;
};

struct TutorialHintServices {
    StatusItemGeometry statusItem;
    // Default: real main-thread timers.
    mnemix::MainTimerFactory timers;
    // The taskbar presence the intro window held; default DockModeManager.
    std::function<void()> releaseDock;
};

// Shows the hint as step 1 of 1 and ends it on "Close" or after
// `lifetime`, whichever comes first; the taskbar hold ends with it, once.
// At most one at a time. Main thread only.
class HintStepHandler : public TourStepDelegate {
public:
    static constexpr double lifetime = 5.0;

    static void show(TutorialHintServices services);
    // The hint on screen, if any.
    static HintStepHandler* current();

    explicit HintStepHandler(TutorialHintServices services);
    ~HintStepHandler() override;

    void stepDidFinish(TourStep& step) override;
    void stepDidSkip(TourStep&) override {}
    void stepDidRequestRestart(TourStep&) override {}

private:
    void timedOut();
    void release();

    TutorialHintServices services_;
    TutorialHintStep hintStep_;
    std::unique_ptr<mnemix::MainTimer> timer_;
};

// A web activity handed to the app (a link opened from outside).
struct UserActivity {
    static inline const QString browsingWeb = QStringLiteral("NSUserActivityTypeBrowsingWeb");
    QString activityType;
    QUrl webpageURL;
};

// Opens the product site's getting-started page for a link whose path is
// exactly "/tutorial"; refuses any other. Returns whether it was handled.
// `openBrowser` absent: the app does not run yet (still handled).
bool continueUserActivity(const UserActivity& activity, const QString& productHost,
                          const std::function<void(const QUrl&)>& openBrowser);

// A link the desktop hands over as "pilvar://link?url=<address>" (at
// launch, or forwarded to the running instance) as an activity: a web one
// for an http or https address; none for other pilvar addresses.
std::optional<UserActivity> activityForAddress(const QString& address);

}  // namespace tavrinox
