#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "SettingsModel.h"
#include "SettingsStorageTiles.h"
#include "config/AppConfig.h"

namespace tavrinox {

// Sets the cloud-sync pause and hands it to the active session's
// offline-movie manager, if one runs, whatever either held before.
void setCloudSyncing(AppConfig& config, bool on);
// Whether cloud sync runs: neither the setting nor the active manager of a
// connected storage holds it.
bool cloudSyncOn(const AppConfig& config);

// A storage limit as typed: none for blanks, else the text as it stands;
// `understood` false when the size grammar cannot read it.
struct StorageLimitText {
    std::optional<std::string> stored;
    bool understood = true;
};
StorageLimitText storageLimitText(const QString& typed);

// The storage group's first page below the tiles: the cloud rows, the
// local-data rows with the limits and the movie files kept locally, and the
// choice of another destination. Its subscriptions live as long as this
// object (a child of the window's model), never longer. Main thread only.
class SettingsStoragePage : public QObject {
    Q_OBJECT
public:
    SettingsStoragePage(AppConfig& config, SettingsStorageSources sources, SettingsGroup* group,
                        QObject* parent);
    std::vector<std::shared_ptr<SettingsContent>> content() const { return content_; }

private:
    std::shared_ptr<SettingsContent> cloudList();
    std::shared_ptr<SettingsContent> localDataList();
    void applyEnabledRule();
    void showSyncedFigures();
    void refresh();

    AppConfig& config_;
    SettingsStorageSources sources_;
    std::vector<std::shared_ptr<SettingsContent>> content_;
    std::shared_ptr<SettingsBoolItem> cloudSync_;
    std::shared_ptr<SettingsNumberItem> retention_, cacheTime_;
    std::shared_ptr<SettingsStorageStatItem> retained_, cached_, backup_;
    AppConfigObservation pauseObservation_;
};

}  // namespace tavrinox
