#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "framekit/FramePlayer.h"
#include "ui/MouseTrackingButton.h"
#include "ui/SettingsCell.h"

namespace tavrinox {

class AppConfig;
class MnemixModeController;

// What the side menu asks of the app besides the timeline; empty members
// take the app's own.
struct SideMenuServices {
    // Opens the settings window. Default: the app's, as `appSideMenuServices`
    // holds it.
    std::function<void()> openSettings;
    // Default: the app's quit path, as `appSideMenuServices` holds it (the
    // quit the other menus make, which asks first while capture runs).
    std::function<void()> quitApp;
};

// What the app (above the timeline) hands the side menus it opens; filled
// once at launch.
SideMenuServices& appSideMenuServices();

// One row of the side menu: a check or command with its shortcut hint, or
// a separator.
class SideMenuRow : public SettingsCell {
    Q_OBJECT

public:
    SideMenuRow(const QString& label, const QString& hint, const QString& iconName, QWidget* parent);
    // A separator.
    explicit SideMenuRow(QWidget* parent);

    bool isSeparator() const { return separator_; }
    QString labelText() const;
    QString hintText() const;
    // The named image the row shows; empty for none.
    QString iconName() const { return iconName_; }
    void setIconName(const QString& name);
    std::function<void()> chosen;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString iconName_;
    bool separator_ = false;
};

// The timeline's side menu: view switches, commands and the playback
// buttons, built afresh each time it is shown. Main thread only.
class MnemixSettingsController : public QWidget {
    Q_OBJECT

public:
    MnemixSettingsController(MnemixModeController& timeline, AppConfig& config, SideMenuServices services,
                             QWidget* parent);

    const std::vector<SideMenuRow*>& menuItems() const { return menuItems_; }
    // Runs row i's action; the menu closes after every row but the two
    // switches.
    void choose(int row);
    void setSpeed(mnemix::PlayerSpeed speed);
    QPushButton* playButton = nullptr;
    // "T52MnemixPlay" while paused, else "T52MnemixPause".
    QString playImage() const { return playImage_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildRows();
    void closeMenu();

    MnemixModeController& timeline_;
    AppConfig& config_;
    SideMenuServices services_;
    std::vector<SideMenuRow*> menuItems_;
    QString playImage_;
};

// The keyboard shortcuts over the timeline, with a close button at its
// top right.
class CheatSheetController : public QWidget {
    Q_OBJECT

public:
    explicit CheatSheetController(QWidget* parent);
    MouseTrackingButton* closeButton = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// The side menu and cheat sheet as the timeline asks for them.
QWidget* makeSideMenu(QWidget* frame);
QWidget* makeCheatSheet(QWidget* view);

}  // namespace tavrinox
