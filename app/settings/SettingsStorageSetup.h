#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SettingsModel.h"
#include "cloud/DozaDidIzaduva.h"
#include "common/MainTimer.h"
#include "common/Promise.h"

namespace tavrinox {

using mnemix::cloud::Done;

// What the storage pages say when the process runs no storage session.
inline constexpr char noStorageSessionText[] = "DozaDidIzaduva is unavailable";

// What a save of a setup page shows when it fails: the panel "Encrypted
// Storage Error" with the message and one "Okay" button (Return).
void showEncryptedStorageError(const QString& message);

// The first of the four bucket fields that is empty once trimmed, as the
// user is told it; none when all four are there.
std::optional<QString> validateCustomS3Fields(const QString& endpoint, const QString& bucket,
                                              const QString& accessKeyID, const QString& secretAccessKey);

// The recordings' cloud storage: the account's managed storage or a bucket
// of the user's own, with the switch's progress and outcome for the cloud
// page. Main thread only.
class SettingsCloudStorageContent : public SettingsContent {
    Q_OBJECT
public:
    enum class StorageProviderChoice { pilvarManaged, customS3 };
    // Carries the bucket's secret: it has no print form and is never logged.
    struct CustomS3Configuration {
        std::string endpoint;
        std::string bucket;
        std::string accessKeyID;
        std::string secretAccessKey;
    };

    // Follows the session active now, if there is one. `enableCloudSync`
    // is what the sync prompt's button does.
    // `timers` clear the success message (Qt's by default).
    explicit SettingsCloudStorageContent(std::function<void()> enableCloudSync = {},
                                         mnemix::MainTimerFactory timers = {});
    const std::function<void()> enableCloudSync;

    mnemix::cloud::DozaDidIzaduva::MetaCloudStorage metaCloudStatus() const { return metaCloudStatus_; }
    bool isSettingUpStorage() const { return isSettingUpStorage_; }
    const std::optional<QString>& setupSuccessMessage() const { return setupSuccessMessage_; }
    bool showEnableCloudSyncPrompt() const { return showEnableCloudSyncPrompt_; }
    // The provider the page starts on: Pilvar Storage needs an account of a
    // cloud backend, so with the local backend the page starts on Custom S3.
    StorageProviderChoice firstProvider() const;
    void setShowEnableCloudSyncPrompt(bool show);

    // Connects the recordings folder to the chosen storage under
    // `password`. The bucket's fields are trimmed before use. Rejected with
    // "DozaDidIzaduva is unavailable", "Custom S3 configuration is
    // incomplete" or the session's own error.
    mnemix::Promise<Done> switchStorageProvider(StorageProviderChoice choice, const std::string& password,
                                                std::optional<CustomS3Configuration> configuration);

signals:
    void changed();

private:
    void announce(QString message);
    void setSettingUp(bool busy);

    mnemix::cloud::DozaDidIzaduva::MetaCloudStorage metaCloudStatus_ =
        mnemix::cloud::DozaDidIzaduva::MetaCloudStorage::unknown;
    bool isSettingUpStorage_ = false;
    std::optional<QString> setupSuccessMessage_;
    bool showEnableCloudSyncPrompt_ = false;
    mnemix::MainTimerFactory timers_;
    // One a success: each clears what is shown three seconds after its own.
    std::vector<std::unique_ptr<mnemix::MainTimer>> clears_;
};

// The choice of a destination: each action pushes its setup page onto the
// group, while the group lives.
class SettingsStorageBackendContent : public SettingsContent {
    Q_OBJECT
public:
    explicit SettingsStorageBackendContent(SettingsGroup* group);
    void showManagedStorageSetup();
    void showCustomS3Setup();
    void showCustomFolderSetup();

    // The storage the recordings folder is connected to, as the page names
    // it; none while it is not connected (or no session runs).
    std::optional<QString> connectedStorage() const;
    // The recordings that would no longer play in full once disconnected:
    // a segment or key of theirs lies only in the connected storage.
    std::vector<std::string> recordingsKeptOnlyThere() const;
    // Removes the folder's link to its storage: nothing more is uploaded,
    // what is stored stays, and another storage may be connected.
    void disconnectStorage();

signals:
    // The folder's connection changed.
    void changed();

private:
    void push(std::shared_ptr<SettingsContent> content);
    QPointer<QObject> group_;
};

// The managed storage's page: the account's own view does the rest.
class SettingsStorageMetaSetupContent : public SettingsContent {
    Q_OBJECT
public:
    SettingsStorageMetaSetupContent() : SettingsContent(ContentType::metaSetup) {}
};

// A save that is running, and what it was started with; the page's fields
// stay editable meanwhile.
class SettingsStorageSetupForm : public SettingsContent {
    Q_OBJECT
public:
    SettingsStorageSetupForm(ContentType type, SettingsGroup* group);
    QString password;
    QString confirmPassword;
    bool isSaving() const { return isSaving_; }

    // The group the page returns to; null once gone.
    SettingsGroup* group() const;

signals:
    void changed();

protected:
    void setSaving(bool saving);
    void fail(const QString& message);
    // Clears the secrets and goes back to the group's first page.
    void succeed();
    virtual void clearSecrets();

private:
    QPointer<QObject> group_;
    bool isSaving_ = false;
};

// A bucket of the user's own.
class SettingsStorageCloudSetupContent : public SettingsStorageSetupForm {
    Q_OBJECT
public:
    explicit SettingsStorageCloudSetupContent(SettingsGroup* group);
    QString endpoint;
    QString bucket;
    QString accessKeyID;
    QString secretAccessKey;
    // Every field filled as typed and the passwords equal; never while a
    // save runs.
    bool isComplete() const;
    // Checks the bucket with the trimmed fields, then connects it under the
    // password as it was when Save was pressed. A second call while one
    // runs does nothing.
    void save();

protected:
    void clearSecrets() override;
};

// A folder on this computer.
class SettingsStorageFolderSetupContent : public SettingsStorageSetupForm {
    Q_OBJECT
public:
    explicit SettingsStorageFolderSetupContent(SettingsGroup* group);
    std::optional<std::filesystem::path> folder;
    bool isComplete() const;
    void save();
};

}  // namespace tavrinox

namespace tavrinox {

// A header tile for the storage limits: three texts, shown as they are.
class SettingsLimitsHeaderContent : public SettingsContent {
    Q_OBJECT
public:
    SettingsLimitsHeaderContent(QString title, QString subtitle, QString info)
        : SettingsContent(ContentType::limitsHeader),
          title(std::move(title)),
          subtitle(std::move(subtitle)),
          info(std::move(info)) {}
    QString title;
    QString subtitle;
    QString info;
};

}  // namespace tavrinox
