#include "SettingsWhitelistDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "SettingsRows.h"
#include "SettingsView.h"
#include "platform/x11/AppIdentity.h"
#include "recorder/RecorderPreferences.h"
#include "settings/SettingsController.h"
#include "ui/Buttons.h"
#include "ui/TextFields.h"

namespace tavrinox {

namespace {

QFont proText(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font(QStringLiteral("SF Pro Text"));
    if (!QFontInfo(font).exactMatch()) font = QFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

RoundedButton* dialogButton(const QString& title, QWidget* parent) {
    auto* button = new RoundedButton(parent);
    button->setText(title);
    button->setFont(proText(14));
    button->setFixedSize(92, 32);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, QColor(242, 242, 242));
    button->setPalette(palette);
    return button;
}

}  // namespace

SettingsWhitelistDialogFrame::SettingsWhitelistDialogFrame(const QString& prompt, QWidget* parent)
    : QWidget(parent) {
    setFixedSize(409, 236);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(80, 24, 80, 24);
    column->setSpacing(16);
    auto* logo = new QLabel(this);
    logo->setPixmap(
        settingsIcon({SettingsGroup::Icon::Kind::image, QStringLiteral("pilvar_logo_white")}).pixmap(18, 18));
    column->addWidget(logo);
    prompt_ = new QLabel(prompt, this);
    prompt_->setObjectName(QStringLiteral("whitelistDialogPrompt"));
    prompt_->setFont(proText(14));
    QPalette palette = prompt_->palette();
    palette.setColor(QPalette::WindowText, QColor(242, 242, 242));
    prompt_->setPalette(palette);
    column->addWidget(prompt_);
    column->addSpacing(8);
    inputBox_ = new SettingsRoundedBox(QColor(71, 71, 82), this);
    inputBox_->setFixedHeight(32);
    column->addWidget(inputBox_);
    column->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch(1);
    auto* cancel = dialogButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("whitelistDialogCancel"));
    buttons->addWidget(cancel);
    auto* save = dialogButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("whitelistDialogSave"));
    save->setBgColor(QColor(64, 176, 255));
    save_ = save;
    buttons->addWidget(save_);
    column->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, this, [] { SettingsController::shared().closeDialog(); });
}

void SettingsWhitelistDialogFrame::setInput(QWidget* input) {
    auto* layout = new QHBoxLayout(inputBox_);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->addWidget(input);
}

void SettingsWhitelistDialogFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A hairline edge, as the alerts have: the settings page behind is of
    // the same colour and no compositor draws a shadow under the panel.
    p.setPen(QPen(QColor(255, 255, 255, 46), 1));
    p.setBrush(QColor(51, 51, 63));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

SettingsWhitelistAppDialog::SettingsWhitelistAppDialog(bool isWhitelist, OnSave onSave,
                                                       const platform::DesktopFileIndex& index,
                                                       QWidget* parent)
    : SettingsWhitelistDialogFrame(
          QStringLiteral("Select the application you would like to add to your filter list:"), parent),
      onSave_(std::move(onSave)),
      index_(index) {
    // The prompt is the same for both lists.
    (void)isWhitelist;
    prompt()->setWordWrap(true);
    auto* picker = new PaintedButton(this);
    picker->setObjectName(QStringLiteral("whitelistAppPicker"));
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 4, 4, 4);
    row->setSpacing(10);
    pickerTitle_ = new QLabel(picker);
    pickerTitle_->setObjectName(QStringLiteral("whitelistAppPickerTitle"));
    pickerTitle_->setFont(proText(14, QFont::DemiBold));
    // The button's own palette would win over the label's.
    pickerTitle_->setStyleSheet(QStringLiteral("color: #f2f2f2"));
    row->addWidget(pickerTitle_);
    row->addStretch(1);
    auto* arrows = new QLabel(picker);
    arrows->setPixmap(
        settingsIcon({SettingsGroup::Icon::Kind::image, QStringLiteral("settings_whitelist_picker_arrows")})
            .pixmap(12, 16));
    row->addWidget(arrows);
    setInput(picker);
    // The picker opens once the click is over.
    connect(picker, &QAbstractButton::clicked, this,
            [this] { QTimer::singleShot(0, this, [this] { chooseApplication(); }); });
    connect(saveButton(), &QAbstractButton::clicked, this, [this] { save(); });
    refresh();
}

QString SettingsWhitelistAppDialog::pickerTitle() const {
    if (selectedApp_ && selectedApp_->name) return *selectedApp_->name;
    return QStringLiteral("Select app...");
}

void SettingsWhitelistAppDialog::chooseApplication() {
    // The dialog's own, so the window manager keeps it in front of the
    // floating dialog and over it; the dialog may close while it runs,
    // taking the picker with it.
    QPointer<QFileDialog> panel = new QFileDialog(window());
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(QStringLiteral("Applications (*.desktop)"));
    panel->setLabelText(QFileDialog::FileName, QStringLiteral("Choose an application:"));
    for (const QString& folder : platform::DesktopFileIndex::xdgApplicationFolders())
        if (QFileInfo(folder).isDir()) {
            panel->setDirectory(folder);
            break;
        }
    panel->adjustSize();
    panel->move(window()->geometry().center() - panel->rect().center());
    QPointer<SettingsWhitelistAppDialog> self(this);
    const bool chosen = panel->exec() == QDialog::Accepted && panel && !panel->selectedFiles().isEmpty();
    const QStringList files = panel ? panel->selectedFiles() : QStringList();
    delete panel.data();
    if (!self || !chosen) return;
    const QString path = QFileInfo(files.front()).absoluteFilePath();
    auto entry = index_.byPath(path);
    if (!entry) entry = index_.byPath(QFileInfo(path).canonicalFilePath());
    if (!entry || entry->id.isEmpty()) return;
    SettingsWhitelistContent::App app{std::nullopt, entry->id};
    if (!entry->name.isEmpty()) app.name = entry->name;
    selectedApp_ = std::move(app);
    refresh();
}

void SettingsWhitelistAppDialog::save() {
    if (!selectedApp_) return;
    if (onSave_) onSave_(*selectedApp_);
    SettingsController::shared().closeDialog();
}

void SettingsWhitelistAppDialog::refresh() {
    pickerTitle_->setText(pickerTitle());
    saveButton()->setEnabled(selectedApp_.has_value());
}

SettingsWhitelistURLDialog::SettingsWhitelistURLDialog(bool isWhitelist, OnSave onSave, QWidget* parent)
    : SettingsWhitelistDialogFrame((isWhitelist ? QStringLiteral("Enable") : QStringLiteral("Disable")) +
                                       QStringLiteral(" capture for URL:\n(Requires browser plugin)"),
                                   parent),
      onSave_(std::move(onSave)) {
    TransparentTextField::Configuration configuration;
    configuration.placeholder = QStringLiteral("Enter regex...");
    configuration.placeholderColor = QColor(106, 106, 112);
    configuration.textColor = Qt::white;
    configuration.font = proText(14);
    configuration.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // Return saves nothing.
    configuration.onCommit = [] {};
    field_ = new TransparentTextField(configuration, this);
    field_->setObjectName(QStringLiteral("whitelistURLField"));
    setInput(field_);
    saveButton()->setEnabled(false);
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { saveButton()->setEnabled(isValidRegex(text)); });
    connect(saveButton(), &QAbstractButton::clicked, this, [this] { save(); });
}

bool SettingsWhitelistURLDialog::isValidRegex(const QString& regex) {
    return mnemix::RecorderPreferences::isValidWebsitePattern(regex);
}

void SettingsWhitelistURLDialog::save() {
    const QString regex = field_->text();
    if (!isValidRegex(regex)) return;
    if (onSave_) onSave_({regex});
    SettingsController::shared().closeDialog();
}

}  // namespace tavrinox
