#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "common/Date.h"

class QVBoxLayout;

namespace tavrinox {

class LayerBackedView;

// The timeline's date picker above the range label: a dark frame around
// the calendar that the calendar panel supplies, keeping the picker's date
// and highlight and handing the user's choice to the timeline. Main thread
// only.
class DatePickerController : public QWidget {
public:
    // What the calendar marks around its highlighted time, by zoom level.
    enum class HighlightMode { none = -1, day = 0, week = 2, month = 3 };

    explicit DatePickerController(QWidget* parent = nullptr);

    mnemix::Date date() const { return date_; }
    // Tells the calendar; it rebuilds its month grid when the month changed
    // or `needRefresh` is set.
    void setDate(mnemix::Date date);
    bool needRefresh = false;

    HighlightMode highlightMode() const { return highlightMode_; }
    std::optional<mnemix::Date> highlightTimestamp() const { return highlightTimestamp_; }
    void highlight(HighlightMode mode, std::optional<mnemix::Date> timestamp);

    // Space between the frame and the calendar on all four sides.
    void setPadding(int padding);
    // The calendar, owned by the picker from then on.
    void setContent(QWidget* content);
    // The frame behind the calendar: dark and rounded unless its host
    // changes it.
    LayerBackedView* backgroundView() const { return backgroundView_; }

    // The calendar's answers: a day chosen, or today's button.
    void chooseDay(mnemix::Date day);
    void chooseToday();

    // The timeline's side: the chosen day (after the picker took it as its
    // date), today's button (after the picker moved to the start of today).
    std::function<void(mnemix::Date day)> onDayChosen;
    std::function<void()> onToday;
    // The calendar's side: the date or the highlight changed; `rebuild`
    // when the month grid has to be made again.
    std::function<void(bool rebuild)> onDateChanged;
    std::function<void()> onHighlightChanged;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QVBoxLayout* layout_;
    LayerBackedView* backgroundView_;
    mnemix::Date date_ = mnemix::Date::now();
    HighlightMode highlightMode_ = HighlightMode::none;
    std::optional<mnemix::Date> highlightTimestamp_;
};

// The picker as the filter panel's date section hosts it: the section's own
// background shows through (clear and square), and the chosen day reaches
// the section; "Jump to today" only moves the calendar.
struct DatePickerRepresentable {
    std::function<void(mnemix::Date day)> onDayChosen;

    DatePickerController* makeNSViewController(QWidget* parent) const;
};

}  // namespace tavrinox
