#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <vector>

#include "settings/SettingsModel.h"
#include "settings/SettingsViewModel.h"

class QLabel;
class QVBoxLayout;

namespace tavrinox {

class PaintedButton;

// One sidebar entry: selection bar, icon and title.
class SettingsSidebarButton : public QAbstractButton {
    Q_OBJECT
public:
    SettingsSidebarButton(SettingsViewModel& settings, SettingsGroup& group, bool isSelected,
                          QWidget* parent);
    SettingsGroup& group() const { return group_; }
    bool isSelected() const { return isSelected_; }
    QSize sizeHint() const override { return {190, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsViewModel& settings_;
    SettingsGroup& group_;
    bool isSelected_;
};

// The left column: logo, then one entry per group.
class SettingsViewSidebar : public QWidget {
    Q_OBJECT
public:
    explicit SettingsViewSidebar(SettingsViewModel& settings, QWidget* parent = nullptr);
    std::vector<SettingsSidebarButton*> entries() const { return entries_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    SettingsViewModel& settings_;
    QVBoxLayout* list_;
    std::vector<SettingsSidebarButton*> entries_;
};

// A list block's column header.
class SettingsViewListHeader : public QWidget {
    Q_OBJECT
public:
    SettingsViewListHeader(const SettingsListContent::Header& columns, QWidget* parent = nullptr);
};

class SettingsListContentView : public QWidget {
    Q_OBJECT
public:
    SettingsListContentView(SettingsListContent& content, QWidget* parent = nullptr);
};

// The scrolling column of a page's blocks.
class SettingsContentView : public QScrollArea {
    Q_OBJECT
public:
    SettingsContentView(SettingsPage& page, QWidget* parent = nullptr);
};

// The back arrow (only with a pushed page) and the group's title on one line.
class SettingsViewToolbar : public QWidget {
    Q_OBJECT
public:
    SettingsViewToolbar(SettingsViewModel& settings, bool showingBackButton, QWidget* parent = nullptr);
    QLabel* title() const { return title_; }

private:
    PaintedButton* back_ = nullptr;
    QLabel* title_;
};

// Toolbar, the selected page, space below.
class SettingsViewMainPanel : public QWidget {
    Q_OBJECT
public:
    SettingsViewMainPanel(SettingsViewModel& settings, SettingsGroup& group, QWidget* parent = nullptr);
    SettingsContentView* content() const { return content_; }

private:
    void rebuild();
    SettingsViewModel& settings_;
    SettingsGroup& group_;
    SettingsViewToolbar* toolbar_ = nullptr;
    SettingsContentView* content_ = nullptr;
};

// The window's root: sidebar and the main panel of the selected group.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(SettingsViewModel& settings, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showSelectedGroup();
    SettingsViewModel& settings_;
    SettingsViewSidebar* sidebar_;
    QPointer<SettingsViewMainPanel> panel_;
};

// The view that draws a block of this kind; null for a kind this build
// has no view for.
QWidget* makeSettingsContentView(SettingsContent& content, QWidget* parent);

// An icon of the app's own artwork or a symbol, from the icon theme.
QIcon settingsIcon(const SettingsGroup::Icon& icon);

}  // namespace tavrinox
