#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "menubar/ExtensionFunction.h"
#include "menubar/MetaOverlay/FloatingButtonRules.h"
#include "ui/Buttons.h"

class QVBoxLayout;

namespace tavrinox {

class AppConfig;
class OverlayActivityIndicator;

struct MetaMenuServices {
    // The pause toggle; answers the new paused state.
    std::function<bool()> togglePausePlayRecording;
    // Call-audio capture on or off (the row's switch).
    std::function<void(bool on)> setAudioCapture;
    std::function<bool()> isAudioRecording;
    // The row actions by kind; a kind without one does nothing.
    std::map<MetaMenuKind, std::function<void()>> actions;
    // The data folder's size in bytes as last measured; absent: not known.
    std::function<std::optional<std::int64_t>()> dataFolderSize;
    // Starts a measurement of it, and calls back on each new figure while
    // `context` lives: the open menu shows what the folder holds now.
    std::function<void()> updateDataFolderSize;
    std::function<QMetaObject::Connection(QObject* context, std::function<void()>)> onDataFolderChanged;
    // The recorder's share of one processor, in percent, as it last
    // measured it; absent: not measured yet.
    std::function<std::optional<std::int64_t>()> cpuPercent;
    // The tagged moments the reminder count reads (off the main thread).
    std::function<std::vector<ReminderMoment>()> taggedMoments;
    // The key combination a row shows while highlighted ("" for none);
    // default the stored shortcuts.
    std::function<QString(MetaMenuKind)> shortcutText;
    // Opens the system monitor; nothing when none is installed.
    std::function<void()> openActivityMonitor;
    std::function<void()> openStorageSettings;
    // The functions the enabled extensions registered for this menu, and
    // what choosing one does (tells its extension); absent: none.
    std::function<std::vector<ExtensionFunction>()> standaloneFunctions;
    std::function<void(const ExtensionFunction&)> runFunction;
    // How long the spinner shows before the pause toggle runs.
    double pauseDelay = 0.5;
};

// One row of the hover menu.
class MetaMenuItem : public QWidget {
public:
    MetaMenuItem(MetaMenuKind kind, QString shortcut = {}, QWidget* parent = nullptr);
    // A row that starts an extension's function.
    MetaMenuItem(ExtensionFunction function, QWidget* parent);
    const std::optional<ExtensionFunction>& function() const { return function_; }
    MetaMenuKind kind() const { return kind_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* toggle() const { return toggle_; }
    // The badge at the row's end: its key combination, "Disabled" or "not
    // available".
    // A row nothing in this build owns yet: it says "not available".
    void showUnavailable();
    void setRedDot(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MetaMenuKind kind_;
    std::optional<ExtensionFunction> function_;
    QString shortcut_;
    bool selected_ = false;
    bool redDot_ = false;
    bool unavailable_ = false;
    QLabel* title_;
    CustomButton* badge_;
    QPushButton* toggle_ = nullptr;
};

// The floating button's hover menu: pause, hide and colour buttons, the
// system-monitor and storage buttons, and a list of rows with a main page
// and two sub-pages. A transient popup: a click elsewhere closes it.
class MetaButtonMenu : public QWidget, private CustomButtonDelegate {
public:
    enum class Page { main, settings, extensions };

    MetaButtonMenu(AppConfig& config, MetaMenuServices services, QWidget* parent = nullptr);
    ~MetaButtonMenu() override;

    // Shows the menu above the anchor rectangle (global coordinates).
    void showAbove(const QRect& anchor);

    void showMainItems();
    void showSettingsItems();
    void showExtensionItems();
    Page page() const { return page_; }

    const std::vector<MetaMenuItem*>& items() const { return items_; }
    int listHeight() const { return listHeight_; }
    // Runs while the pause toggle is under way.
    MetaMenuItem* item(MetaMenuKind kind) const;

    // Called with the theme the user picked, and when the hide button is
    // pressed.
    std::function<void(TNColorTheme)> onSelectTheme;
    std::function<void()> onHide;
    // The pointer left the menu.
    std::function<void()> onMouseExited;
    // The pointer is inside the menu.
    bool cursorEntered() const { return cursorEntered_; }
    // A press outside these widgets' windows and the menu closes it.
    void closeOnPressOutside(QWidget* keepOpenFor);

    void choose(MetaMenuItem* item);
    void updatePauseButton(bool paused);
    // Counts the due reminders off the main thread and marks the row.
    void countDueReminders();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void fill(const std::vector<MetaMenuKind>& kinds, Page page,
              const std::vector<ExtensionFunction>& functions = {});
    void playPauseClicked();
    void selectColor(TNColorTheme theme);
    void customButtonHovered(CustomButton* button) override;
    void customButtonUnhovered(CustomButton* button) override;

    AppConfig& config_;
    MetaMenuServices services_;
    Page page_ = Page::main;
    bool choicePending_ = false;
    QWidget* buttonStack_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QPushButton* pauseBtn_;
    OverlayActivityIndicator* pauseSpinner_;
    QPushButton* hideBtn_;
    QPushButton* settingsBtn_;
    QPushButton* backBtn_;
    CustomButton* cpuBtn_;
    CustomButton* diskBtn_;
    QLabel* clickHint_;
    std::map<TNColorTheme, RoundedGradientBtn*> colorButtons_;
    std::vector<MetaMenuItem*> items_;
    int listHeight_ = 0;
    bool cursorEntered_ = false;
    QPointer<QWidget> keepOpenFor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox

namespace tavrinox {

// Call-audio capture as the hover menu, the status menu and the capture key
// reach it.
struct AudioCaptureLink {
    std::function<bool()> recordingPaused;
    // Absent without the app's delegate.
    std::function<bool()> togglePausePlayRecording;
    // Sends `startAudioCapture:` or `stopAudioCapture:`; false when no
    // connected recorder took it.
    std::function<bool(bool on)> sendAudioCapture;
    // Tells the user that screen capture was resumed on the way.
    std::function<void(const QString& text)> announce;
};

// Turning call audio on while capture is paused resumes capture first, and
// says so: the user's pause would otherwise be undone without a word.
void setAudioCapture(bool on, const AudioCaptureLink& link);

}  // namespace tavrinox
