#pragma once

#include <QString>
#include <QWidget>

#include "common/Date.h"
#include "reminders/views/RemindersView.h"

class QCalendarWidget;
class QCheckBox;
class QLabel;
class QScrollArea;

namespace tavrinox {

class PaintedButton;
class TextViewRepresentable;

// One row of the hour or minute list: its two-digit label on a grey
// highlight while the pointer is over it.
class TimeSelectionItem : public QWidget {
public:
    // The label is also the row's accessible name.
    explicit TimeSelectionItem(QString text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString text_;
    bool hover_ = false;
};

// The reminder editor of the reminders window's right-hand column: notes,
// the day, hour and minute to remind at, and for a new reminder whether its
// source window is closed on saving. A reminder stays in the window with a
// message when it could not be stored.
class ReminderCreationView : public QWidget {
public:
    ReminderCreationView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent = nullptr);

    // The date box's text: month, day and two-digit year in the locale's
    // order and separators.
    static QString dateText(const QDate& day);

protected:
    // Digits typed while the hour or minute list is open pick that value.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void openDatePicker();
    void toggleHourPicker();
    void toggleMinutePicker();
    void chooseHour(int hour);
    void chooseMinute(int minute);
    void reminderDateDidChange();
    void save();
    void saveEdits();
    void confirmRemove();
    void finishSave(const std::optional<std::string>& error, bool closeSource);
    QWidget* timeColumn(const char* name, int count, bool hours);

    RemindersViewModel& model_;
    RemindersViewHost host_;
    bool showDatePicker_ = false;
    bool showHourPicker_ = false;
    bool showMinutePicker_ = false;
    bool saving_ = false;
    // The digits typed so far into the open hour or minute list.
    QString typedTime_;
    // The day last seen, so that only a new day counts as a day change.
    mnemix::Date shownDate_;

    TextViewRepresentable* notes_;
    QLabel* dateBox_;
    QCalendarWidget* calendar_;
    QWidget* upperSections_;
    QLabel* hourBox_;
    QLabel* minuteBox_;
    QScrollArea* hourList_;
    QScrollArea* minuteList_;
    QCheckBox* closeSource_;
    PaintedButton* saveButton_;
    PaintedButton* removeButton_;
    QLabel* message_;
};

}  // namespace tavrinox
