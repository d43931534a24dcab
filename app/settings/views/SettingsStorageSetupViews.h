#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "settings/SettingsStorageSetup.h"

class QLabel;
class QLineEdit;

namespace tavrinox {

class RoundedGradientBtn;

// One provider of the cloud page: title, line, selection mark; one button.
class StorageProviderCard : public QAbstractButton {
    Q_OBJECT
public:
    StorageProviderCard(SettingsCloudStorageContent::StorageProviderChoice provider, QWidget* parent);
    const SettingsCloudStorageContent::StorageProviderChoice provider;
    QSize sizeHint() const override { return {300, 96}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The cloud page's set-up: the provider cards, for a bucket of the user's
// own the bucket check, then the encryption password and the connect
// button. What is typed stays in this page alone.
class CloudStorageSetupView : public QWidget {
    Q_OBJECT
public:
    explicit CloudStorageSetupView(SettingsCloudStorageContent& content, QWidget* parent = nullptr);

private:
    using Choice = SettingsCloudStorageContent::StorageProviderChoice;
    void refresh();
    void bucketFieldEdited();
    void checkBucket();
    void connectStorage();

    QPointer<SettingsCloudStorageContent> content_;
    Choice selectedProvider_ = Choice::pilvarManaged;
    bool isValidatingCustomS3_ = false;
    bool customS3Validated_ = false;
    std::optional<QString> customS3ValidationMessage_;
    std::optional<QString> errorMessage_;

    StorageProviderCard* cards_[2] = {};
    QWidget* bucketStep_;
    QLineEdit *endpoint_, *bucket_, *accessKeyID_, *secretAccessKey_;
    RoundedGradientBtn* checkButton_;
    QLabel* checkMessage_;
    QWidget* passwordStep_;
    QLabel *stepTwo_, *passwordLabel_, *warningText_;
    QLineEdit *password_, *confirmPassword_;
    QAbstractButton* showPassword_;
    QLabel* rules_[4] = {};
    QLabel* errorLine_;
    RoundedGradientBtn* connectButton_;
};

// The cloud group's page: the set-up while nothing is connected, the
// outcome of a connection and the offer to turn cloud sync on.
class SettingsCloudStorageContentView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCloudStorageContentView(SettingsCloudStorageContent& content, QWidget* parent = nullptr);

private:
    void refresh();
    QPointer<SettingsCloudStorageContent> content_;
    CloudStorageSetupView* setup_;
    QLabel* connected_;
    QLabel* success_;
    QWidget* prompt_;
};

// "STORAGE SETTINGS": the three destinations as tiles.
class SettingsBackendContentView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsBackendContentView(SettingsStorageBackendContent& content, QWidget* parent = nullptr);
};

// The managed storage's page.
class SettingsStorageMetaSetupView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsStorageMetaSetupView(SettingsStorageMetaSetupContent& content,
                                          QWidget* parent = nullptr);
};

// "ENTER CUSTOM S3 SETTINGS" and "ACTIVATE CUSTOM FOLDER".
class SettingsStorageCloudSetupView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsStorageCloudSetupView(SettingsStorageCloudSetupContent& content,
                                           QWidget* parent = nullptr);
};

class SettingsStorageFolderSetupView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsStorageFolderSetupView(SettingsStorageFolderSetupContent& content,
                                            QWidget* parent = nullptr);
    // "Select a folder..." until one is chosen, then its path.
    static QString folderText(const SettingsStorageFolderSetupContent& content);
    // The folder dialog, after the click has ended.
    void chooseFolder();

private:
    QPointer<SettingsStorageFolderSetupContent> content_;
};

// The limits' header tile, 251 by 187.
class SettingsLimitsContentView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsLimitsContentView(SettingsLimitsHeaderContent& content, QWidget* parent = nullptr);
};

}  // namespace tavrinox
