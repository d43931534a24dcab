#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

#include "config/GlobalKeybindPreferences.h"
#include "tour/StepTourViewController.h"
#include "ui/LayerViews.h"

namespace tavrinox {

class TourStep;

class TourStepDelegate {
public:
    virtual ~TourStepDelegate() = default;
    virtual void stepDidFinish(TourStep& step) = 0;
    virtual void stepDidSkip(TourStep& step) = 0;
    virtual void stepDidRequestRestart(TourStep& step) = 0;
};

// The content of a step popup. Clicks on it reach no window below and
// change no window order; only buttons inside take them.
class BackgroundView : public LayerBackedView {
public:
    explicit BackgroundView(QWidget* parent = nullptr);

    // What the screen showed behind the window, drawn under the view's own
    // colour: without a compositor a clear window shows black.
    void setScreenPicture(QImage picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage screenPicture_;
};

// A frameless tool window of a tour step over the whole main screen (the
// backdrop) or round the popover alone. It never takes the keyboard but
// the popover's own, which does so the tour's keys reach the app. While
// another program has the keyboard the backdrop lets clicks through, so a
// tour never locks the desktop. Every popup knows the step that made it.
class StepPopup : public QWidget {
public:
    enum class Kind { backdrop, callout, celebration };

    StepPopup(TourStep* owner, Kind kind, int level);
    ~StepPopup() override;

    TourStep* owner() const { return owner_; }
    Kind kind() const { return kind_; }
    BackgroundView* background() const { return content_; }
    // Whether clicks land on it (false while another program is focused).
    bool capturesClicks() const;

    // The popups on screen or not, of every step.
    static std::vector<StepPopup*> all();
    // A click landed on it (the window manager may have raised it).
    std::function<void()> onPress;

private:
    void followActivation();
    TourStep* owner_;
    Kind kind_;
    BackgroundView* content_;
};

// The windows the steps drive, each may be absent (the step then shows
// nothing of its own at that target). Main thread.
struct TourTargets {
    std::function<QWidget*()> switcherPanel;
    std::function<void(bool disabled)> showTaskSwitcher;
    std::function<void()> closeTaskSwitcher;
    // 0 none, 1 ask, 2 search, 3 view; the task windows stay as they are.
    std::function<void(int task)> setActiveTask;
    // The switcher's hint cards keep out of the callout's frame (nullopt:
    // as usual); the task's card shows only when `taskHint`.
    std::function<void(std::optional<QRect> callout, bool taskHint)> keepSwitcherHintsClear;
    std::function<void(bool activate)> openAIChat;
    std::function<QWidget*()> chatWindow;
    // Puts a question into the chat's input field at its start, unsent;
    // takes it back out while the field holds just that.
    std::function<void(const QString& text)> typeIntoChat;
    std::function<void(const QString& text)> takeBackFromChat;
    std::function<void(bool activate, bool disabled)> showSearchWindow;
    std::function<QWidget*()> searchPanel;
    // Sets the search text and runs it.
    std::function<void(const std::string& text)> runSearch;
    std::function<QWidget*()> timelineWindow;
    std::function<QWidget*()> timelineView;
    std::function<void(bool inWindow)> launchTimeline;
    std::function<void()> quitTimeline;
    // At the tour's end: what its steps set in the windows they drove (the
    // timeline's closed visit, the search window's preview) goes, so that
    // the user's next open is as a first open after a start.
    std::function<void()> endTourModes;
    std::function<void()> toggleFullscreen;
    std::function<bool()> openInWindow;
    std::function<void(bool)> setOpenInWindow;
    // Lets a window's text into the recorder's screen-text capture.
    std::function<void(std::uint32_t windowID)> whitelistWindow;
    // The floating button, its window, its hover menu while open, and
    // what opens the menu or puts the button's popups away.
    std::function<QWidget*()> floatingButton;
    std::function<QWidget*()> floatingButtonWindow;
    std::function<QWidget*()> floatingMenu;
    std::function<void()> openFloatingMenu;
    std::function<void()> closeFloatingButtonPopups;
    // Where the status item sits; empty when the tray tells nothing.
    std::function<QRect()> statusItemGeometry;
    // The timeline's panels are found in `timelineView` by their names.
    enum class Panel { hideControlsHint, search, filter, closeButton, slider, intervals, locationButton };
    std::function<void(bool force)> showHideControlsHint;
    std::function<void()> startSearch;
    // The task-switch combination, which the texts name.
    std::function<std::optional<GlobalKeybindPreferences>()> switchShortcut;
};

// One step of the product tour: its popover, its popups and its dim. The
// steps override show and finish; the guide ends them through end(), which
// also cancels every delayed part and closes what the step left open.
class TourStep : public QObject, public TourStepViewControllerDelegate {
public:
    explicit TourStep(TourTargets targets = {});
    ~TourStep() override;

    // The step's type name as analytics reports it.
    virtual const char* name() const = 0;

    virtual void show(int step, int count);
    virtual void finish(bool skipped);
    // Places the popover again: its target may have moved.
    virtual void refreshPlacement() {}
    // Return typed into this window is the window's own (a question typed
    // for the user to send), not the tour's.
    virtual bool leavesReturnTo(const QWidget* window) const;
    // A key the step answers itself while it is current (the tour's key
    // watch asks it first); true when it took the key.
    virtual bool takeKey(int key, Qt::KeyboardModifiers modifiers);
    // finish, then nothing of the step is left running or on screen.
    void end(bool skipped);

    // Darkens `container` keeping `keep` above the shade.
    void dim(QWidget* container, const std::vector<QWidget*>& keep, bool animated);
    void undim();
    // The shade fades in on `view` over `seconds` (cancelled with the step).
    QVariantAnimation* fadeInShade(LayerBackedView* view, double seconds);
    // The shade for an appearance: dark grey 0.5723 at 0.5, light black at 0.35.
    static QColor shadeColor(const QPalette& palette);

    TourStepDelegate* delegate = nullptr;
    StepTourViewController* stepController() const { return stepController_; }

    void stepControllerDidSkip(StepTourViewController&) override;
    void stepControllerDidTapNext(StepTourViewController&) override;
    void stepControllerDidRequestRestart(StepTourViewController&) override;

protected:
    // Runs `work` after `seconds` unless the step ended first.
    void after(double seconds, std::function<void()> work);
    // Runs `work` with the window `find` gives once it is on screen: a busy
    // machine may show it only after the step's own delays (for 30 s at most).
    void whenShown(std::function<QWidget*()> find, std::function<void(QWidget&)> work, int tries = 300);
    // Parent of the step's animations: gone when the step ends.
    QObject* scope();
    // The full-screen backdrop of the main screen at `level`.
    StepPopup* makePopup(int level, bool blurred, bool animateBlur,
                         StepPopup::Kind kind = StepPopup::Kind::backdrop);
    // Shows the popover with its pointer at a global point: centred on it or
    // starting there, hanging from it or standing on it.
    void placePopover(QPoint global, bool centred, bool hanging, StepTourViewController::Anchor anchor);
    void removePopover();
    // The placed callout's frame on screen; empty before.
    QRect popoverFrame() const;

    // Fades a window's opacity to 0, then runs `done` (cancelled with the step).
    void fadeOut(QWidget* window, double seconds, std::function<void()> done);
    // Fades the task switcher out, closes it (it opens nothing, being
    // disabled), gives it its opacity back, then runs `then`.
    void fadeAwaySwitcher(double seconds, std::function<void()> then);
    // `window` goes right below `target` (popups stay below their target).
    void orderBelow(QWidget* window, QWidget* target);
    void raiseOwnPopover();
    // Puts back the order a click on the backdrop may have changed: the
    // step's target, then its popover, above the backdrop.
    void restack();
    // `window` stays above the step's backdrop (a control the step's text
    // names, which the user may click) until the step ends.
    void keepAboveBackdrop(QWidget* window);
    // Lifts another part's window to `level` until the step ends.
    void setLevelForStep(QWidget* window, int level);

    TourTargets targets_;
    QPointer<StepPopup> popupWindow;

private:
    StepTourViewController* stepController_ = nullptr;
    QPointer<StepPopup> popoverWindow_;
    QPointer<QWidget> aboveBackdrop_;
    std::vector<QPointer<QWidget>> keptAbove_;
    std::vector<QPointer<StepPopup>> popups_;
    std::unique_ptr<QObject> scope_;
    LayerBackedView* dimScreen_ = nullptr;
    QPointer<QWidget> dimContainer_;
    std::map<QWidget*, int> orderDict_;
    std::vector<QPointer<QWidget>> topViews_;
    std::vector<std::pair<QPointer<QWidget>, int>> raisedLevels_;
};

}  // namespace tavrinox
