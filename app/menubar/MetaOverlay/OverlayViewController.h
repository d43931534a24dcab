#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "config/AppConfig.h"
#include "menubar/MetaOverlay/FloatingButtonRules.h"
#include "menubar/MetaOverlay/MetaButtonMenu.h"

class QPainter;
class QTimer;
class QVariantAnimation;

namespace platform {
class UserDefaults;
}

namespace tavrinox {

class OverlayViewController;
class PlayOverviewButton;
class RoundedGradientBtn;

struct OverlayServices {
    // Default: AppConfig::shared().
    AppConfig* config = nullptr;
    // Where the window's frame is kept between runs; default the standard
    // domain.
    platform::UserDefaults* defaults = nullptr;
    // Names the window to the recorder so its OCR reads it; sends nothing
    // without a connected recorder.
    std::function<void(std::uint32_t windowID)> whitelistWindow;
    std::function<bool()> timelineVisible;
    // A click in timeline mode: open or close the timeline.
    std::function<void()> launchTimeline;
    std::function<void()> quitTimeline;
    // Absent until the task switcher and the live transcript exist.
    std::function<void()> toggleTaskSwitcher;
    std::function<void()> showLiveTranscription;
    // Puts the live transcript popover away: one popover of the button at a
    // time.
    std::function<void()> closeLiveTranscription;
    // Puts the daily overview's popup away, for the same reason.
    std::function<void()> closeDailyOverviewPopup;
    std::function<bool()> isAudioRecording;
    // A status popup is on screen: a hover then opens nothing.
    std::function<bool()> statusPopupVisible;
    // The user hid the button from its menu.
    std::function<void()> buttonWasHidden;
    // While a tour runs a hover opens the menu only for a tour step that
    // watches the button; such a step keeps the menu open too.
    std::function<bool()> tourRunning;
    std::function<bool()> tourWatchesButton;
    // The hover menu's actions.
    MetaMenuServices menu;
};

// The round capture button of the floating window: the hover ring, the
// theme's gradient (a shared RoundedGradientBtn that only paints) and the
// logo on top. Its animations are painted by the logo (a platform stand-in
// for vector animations): the idle pose and the looping capture pulse.
class OverlayMnemixButton : public QWidget {
public:
    explicit OverlayMnemixButton(OverlayViewController* controller, QWidget* parent = nullptr);

    OverlayButtonState state() const { return state_; }
    void setState(OverlayButtonState state);
    TNColorTheme theme() const { return theme_; }
    void applyTheme(TNColorTheme theme);
    void updateLook();
    void startCaptureAnimation();
    // A like was taken: the ring flashes at full opacity for a moment.
    void playLikeCapturedAnimation();
    // One flip of the ring (the pause reminder's blink).
    void toggleHighlightRing();
    void hoverBegan();
    void hoverEnded();
    void openMenu();
    void closePopups();
    void hideButton();
    void showTaskSwitcherHint();
    void closeTaskSwitcherHint();
    // Clicks toggle the task switcher and hovers show its hint.
    bool taskSwitcherMode() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setOpacity(double opacity);
    void paintLogo(QPainter& painter, const QRectF& bounds);

    OverlayViewController* controller_;
    OverlayButtonState state_ = OverlayButtonState::resumed;
    TNColorTheme theme_ = TNColorTheme::purple;
    OverlayButtonLook look_;
    bool dragged_ = false;
    bool pressed_ = false;
    bool ringVisible_ = false;
    QPointF startPoint_;
    double opacity_ = 0.5;
    // The capture pulse: 0...1 while it runs.
    QVariantAnimation* captureAnimation_ = nullptr;
    QPointer<QWidget> hint_;
    RoundedGradientBtn* customBackground_;
    QWidget* metaLogo_;
};

// The floating window: a small frameless window above other windows on
// every desktop, holding the capture button; the user drags it anywhere and
// its place is kept between runs. Main thread only.
class OverlayViewController : public QObject {
public:
    static constexpr int windowSize = 64;
    static constexpr int buttonSize = 44;
    static inline const char* frameKey = "NSWindow Frame OverlayWindow";
    // What the window list names the window by (it shows no title).
    static inline const char* windowTitle = "Pilvar floating button";
    // The window's object name, by which others of the app find it.
    static inline const char* windowObjectName = "OverlayWindow";

    // Where a popover of `size` opens at the button's frame: above it,
    // centred, kept on its screen; below it when there is no room above.
    static QPoint popoverOrigin(QSize size, const QRect& button);

    // Makes the controller and its window and shows it.
    static std::unique_ptr<OverlayViewController> create(OverlayServices services = {});
    ~OverlayViewController() override;

    QWidget* overlayWindow() const { return window_; }
    // The floating content: hidden while the button is hidden.
    QWidget* view() const { return view_; }
    OverlayMnemixButton* mnemixButton() const { return button_; }
    // In the button's place while the daily overview's popup is open;
    // hidden otherwise.
    PlayOverviewButton* playOverviewButton() const { return playOverviewButton_; }
    MetaButtonMenu* menu() const { return menu_; }
    std::optional<QPointF> dragAnchor() const { return dragAnchor_; }

    void updateButtonState();
    // Call audio started or stopped.
    void audioRecordingChanged(bool on);
    // Shows or hides the content; the window stays.
    void setContentHidden(bool hidden);
    // The automatic re-show: visible, 150 from the main screen's right edge.
    void showAtReshowPlace();
    void timelineDidLaunch(bool timelineWindowIsKey);
    void timelineDidQuit();
    // Names the window to the recorder again (a relaunched recorder).
    void whitelist();

    // The drag of the window, from the button's mouse events.
    void beginDrag(const QPointF& globalPos);
    void dragTo(const QPointF& globalPos);
    void endDrag();

    // The hover menu, one at a time.
    void showMenu();
    void closeMenu();
    // The button's frame on screen for a popover about to open, after the
    // button's other popovers were put away.
    QRect popoverAnchor();

    const OverlayServices& services() const { return services_; }
    AppConfig& config() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit OverlayViewController(OverlayServices services);
    void saveFrame();

    OverlayServices services_;
    QPointer<QWidget> window_;
    QWidget* view_ = nullptr;
    OverlayMnemixButton* button_ = nullptr;
    PlayOverviewButton* playOverviewButton_ = nullptr;
    QPointer<MetaButtonMenu> menu_;
    std::optional<QPointF> dragAnchor_;
    AppConfigObservation pausedObservation_;
};

}  // namespace tavrinox
