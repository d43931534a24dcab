#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "settings/SettingsWhitelistContent.h"

class QLabel;

namespace platform {
class DesktopFileIndex;
}

namespace tavrinox {

class PaintedButton;
class TransparentTextField;

// The shared frame of the two capture filter dialogs (409 by 236): logo,
// prompt, input, then Cancel and Save at the trailing edge. Cancel closes
// the settings dialog panel.
class SettingsWhitelistDialogFrame : public QWidget {
    Q_OBJECT
public:
    SettingsWhitelistDialogFrame(const QString& prompt, QWidget* parent);
    QLabel* prompt() const { return prompt_; }
    PaintedButton* saveButton() const { return save_; }

protected:
    void setInput(QWidget* input);
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* prompt_;
    QWidget* inputBox_;
    PaintedButton* save_;
};

// Adds one application: the picker offers the desktop entries of the
// applications folders; the entry's desktop id is what the filter
// matches, its Name the title.
class SettingsWhitelistAppDialog : public SettingsWhitelistDialogFrame {
    Q_OBJECT
public:
    using OnSave = std::function<void(const SettingsWhitelistContent::App&)>;
    SettingsWhitelistAppDialog(bool isWhitelist, OnSave onSave, const platform::DesktopFileIndex& index,
                               QWidget* parent = nullptr);

    const std::optional<SettingsWhitelistContent::App>& selectedApp() const { return selectedApp_; }
    // "Select app..." without a selection or a name.
    QString pickerTitle() const;
    // The modal picker; a cancelled one, or a file no desktop entry knows,
    // leaves the selection as it was.
    void chooseApplication();
    void save();

private:
    void refresh();

    OnSave onSave_;
    const platform::DesktopFileIndex& index_;
    std::optional<SettingsWhitelistContent::App> selectedApp_;
    QLabel* pickerTitle_;
};

// Adds one address pattern, stored exactly as typed once it compiles as
// the recorder's filter compiles it.
class SettingsWhitelistURLDialog : public SettingsWhitelistDialogFrame {
    Q_OBJECT
public:
    using OnSave = std::function<void(const SettingsWhitelistContent::URL&)>;
    SettingsWhitelistURLDialog(bool isWhitelist, OnSave onSave, QWidget* parent = nullptr);

    TransparentTextField* field() const { return field_; }
    static bool isValidRegex(const QString& regex);
    void save();

private:
    OnSave onSave_;
    TransparentTextField* field_;
};

}  // namespace tavrinox
