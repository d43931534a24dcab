#include "timeline/window/DatePickerController.h"

#include <QDateTime>
#include <QPainter>
#include <QVBoxLayout>

namespace tavrinox {

namespace {

QDate localDay(mnemix::Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.timeIntervalSince1970() * 1000.0)).date();
}

}  // namespace

DatePickerController::DatePickerController(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    setObjectName("datePicker");
    layout_->setSpacing(0);
    setPadding(0);
}

void DatePickerController::setDate(mnemix::Date date) {
    const QDate before = localDay(date_);
    date_ = date;
    const QDate after = localDay(date);
    const bool rebuild = needRefresh || before.year() != after.year() || before.month() != after.month();
    if (onDateChanged) onDateChanged(rebuild);
}

void DatePickerController::highlight(HighlightMode mode, std::optional<mnemix::Date> timestamp) {
    highlightMode_ = mode;
    highlightTimestamp_ = timestamp;
    if (onHighlightChanged) onHighlightChanged();
}

void DatePickerController::setPadding(int padding) {
    layout_->setContentsMargins(padding, padding, padding, padding);
}

void DatePickerController::setContent(QWidget* content) {
    content->setParent(this);
    layout_->addWidget(content);
}

void DatePickerController::chooseDay(mnemix::Date day) {
    setDate(day);
    if (onDayChosen) onDayChosen(day);
}

void DatePickerController::chooseToday() {
    const QDateTime start(QDate::currentDate(), QTime(0, 0));
    setDate(mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0));
    if (onToday) onToday();
}

void DatePickerController::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 46), 1));
    p.setBrush(QColor(30, 30, 34, 240));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace tavrinox
