#include "db/RecorderStatistics.h"

#include <QByteArray>
#include <QCborParserError>
#include <QString>
#include <charconv>
#include <cmath>
#include <vector>

namespace mnemix {
namespace {

QString key(const char* text) {
    return QString::fromLatin1(text);
}

std::optional<double> number(const QCborValue& value) {
    if (value.isDouble()) return value.toDouble();
    if (value.isInteger()) return static_cast<double>(value.toInteger());
    return std::nullopt;
}

QCborMap countsMap(const RecorderStatistics::Counts& counts) {
    QCborMap map;
    for (const auto& [name, count] : counts) map.insert(QString::fromStdString(name), qint64(count));
    return map;
}

RecorderStatistics::Counts counts(const QCborValue& value) {
    if (!value.isMap()) return {};
    const QCborMap map = value.toMap();
    RecorderStatistics::Counts out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QCborValue name = it.key();
        const QCborValue count = it.value();
        if (!name.isString() || !count.isInteger()) return {};
        out[name.toString().toStdString()] = count.toInteger();
    }
    return out;
}

void appendEntries(std::vector<std::string>& lines, const RecorderStatistics::Counts& counts) {
    // std::map orders UTF-8 keys bytewise, which is Unicode scalar order.
    for (const auto& [name, count] : counts)
        lines.push_back(" \u2013 " + name + ": " + std::to_string(count));
}

}  // namespace

std::string doubleDescription(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const double magnitude = std::fabs(value);
    char buffer[64];
    if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        return std::string(buffer, result.ptr);
    }
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::optional<std::string> RecorderStatistics::formatInterval(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 9.2e18) return std::nullopt;
    auto rest = static_cast<std::uint64_t>(seconds);
    const std::uint64_t days = rest / 86400;
    rest %= 86400;
    const std::uint64_t hours = rest / 3600;
    rest %= 3600;
    const std::uint64_t minutes = rest / 60;
    const std::uint64_t secs = rest % 60;
    std::string text;
    const auto part = [&](std::uint64_t amount, const char* unit) {
        if (amount == 0) return;
        if (!text.empty()) text += ' ';
        text += std::to_string(amount) + unit;
    };
    part(days, "d");
    part(hours, "h");
    part(minutes, "m");
    part(secs, "s");
    return text.empty() ? "0s" : text;
}

std::string RecorderStatistics::asText() const {
    std::vector<std::string> lines;
    lines.push_back("\u2022 Capture Interval: " + doubleDescription(interval) + "s");
    lines.push_back("\u2022 Recorder Uptime: " + formatInterval(sessionUptime).value_or("?"));
    if (frameCount) lines.push_back("\u2022 " + std::to_string(*frameCount) + " frames captured");
    if (cpuPerHour) lines.push_back("\u2022 " + std::to_string(*cpuPerHour) + " cpu seconds per hour");
    if (lastLocation)
        lines.push_back("\u2022 GPS: " + doubleDescription(lastLocation->latitude) + ", " +
                        doubleDescription(lastLocation->longitude));
    lines.push_back("\nSYSTEM NOTIFICATIONS:");
    appendEntries(lines, systemEventStatistics);
    lines.push_back("\nGLOBAL EVENTS:");
    appendEntries(lines, globalEventStatistics);
    lines.push_back("\nACCESSIBILITY EVENTS:");
    appendEntries(lines, eventStatistics);

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

QCborMap RecorderStatistics::encode() const {
    QCborMap map;
    if (cpuPerHour) map.insert(key("cpuPerHour"), qint64(*cpuPerHour));
    if (frameCount) map.insert(key("frameCount"), qint64(*frameCount));
    if (lastLocation) {
        QCborMap location;
        location.insert(key("latitude"), lastLocation->latitude);
        location.insert(key("longitude"), lastLocation->longitude);
        map.insert(key("lastLocation"), location);
    }
    map.insert(key("systemEventStatistics"), countsMap(systemEventStatistics));
    map.insert(key("globalEventStatistics"), countsMap(globalEventStatistics));
    map.insert(key("eventStatistics"), countsMap(eventStatistics));
    map.insert(key("sessionUptime"), sessionUptime);
    map.insert(key("interval"), interval);
    if (outputPath) map.insert(key("outputPath"), QString::fromStdString(*outputPath));
    return map;
}

std::optional<RecorderStatistics> RecorderStatistics::decode(const QCborValue& value) {
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    RecorderStatistics out;
    if (const auto v = map.value(key("cpuPerHour")); v.isInteger()) out.cpuPerHour = v.toInteger();
    if (const auto v = map.value(key("frameCount")); v.isInteger()) out.frameCount = v.toInteger();
    if (const auto v = map.value(key("lastLocation")); v.isMap()) {
        const auto latitude = number(v.toMap().value(key("latitude")));
        const auto longitude = number(v.toMap().value(key("longitude")));
        if (latitude && longitude) out.lastLocation = Location{*latitude, *longitude};
    }
    out.systemEventStatistics = counts(map.value(key("systemEventStatistics")));
    out.globalEventStatistics = counts(map.value(key("globalEventStatistics")));
    out.eventStatistics = counts(map.value(key("eventStatistics")));
    out.sessionUptime = number(map.value(key("sessionUptime"))).value_or(0);
    out.interval = number(map.value(key("interval"))).value_or(0);
    if (const auto v = map.value(key("outputPath")); v.isString())
        out.outputPath = v.toString().toStdString();
    return out;
}

Data RecorderStatistics::asData() const {
    const QByteArray bytes = QCborValue(encode()).toCbor();
    return Data(bytes.begin(), bytes.end());
}

std::optional<RecorderStatistics> RecorderStatistics::fromData(const Data& data) {
    QCborParserError error;
    const auto value = QCborValue::fromCbor(
        QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())), &error);
    if (error.error != QCborError::NoError) return std::nullopt;
    return decode(value);
}

}  // namespace mnemix
