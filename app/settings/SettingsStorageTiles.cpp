#include "SettingsStorageTiles.h"

#include <QTimer>

#include "SettingsController.h"
#include "SettingsGeneralTiles.h"
#include "common/Units.h"
#include "config/AppConfig.h"

namespace tavrinox {

namespace {

// How often the open page measures the remote storage again.
constexpr int remoteMeasureInterval = 5000;

std::int64_t signedBytes(std::uint64_t bytes) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX));
}

}  // namespace

void showProGroup() {
    if (auto* model = SettingsController::shared().model()) model->select(SettingsGroup::ID::pro);
}

SettingsMnemixTilesContent::SettingsMnemixTilesContent(SettingsGroup* group, AppConfig& config,
                                                       SettingsStorageSources sources)
    : SettingsContent(ContentType::storageTiles),
      mnemixGroup_(group),
      config_(config),
      sources_(std::move(sources)),
      stats_(sources_.stats ? sources_.stats() : nullptr) {
    if (stats_) {
        // The figures follow the statistics while the tiles live; the remote
        // tile's form follows the session too (a destination disconnected
        // leaves the figures as they were), so every change redraws.
        auto follow = [this] {
            refreshLocalTotal();
            if (stats_ && stats_->cloudLastUpdated()) {
                totalRemoteStorage_ = stats_->cloudUsed();
                totalRemoteObjects_ = stats_->cloudObjectCount();
            }
            emit figuresChanged();
        };
        follow();
        connect(stats_, &StorageStatsManager::changed, this, follow);
        // What the folder holds now, not at the last hourly measurement.
        stats_->updateDataFolderSize();
        if (cloudSession()) refreshRemoteTotals();
        // The destination fills while sync runs: measured again while the
        // page lives (a measurement under way is not started twice).
        repeatWhileAlive(this, remoteMeasureInterval, [this] {
            if (stats_ && cloudSession()) stats_->updateCloudStats();
        });
    }
    // The recording and the data folder grow while the page is open.
    repeatWhileAlive(this, liveFiguresInterval, [this] {
        askRanges();
        if (stats_) stats_->updateDataFolderSize();
    });
    QTimer::singleShot(0, this, [this] { recomputeRecordingTotals(); });
}

SettingsGroup* SettingsMnemixTilesContent::mnemixGroup() const {
    return static_cast<SettingsGroup*>(mnemixGroup_.data());
}

CloudStatsSession* SettingsMnemixTilesContent::cloudSession() const {
    return stats_ ? stats_->cloudSession() : nullptr;
}

int SettingsMnemixTilesContent::retentionPeriod() const {
    return static_cast<int>(config_.retentionPeriod());
}

void SettingsMnemixTilesContent::refreshLocalTotal() {
    if (!stats_) return;
    // The data folder as measured, the one figure every view shows.
    const std::uint64_t used = stats_->dataFolderSize();
    if (!stats_->dataFolderLastUpdated() && used == 0) return;
    totalStorage_ = signedBytes(used);
}

void SettingsMnemixTilesContent::refreshRemoteTotals() {
    if (!stats_) return;
    if (stats_->cloudLastUpdated()) {
        totalRemoteStorage_ = stats_->cloudUsed();
        totalRemoteObjects_ = stats_->cloudObjectCount();
    }
    stats_->updateCloudStats();
}

void SettingsMnemixTilesContent::recomputeRecordingTotals() {
    refreshLocalTotal();
    askRanges();
    refreshRemoteTotals();
    emit figuresChanged();
}

void SettingsMnemixTilesContent::askRanges() {
    if (!sources_.getRanges) return;
    sources_.getRanges([self = QPointer<SettingsMnemixTilesContent>(this)](
                           std::vector<mnemix::FrameReaderResult::MnemixRange> ranges) {
        if (self) self->takeRanges(ranges);
    });
}

void SettingsMnemixTilesContent::takeRanges(
    const std::vector<mnemix::FrameReaderResult::MnemixRange>& ranges) {
    if (takeRecordingTotals(ranges, totalSecs_, totalDays_)) emit figuresChanged();
}

QString SettingsMnemixTilesContent::totalStorageText() const {
    return settingsBytesText(totalStorage());
}

QString SettingsMnemixTilesContent::totalRemoteStorageText() const {
    return settingsBytesText(totalRemoteStorage());
}

QString SettingsMnemixTilesContent::hoursText(std::int64_t seconds, const char* locale) {
    if (seconds < 0) return calculatingText();
    const std::int64_t hours = seconds / 3600;
    if (seconds <= 3'599'999) return QString::number(hours);
    const auto grouped =
        locale ? mnemix::numberString(static_cast<double>(hours), locale) : mnemix::numberString(hours);
    return grouped ? QString::fromStdString(*grouped) : QString::number(hours);
}

QString SettingsMnemixTilesContent::daysText(int days) {
    if (days < 0) return calculatingText();
    return days == 1 ? QStringLiteral("1 Day") : QStringLiteral("On %1 Days").arg(days);
}

void SettingsMnemixTilesContent::adjustLimits() {
    SettingsGroup* group = mnemixGroup();
    const auto page = group ? group->selectedPage() : nullptr;
    if (!page) return;
    for (const auto& content : page->content()) {
        const auto* list = dynamic_cast<const SettingsListContent*>(content.get());
        if (!list || list->header.col1 != QStringLiteral("Local data")) continue;
        for (const auto& row : list->rows)
            if (auto* text = dynamic_cast<SettingsTextItem*>(row.get())) {
                text->setShouldFocus(true);
                return;
            }
    }
}

void SettingsMnemixTilesContent::revealBaseFolder() {
    if (!sources_.reveal) return;
    try {
        sources_.reveal(config_.baseURL());
    } catch (const std::exception& error) {
        qWarning("no data folder to show: %s", error.what());
    }
}

}  // namespace tavrinox
