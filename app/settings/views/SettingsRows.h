#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "settings/SettingsModel.h"

class QComboBox;
class QLabel;

namespace tavrinox {

class TransparentTextField;
class PaintedButton;
class RoundedGradientBtn;
class CleanClickableButton;
class ShortcutListener;
class SettingsPermissionsMonitor;

// Text of the rows: 14 points in (155,155,160).
QColor settingsRowTextColor();
// A label in the system font at `points`, of `weight`, in `color`.
QLabel* settingsLabel(const QString& text, int points, QFont::Weight weight, const QColor& color,
                      QWidget* parent);
// Half opacity while dimmed.
void dimSettingsControl(QWidget* widget, bool dimmed);

// The rows' capsule button on the blue gradient, white text.
RoundedGradientBtn* settingsGradientButton(const QString& text, QSize size, QWidget* parent);
// A button of plain text in the rows' link blue.
CleanClickableButton* settingsLinkButton(const QString& text, QWidget* parent);

// A box of one fill with corners of radius 7: the settings' cards, entries
// and input backgrounds.
class SettingsRoundedBox : public QWidget {
public:
    SettingsRoundedBox(QColor fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
};

// A small switch. Disabled it keeps its colours.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small spinning ring while a figure is being measured.
class SettingsSpinner : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int angle_ = 0;
};

// The three columns every row shares: title (200), middle (>= 250),
// control (90), 25 apart.
class SettingsRowBase : public QWidget {
    Q_OBJECT
public:
    SettingsRowBase(SettingsRowItem& item, Qt::Alignment titleAlignment, QWidget* parent);

protected:
    // The middle column's text; rows that show a figure set their own.
    QLabel* description() const { return description_; }
    void setMiddle(QWidget* middle);
    void setControl(QWidget* control);
    void setControlWidth(int width);

private:
    QLabel* title_;
    QLabel* description_;
    QWidget* middle_;
    QWidget* control_;
};

class SettingsViewBoolRow : public SettingsRowBase {
    Q_OBJECT
public:
    SettingsViewBoolRow(SettingsBoolItem& item, QWidget* parent = nullptr);
    SettingsSwitch* toggle() const { return switch_; }

private:
    void refresh();
    QPointer<SettingsBoolItem> item_;
    SettingsSwitch* switch_;
};

// The 86 by 32 rounded box holding the value field.
class SettingsValueBox : public QWidget {
    Q_OBJECT
public:
    explicit SettingsValueBox(QWidget* parent = nullptr);
    TransparentTextField* field() const { return field_; }
    void bindCommit(std::function<void()> commit, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TransparentTextField* field_ = nullptr;
};

class SettingsViewTextRow : public SettingsRowBase {
    Q_OBJECT
public:
    SettingsViewTextRow(SettingsTextItem& item, QWidget* parent = nullptr);
    TransparentTextField* field() const { return box_->field(); }
    // Return: stores the field's text when it differs from the value.
    void commit();

private:
    QPointer<SettingsTextItem> item_;
    SettingsValueBox* box_;
};

class SettingsViewNumberRow : public SettingsRowBase {
    Q_OBJECT
public:
    SettingsViewNumberRow(SettingsNumberItem& item, QWidget* parent = nullptr);
    TransparentTextField* field() const { return box_->field(); }
    // Return: only the digits count; none, or more than 64 bits hold, put
    // the stored number back.
    void commit();

private:
    QPointer<SettingsNumberItem> item_;
    SettingsValueBox* box_;
};

class SettingsViewEnumRow : public SettingsRowBase {
    Q_OBJECT
public:
    SettingsViewEnumRow(SettingsEnumItem& item, QWidget* parent = nullptr);
    QComboBox* menu() const { return menu_; }

private:
    void refresh();
    QPointer<SettingsEnumItem> item_;
    QComboBox* menu_;
};

class SettingsViewStorageStatRow : public SettingsRowBase {
    Q_OBJECT
public:
    SettingsViewStorageStatRow(SettingsStorageStatItem& item, QWidget* parent = nullptr);
    PaintedButton* clearButton() const { return clear_; }
    void clear();

private:
    void refresh();
    QPointer<SettingsStorageStatItem> item_;
    SettingsSpinner* spinner_;
    QLabel* figure_;
    PaintedButton* clear_;
};

// A global shortcut: its key text, the "Double tap:" switch, "Reset" on
// hover and the record button. A recorded combination that no global key
// may have is refused with a notice; a running recording ends with the
// row.
class SettingsViewShortcutRow : public SettingsRowBase {
    Q_OBJECT
public:
    SettingsViewShortcutRow(SettingsShortcutItem& item, QWidget* parent = nullptr);
    ~SettingsViewShortcutRow() override;
    ShortcutListener& listener() const { return *listener_; }
    void toggleRecording();
    void reset();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void recordingFinished(const GlobalKeybindPreferences& combination);
    void refresh();

    QPointer<SettingsShortcutItem> item_;
    ShortcutListener* listener_;
    QLabel* keyText_;
    QWidget* doubleTap_;
    SettingsSwitch* doubleTapSwitch_;
    QLabel* notice_;
    CleanClickableButton* reset_;
    RoundedGradientBtn* record_;
    bool hovered_ = false;
};

// A permission: icon, title, how much it is needed, and its state from the
// window's monitor ("Granted", or "Request" to ask for it). The monitor
// polls while the row is on screen.
class SettingsViewPermissionRow : public QWidget {
    Q_OBJECT
public:
    SettingsViewPermissionRow(SettingsPermissionItem& item, SettingsPermissionsMonitor& monitor,
                              QWidget* parent = nullptr);
    ~SettingsViewPermissionRow() override;

    // After a click on "Request": time for the desktop's answer before the
    // row says what to do instead.
    static constexpr int remedyDelayMs = 1500;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void setPolling(bool polling);

    QPointer<SettingsPermissionItem> item_;
    QPointer<SettingsPermissionsMonitor> monitor_;
    QLabel* status_;
    QLabel* grantedImage_;
    QWidget* statusBox_;
    RoundedGradientBtn* request_;
    bool polling_ = false;
};

// Permission rows show their texts; asking for permissions belongs to their
// own rows.
class SettingsViewTextOnlyRow : public SettingsRowBase {
    Q_OBJECT
public:
    SettingsViewTextOnlyRow(SettingsRowItem& item, QWidget* parent = nullptr);
};

// The row view for an item, by its kind.
QWidget* makeSettingsRow(SettingsRowItem& item, QWidget* parent);

}  // namespace tavrinox
