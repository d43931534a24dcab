#pragma once

#include <QImage>
#include <QObject>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "ocr/TaggedMoment.h"

namespace mnemix {
class ActiveWindow;
}

namespace tavrinox {

class RecorderCommunicator;

// The stored type of every reminder.
inline const std::string reminderMomentType = "tag:reminder";

// The window a reminder was set on; its JSON keys are the field names,
// "bounds" as [[x, y], [width, height]], all keys required on reading.
struct ReminderWindow {
    std::int64_t id = 0;
    std::int64_t number = 0;
    std::string bundleId;
    QRectF bounds;
    std::string name;
    std::string title;
    std::string document;

    nlohmann::json toJSON() const;
    static std::optional<ReminderWindow> fromJSON(const nlohmann::json& json);
    // None without a window; zero bounds and empty texts where it had none.
    static std::optional<ReminderWindow> fromActiveWindow(const mnemix::ActiveWindow* window);
    bool operator==(const ReminderWindow&) const = default;
};

// One browser tab of the reminder's window: {"index", "focused", "url",
// "title"}; index -1 when the browser reported none.
struct ReminderBrowserTab {
    std::int64_t index = -1;
    bool focused = false;
    std::string url;
    std::string title;

    nlohmann::json toJSON() const;
    // One element with a missing or mistyped key gives no tabs at all.
    static std::vector<ReminderBrowserTab> listFromJSON(const nlohmann::json& json);
    bool operator==(const ReminderBrowserTab&) const = default;
};

// The frame a reminder was set on.
struct ReminderSnapshot {
    mnemix::Date date;
    std::int64_t screenIndex = 0;
    std::vector<QRectF> screenFrames{QRectF()};
    // Loaded on demand; null until then.
    QImage image;
    // Screen points from the lower-left corner of the screen, y up.
    QRectF cropRect;

    // Date 0 s since 1970, screen 0, one zero screen, no image, zero crop.
    static ReminderSnapshot empty();
    // The image cut to the crop; empty without an image.
    QImage croppedImage() const;
};

struct Reminder {
    std::optional<ReminderWindow> window;
    std::vector<ReminderBrowserTab> browserTabs;
    ReminderSnapshot snapshot = ReminderSnapshot::empty();
    // The moment's row id; none while not saved.
    std::optional<std::int64_t> id;
    std::string notes;
    mnemix::Date remindAt;

    // The first focused tab, or none.
    const ReminderBrowserTab* focusedTab() const;
    // "remindAt" missing or no number: due at 1970-01-01 00:00 UTC.
    static Reminder fromMoment(const mnemix::TaggedMoment& moment);
};

// A reminder's "Reminders" list section: the due-day text and its reminders.
struct ReminderGroup {
    std::string title;
    std::vector<Reminder> reminders;
};

// The due-day text of a day `days` calendar days from today ("Due today",
// "Due 2 days ago" ...); "--" for none.
std::string reminderDueText(std::optional<qint64> days);

// The activity database's tagged moments (oldest first) and one of them by
// id; empty when the database cannot be read.
std::vector<mnemix::TaggedMoment> storedTaggedMoments();
std::optional<mnemix::TaggedMoment> storedTaggedMoment(std::int64_t id);

// What the model reaches of the app; empty members get the app's own.
struct RemindersServices {
    std::function<std::shared_ptr<RecorderCommunicator>()> recorder;
    std::function<std::vector<mnemix::TaggedMoment>()> taggedMoments;
    std::function<std::optional<mnemix::TaggedMoment>(std::int64_t id)> taggedMoment;
    std::function<mnemix::Date()> now;
    // Moves a saved reminder (the reminders controller's); the error says
    // why nothing was stored.
    std::function<void(std::int64_t momentID, mnemix::Date remindAt,
                       std::function<void(std::optional<std::string> error)> done)>
        reschedule;
    // The whole frame at a date, handed over on any thread; absent = no
    // image.
    std::function<void(mnemix::Date, std::function<void(QImage)>)> frameImage;
    // The "keepReminderSourceWindow" setting.
    std::function<bool()> keepReminderSourceWindow;
};

// The state behind the reminders window: the reminder being made, edited or
// shown, the date fields the user edits, and the saved reminders. Main
// thread only; a new one for every opening of the window.
class RemindersViewModel : public QObject {
    Q_OBJECT
public:
    enum class Action { none, freeze, reminder, file, mnemix, reminders };
    // Why a save stored nothing.
    static inline const std::string notConnectedError = "recorder not connected";

    explicit RemindersViewModel(RemindersServices services = {}, QObject* parent = nullptr);
    ~RemindersViewModel() override;

    const Reminder& reminder() const { return reminder_; }
    void setReminder(Reminder reminder);
    Action selectedAction() const { return selectedAction_; }
    void setSelectedAction(Action action);
    // Start of a day in local time.
    mnemix::Date reminderDate() const { return reminderDate_; }
    void setReminderDate(mnemix::Date date);
    int reminderHour() const { return reminderHour_; }
    void setReminderHour(int hour);
    int reminderMinute() const { return reminderMinute_; }
    void setReminderMinute(int minute);
    const std::vector<Reminder>& reminders() const { return reminders_; }
    bool closeReminderSourceWindow() const { return closeReminderSourceWindow_; }
    // Also stores "keepReminderSourceWindow" as its negation.
    void setCloseReminderSourceWindow(bool close);
    bool showAllReminders() const { return showAllReminders_; }
    void setShowAllReminders(bool all);
    // The notes being edited.
    void setNotes(std::string notes);

    // reminderDate + hours + minutes as elapsed seconds since 1970; writing
    // splits a time into its day start and elapsed hours and minutes.
    double reminderTimestamp() const;
    void setReminderTimestamp(double seconds);

    // Sections by due day, earliest first; without `includeFuture` only
    // today and earlier.
    std::vector<ReminderGroup> groupedReminders(bool includeFuture) const;

    // A new reminder is stored with its window, tabs, crop and notes; an
    // existing one only gets its new "remindAt". `done` runs on main once
    // the recorder answered, with the reason when nothing was stored.
    void saveReminder(std::function<void(std::optional<std::string> error)> done = {});
    // An existing reminder's notes and due time, written together.
    void saveEdits(std::function<void(std::optional<std::string> error)> done = {});
    // Moves a saved reminder to `remindAt` (only "remindAt" is written).
    void reschedule(std::int64_t momentID, mnemix::Date remindAt,
                    std::function<void(std::optional<std::string> error)> done = {});
    void edit(const Reminder& reminder);
    // Deletes the shown reminder; `done` runs on main after the recorder's
    // answer, never without an id, a stored moment or a link.
    void remove(std::function<void()> done = {});
    // Opens the reminder's tabs in a new window of its browser.
    void reopen();
    // Reads all reminders, sorted by due time.
    void reload();
    // Loads the shown reminder's frame once.
    void loadSnapshotImage();
    // The whole frame at `date` (a list row's picture), handed over on main
    // while the model lives; a null image when there is none.
    void frameImage(mnemix::Date date, std::function<void(QImage)> done);

signals:
    void reminderChanged();
    void selectedActionChanged();
    // reminderDate, reminderHour or reminderMinute.
    void reminderTimeChanged();
    void remindersChanged();
    void closeReminderSourceWindowChanged();
    void showAllRemindersChanged();

private:
    struct Alive;
    void sendMoment(const mnemix::TaggedMoment& moment, std::function<void(std::optional<std::string>)> done);

    RemindersServices services_;
    std::shared_ptr<Alive> alive_;
    Reminder reminder_;
    Action selectedAction_ = Action::none;
    mnemix::Date reminderDate_;
    int reminderHour_ = 9;
    int reminderMinute_ = 0;
    std::vector<Reminder> reminders_;
    bool closeReminderSourceWindow_ = true;
    bool showAllReminders_ = true;
};

}  // namespace tavrinox
