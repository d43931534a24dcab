#include "SettingsGeneralTiles.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QTimer>
#include <set>

#include "common/Units.h"

namespace tavrinox {

QString calculatingText() {
    return QString::fromUtf8("Calculating\u2026");
}

SettingsGeneralTilesContent::SettingsGeneralTilesContent(SettingsGroup* group, SettingsGeneralSources sources,
                                                         SettingsPermissionsMonitor* permissions)
    : SettingsContent(ContentType::generalTiles),
      generalGroup_(group),
      sources_(std::move(sources)),
      permissions_(permissions) {
    // A measurement started elsewhere (the storage page's, the hourly one)
    // shows here too.
    if (sources_.onDataFolderChanged)
        sources_.onDataFolderChanged(this, [this] {
            if (!sources_.dataFolderSize) return;
            const auto size =
                static_cast<std::int64_t>(std::min<std::uint64_t>(sources_.dataFolderSize(), INT64_MAX));
            if (size == 0 || size == totalStorage_) return;
            totalStorage_ = size;
            emit figuresChanged();
        });
    QTimer::singleShot(0, this, [this] {
        refreshTotalStorage();
        recomputeRecordingTotals();
    });
    // The recording goes on while the window is open.
    repeatWhileAlive(this, liveFiguresInterval, [this] {
        recomputeRecordingTotals();
        if (sources_.updateDataFolderSize) sources_.updateDataFolderSize();
    });
    if (sources_.connectedBrowsers) {
        connectedBrowsers_ = sources_.connectedBrowsers();
        if (sources_.onBrowsersChanged)
            sources_.onBrowsersChanged(this, [this] {
                connectedBrowsers_ = sources_.connectedBrowsers();
                emit figuresChanged();
            });
    }
}

void SettingsGeneralTilesContent::refreshTotalStorage() {
    if (!sources_.dataFolderSize) return;
    if (const std::uint64_t size = sources_.dataFolderSize(); size != 0) {
        totalStorage_ = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
        emit figuresChanged();
    } else if (sources_.dataFolderMeasured && !sources_.dataFolderMeasured() &&
               sources_.updateDataFolderSize) {
        sources_.updateDataFolderSize();
    }
}

void SettingsGeneralTilesContent::recomputeRecordingTotals() {
    if (!sources_.getRanges) return;
    sources_.getRanges([self = QPointer<SettingsGeneralTilesContent>(this)](
                           std::vector<mnemix::FrameReaderResult::MnemixRange> ranges) {
        if (self) self->takeRanges(ranges);
    });
}

void repeatWhileAlive(QObject* owner, int intervalMs, std::function<void()> again) {
    auto* timer = new QTimer(owner);
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(again));
    timer->start();
}

QString recordedTimeText(std::int64_t seconds) {
    if (seconds < 0) return calculatingText();
    const std::int64_t count = seconds < 3600 ? seconds / 60 : seconds / 3600;
    const char* unit = seconds < 3600 ? "minute" : "hour";
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(unit)).arg(count == 1 ? "" : "s");
}

QString SettingsGeneralTilesContent::timeRecordedText() const {
    if (totalSecs_ < 0 || totalDays_ < 0) return calculatingText();
    return recordedTimeText(totalSecs_) + QStringLiteral(" (") + totalDaysText() + QStringLiteral(")");
}

QString settingsBytesText(std::int64_t bytes) {
    if (bytes < 0) return calculatingText();
    return QString::fromStdString(mnemix::byteCountString(bytes, mnemix::CountStyle::file));
}

bool takeRecordingTotals(const std::vector<mnemix::FrameReaderResult::MnemixRange>& ranges,
                         std::int64_t& seconds, int& days) {
    double total = 0;
    for (const auto& range : ranges) total += static_cast<double>(range.lastFrame - range.firstFrame) / 600.0;
    // The days are counted again even when the seconds stay: a tile that
    // first saw no frames would keep "0 Days" beside another tile's "1 Day".
    std::set<QDate> dates;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const auto& range : ranges) {
        const auto [first, last] = range.dateRange();
        for (const auto& date : {first, last})
            dates.insert(QDateTime::fromMSecsSinceEpoch(
                             static_cast<qint64>(date.timeIntervalSince1970() * 1000.0), zone)
                             .date());
    }
    const bool changed =
        static_cast<std::int64_t>(total) != seconds || static_cast<int>(dates.size()) != days;
    seconds = static_cast<std::int64_t>(total);
    days = static_cast<int>(dates.size());
    return changed;
}

void SettingsGeneralTilesContent::takeRanges(
    const std::vector<mnemix::FrameReaderResult::MnemixRange>& ranges) {
    if (takeRecordingTotals(ranges, totalSecs_, totalDays_)) emit figuresChanged();
}

QString SettingsGeneralTilesContent::totalStorageText() const {
    return settingsBytesText(totalStorage_);
}

QString SettingsGeneralTilesContent::daysText(int days) {
    if (days < 0) return calculatingText();
    return days == 1 ? QStringLiteral("1 Day") : QStringLiteral("%1 Days").arg(days);
}

QString SettingsGeneralTilesContent::totalDaysText() const {
    return daysText(totalDays_);
}

}  // namespace tavrinox
