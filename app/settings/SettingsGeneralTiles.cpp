#include "SettingsGeneralTiles.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QTimer>
#include <set>

#include "common/Units.h"

namespace tavrinox {

namespace {
const QString calculating = QString::fromUtf8("Calculating\u2026");
}

int SettingsPermissionFlags::count() const {
    return int(accessibilityAllowed) + int(locationAllowed) + int(notificationAllowed) +
           int(screenRecordingAllowed) + int(automationAllowed != SettingsAllowance::none);
}

SettingsGeneralTilesContent::SettingsGeneralTilesContent(SettingsGroup* group, SettingsGeneralSources sources)
    : SettingsContent(ContentType::generalTiles), generalGroup_(group), sources_(std::move(sources)) {
    QTimer::singleShot(0, this, [this] {
        refreshTotalStorage();
        if (!sources_.getRanges) return;
        sources_.getRanges([self = QPointer<SettingsGeneralTilesContent>(this)](
                               std::vector<mnemix::FrameReaderResult::MnemixRange> ranges) {
            if (self) self->takeRanges(ranges);
        });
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

SettingsGroup* SettingsGeneralTilesContent::generalGroup() const {
    return static_cast<SettingsGroup*>(generalGroup_.data());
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

void SettingsGeneralTilesContent::takeRanges(
    const std::vector<mnemix::FrameReaderResult::MnemixRange>& ranges) {
    double seconds = 0;
    for (const auto& range : ranges)
        seconds += static_cast<double>(range.lastFrame - range.firstFrame) / 600.0;
    const auto total = static_cast<std::int64_t>(seconds);
    if (total == totalSecs_) return;
    totalSecs_ = total;
    std::set<QDate> days;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const auto& range : ranges) {
        const auto [first, last] = range.dateRange();
        for (const auto& date : {first, last})
            days.insert(QDateTime::fromMSecsSinceEpoch(
                            static_cast<qint64>(date.timeIntervalSince1970() * 1000.0), zone)
                            .date());
    }
    totalDays_ = static_cast<int>(days.size());
    emit figuresChanged();
}

QString SettingsGeneralTilesContent::totalStorageText() const {
    if (totalStorage_ < 0) return calculating;
    return QString::fromStdString(mnemix::byteCountString(totalStorage_, mnemix::CountStyle::file));
}

QString SettingsGeneralTilesContent::daysText(int days) {
    if (days < 0) return calculating;
    return days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
}

QString SettingsGeneralTilesContent::totalDaysText() const {
    return daysText(totalDays_);
}

}  // namespace tavrinox
