#pragma once

#include <QObject>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/EventExtensions.h"
#include "tags/browser/detail/TimelineOpener.h"
#include "timeline/controller/MnemixMode.h"

namespace mnemix::sql {
class Database;
}

namespace tavrinox {

class MnemixModeController;

// The one way the app opens and closes the timeline window: shows it in
// the presentation the user chose last, runs a caller's callback once it
// has appeared or closed again, and builds the window mode for the window
// in front. Holds no state of its own. Main thread, except where said.
class MnemixModeLauncher : public QObject, public TimelineOpener {
    Q_OBJECT
public:
    struct Services {
        // Default MnemixModeController::shared().
        MnemixModeController* controller = nullptr;
        // Whether the timeline opens in a window; default AppConfig's.
        std::function<bool()> openInWindow;
        // A window's frame in screen coordinates by its X window id; none
        // when the display does not know it. Default: the display's.
        std::function<std::optional<QRectF>(std::uint32_t window)> windowFrame;
    };

    static MnemixModeLauncher& shared();
    MnemixModeLauncher();
    explicit MnemixModeLauncher(Services services, QObject* parent = nullptr);

    // Hides a visible timeline, otherwise opens it at the newest moment.
    void toggle();
    void open(const MnemixMode& mode);
    // `onLaunch` runs once, at the first mnemixModeDidLaunch after the call.
    void open(const MnemixMode& mode, std::function<void()> onLaunch);
    // `onQuit` runs once, at the first mnemixModeDidQuit after the call,
    // with that notice.
    void open(const MnemixMode& mode, std::function<void(const mnemix::Notification&)> onQuit);
    void close() override;
    // The regular timeline at a date, for the tag browser.
    void openAt(mnemix::Date date, std::function<void()> onQuit) override;
    // The timeline of the window in front now, cut to the times it was the
    // front-most one. Runs on the caller's thread inside a read of the
    // activity database (whose errors it lets through); the launch itself
    // follows on the main thread, unless the timeline is visible by then.
    void openForActiveWindow(mnemix::sql::Database& db);

private:
    MnemixModeController& controller() const;
    bool timelineVisible() const;

    Services services_;
};

}  // namespace tavrinox
