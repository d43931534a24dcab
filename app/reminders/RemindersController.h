#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/MainTimer.h"
#include "ocr/TaggedMoment.h"
#include "reminders/RemindersViewModel.h"

class QWidget;

namespace tavrinox {

class DockModeManager;
class FrameProvider;
class RecorderCommunicator;
class ReminderSnoozes;
struct UserNotificationContent;

// What the controller reaches of the app; empty members get the app's own.
struct RemindersControllerServices {
    std::function<std::shared_ptr<RecorderCommunicator>()> recorder;
    std::function<std::vector<mnemix::TaggedMoment>()> taggedMoments;
    std::function<std::optional<mnemix::TaggedMoment>(std::int64_t id)> taggedMoment;
    std::function<mnemix::Date()> now;
    mnemix::MainTimerFactory timers;
    // Development mode; the reminders window opens for the user only then.
    std::function<bool()> developmentMode;
    // Posts (or replaces, under the same identifier) a notification without
    // waiting; `failed` hears later why it was not shown.
    using PostFailed = std::function<void(const std::string& error)>;
    std::function<void(const UserNotificationContent&, PostFailed failed)> post;
    // Takes a delivered notification away.
    std::function<void(const std::string& identifier)> withdraw;
    // The floating button's red dot; default the dot of the app's floating
    // button, when there is one.
    std::function<void(bool shown)> setRedDot;
    // The taskbar hold while the window is open; default the app's.
    DockModeManager* dock = nullptr;
    // The window of the application the user came from (the active one,
    // else the last active one while ours or none has the focus), and the
    // request to make a window active again; default the window manager's.
    std::function<std::optional<std::uint32_t>()> otherAppWindow;
    std::function<void(std::uint32_t window)> activateWindow;
    // The screens now (desktop points, y up) and which is the main one.
    std::function<std::vector<QRectF>()> screens;
    std::function<std::optional<std::size_t>()> mainScreenIndex;
    // The frame image at a date, for the window's pictures.
    std::function<void(mnemix::Date, std::function<void(QImage)>)> frameImage;
    // Re-reads the frame list before the window's pictures are asked for.
    std::function<void(std::function<void()>)> updateFrames;
    // The file the snoozes are kept in across restarts.
    std::string snoozeFile;
    // Whether the reminders can be read yet (the activity database is open).
    std::function<bool()> storeReady;
    // The window's content for a model; absent = the reminders views.
    std::function<QWidget*(RemindersViewModel& model, QWidget* parent)> makeContent;
};

// The app's one owner of the reminders window and of reminder
// notifications: checks a minute apart for due reminders, posts today's,
// keeps the snoozes and moves reminders to a new time. Main thread only.
class RemindersController : public QObject {
    Q_OBJECT
public:
    static inline const QSize windowSize{1100, 720};
    static inline const QString windowName = QStringLiteral("reminders-window");
    static constexpr double checkInterval = 60.0;
    static constexpr double firstCheckDelay = 15.0;

    static RemindersController& shared();
    explicit RemindersController(RemindersControllerServices services = {}, QObject* parent = nullptr);
    ~RemindersController() override;

    // Where the notifications go (the app's desktop notifications).
    void setDelivery(
        std::function<void(const UserNotificationContent&, RemindersControllerServices::PostFailed)> post,
        std::function<void(const std::string& identifier)> withdraw);

    // Starts the minute check (the first one 15 s from now) and re-arms the
    // snoozes kept from an earlier run.
    void start();

    // Opens the window on a new reminder prefilled from the screen, or on
    // the list; only in development mode.
    void showReminders(bool listAll);
    // Opens the window on a saved reminder.
    void show(const Reminder& reminder);
    // Hides the window and drops its model.
    void close();
    // A click on a reminder's notification: opens the window on it.
    void openReminder(const std::string& notificationIdentifier);
    // Writes only "remindAt" and takes the reminder's notifications away.
    void reschedule(std::int64_t momentID, mnemix::Date remindAt,
                    std::function<void(std::optional<std::string> error)> done = {});
    // Holds a reminder's notification back for `seconds`; kept on disk.
    void snooze(const std::string& notificationIdentifier, double seconds);
    // One due check.
    void timerTask();

    // The frame image at a date for the window's pictures, on any thread.
    void frameImage(mnemix::Date date, std::function<void(QImage)> done);

    QWidget* window() const;
    RemindersViewModel* model() const { return model_; }
    // "reminder:<id>", and back: the id after the last ":"; none for an
    // empty or non-numeric part.
    static std::string notificationIdentifier(std::int64_t momentID);
    static std::optional<std::int64_t> momentID(const std::string& notificationIdentifier);

signals:
    // The newest due check's outcome; for the floating button and tests.
    void checked(std::vector<std::int64_t> posted, bool redDot);
    // A reminder was stored anew ("newTaggedMoment").
    void newTaggedMoment();

private:
    // Fills a new reminder from a frame the recorder grabs now, of the
    // window the user came from (`source`) or else the focused one. A frame
    // without the source (the recorder's window list lags behind its
    // frames, more so under load) is asked for again a second later, up to
    // `prefillAttempts` frames in all; the last takes the focused one.
    void prefill(RemindersViewModel* model, std::size_t screenIndex, const std::vector<QRectF>& screens,
                 std::optional<std::uint32_t> source, int attempt = 1);
    static constexpr int prefillAttempts = 6;
    void present(RemindersViewModel* model, bool activate = true);
    void activateFor(RemindersViewModel* model);
    void checkDueReminders(const std::set<std::int64_t>& pending);
    // Remembers the application the user came from and holds the taskbar.
    void holdForUser(std::optional<std::uint32_t> cameFrom);
    DockModeManager& dock();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // True once shown, or when it can never be (not ours, or gone).
    bool deliverSnoozed(const std::string& identifier);
    void post(const mnemix::TaggedMoment& moment);
    RemindersServices modelServices();
    FrameProvider& provider();

    RemindersControllerServices services_;
    std::unique_ptr<QWidget> window_;
    QPointer<RemindersViewModel> model_;
    std::unique_ptr<mnemix::MainTimer> timer_, firstTimer_;
    std::unique_ptr<ReminderSnoozes> snoozes_;
    // The frame source of the window's pictures, made on first use.
    std::unique_ptr<FrameProvider> frameProvider_;
    // One taskbar hold at most, taken when the window opens or loses the
    // focus, given back when it closes.
    bool dockRetained_ = false;
    std::optional<std::uint32_t> lastActiveApp_;
};

}  // namespace tavrinox
