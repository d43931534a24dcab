#include "reminders/ReminderTime.h"

#include <QDate>
#include <QDateTime>
#include <charconv>
#include <cmath>

namespace tavrinox {

namespace {

std::optional<QDateTime> localTime(double seconds) {
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e13) return std::nullopt;
    const auto milliseconds = static_cast<qint64>(std::floor(seconds * 1000.0));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime);
    if (!time.isValid()) return std::nullopt;
    return time;
}

}  // namespace

double startOfLocalDay(double seconds) {
    const auto time = localTime(seconds);
    if (!time) return seconds;
    return static_cast<double>(time->date().startOfDay(Qt::LocalTime).toSecsSinceEpoch());
}

std::optional<qint64> localDaysBetween(double from, double to) {
    const auto a = localTime(from), b = localTime(to);
    if (!a || !b) return std::nullopt;
    return a->date().daysTo(b->date());
}

std::string remindAtText(double seconds) {
    char buffer[400];
    // Fixed notation: a due time never reads as "1.7e+09".
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".n") == std::string::npos) text += ".0";
    return text;
}

}  // namespace tavrinox
