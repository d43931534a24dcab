#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Date.h"

namespace tavrinox {

class DatePickerController;

// One day of the month grid: its number, whether it lies in a neighbouring
// month, and its start in whole seconds since 1970 (the button's tag).
struct CalendarDay {
    int day = 0;
    bool greyed = false;
    std::int64_t tag = 0;
    bool operator==(const CalendarDay&) const = default;
};

// The whole weeks (4 to 6) that the month of `date` touches, stepping by
// calendar days in the locale's calendar and the process's time zone.
std::vector<std::vector<CalendarDay>> monthGrid(mnemix::Date date, const std::string& localeName);
// The first weekday of a locale: 1 Sunday, 2 Monday, ...
int firstWeekday(const std::string& localeName);
// "Su" ... "Sa" rotated to start at the first weekday.
std::array<QString, 7> weekdayHeader(int firstWeekday);

// A day button of the grid.
class DatePickerCellView : public QAbstractButton {
public:
    DatePickerCellView(const CalendarDay& day, QWidget* parent);
    const CalendarDay& day() const { return day_; }
    bool isSelected = false;
    bool isHovered = false;
    bool marked = false;  // the week or month highlight

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    CalendarDay day_;
};

// The calendar inside a date picker: month title, previous and next month,
// "Jump to today", the weekday header and the day grid with the hover marks
// of the picker's highlight mode. Main thread only.
class DatePickerCalendar : public QWidget {
public:
    // An empty locale name is the user's.
    DatePickerCalendar(DatePickerController& picker, std::string localeName = {});

    const std::vector<std::vector<DatePickerCellView*>>& gridRows() const { return rows_; }
    const std::vector<QLabel*>& weekDayLabels() const { return weekDays_; }
    // The hovered day's tag, 0 without one.
    std::int64_t highlightTimestamp() const { return highlightTimestamp_; }
    QSize sizeHint() const override;

    void previousMonth();
    void nextMonthAction();
    // The pointer is over a day (its tag) or left the grid (0).
    void hover(std::int64_t tag);

protected:
    void changeEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void rebuildGrid();
    void updateMonthHeader();
    void updateWeekDayLabels();
    void applyHighlight();
    void select(DatePickerCellView* cell);
    void moveMonth(int by);

    DatePickerController& picker_;
    std::string localeName_;
    QLabel* monthLabel_;
    QPushButton* prevMonth_;
    QPushButton* nextMonth_;
    QPushButton* todayButton_;
    QWidget* grid_;
    std::vector<QLabel*> weekDays_;
    std::vector<std::vector<DatePickerCellView*>> rows_;
    std::int64_t highlightTimestamp_ = 0;
};

}  // namespace tavrinox
