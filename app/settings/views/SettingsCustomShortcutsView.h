#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "settings/SettingsCustomShortcuts.h"

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace tavrinox {

class CleanClickableButton;
class RoundedGradientBtn;
class SettingsSwitch;
class ShortcutListener;

// One custom shortcut: the "Action:" and "Input:" menus while unfinished,
// the action's text once saved; the key text, "Double tap:", Cancel or
// Remove on hover and the record button.
class SettingsCustomShortcutRow : public QWidget {
    Q_OBJECT
public:
    SettingsCustomShortcutRow(SettingsCustomShortcutsContent& content, std::uint64_t rowId,
                              std::optional<CustomKeybind> shortcut, QWidget* parent = nullptr);
    ~SettingsCustomShortcutRow() override;
    const std::optional<CustomKeybind>& shortcut() const { return shortcut_; }
    ShortcutListener& listener() const { return *listener_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void actionChanged();
    void toggleRecording();
    void recordingFinished(const GlobalKeybindPreferences& combination);
    void refresh();

    QPointer<SettingsCustomShortcutsContent> content_;
    const std::uint64_t rowId_;
    const std::optional<CustomKeybind> shortcut_;
    ShortcutListener* listener_;
    // The unfinished row's choices.
    std::optional<CustomKeybind::Action> action_;
    CustomKeybind::Input input_ = CustomKeybind::Input::none;
    std::vector<std::optional<CustomKeybind::Action>> menuActions_;
    QComboBox* actionMenu_ = nullptr;
    QComboBox* inputMenu_ = nullptr;
    QLabel* keyText_;
    QLabel* notice_;
    SettingsSwitch* doubleTap_ = nullptr;
    CleanClickableButton* remove_;
    RoundedGradientBtn* record_ = nullptr;
    bool hovered_ = false;
};

// The custom shortcuts block: the intro while the list is empty, a row per
// entry and "Add Shortcut" while no row is unfinished. Rows follow the
// content by their ids: a row that stays keeps its recorder and choices.
class SettingsCustomShortcutsContentView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCustomShortcutsContentView(SettingsCustomShortcutsContent& content,
                                                QWidget* parent = nullptr);

private:
    void rebuild();

    QPointer<SettingsCustomShortcutsContent> content_;
    QLabel* intro_;
    QVBoxLayout* rowsLayout_;
    RoundedGradientBtn* add_;
    std::map<std::uint64_t, SettingsCustomShortcutRow*> rows_;
};

}  // namespace tavrinox
