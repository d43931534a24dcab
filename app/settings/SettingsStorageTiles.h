#pragma once

#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "SettingsModel.h"
#include "framekit/FrameReaderResult.h"
#include "storage/StorageStatsManager.h"

namespace tavrinox {

class AppConfig;

// Where the storage tiles take their figures. A member left empty is a
// source this process does not have: its figure stays "Calculating…".
struct SettingsStorageSources {
    // Asked when the tiles are made: the app's manager reads the base
    // folder, which the launch may still let the user choose.
    std::function<StorageStatsManager*()> stats;
    // The recording ranges of the frame reader's current result, handed
    // back on the main thread.
    std::function<void(std::function<void(std::vector<mnemix::FrameReaderResult::MnemixRange>)>)> getRanges;
    // Shows a file selected in the file manager.
    std::function<void(const std::filesystem::path&)> reveal;
    // Turns cloud sync on or off as the status menu's switch does
    // (`StatusMenuManager::setCloudSyncing`).
    std::function<void(bool on)> setCloudSyncing;
};

// The figures of the storage page's tiles: recorded time, the recordings'
// bytes on this computer and in the cloud. Negative: not known yet.
class SettingsMnemixTilesContent : public SettingsContent {
    Q_OBJECT
public:
    SettingsMnemixTilesContent(SettingsGroup* group, AppConfig& config, SettingsStorageSources sources);

    std::int64_t totalSecs() const { return totalSecs_; }
    std::int64_t totalStorage() const { return totalStorage_; }
    std::int64_t totalRemoteStorage() const { return totalRemoteStorage_; }
    int totalDays() const { return totalDays_; }
    SettingsGroup* mnemixGroup() const;
    // The active cloud session, or null.
    CloudStatsSession* cloudSession() const;
    int retentionPeriod() const;

    void refreshLocalTotal();
    void refreshRemoteTotals();
    void recomputeRecordingTotals();
    // Asks for the ranges of the reader brought up to date.
    void askRanges();
    // The seconds, and the days only when the seconds changed.
    void takeRanges(const std::vector<mnemix::FrameReaderResult::MnemixRange>& ranges);

    QString totalHoursText() const { return hoursText(totalSecs_); }
    QString totalStorageText() const;
    QString totalRemoteStorageText() const;
    QString totalDaysText() const { return daysText(totalDays()); }
    // Whole hours, grouped in the user's locale (or `locale`) from 1,000 on.
    static QString hoursText(std::int64_t seconds, const char* locale = nullptr);
    // "1 Day", else "On N Days".
    static QString daysText(int days);

    // Focuses the first text row of the "Local data" list on the group's
    // shown page, if there is one.
    void adjustLimits();
    // The data folder, selected in the file manager.
    void revealBaseFolder();

signals:
    void figuresChanged();

private:
    QPointer<QObject> mnemixGroup_;
    AppConfig& config_;
    SettingsStorageSources sources_;
    QPointer<StorageStatsManager> stats_;
    std::int64_t totalSecs_ = -1;
    std::int64_t totalStorage_ = -1;
    std::int64_t totalRemoteStorage_ = -1;
    std::int64_t totalRemoteObjects_ = -1;
    int totalDays_ = -1;
};

// Selects the Cloud group of the open window; nothing without a window.
void showProGroup();

}  // namespace tavrinox
