#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QStackedLayout;

namespace tavrinox {

class CleanClickableButton;
class ReminderCreationView;
class RemindersActionListView;
class RemindersListView;
class RemindersViewModel;

// What the reminders views need of the window that holds them.
struct RemindersViewHost {
    // Orders the reminders window out (the controller's close).
    std::function<void()> close;
    // Asks the frame list to re-read the recordings (without waiting), so
    // the list's thumbnails find the newest frames.
    std::function<void()> updateFrames;
    // Runs `changed` (while `context` lives) each time the frame list has
    // newer frames, so rows ask again for pictures not readable before;
    // absent: the rows keep what they got first.
    std::function<void(QObject* context, std::function<void()> changed)> onFramesChanged;
};

// The top bar: the logo, and Back while a reminder or the list is shown.
class RemindersTopBar : public QWidget {
public:
    explicit RemindersTopBar(RemindersViewModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void back();

    RemindersViewModel& model_;
    CleanClickableButton* back_;
};

// The shown reminder: its application, tab count, address and title over
// the picture of its moment, and "Click to Reopen" for a saved one.
class RemindersWindowView : public QWidget {
public:
    RemindersWindowView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent = nullptr);

private:
    void refresh();

    RemindersViewModel& model_;
    RemindersViewHost host_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* tabIcon_;
    QLabel* tabCount_;
    QLabel* address_;
    QLabel* title_;
    class ReminderPicture* picture_;
    QWidget* reopen_;
};

// The shown reminder beside the right-hand column: the creation view while
// a reminder is chosen, the action list otherwise.
class RemindersSplitView : public QWidget {
public:
    RemindersSplitView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent = nullptr);

private:
    void refresh();

    RemindersViewModel& model_;
    RemindersViewHost host_;
    QStackedLayout* panel_;
    RemindersActionListView* actions_;
    QPointer<ReminderCreationView> creation_;
};

// The list while selectedAction is `reminders`, else the split view.
class RemindersContentView : public QWidget {
public:
    RemindersContentView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    RemindersViewModel& model_;
    RemindersViewHost host_;
    QStackedLayout* stack_;
    RemindersSplitView* split_;
    QPointer<RemindersListView> list_;
};

// The root of the reminders window: the top bar over the content, on the
// window's dark background.
class RemindersView : public QWidget {
public:
    RemindersView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tavrinox
