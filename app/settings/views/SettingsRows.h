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

// Text of the rows: 14 points in (155,155,160).
QColor settingsRowTextColor();
// A label in the system font at `points`, of `weight`, in `color`.
QLabel* settingsLabel(const QString& text, int points, QFont::Weight weight, const QColor& color,
                      QWidget* parent);
// Half opacity while dimmed.
void dimSettingsControl(QWidget* widget, bool dimmed);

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

// Shortcut and permission rows show their texts; recording keys and asking
// for permissions belong to their own rows.
class SettingsViewTextOnlyRow : public SettingsRowBase {
    Q_OBJECT
public:
    SettingsViewTextOnlyRow(SettingsRowItem& item, QWidget* parent = nullptr);
};

// The row view for an item, by its kind.
QWidget* makeSettingsRow(SettingsRowItem& item, QWidget* parent);

}  // namespace tavrinox
