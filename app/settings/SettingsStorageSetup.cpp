#include "SettingsStorageSetup.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUuid>

#include "account/backend/Backend.h"
#include "alerts/Alert.h"
#include "cloud/CloudPassword.h"
#include "common/Failure.h"
#include "common/OpTask.h"
#include "offline/RecordingFiles.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageLocationManager.h"

namespace tavrinox {

namespace {

using mnemix::cloud::DozaDidIzaduva;

constexpr char folderFailureText[] =
    "Pilvar encountered an error while configuring your storage folder. Please verify this info and try "
    "again.";

// A password that does not open what the destination holds already is said
// as such: the general words would send the user to check the folder.
QString failureText(std::exception_ptr error, const QString& otherwise) {
    try {
        std::rethrow_exception(error);
    } catch (const mnemix::EncryptedStorageError& e) {
        if (e.code() == mnemix::EncryptedStorageError::Code::authenticationFailure)
            return QStringLiteral(
                "This password does not open the stored data: what this destination holds for your "
                "recordings was sealed with another password. Type that password, or choose another "
                "destination.");
    } catch (...) {
    }
    return otherwise;
}

std::string trimmedField(const QString& text) {
    return text.trimmed().toStdString();
}

// Moves the panel off the window's shown text fields (the values it asks
// to check stay readable): beside them where the screen has room, else
// below or above them.
void keepClearOfFields(QWidget& panel, QWidget& window) {
    QRect fields;
    for (QLineEdit* field : window.findChildren<QLineEdit*>())
        if (field->isVisible())
            fields |= QRect(field->parentWidget()->mapToGlobal(QPoint(0, 0)), field->parentWidget()->size());
    QRect frame = panel.frameGeometry();
    if (fields.isEmpty() || !frame.intersects(fields)) return;
    QScreen* screen = window.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    constexpr int gap = 32;
    const QPoint centre = fields.center();
    const QRect candidates[] = {
        QRect(QPoint(fields.right() + gap, centre.y() - frame.height() / 2), frame.size()),
        QRect(QPoint(fields.left() - gap - frame.width(), centre.y() - frame.height() / 2), frame.size()),
        QRect(QPoint(centre.x() - frame.width() / 2, fields.bottom() + gap), frame.size()),
        QRect(QPoint(centre.x() - frame.width() / 2, fields.top() - gap - frame.height()), frame.size()),
    };
    for (const QRect& place : candidates) {
        if (!room.isEmpty() && !room.contains(place)) continue;
        panel.move(place.topLeft());
        return;
    }
}

void wipeText(QString& text) {
    text.fill(QLatin1Char(' '));
    text.clear();
}

}  // namespace

void showEncryptedStorageError(const QString& message) {
    // The window the save was made from, taken before the panel activates.
    QWidget* form = QApplication::activeWindow();
    std::vector<Alert::Button> buttons{{"Okay", true, "\r", [](bool) {}}};
    auto alert = std::make_shared<Alert>("Encrypted Storage Error", message.toStdString(), std::nullopt,
                                         std::move(buttons), false);
    alert->show();
    if (!form) return;
    keepClearOfFields(*alert->window(), *form);
    // The window manager may still place the panel as it maps it: once it
    // has, the panel is moved off the fields again.
    for (int delay : {250, 1000})
        QTimer::singleShot(delay, alert->window(),
                           [panel = QPointer<QWidget>(alert->window()), window = QPointer<QWidget>(form)] {
                               if (panel && window && panel->isVisible()) keepClearOfFields(*panel, *window);
                           });
}

std::optional<QString> validateCustomS3Fields(const QString& endpoint, const QString& bucket,
                                              const QString& accessKeyID, const QString& secretAccessKey) {
    if (endpoint.trimmed().isEmpty()) return QStringLiteral("S3 endpoint is required");
    if (bucket.trimmed().isEmpty()) return QStringLiteral("Bucket name is required");
    if (accessKeyID.trimmed().isEmpty()) return QStringLiteral("Access key ID is required");
    if (secretAccessKey.trimmed().isEmpty()) return QStringLiteral("Secret access key is required");
    return std::nullopt;
}

// --- Provider switch ---------------------------------------------------------

SettingsCloudStorageContent::SettingsCloudStorageContent(std::function<void()> enableCloudSync,
                                                         mnemix::MainTimerFactory timers)
    : SettingsContent(ContentType::cloudStorage),
      enableCloudSync(std::move(enableCloudSync)),
      timers_(timers ? std::move(timers) : mnemix::MainTimerFactory(mnemix::makeQtMainTimer)) {
    // The session is looked up once: one that starts later is not followed.
    if (auto* session = DozaDidIzaduva::active()) {
        connect(session, &DozaDidIzaduva::changed, this, [this, session] {
            if (session->metaCloudStatus() == metaCloudStatus_) return;
            metaCloudStatus_ = session->metaCloudStatus();
            emit changed();
        });
        metaCloudStatus_ = session->metaCloudStatus();
    }
}

SettingsCloudStorageContent::StorageProviderChoice SettingsCloudStorageContent::firstProvider() const {
    const auto& backend = mnemix::backend::configuredBackend();
    return backend.kind != "local" && backend.functions ? StorageProviderChoice::pilvarManaged
                                                        : StorageProviderChoice::customS3;
}

void SettingsCloudStorageContent::setShowEnableCloudSyncPrompt(bool show) {
    if (show == showEnableCloudSyncPrompt_) return;
    showEnableCloudSyncPrompt_ = show;
    emit changed();
}

void SettingsCloudStorageContent::setSettingUp(bool busy) {
    isSettingUpStorage_ = busy;
    emit changed();
}

void SettingsCloudStorageContent::announce(QString message) {
    QTimer::singleShot(0, this, [this, message] {
        setupSuccessMessage_ = message;
        showEnableCloudSyncPrompt_ = true;
        emit changed();
        // Clears whatever is shown by then, also a later success's text.
        clears_.push_back(timers_([this] {
            setupSuccessMessage_.reset();
            emit changed();
        }));
        clears_.back()->start(3.0);
    });
}

mnemix::Promise<Done> SettingsCloudStorageContent::switchStorageProvider(
    StorageProviderChoice choice, const std::string& password,
    std::optional<CustomS3Configuration> configuration) {
    using mnemix::TextError;
    // Raised here, on the main thread, where the views read it.
    setSettingUp(true);
    QPointer<SettingsCloudStorageContent> self(this);
    auto resetLater = [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->setSettingUp(false);
        });
    };
    auto* session = DozaDidIzaduva::active();
    if (!session) {
        resetLater();
        return mnemix::Promise<Done>::rejectedWith(TextError(noStorageSessionText));
    }
    mnemix::Promise<std::shared_ptr<mnemix::Storage>> connected;
    QString success;
    if (choice == StorageProviderChoice::pilvarManaged) {
        connected = session->createAndConnect(password);
        success = QStringLiteral("Cloud storage setup complete!");
    } else {
        if (!configuration) {
            resetLater();
            return mnemix::Promise<Done>::rejectedWith(TextError("Custom S3 configuration is incomplete"));
        }
        // A direct caller's " bucket " would otherwise name another bucket.
        const auto trim = [](const std::string& s) {
            return QString::fromStdString(s).trimmed().toStdString();
        };
        connected = session->connectCustomS3(trim(configuration->endpoint), trim(configuration->bucket),
                                             trim(configuration->accessKeyID),
                                             trim(configuration->secretAccessKey), password);
        success = QStringLiteral("Custom S3 storage setup complete!");
    }
    mnemix::Promise<Done> out;
    connected.then(
        mnemix::executors::main,
        [self, out, success, resetLater](const std::shared_ptr<mnemix::Storage>&) {
            if (self) self->announce(success);
            resetLater();
            out.fulfill(Done{});
        },
        [out, resetLater](std::exception_ptr error) {
            resetLater();
            out.reject(error);
        });
    return out;
}

// --- Destination pages ---------------------------------------------------------

SettingsStorageBackendContent::SettingsStorageBackendContent(SettingsGroup* group)
    : SettingsContent(ContentType::backendOptions), group_(group) {
    if (auto* session = DozaDidIzaduva::active())
        connect(session, &DozaDidIzaduva::changed, this, &SettingsStorageBackendContent::changed);
}

std::optional<QString> SettingsStorageBackendContent::connectedStorage() const {
    auto* session = DozaDidIzaduva::active();
    if (!session || !session->localConfiguredStorage()) return std::nullopt;
    return QString::fromStdString(session->localConfiguredStorage()->description());
}

std::vector<std::string> SettingsStorageBackendContent::recordingsKeptOnlyThere() const {
    auto* session = DozaDidIzaduva::active();
    if (!session || !session->localConfiguredStorage()) return {};
    return mnemix::offline::recordingsKeptOnlyAt(mnemix::Path(session->recordingsURL().string()),
                                                 session->localConfiguredStorage()->destinationId(),
                                                 session->manager().listDestinations());
}

void SettingsStorageBackendContent::disconnectStorage() {
    if (auto* session = DozaDidIzaduva::active()) session->removeLocalStorageInfo();
}

void SettingsStorageBackendContent::push(std::shared_ptr<SettingsContent> content) {
    auto* group = qobject_cast<SettingsGroup*>(group_.data());
    if (!group) return;
    group->pushPage(std::make_shared<SettingsPage>(
        group, std::vector<std::shared_ptr<SettingsContent>>{std::move(content)}));
}

void SettingsStorageBackendContent::showManagedStorageSetup() {
    push(std::make_shared<SettingsStorageMetaSetupContent>());
}

void SettingsStorageBackendContent::showCustomS3Setup() {
    push(std::make_shared<SettingsStorageCloudSetupContent>(qobject_cast<SettingsGroup*>(group_.data())));
}

void SettingsStorageBackendContent::showCustomFolderSetup() {
    push(std::make_shared<SettingsStorageFolderSetupContent>(qobject_cast<SettingsGroup*>(group_.data())));
}

SettingsStorageSetupForm::SettingsStorageSetupForm(ContentType type, SettingsGroup* group)
    : SettingsContent(type), group_(group) {}

SettingsGroup* SettingsStorageSetupForm::group() const {
    return qobject_cast<SettingsGroup*>(group_.data());
}

void SettingsStorageSetupForm::setSaving(bool saving) {
    isSaving_ = saving;
    emit changed();
}

void SettingsStorageSetupForm::fail(const QString& message) {
    setSaving(false);
    showEncryptedStorageError(message);
}

void SettingsStorageSetupForm::clearSecrets() {
    wipeText(password);
    wipeText(confirmPassword);
}

void SettingsStorageSetupForm::succeed() {
    clearSecrets();
    setSaving(false);
    // A rebuilt window's group is gone: the connection stands all the same.
    if (auto* g = group()) g->popToRootPage();
}

SettingsStorageCloudSetupContent::SettingsStorageCloudSetupContent(SettingsGroup* group)
    : SettingsStorageSetupForm(ContentType::cloudSetup, group) {}

bool SettingsStorageCloudSetupContent::isComplete() const {
    return !isSaving() && !endpoint.isEmpty() && !bucket.isEmpty() && !accessKeyID.isEmpty() &&
           !secretAccessKey.isEmpty() && !password.isEmpty() && password == confirmPassword;
}

void SettingsStorageCloudSetupContent::clearSecrets() {
    SettingsStorageSetupForm::clearSecrets();
    wipeText(secretAccessKey);
}

void SettingsStorageCloudSetupContent::save() {
    if (isSaving()) return;
    // Everything the save uses is taken now: later edits of the page do
    // not change what the recordings are sealed with.
    const std::string password = this->password.toStdString();
    if (auto missing = validateCustomS3Fields(endpoint, bucket, accessKeyID, secretAccessKey))
        return fail(*missing);
    if (auto problem = mnemix::cloud::cloudPasswordProblem(password, confirmPassword.toStdString()))
        return fail(QString::fromStdString(*problem));
    auto* session = DozaDidIzaduva::active();
    if (!session) return fail(QString::fromUtf8(noStorageSessionText));
    const std::string e = trimmedField(endpoint), b = trimmedField(bucket), a = trimmedField(accessKeyID),
                      s = trimmedField(secretAccessKey);
    setSaving(true);
    QPointer<SettingsStorageCloudSetupContent> self(this);
    QPointer<DozaDidIzaduva> active(session);
    auto failed = [self](std::exception_ptr error) {
        if (self) self->fail(failureText(error, QString::fromStdString(mnemix::errorText(error))));
    };
    session->validateCustomS3(e, b, a, s)
        .then(
            mnemix::executors::main,
            [self, active, e, b, a, s, password, failed](const Done&) {
                if (!active) return failed(std::make_exception_ptr(mnemix::TextError(noStorageSessionText)));
                active->connectCustomS3(e, b, a, s, password)
                    .then(
                        mnemix::executors::main,
                        [self](const std::shared_ptr<mnemix::Storage>&) {
                            if (self) self->succeed();
                        },
                        failed);
            },
            failed);
}

SettingsStorageFolderSetupContent::SettingsStorageFolderSetupContent(SettingsGroup* group)
    : SettingsStorageSetupForm(ContentType::folderSetup, group) {}

bool SettingsStorageFolderSetupContent::isComplete() const {
    return !isSaving() && folder && !password.isEmpty() && password == confirmPassword;
}

void SettingsStorageFolderSetupContent::save() {
    if (isSaving() || !folder) return;
    const std::string password = this->password.toStdString();
    if (auto problem = mnemix::cloud::cloudPasswordProblem(password, confirmPassword.toStdString()))
        return fail(QString::fromStdString(*problem));
    auto* session = DozaDidIzaduva::active();
    if (!session) return fail(QString::fromUtf8(folderFailureText));
    // A new id every time, also for a folder chosen before.
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    auto storage = std::make_shared<mnemix::LocalStorage>(id, folder->string());
    setSaving(true);
    QPointer<SettingsStorageFolderSetupContent> self(this);
    session->connectRecordings(storage, password)
        .then(
            mnemix::executors::main,
            [self](const std::shared_ptr<mnemix::Storage>&) {
                if (self) self->succeed();
            },
            [self](std::exception_ptr error) {
                qInfo("connecting the recordings to a folder failed: %s", mnemix::errorText(error).c_str());
                if (self) self->fail(failureText(error, QString::fromUtf8(folderFailureText)));
            });
}

}  // namespace tavrinox
