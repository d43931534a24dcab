#include "timeline/window/DatePickerController.h"

#include <QDateTime>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ui/LayerViews.h"

namespace tavrinox {

namespace {

QDate localDay(mnemix::Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.timeIntervalSince1970() * 1000.0)).date();
}

}  // namespace

DatePickerController::DatePickerController(QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), backgroundView_(new LayerBackedView(this)) {
    setObjectName("datePicker");
    backgroundView_->setObjectName("backgroundView");
    backgroundView_->setBackgroundColor(QColor(30, 30, 34, 240));
    backgroundView_->setCornerRadius(10);
    backgroundView_->setBorderWidth(1);
    backgroundView_->setBorderColor(QColor(255, 255, 255, 46));
    backgroundView_->lower();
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

void DatePickerController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    backgroundView_->setGeometry(rect());
}

DatePickerController* DatePickerRepresentable::makeNSViewController(QWidget* parent) const {
    auto* picker = new DatePickerController(parent);
    picker->onDayChosen = onDayChosen;
    picker->backgroundView()->setBackgroundColor(Qt::transparent);
    picker->backgroundView()->setCornerRadius(0);
    return picker;
}

}  // namespace tavrinox
