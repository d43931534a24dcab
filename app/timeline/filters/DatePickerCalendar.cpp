#include "timeline/filters/DatePickerCalendar.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "common/CalendarRanges.h"
#include "common/DateFormatting.h"
#include "timeline/window/DatePickerController.h"

namespace tavrinox {

using mnemix::Date;

namespace {

constexpr double cellSide = 32.0;
constexpr double gridInset = 4.0;

std::unique_ptr<icu::Calendar> calendarFor(const std::string& localeName) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string name = localeName.empty() ? mnemix::currentDateLocaleName() : localeName;
    std::unique_ptr<icu::Calendar> cal(
        icu::Calendar::createInstance(icu::TimeZone::createDefault(), icu::Locale(name.c_str()), status));
    if (U_FAILURE(status)) return nullptr;
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    return cal;
}

int get(const icu::Calendar& cal, UCalendarDateFields field) {
    UErrorCode status = U_ZERO_ERROR;
    return cal.get(field, status);
}

}  // namespace

int firstWeekday(const std::string& localeName) {
    auto cal = calendarFor(localeName);
    return cal ? int(cal->getFirstDayOfWeek()) : 1;
}

std::array<QString, 7> weekdayHeader(int first) {
    static const char* names[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
    std::array<QString, 7> header;
    for (int i = 0; i < 7; ++i) header[std::size_t(i)] = QString::fromLatin1(names[(i + first - 1) % 7]);
    return header;
}

std::vector<std::vector<CalendarDay>> monthGrid(Date date, const std::string& localeName) {
    std::vector<std::vector<CalendarDay>> rows;
    auto cal = calendarFor(localeName);
    if (!cal) return rows;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(date.timeIntervalSince1970() * 1000.0, status);
    const int year = get(*cal, UCAL_YEAR), month = get(*cal, UCAL_MONTH);
    cal->clear();
    cal->set(year, month, 1, 0, 0, 0);
    const int back = (get(*cal, UCAL_DAY_OF_WEEK) - int(cal->getFirstDayOfWeek()) + 7) % 7;
    cal->add(UCAL_DATE, -back, status);
    if (U_FAILURE(status)) return rows;
    do {
        std::vector<CalendarDay> row;
        for (int i = 0; i < 7; ++i) {
            const double ms = cal->getTime(status);
            row.push_back({get(*cal, UCAL_DATE), get(*cal, UCAL_MONTH) != month,
                           static_cast<std::int64_t>(std::floor(ms / 1000.0))});
            cal->add(UCAL_DATE, 1, status);
        }
        rows.push_back(std::move(row));
    } while (get(*cal, UCAL_MONTH) == month && U_SUCCESS(status));
    return rows;
}

// --- Day button ---------------------------------------------------------------------

DatePickerCellView::DatePickerCellView(const CalendarDay& day, QWidget* parent) : QAbstractButton(parent), day_(day) {
    setText(QString::number(day.day));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(int(cellSide), int(cellSide));
    setFocusPolicy(Qt::NoFocus);
}

void DatePickerCellView::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (auto* calendar = qobject_cast<QWidget*>(parentWidget()))
        if (auto* owner = dynamic_cast<DatePickerCalendar*>(calendar->parentWidget())) owner->hover(day_.tag);
}

void DatePickerCellView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double d = std::min(width(), height());
    const QRectF circle(width() / 2.0 - d / 2 + 1, height() / 2.0 - d / 2 + 1, d - 2, d - 2);
    if (isSelected) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 130, 249));
        p.drawEllipse(circle);
    } else if (isHovered && !day_.greyed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(1, 1, 1, 0.5));
        p.drawEllipse(circle);
    } else if (marked) {
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.25), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
    }
    QFont font = p.font();
    font.setPointSizeF(day_.greyed ? 13 : 14);
    font.setWeight(day_.greyed ? QFont::Light : QFont::Normal);
    p.setFont(font);
    p.setPen(day_.greyed ? QColor::fromRgbF(1, 1, 1, 0.3) : QColor(Qt::white));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// --- The calendar -------------------------------------------------------------------

DatePickerCalendar::DatePickerCalendar(DatePickerController& picker, std::string localeName)
    : QWidget(&picker), picker_(picker), localeName_(std::move(localeName)) {
    setObjectName("datePickerCalendar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    monthLabel_ = new QLabel(this);
    monthLabel_->setObjectName(QStringLiteral("monthLabel"));
    monthLabel_->setStyleSheet("color: white; font-weight: 600;");
    prevMonth_ = new QPushButton(QStringLiteral("‹"), this);
    nextMonth_ = new QPushButton(QStringLiteral("›"), this);
    for (auto* b : {prevMonth_, nextMonth_}) {
        b->setFlat(true);
        b->setFixedSize(24, 24);
        b->setStyleSheet("color: white; font-size: 16px; border: none;");
        b->setCursor(Qt::PointingHandCursor);
    }
    prevMonth_->setObjectName("prevMonth");
    nextMonth_->setObjectName("nextMonth");
    header->addWidget(monthLabel_, 1);
    header->addWidget(prevMonth_);
    header->addWidget(nextMonth_);
    column->addLayout(header);

    todayButton_ = new QPushButton(QStringLiteral("Jump to today"), this);
    todayButton_->setObjectName("todayButton");
    todayButton_->setFlat(true);
    todayButton_->setCursor(Qt::PointingHandCursor);
    todayButton_->setStyleSheet("color: rgb(120,170,255); text-decoration: underline; border: none; text-align: left;");
    column->addWidget(todayButton_);

    auto* days = new QHBoxLayout;
    days->setContentsMargins(int(gridInset), 0, int(gridInset), 0);
    days->setSpacing(0);
    for (int i = 0; i < 7; ++i) {
        auto* label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        label->setFixedWidth(int(cellSide));
        weekDays_.push_back(label);
        days->addWidget(label);
    }
    column->addLayout(days);

    grid_ = new QWidget(this);
    column->addWidget(grid_);
    column->addStretch();

    connect(prevMonth_, &QPushButton::clicked, this, [this] { previousMonth(); });
    connect(nextMonth_, &QPushButton::clicked, this, [this] { nextMonthAction(); });
    connect(todayButton_, &QPushButton::clicked, this, [this] { picker_.chooseToday(); });
    picker_.onDateChanged = [this](bool rebuild) {
        if (!rebuild) return;
        rebuildGrid();
        updateMonthHeader();
    };
    picker_.onHighlightChanged = [this] { applyHighlight(); };
    updateWeekDayLabels();
    rebuildGrid();
    updateMonthHeader();
}

QSize DatePickerCalendar::sizeHint() const {
    const int rows = std::max<int>(4, int(rows_.size()));
    return {int(7 * cellSide + 2 * gridInset), int(rows * cellSide + 2 * gridInset) + 80};
}

void DatePickerCalendar::updateWeekDayLabels() {
    const auto names = weekdayHeader(firstWeekday(localeName_));
    for (std::size_t i = 0; i < weekDays_.size(); ++i) {
        weekDays_[i]->setText(names[i]);
        QFont font = weekDays_[i]->font();
        font.setPointSize(13);
        font.setBold(names[i] == "Sa" || names[i] == "Su");
        weekDays_[i]->setFont(font);
        weekDays_[i]->setStyleSheet("color: rgba(255,255,255,0.8);");
    }
}

void DatePickerCalendar::rebuildGrid() {
    // A click on a day may rebuild the grid from inside that day's signal.
    for (auto& row : rows_)
        for (auto* cell : row) {
            cell->hide();
            cell->deleteLater();
        }
    rows_.clear();
    const auto grid = monthGrid(picker_.date(), localeName_);
    const auto selectedDay =
        static_cast<std::int64_t>(std::floor(mnemix::startOfDay(picker_.date()).timeIntervalSince1970()));
    for (std::size_t r = 0; r < grid.size(); ++r) {
        std::vector<DatePickerCellView*> row;
        for (std::size_t c = 0; c < grid[r].size(); ++c) {
            auto* cell = new DatePickerCellView(grid[r][c], grid_);
            cell->move(int(gridInset + c * cellSide), int(gridInset + r * cellSide));
            cell->isSelected = grid[r][c].tag == selectedDay;
            const CalendarDay day = grid[r][c];
            connect(cell, &QAbstractButton::clicked, this, [this, cell, day] {
                if (day.greyed) return;
                select(cell);
                picker_.chooseDay(Date::fromTimeIntervalSince1970(double(day.tag)));
            });
            cell->show();
            row.push_back(cell);
        }
        rows_.push_back(std::move(row));
    }
    grid_->setFixedSize(int(7 * cellSide + 2 * gridInset), int(grid.size() * cellSide + 2 * gridInset));
    highlightTimestamp_ = 0;
    updateGeometry();
}

void DatePickerCalendar::select(DatePickerCellView* selected) {
    for (auto& row : rows_)
        for (auto* cell : row) {
            cell->isSelected = cell == selected;
            cell->update();
        }
}

void DatePickerCalendar::updateMonthHeader() {
    const Date date = picker_.date();
    const int month = mnemix::component(date, mnemix::CalendarComponent::month);
    const int year = mnemix::component(date, mnemix::CalendarComponent::year);
    const auto months = mnemix::monthSymbols(mnemix::SymbolWidth::full);
    const QString name = month >= 1 && month <= int(months.size())
                             ? QString::fromStdString(months[std::size_t(month - 1)])
                             : QString::number(month);
    monthLabel_->setText(name + QLatin1Char(' ') + QString::number(year));
    const Date now = Date::now();
    nextMonth_->setEnabled(!(month == mnemix::component(now, mnemix::CalendarComponent::month) &&
                             year == mnemix::component(now, mnemix::CalendarComponent::year)));
}

void DatePickerCalendar::moveMonth(int by) {
    if (const auto moved = mnemix::dateByAdding(mnemix::CalendarComponent::month, by, picker_.date()))
        picker_.setDate(*moved);
}

void DatePickerCalendar::previousMonth() {
    moveMonth(-1);
}

void DatePickerCalendar::nextMonthAction() {
    moveMonth(1);
}

void DatePickerCalendar::hover(std::int64_t tag) {
    if (tag == highlightTimestamp_) return;
    highlightTimestamp_ = tag;
    applyHighlight();
}

void DatePickerCalendar::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hover(0);
}

void DatePickerCalendar::applyHighlight() {
    using Mode = DatePickerController::HighlightMode;
    const Mode mode = picker_.highlightMode();
    const std::int64_t t = highlightTimestamp_;
    const Date hovered = Date::fromTimeIntervalSince1970(double(t));
    for (auto& row : rows_) {
        const bool rowFlag = mode == Mode::week && t > 0 && !row.empty() && row.front()->day().tag <= t &&
                             t <= row.back()->day().tag;
        for (auto* cell : row) {
            bool flag = rowFlag;
            if (mode == Mode::month && t > 0) {
                const Date day = Date::fromTimeIntervalSince1970(double(cell->day().tag));
                flag = mnemix::component(day, mnemix::CalendarComponent::month) ==
                           mnemix::component(hovered, mnemix::CalendarComponent::month) &&
                       mnemix::component(day, mnemix::CalendarComponent::year) ==
                           mnemix::component(hovered, mnemix::CalendarComponent::year);
            }
            cell->isHovered = t > 0 && cell->day().tag == t;
            cell->marked = t > 0 && flag;
            cell->update();
        }
    }
}

void DatePickerCalendar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        updateWeekDayLabels();
        rebuildGrid();
        updateMonthHeader();
    }
}

}  // namespace tavrinox
