#include "SettingsStorageSetupViews.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "SettingsRows.h"
#include "cloud/CloudPassword.h"
#include "cloud/views/DuvoRovView.h"
#include "common/OpTask.h"
#include "offline/RecordingFiles.h"
#include "ui/AlertMessage.h"
#include "ui/Buttons.h"
#include "ui/TextFields.h"

namespace tavrinox {

namespace {

using Choice = SettingsCloudStorageContent::StorageProviderChoice;
using mnemix::cloud::DozaDidIzaduva;

const QColor setupAccent(104, 137, 255);
const QColor setupAccentEnd(64, 209, 255);
const QColor setupGrey(155, 155, 160);
const QColor setupFieldFill(71, 71, 82);

// The rounded box a text field sits in.
class SetupFieldBox : public QWidget {
public:
    SetupFieldBox(QWidget* parent, int width, int height) : QWidget(parent) { setFixedSize(width, height); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(setupFieldFill);
        p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
};

QLineEdit* setupTextField(QWidget* parent, QWidget** box, const QString& placeholder, bool masked,
                          const char* name, int width = 300) {
    auto* holder = new SetupFieldBox(parent, width, 32);
    TransparentTextField::Configuration configuration;
    configuration.placeholder = placeholder;
    configuration.placeholderColor = QColor(106, 106, 112);
    configuration.textColor = Qt::white;
    QFont font(QStringLiteral("SF Pro Text"));
    if (!QFontInfo(font).exactMatch()) font = QFont();
    font.setPixelSize(masked ? 14 : 12);
    configuration.font = font;
    auto* field = new TransparentTextField(configuration, holder);
    field->setObjectName(QString::fromUtf8(name));
    if (masked) field->setEchoMode(QLineEdit::Password);
    field->setGeometry(8, 4, width - 16, 24);
    *box = holder;
    return field;
}

// A failed setup in the user's words: the session's own description of a
// refused connection, else the error's text.
std::string setupFailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const mnemix::cloud::DuvoRovError& refused) {
        return refused.errorDescription();
    } catch (...) {
        return mnemix::errorText(error);
    }
}

// A text button of the setup pages, `width` wide.
CleanClickableButton* setupPlainButton(const QString& title, const char* name, int width, QWidget* parent) {
    auto* button = new CleanClickableButton(parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setTitle(title);
    button->setFixedSize(width, 32);
    return button;
}

RoundedGradientBtn* setupGradientButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new RoundedGradientBtn(parent);
    button->setObjectName(QString::fromUtf8(name));
    button->bcgColor1 = setupAccent;
    button->bcgColor2 = setupAccentEnd;
    button->startPoint = {0, 0.5};
    button->endPoint = {1.5, 0.5};
    button->highlightable = false;
    button->setText(title);
    button->updateLayer();
    return button;
}

void setSetupButtonEnabled(QAbstractButton* button, bool enabled) {
    button->setEnabled(enabled);
    dimSettingsControl(button, !enabled);
}

QLabel* setupSectionTitle(const QString& text, QWidget* parent) {
    return settingsLabel(text, 10, QFont::Bold, QColor(157, 157, 163), parent);
}

// "Label" in its 135-point column, then the box.
QWidget* setupFormLine(const QString& title, QWidget* box, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = settingsLabel(title, 12, QFont::Normal, QColor(157, 157, 163), line);
    label->setFixedWidth(135);
    box->setParent(line);
    layout->addWidget(label);
    layout->addWidget(box);
    layout->addStretch(1);
    return line;
}

// Cancel (back to the choice) and Save, at the trailing edge.
QAbstractButton* setupButtonRow(QVBoxLayout* column, QWidget* parent, SettingsGroup* group) {
    auto* row = new QHBoxLayout;
    row->setSpacing(24);
    row->addStretch(1);
    auto* cancel = setupPlainButton(QStringLiteral("Cancel"), "storageSetupCancel", 124, parent);
    QPointer<QObject> weak(group);
    QObject::connect(cancel, &QAbstractButton::clicked, parent, [weak] {
        if (auto* g = qobject_cast<SettingsGroup*>(weak.data())) g->popPage();
    });
    auto* save = setupGradientButton(QStringLiteral("Save"), "storageSetupSave", parent);
    save->setFixedSize(124, 32);
    row->addWidget(cancel);
    row->addWidget(save);
    column->addLayout(row);
    return save;
}

}  // namespace

// --- Provider cards ------------------------------------------------------------

StorageProviderCard::StorageProviderCard(Choice provider, QWidget* parent)
    : QAbstractButton(parent), provider(provider) {
    setObjectName(provider == Choice::customS3 ? QStringLiteral("providerCustomS3")
                                               : QStringLiteral("providerPilvarManaged"));
    setText(provider == Choice::customS3 ? QStringLiteral("Custom S3") : QStringLiteral("Pilvar Storage"));
    setCheckable(true);
    setMinimumSize(260, 96);
}

void StorageProviderCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.6);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setBrush(QColor(59, 59, 71));
    p.setPen(isChecked() ? QPen(setupAccent, 2) : QPen(QColor(255, 255, 255, 20), 1));
    p.drawRoundedRect(box, 10, 10);
    QFont title = font();
    title.setPixelSize(15);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(16, 14, width() - 60, 22), Qt::AlignLeft | Qt::AlignVCenter, text());
    // The selection mark: a filled ring with a tick, or an empty ring.
    const QRectF mark(width() - 36, 15, 20, 20);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(setupAccent);
        p.drawEllipse(mark);
        p.setPen(QPen(Qt::white, 2));
        p.drawPolyline(QPolygonF{mark.topLeft() + QPointF(5, 10), mark.topLeft() + QPointF(9, 14),
                                 mark.topLeft() + QPointF(15, 6)});
    } else {
        p.setPen(QPen(setupGrey, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(mark);
    }
    QFont line = font();
    line.setPixelSize(12);
    p.setFont(line);
    p.setPen(setupGrey);
    p.drawText(QRectF(16, 42, width() - 32, height() - 50), Qt::AlignLeft | Qt::TextWordWrap,
               provider == Choice::customS3
                   ? QStringLiteral("Use your own S3-compatible bucket. Sync works the same way.")
                   : QStringLiteral("Pilvar provisions an encrypted bucket for your account."));
}

// --- Cloud page ------------------------------------------------------------------

CloudStorageSetupView::CloudStorageSetupView(SettingsCloudStorageContent& content, QWidget* parent)
    : QWidget(parent), content_(&content), selectedProvider_(content.firstProvider()) {
    setObjectName(QStringLiteral("cloudStorageSetup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(16);
    auto* title =
        settingsLabel(QStringLiteral("Complete Cloud Storage Setup"), 20, QFont::Bold, Qt::white, this);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* subtitle =
        settingsLabel(QStringLiteral("Choose Pilvar Storage, or connect your own encrypted S3 bucket."), 13,
                      QFont::Normal, setupGrey, this);
    subtitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(subtitle);

    column->addWidget(
        settingsLabel(QStringLiteral("Storage Provider"), 13, QFont::DemiBold, Qt::white, this));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    for (Choice choice : {Choice::pilvarManaged, Choice::customS3}) {
        auto* card = new StorageProviderCard(choice, this);
        cards_[choice == Choice::customS3 ? 1 : 0] = card;
        cards->addWidget(card);
        connect(card, &QAbstractButton::clicked, this, [this, choice] {
            selectedProvider_ = choice;
            refresh();
        });
    }
    cards->addStretch(1);
    column->addLayout(cards);

    bucketStep_ = new QWidget(this);
    auto* bucket = new QVBoxLayout(bucketStep_);
    bucket->setContentsMargins(0, 8, 0, 0);
    bucket->setSpacing(10);
    bucket->addWidget(settingsLabel(QStringLiteral("Step 1. Validate Custom S3 Bucket"), 14, QFont::DemiBold,
                                    Qt::white, bucketStep_));
    QWidget* box = nullptr;
    struct Line {
        const char* label;
        QString placeholder;
        bool masked;
        const char* name;
        QLineEdit** field;
    } lines[] = {
        {"S3 Endpoint", QStringLiteral("https://s3.eu-central-1.amazonaws.com"), false, "cloudSetupEndpoint",
         &endpoint_},
        {"Bucket", QStringLiteral("Enter bucket"), false, "cloudSetupBucket", &bucket_},
        {"Access Key ID", QStringLiteral("Enter access key id"), false, "cloudSetupAccessKeyID",
         &accessKeyID_},
        {"Secret Access Key", QStringLiteral("Enter secret access key"), true, "cloudSetupSecretAccessKey",
         &secretAccessKey_},
    };
    for (const Line& line : lines) {
        bucket->addWidget(
            settingsLabel(QString::fromUtf8(line.label), 12, QFont::Normal, setupGrey, bucketStep_));
        *line.field = setupTextField(bucketStep_, &box, line.placeholder, line.masked, line.name, 400);
        bucket->addWidget(box);
        connect(*line.field, &QLineEdit::textChanged, this, [this] { bucketFieldEdited(); });
    }
    checkButton_ =
        setupGradientButton(QStringLiteral("Validate Bucket Access"), "cloudSetupValidate", bucketStep_);
    checkButton_->setFixedSize(280, 42);
    bucket->addWidget(checkButton_);
    checkMessage_ = settingsLabel(QString(), 12, QFont::Normal, Qt::red, bucketStep_);
    checkMessage_->setObjectName(QStringLiteral("cloudSetupValidationMessage"));
    checkMessage_->setWordWrap(true);
    bucket->addWidget(checkMessage_);
    bucket->addWidget(settingsLabel(
        QStringLiteral("Sync to a custom bucket goes through the same encrypted upload pipeline."), 12,
        QFont::Normal, setupGrey, bucketStep_));
    connect(checkButton_, &QAbstractButton::clicked, this, [this] { checkBucket(); });
    column->addWidget(bucketStep_);

    passwordStep_ = new QWidget(this);
    auto* pw = new QVBoxLayout(passwordStep_);
    pw->setContentsMargins(0, 8, 0, 0);
    pw->setSpacing(10);
    stepTwo_ = settingsLabel(QStringLiteral("Step 2. Set Encryption Password"), 14, QFont::DemiBold,
                             Qt::white, passwordStep_);
    pw->addWidget(stepTwo_);
    passwordLabel_ = settingsLabel(QString(), 12, QFont::Normal, setupGrey, passwordStep_);
    pw->addWidget(passwordLabel_);
    auto* passwordLine = new QHBoxLayout;
    password_ = setupTextField(passwordStep_, &box, QStringLiteral("Enter password"), true,
                               "cloudSetupPassword", 400);
    passwordLine->addWidget(box);
    auto* eye = new CleanClickableButton(passwordStep_);
    eye->setObjectName(QStringLiteral("cloudSetupShowPassword"));
    eye->setTitle(QStringLiteral("Show"));
    eye->setFixedSize(60, 32);
    showPassword_ = eye;
    connect(eye, &QAbstractButton::clicked, this, [this, eye] {
        const bool shown = password_->echoMode() == QLineEdit::Normal;
        password_->setEchoMode(shown ? QLineEdit::Password : QLineEdit::Normal);
        eye->setTitle(shown ? QStringLiteral("Show") : QStringLiteral("Hide"));
    });
    passwordLine->addWidget(eye);
    passwordLine->addStretch(1);
    pw->addLayout(passwordLine);
    pw->addWidget(
        settingsLabel(QStringLiteral("Confirm Password"), 12, QFont::Normal, setupGrey, passwordStep_));
    confirmPassword_ = setupTextField(passwordStep_, &box, QStringLiteral("Confirm password"), true,
                                      "cloudSetupConfirmPassword", 400);
    pw->addWidget(box);
    pw->addWidget(
        settingsLabel(QStringLiteral("Password must contain:"), 12, QFont::Normal, setupGrey, passwordStep_));
    const char* ruleNames[] = {"passwordRuleLength", "passwordRuleLetters", "passwordRuleNumber",
                               "passwordRuleSymbol"};
    for (int i = 0; i < 4; ++i) {
        rules_[i] = settingsLabel(QString(), 12, QFont::Normal, setupGrey, passwordStep_);
        rules_[i]->setObjectName(QString::fromUtf8(ruleNames[i]));
        pw->addWidget(rules_[i]);
    }
    connect(password_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(confirmPassword_, &QLineEdit::textChanged, this, [this] { refresh(); });
    errorLine_ = settingsLabel(QString(), 12, QFont::Normal, QColor(255, 90, 90), passwordStep_);
    errorLine_->setObjectName(QStringLiteral("cloudSetupError"));
    errorLine_->setWordWrap(true);
    pw->addWidget(errorLine_);
    auto* warning = new QWidget(passwordStep_);
    warning->setAutoFillBackground(true);
    QPalette tint = warning->palette();
    tint.setColor(QPalette::Window, QColor(255, 149, 0, 26));
    warning->setPalette(tint);
    auto* warn = new QVBoxLayout(warning);
    warn->addWidget(settingsLabel(QString::fromUtf8("\u26a0 Important: Save this password securely"), 13,
                                  QFont::DemiBold, QColor(255, 149, 0), warning));
    warningText_ = settingsLabel(QString(), 12, QFont::Normal, setupGrey, warning);
    warningText_->setWordWrap(true);
    warn->addWidget(warningText_);
    pw->addWidget(warning);
    connectButton_ = setupGradientButton(QString(), "cloudSetupConnect", passwordStep_);
    connectButton_->setFixedSize(400, 44);
    pw->addWidget(connectButton_);
    connect(connectButton_, &QAbstractButton::clicked, this, [this] { connectStorage(); });
    column->addWidget(passwordStep_);
    column->addStretch(1);

    connect(&content, &SettingsCloudStorageContent::changed, this, [this] { refresh(); });
    refresh();
}

void CloudStorageSetupView::refresh() {
    if (!content_) return;
    const bool custom = selectedProvider_ == Choice::customS3;
    const bool busy = content_->isSettingUpStorage();
    for (auto* card : cards_) {
        card->setChecked(card->provider == selectedProvider_);
        card->setEnabled(!busy && !isValidatingCustomS3_);
    }
    bucketStep_->setVisible(custom);
    checkButton_->setText(isValidatingCustomS3_ ? QStringLiteral("Validating...")
                          : customS3Validated_  ? QStringLiteral("Validated")
                                                : QStringLiteral("Validate Bucket Access"));
    if (customS3Validated_) {
        checkButton_->bcgColor1 = checkButton_->bcgColor2 = QColor::fromRgbF(0.16, 0.55, 0.31);
    } else {
        checkButton_->bcgColor1 = setupAccent;
        checkButton_->bcgColor2 = setupAccentEnd;
    }
    checkButton_->updateLayer();
    const bool configured = !validateCustomS3Fields(endpoint_->text(), bucket_->text(), accessKeyID_->text(),
                                                    secretAccessKey_->text());
    setSetupButtonEnabled(checkButton_, configured && !busy && !isValidatingCustomS3_);
    checkMessage_->setText(customS3ValidationMessage_.value_or(QString()));
    checkMessage_->setVisible(customS3ValidationMessage_.has_value());
    QPalette palette = checkMessage_->palette();
    palette.setColor(QPalette::WindowText, customS3Validated_ ? QColor(52, 199, 89) : QColor(255, 90, 90));
    checkMessage_->setPalette(palette);

    passwordStep_->setVisible(!custom || customS3Validated_);
    stepTwo_->setVisible(custom);
    passwordLabel_->setText(custom ? QStringLiteral("Bucket Encryption Password")
                                   : QStringLiteral("Cloud Encryption Password"));
    const auto rules = mnemix::cloud::cloudPasswordRules(password_->text().toStdString());
    const bool met[] = {rules.length, rules.letters, rules.digit, rules.symbol};
    const char* texts[] = {"At least 8 characters", "Uppercase and lowercase letters", "At least one number",
                           "At least one symbol (!@#$%^&*...)"};
    for (int i = 0; i < 4; ++i) {
        // The mark green when met; the text grey either way.
        rules_[i]->setTextFormat(Qt::RichText);
        rules_[i]->setText(QStringLiteral("<span style=\"color:%1\">%2</span> %3")
                               .arg(met[i] ? QStringLiteral("#34c759") : setupGrey.name(),
                                    QString::fromUtf8(met[i] ? "\u2714" : "\u25cb"),
                                    QString::fromUtf8(texts[i]).toHtmlEscaped()));
        rules_[i]->setProperty("met", met[i]);
    }
    errorLine_->setText(errorMessage_.value_or(QString()));
    errorLine_->setVisible(errorMessage_.has_value());
    warningText_->setText(
        custom
            ? QStringLiteral("This password encrypts the data written to your bucket and cannot be recovered "
                             "if lost. Store it in a safe place.")
            : QStringLiteral("This password encrypts your cloud data and cannot be recovered if lost. Store "
                             "it in a safe "
                             "place."));
    connectButton_->setText(
        custom ? (busy ? QStringLiteral("Connecting bucket...") : QStringLiteral("Connect Custom Bucket"))
               : (busy ? QStringLiteral("Setting up...") : QStringLiteral("Complete Setup")));
    setSetupButtonEnabled(connectButton_, !busy && !isValidatingCustomS3_ && !password_->text().isEmpty());
}

void CloudStorageSetupView::bucketFieldEdited() {
    if (selectedProvider_ == Choice::customS3) {
        customS3Validated_ = false;
        customS3ValidationMessage_.reset();
        errorMessage_.reset();
    }
    refresh();
}

void CloudStorageSetupView::checkBucket() {
    errorMessage_.reset();
    if (auto missing = validateCustomS3Fields(endpoint_->text(), bucket_->text(), accessKeyID_->text(),
                                              secretAccessKey_->text())) {
        customS3Validated_ = false;
        customS3ValidationMessage_ = *missing;
        return refresh();
    }
    isValidatingCustomS3_ = true;
    customS3ValidationMessage_.reset();
    refresh();
    QPointer<CloudStorageSetupView> self(this);
    auto finish = [self](std::optional<QString> failure) {
        if (!self) return;
        self->customS3Validated_ = !failure;
        self->customS3ValidationMessage_ =
            failure ? QStringLiteral("Validation failed: ") + *failure
                    : QStringLiteral("Connection verified. Continue with your encryption password.");
        self->isValidatingCustomS3_ = false;
        self->refresh();
    };
    auto* session = DozaDidIzaduva::active();
    if (!session) return finish(QString::fromUtf8(noStorageSessionText));
    session
        ->validateCustomS3(endpoint_->text().trimmed().toStdString(), bucket_->text().trimmed().toStdString(),
                           accessKeyID_->text().trimmed().toStdString(),
                           secretAccessKey_->text().trimmed().toStdString())
        .then(
            mnemix::executors::main, [finish](const Done&) { finish(std::nullopt); },
            [finish](std::exception_ptr error) { finish(QString::fromStdString(mnemix::errorText(error))); });
}

void CloudStorageSetupView::connectStorage() {
    if (!content_ || content_->isSettingUpStorage()) return;
    errorMessage_.reset();
    const std::string password = password_->text().toStdString();
    if (auto problem =
            mnemix::cloud::cloudPasswordProblem(password, confirmPassword_->text().toStdString())) {
        errorMessage_ = QString::fromStdString(*problem);
        return refresh();
    }
    const bool custom = selectedProvider_ == Choice::customS3;
    std::optional<SettingsCloudStorageContent::CustomS3Configuration> configuration;
    if (custom) {
        if (auto missing = validateCustomS3Fields(endpoint_->text(), bucket_->text(), accessKeyID_->text(),
                                                  secretAccessKey_->text())) {
            errorMessage_ = *missing;
            return refresh();
        }
        configuration = SettingsCloudStorageContent::CustomS3Configuration{
            endpoint_->text().trimmed().toStdString(), bucket_->text().trimmed().toStdString(),
            accessKeyID_->text().trimmed().toStdString(), secretAccessKey_->text().trimmed().toStdString()};
    }
    QPointer<CloudStorageSetupView> self(this);
    content_->switchStorageProvider(selectedProvider_, password, std::move(configuration))
        .then(
            mnemix::executors::main,
            [self](const Done&) {
                // Nothing of the secrets stays on the page.
                if (!self) return;
                self->password_->clear();
                self->confirmPassword_->clear();
                self->secretAccessKey_->clear();
            },
            [self](std::exception_ptr error) {
                if (!self) return;
                self->errorMessage_ =
                    QStringLiteral("Setup failed: ") + QString::fromStdString(setupFailureText(error));
                self->refresh();
            });
    refresh();
}

SettingsCloudStorageContentView::SettingsCloudStorageContentView(SettingsCloudStorageContent& content,
                                                                 QWidget* parent)
    : QWidget(parent), content_(&content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    success_ = settingsLabel(QString(), 14, QFont::DemiBold, QColor(52, 199, 89), this);
    success_->setObjectName(QStringLiteral("cloudSetupSuccess"));
    column->addWidget(success_);
    prompt_ = new QWidget(this);
    prompt_->setObjectName(QStringLiteral("cloudSyncPrompt"));
    auto* prompt = new QHBoxLayout(prompt_);
    prompt->setContentsMargins(0, 0, 0, 0);
    prompt->addWidget(settingsLabel(QStringLiteral("Turn on cloud sync to start offloading your recordings?"),
                                    13, QFont::Normal, Qt::white, prompt_));
    auto* enable = setupGradientButton(QStringLiteral("Enable Cloud Sync"), "cloudSyncPromptEnable", prompt_);
    enable->setFixedSize(160, 32);
    auto* later = setupPlainButton(QStringLiteral("Not Now"), "cloudSyncPromptLater", 90, prompt_);
    prompt->addWidget(enable);
    prompt->addWidget(later);
    prompt->addStretch(1);
    connect(enable, &QAbstractButton::clicked, this, [this] {
        if (!content_) return;
        if (content_->enableCloudSync) content_->enableCloudSync();
        content_->setShowEnableCloudSyncPrompt(false);
    });
    connect(later, &QAbstractButton::clicked, this, [this] {
        if (content_) content_->setShowEnableCloudSyncPrompt(false);
    });
    column->addWidget(prompt_);
    connected_ = settingsLabel(QStringLiteral("Your recordings are connected to encrypted cloud storage."),
                               14, QFont::Normal, Qt::white, this);
    connected_->setObjectName(QStringLiteral("cloudStorageConnected"));
    column->addWidget(connected_);
    setup_ = new CloudStorageSetupView(content, this);
    column->addWidget(setup_);
    connect(&content, &SettingsCloudStorageContent::changed, this, [this] { refresh(); });
    refresh();
}

void SettingsCloudStorageContentView::refresh() {
    if (!content_) return;
    const bool connected = content_->metaCloudStatus() == DozaDidIzaduva::MetaCloudStorage::connected;
    setup_->setVisible(!connected);
    connected_->setVisible(connected);
    success_->setText(content_->setupSuccessMessage().value_or(QString()));
    success_->setVisible(content_->setupSuccessMessage().has_value());
    prompt_->setVisible(content_->showEnableCloudSyncPrompt());
}

// --- Destination choice and forms ---------------------------------------------------

namespace {

// A line may break after each '#', '-', '/' and '_' of `name`.
QString breakable(QString name) {
    static const QRegularExpression marks(QStringLiteral("([#/_-])"));
    return name.replace(marks, QStringLiteral("\\1") + QChar(0x200B));
}

class BackendTile : public QAbstractButton {
public:
    BackendTile(const QString& title, const QString& icon, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        icon_ = QIcon::fromTheme(icon);
        setFixedSize(251, 155);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(clip, setupFieldFill);
        if (!icon_.isNull()) icon_.paint(&p, QRect(width() / 2 - 20, 40, 40, 40));
        QFont bold = font();
        bold.setPixelSize(12);
        bold.setBold(true);
        p.setFont(bold);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 92, width(), 20), Qt::AlignCenter, text());
    }

private:
    QIcon icon_;
};

}  // namespace

SettingsBackendContentView::SettingsBackendContentView(SettingsStorageBackendContent& content,
                                                       QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 50, 0, 0);
    column->setSpacing(0);
    column->addWidget(setupSectionTitle(QStringLiteral("STORAGE SETTINGS"), this));
    auto* tiles = new QHBoxLayout;
    tiles->setContentsMargins(0, 24, 0, 0);
    tiles->setSpacing(25);
    QPointer<SettingsStorageBackendContent> weak(&content);
    struct Tile {
        const char* title;
        const char* icon;
        const char* name;
        void (SettingsStorageBackendContent::*show)();
    } entries[] = {
        {"Use Pilvar Backend", "settings_storage_backend_q1", "backendManaged",
         &SettingsStorageBackendContent::showManagedStorageSetup},
        {"Add Custom S3", "settings_storage_backend_cloud", "backendCustomS3",
         &SettingsStorageBackendContent::showCustomS3Setup},
        {"Add Custom Folder", "settings_storage_backend_folder", "backendCustomFolder",
         &SettingsStorageBackendContent::showCustomFolderSetup},
    };
    for (const Tile& entry : entries) {
        auto* tile = new BackendTile(QString::fromUtf8(entry.title), QString::fromUtf8(entry.icon), this);
        tile->setObjectName(QString::fromUtf8(entry.name));
        // The page goes once the click has ended.
        connect(tile, &QAbstractButton::clicked, this, [weak, show = entry.show] {
            QTimer::singleShot(0, [weak, show] {
                if (weak) (weak.data()->*show)();
            });
        });
        tiles->addWidget(tile);
    }
    tiles->addStretch(1);
    column->addLayout(tiles);
    auto* note = settingsLabel(QStringLiteral("All backends are end to end encrypted"), 12, QFont::Normal,
                               Qt::white, this);
    note->setContentsMargins(0, 40, 0, 0);
    column->addWidget(note);

    // A connected folder is disconnected here before another destination
    // can be set up; it asks first.
    auto* connection = new QWidget(this);
    connection->setObjectName(QStringLiteral("storageConnection"));
    auto* connectionRow = new QHBoxLayout(connection);
    connectionRow->setContentsMargins(0, 24, 0, 0);
    // A storage's name is long and has no blanks ("EncryptedStorage#<id>-
    // enc-recordings-<id>"): the line wraps, also inside the name, so it
    // never widens the page past the window.
    auto* connectedText = settingsLabel(QString(), 13, QFont::Normal, Qt::white, connection);
    connectedText->setObjectName(QStringLiteral("connectedStorage"));
    connectedText->setWordWrap(true);
    connectedText->setMinimumWidth(0);
    connectedText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* disconnect = setupPlainButton(QStringLiteral("Disconnect"), "disconnectStorage", 110, connection);
    connectionRow->addWidget(connectedText, 1);
    connectionRow->addWidget(disconnect, 0, Qt::AlignTop);
    column->addWidget(connection);
    column->addStretch(1);
    auto* question = new MessageAlert(this);
    connect(disconnect, &QAbstractButton::clicked, this, [weak, question] {
        if (!weak || !weak->connectedStorage()) return;
        AlertMessage message;
        message.title = "Disconnect the current storage?";
        std::string text = "Nothing more of this computer's recordings is uploaded to " +
                           weak->connectedStorage()->toStdString() +
                           ", and what is stored there stays. Copies that were only kept there can no longer "
                           "be played here.";
        // Named, so the user can play or restore them first.
        const std::string only = mnemix::offline::notPlayingInFullText(weak->recordingsKeptOnlyThere(), 10);
        if (!only.empty()) text += " " + only;
        message.message = std::move(text);
        // Cancel first: the default button of the alert.
        message.buttons = {{"Cancel", {}}, {"Disconnect", [weak] {
                                                if (weak) weak->disconnectStorage();
                                            }}};
        question->setMessage(std::move(message));
    });
    const auto follow = [weak, connection, connectedText] {
        const auto storage = weak ? weak->connectedStorage() : std::nullopt;
        connection->setVisible(storage.has_value());
        if (storage)
            connectedText->setText(QStringLiteral("Recordings are connected to %1").arg(breakable(*storage)));
    };
    follow();
    connect(&content, &SettingsStorageBackendContent::changed, connection, follow);
}

SettingsStorageMetaSetupView::SettingsStorageMetaSetupView(SettingsStorageMetaSetupContent&, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 50, 0, 0);
    // The session active when the page is built; without one the account
    // view has nothing to show.
    if (auto* session = DozaDidIzaduva::active()) {
        column->addWidget(new DuvoRovView(*session, this));
    } else {
        auto* line =
            settingsLabel(QString::fromUtf8(noStorageSessionText), 13, QFont::Normal, setupGrey, this);
        line->setObjectName(QStringLiteral("managedStorageUnavailable"));
        column->addWidget(line);
    }
    column->addStretch(1);
}

namespace {

// A form's password lines with the shared rules and the warning that the
// password cannot be recovered.
void setupPasswordLines(QVBoxLayout* column, QWidget* parent, SettingsStorageSetupForm& content,
                        std::function<void()> changed) {
    QWidget* box = nullptr;
    auto* password =
        setupTextField(parent, &box, QStringLiteral("Enter password"), true, "storageSetupPassword");
    column->addWidget(setupFormLine(QStringLiteral("Password"), box, parent));
    auto* confirm =
        setupTextField(parent, &box, QStringLiteral("Confirm password"), true, "storageSetupConfirmPassword");
    column->addWidget(setupFormLine(QStringLiteral("Confirm Password"), box, parent));
    QPointer<SettingsStorageSetupForm> weak(&content);
    QObject::connect(password, &QLineEdit::textChanged, parent, [weak, changed](const QString& text) {
        if (weak) weak->password = text;
        changed();
    });
    QObject::connect(confirm, &QLineEdit::textChanged, parent, [weak, changed](const QString& text) {
        if (weak) weak->confirmPassword = text;
        changed();
    });
    // A successful save clears the secrets from the form as well.
    QObject::connect(&content, &SettingsStorageSetupForm::changed, parent, [weak, password, confirm] {
        if (!weak) return;
        if (weak->password.isEmpty() && !password->text().isEmpty()) password->clear();
        if (weak->confirmPassword.isEmpty() && !confirm->text().isEmpty()) confirm->clear();
    });
    auto* rules = settingsLabel(
        QStringLiteral(
            "The password needs at least 8 characters with upper- and lower-case letters, a number "
            "and a symbol (!@#$%^&*...). It cannot be recovered: losing it loses the stored copy."),
        12, QFont::Normal, QColor(255, 149, 0), parent);
    rules->setObjectName(QStringLiteral("storageSetupPasswordNote"));
    rules->setWordWrap(true);
    rules->setMaximumWidth(435);
    column->addWidget(rules);
}

// A form's column under its section title.
QVBoxLayout* setupFormColumn(QWidget* view, const QString& title) {
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 50, 0, 0);
    column->setSpacing(24);
    column->addWidget(setupSectionTitle(title, view));
    return column;
}

// The password lines and the buttons; Save follows `isComplete` and runs
// the form's save.
template <class Form>
void finishSetupForm(QVBoxLayout* column, QWidget* view, Form& content,
                     const std::shared_ptr<QPointer<QAbstractButton>>& saveHolder,
                     std::function<void()> refresh) {
    setupPasswordLines(column, view, content, refresh);
    column->addStretch(1);
    auto* save = setupButtonRow(column, view, content.group());
    *saveHolder = save;
    QPointer<Form> weak(&content);
    QObject::connect(save, &QAbstractButton::clicked, view, [weak] {
        if (weak && weak->isComplete()) weak->save();
    });
    QObject::connect(&content, &SettingsStorageSetupForm::changed, view, refresh);
    refresh();
    // The page's column would squeeze the form below its lines' height.
    view->setMinimumHeight(column->sizeHint().height());
}

}  // namespace

SettingsStorageCloudSetupView::SettingsStorageCloudSetupView(SettingsStorageCloudSetupContent& content,
                                                             QWidget* parent)
    : QWidget(parent) {
    auto* column = setupFormColumn(this, QStringLiteral("ENTER CUSTOM S3 SETTINGS"));
    QPointer<SettingsStorageCloudSetupContent> weak(&content);
    struct Line {
        const char* title;
        const char* placeholder;
        QString SettingsStorageCloudSetupContent::*value;
        bool masked;
        const char* name;
    } lines[] = {
        {"S3 Endpoint", "Enter endpoint", &SettingsStorageCloudSetupContent::endpoint, false,
         "storageSetupEndpoint"},
        {"S3 Bucket", "Enter bucket", &SettingsStorageCloudSetupContent::bucket, false, "storageSetupBucket"},
        {"S3 Access Key ID", "Enter access key ID", &SettingsStorageCloudSetupContent::accessKeyID, false,
         "storageSetupAccessKeyID"},
        {"Secret Access Key", "Enter secret key", &SettingsStorageCloudSetupContent::secretAccessKey, true,
         "storageSetupSecretAccessKey"},
    };
    auto saveHolder = std::make_shared<QPointer<QAbstractButton>>();
    auto refresh = [weak, saveHolder] {
        if (weak && *saveHolder) setSetupButtonEnabled(*saveHolder, weak->isComplete());
    };
    for (const Line& line : lines) {
        QWidget* box = nullptr;
        auto* field = setupTextField(this, &box, QString::fromUtf8(line.placeholder), line.masked, line.name);
        column->addWidget(setupFormLine(QString::fromUtf8(line.title), box, this));
        connect(field, &QLineEdit::textChanged, this,
                [weak, refresh, value = line.value](const QString& text) {
                    if (weak) weak.data()->*value = text;
                    refresh();
                });
        if (line.masked)
            connect(&content, &SettingsStorageSetupForm::changed, field, [weak, field] {
                if (weak && weak->secretAccessKey.isEmpty() && !field->text().isEmpty()) field->clear();
            });
    }
    finishSetupForm(column, this, content, saveHolder, refresh);
}

SettingsStorageFolderSetupView::SettingsStorageFolderSetupView(SettingsStorageFolderSetupContent& content,
                                                               QWidget* parent)
    : QWidget(parent), content_(&content) {
    auto* column = setupFormColumn(this, QStringLiteral("ACTIVATE CUSTOM FOLDER"));
    // The chooser looks like the input boxes, its text at the leading side.
    auto* chooserBox = new SetupFieldBox(this, 300, 32);
    auto* chooser = new CleanClickableButton(chooserBox);
    chooser->setObjectName(QStringLiteral("storageSetupFolder"));
    chooser->setTitle(folderText(content));
    chooser->setGeometry(10, 0, 280, 32);
    column->addWidget(setupFormLine(QStringLiteral("Folder"), chooserBox, this));
    connect(chooser, &QAbstractButton::clicked, this, [this] {
        // The dialog runs once the click has ended.
        QTimer::singleShot(0, this, [this] { chooseFolder(); });
    });
    auto saveHolder = std::make_shared<QPointer<QAbstractButton>>();
    QPointer<SettingsStorageFolderSetupContent> weak(&content);
    auto refresh = [weak, saveHolder, chooser] {
        if (!weak) return;
        chooser->setTitle(folderText(*weak));
        if (*saveHolder) setSetupButtonEnabled(*saveHolder, weak->isComplete());
    };
    finishSetupForm(column, this, content, saveHolder, refresh);
}

QString SettingsStorageFolderSetupView::folderText(const SettingsStorageFolderSetupContent& content) {
    return content.folder ? QString::fromStdString(content.folder->string())
                          : QStringLiteral("Select a folder...");
}

void SettingsStorageFolderSetupView::chooseFolder() {
    QFileDialog dialog(window(), QStringLiteral("Choose a folder:"));
    dialog.setObjectName(QStringLiteral("storageSetupFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Choose a folder:"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty() || !content_) return;
    content_->folder = dialog.selectedFiles().front().toStdString();
    emit content_->changed();
}

// --- Limits tile ---------------------------------------------------------------------

namespace {

class LimitsTile : public QWidget {
public:
    explicit LimitsTile(SettingsLimitsHeaderContent& content, QWidget* parent)
        : QWidget(parent), content_(&content) {
        setObjectName(QStringLiteral("limitsTile"));
        setFixedSize(251, 187);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 0, 8, 0);
        column->setSpacing(8);
        column->addStretch(1);
        title_ = new QWidget(this);
        title_->setFixedHeight(34);
        title_->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(title_);
        column->addSpacing(4);
        auto* subtitle = settingsLabel(content.subtitle, 14, QFont::DemiBold, Qt::white, this);
        subtitle->setObjectName(QStringLiteral("limitsSubtitle"));
        subtitle->setAlignment(Qt::AlignHCenter);
        column->addWidget(subtitle);
        auto* info = settingsLabel(content.info, 12, QFont::Normal, Qt::white, this);
        info->setObjectName(QStringLiteral("limitsInfo"));
        info->setAlignment(Qt::AlignHCenter);
        info->setWordWrap(true);
        column->addWidget(info);
        column->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(tile, setupFieldFill);
        if (!content_ || content_->title.isEmpty()) return;
        // The title's glyphs filled with the gradient, bottom-leading to
        // top-trailing.
        QFont font(QStringLiteral("SF Pro Text"));
        if (!QFontInfo(font).exactMatch()) font = QFont();
        font.setPixelSize(24);
        font.setWeight(QFont::DemiBold);
        const QRect area = title_->geometry();
        const int textWidth = QFontMetrics(font).horizontalAdvance(content_->title);
        QPainterPath glyphs;
        glyphs.addText(area.x() + (area.width() - textWidth) / 2.0, area.bottom() - 6, font, content_->title);
        const QRectF bounds = glyphs.boundingRect();
        QLinearGradient gradient(bounds.bottomLeft(), bounds.topRight());
        gradient.setColorAt(0, setupAccent);
        gradient.setColorAt(1, setupAccentEnd);
        p.fillPath(glyphs, gradient);
    }

private:
    QPointer<SettingsLimitsHeaderContent> content_;
    QWidget* title_;
};

}  // namespace

SettingsLimitsContentView::SettingsLimitsContentView(SettingsLimitsHeaderContent& content, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new LimitsTile(content, this), 0, Qt::AlignVCenter);
    row->addStretch(1);
}

}  // namespace tavrinox
