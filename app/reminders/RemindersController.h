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
    // Posts (or replaces, under the same identifier) a notification.
    std::function<void(const UserNotificationContent&)> post;
    // Takes a delivered notification away.
    std::function<void(const std::string& identifier)> withdraw;
    // The floating button's red dot; absent without a button.
    std::function<void(bool shown)> setRedDot;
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
    void setDelivery(std::function<void(const UserNotificationContent&)> post,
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
    void prefill(RemindersViewModel* model);
    void present(RemindersViewModel* model, bool activate = true);
    void activateFor(RemindersViewModel* model);
    void checkDueReminders(const std::set<std::int64_t>& pending);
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
};

}  // namespace tavrinox
