#include "tour/ButtonSteps.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVariantAnimation>
#include <map>

#include "timeline/slider/MnemixScaleView.h"
#include "timeline/slider/MnemixSliderView.h"
#include "tour/StepHelpers.h"
#include "tour/TutorialHint.h"
#include "ui/Buttons.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

using namespace tourstep;

namespace {

using Anchor = StepTourViewController::Anchor;
// Just under the floating button's menu, which is a pop-up menu.
constexpr int belowMenuLevel = WindowLevel::statusBar;

// A repeating poll owned by the step: it goes when the step ends.
QTimer* startPoll(QObject* scope, double seconds, std::function<void()> tick) {
    auto* timer = new QTimer(scope);
    timer->setInterval(int(seconds * 1000));
    QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
    timer->start();
    return timer;
}

}  // namespace

// --- The floating button's steps ---

// The button stays within reach of the pointer over the step's popup and
// over the popover's marker, which points at it.
void FloatingButtonStep::liftButtonAbove(StepPopup* popup) {
    QWidget* window = call(targets_.floatingButtonWindow);
    orderBelow(popup, window);
    if (!window) return;
    setLevelForStep(window, WindowLevel::statusBar + 2);
    window->raise();
}

// --- HoverMenuStep ---

void HoverMenuStep::show(int step, int count) {
    TourStep::show(step, count);
    QWidget* button = call(targets_.floatingButton);
    if (!button) return;
    if (!shown(call(targets_.floatingMenu))) call(targets_.openFloatingMenu);
    setTexts(
        *this, "Viewer",
        "Use it to pause capturing, hide the icon when needed and to open your Viewer.\n\nClick \"Launch\" "
        "or the Pilvar icon to do that!");
    auto* popup = makePopup(belowMenuLevel, false, false);
    if (!QGuiApplication::primaryScreen()) return;
    QWidget* menu = call(targets_.floatingMenu);
    const int menuHeight = menu ? menu->height() : defaultMenuHeight;
    // Measured up from the button's bottom edge.
    placePopover(at(button, 0, button->height() - (menuHeight + button->height() + 25)), true, false,
                 Anchor::bottomRight);
    liftButtonAbove(popup);
    if (menu) menu->raise();
    popupWindow = popup;
    clickTimer_ = startPoll(scope(), pollInterval, [this] {
        if (!shown(call(targets_.timelineWindow))) return;
        // Once: the guide moves on and ends this step.
        if (clickTimer_) clickTimer_->stop();
        if (delegate) delegate->stepDidFinish(*this);
    });
}

void HoverMenuStep::finish(bool) {
    undim();
    if (popupWindow) popupWindow->close();
    if (clickTimer_) clickTimer_->stop();
    call(targets_.closeFloatingButtonPopups);
}

// --- ClickMnemixStep ---

QPoint ClickMnemixStep::buttonWindowOrigin(const QRect& screen, QSize window) {
    return QPoint(screen.x() + screen.width() - 150, screen.y() + screen.height() - 100 - window.height());
}

void ClickMnemixStep::show(int step, int count) {
    TourStep::show(step, count);
    if (!shown(call(targets_.timelineWindow))) {
        placeHint();
        return;
    }
    call(targets_.quitTimeline);
    // Cancelled when the step ends first: no popup or poll is left behind.
    after(hintDelay, [this] { placeHint(); });
}

void ClickMnemixStep::placeHint() {
    setTexts(*this, "Hover Control", "This is the Pilvar hover control, hover to see options");
    QScreen* screen = QGuiApplication::primaryScreen();
    QWidget* button = call(targets_.floatingButton);
    // No backdrop without a button: it would swallow the clicks meant for
    // the desktop and point at nothing.
    if (!screen || !button) return;
    auto* popup = makePopup(belowMenuLevel, false, false);
    if (QWidget* window = call(targets_.floatingButtonWindow))
        window->move(buttonWindowOrigin(screen->geometry(), window->frameGeometry().size()));
    // The popover ends at the point and stands on it.
    const QPoint tip = at(button, button->width() * 0.5 + 75 + 5, 0);
    placePopover(QPoint(tip.x() - stepController()->width(), tip.y()), false, false, Anchor::bottomRight);
    liftButtonAbove(popup);
    popupWindow = popup;
    clickTimer_ = startPoll(scope(), pollInterval, [this] {
        if (!shown(call(targets_.floatingMenu))) {
            // The window manager raises the popover as it takes the keyboard,
            // its marker over the button: the button comes back on top.
            if (QWidget* window = call(targets_.floatingButtonWindow)) window->raise();
            return;
        }
        clickTimer_->stop();
        after(finishDelay, [this] {
            if (delegate) delegate->stepDidFinish(*this);
        });
    });
    fadeInShade();
}

// The shade shows only while it fades in; the popup stays clear after.
void ClickMnemixStep::fadeInShade() {
    if (!popupWindow) return;
    BackgroundView* content = popupWindow->background();
    QObject::connect(TourStep::fadeInShade(content, shadeDuration), &QVariantAnimation::finished, content,
                     [content] {
                         content->setBackgroundColor(Qt::transparent);
                         content->updateLayer();
                         content->update();
                     });
}

void ClickMnemixStep::finish(bool) {
    if (popupWindow) popupWindow->close();
    if (clickTimer_) clickTimer_->stop();
    undim();
}

// --- UpdatesStep ---

void UpdatesStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(*this, "Icon", "Use the menubar to get help, give feedback or update Pilvar.");
    auto* popup = makePopup(TutorialHintStep::popupLevel, false, false);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    popup->raise();
    popupWindow = popup;
    const QRect item = call(targets_.statusItemGeometry);
    placePopover(TutorialHintStep::hintPoint(item, screen->geometry(), stepController()->width()), true, true,
                 Anchor::topCenter);
}

void UpdatesStep::finish(bool) {
    if (popupWindow) popupWindow->close();
    undim();
}

// --- TimelinePanelStep ---

namespace {

QWidget* timelinePanel(const TourTargets& targets, TourTargets::Panel role) {
    using Panel = TourTargets::Panel;
    static const std::map<Panel, const char*> names = {
        {Panel::hideControlsHint, "hideControlsHint"},
        {Panel::search, "searchController"},
        {Panel::filter, "filterPanel"},
        {Panel::closeButton, "closeButton"},
        {Panel::slider, "slider"},
        {Panel::intervals, "intervalsBar"},
        {Panel::locationButton, "locationButton"},
    };
    QWidget* view = call(targets.timelineView);
    return view ? view->findChild<QWidget*>(names.at(role)) : nullptr;
}

}  // namespace

QWidget* TimelinePanelStep::panel(Panel role) const {
    return timelinePanel(targets_, role);
}

bool TimelinePanelStep::showOver(const std::vector<Panel>& keep, const QString& title, const QString& text,
                                 bool texts) {
    QWidget* view = call(targets_.timelineView);
    if (!shown(call(targets_.timelineWindow)) || !view) return false;
    std::vector<QWidget*> kept;
    for (Panel role : keep) {
        QWidget* target = panel(role);
        if (!target) return false;
        kept.push_back(childHolding(view, target));
    }
    if (!panel(placement().reference)) return false;
    dim(view, kept, false);
    if (!texts) return true;
    setTexts(*this, title, text);
    place(placement());
    return true;
}

void TimelinePanelStep::place(const Placement& placement) {
    QWidget* reference = panel(placement.reference);
    if (!reference || !reference->window()) return;
    const QPointF point = placement.point(reference->size());
    placePopover(at(reference, point.x(), point.y()), placement.centred, placement.hanging, placement.anchor);
}

void TimelinePanelStep::finish(bool) {
    removePopover();
    undim();
}

// --- KeyboardStep ---

void KeyboardStep::show(int step, int count) {
    TourStep::show(step, count);
    if (!shown(call(targets_.timelineWindow))) return;
    // On screen even when the user dismissed it before.
    call(targets_.showHideControlsHint, true);
    showOver({Panel::hideControlsHint}, "Shortcut", "Review important keyboard shortcuts by pressing [?]");
}

TimelinePanelStep::Placement KeyboardStep::placement() const {
    return {Panel::hideControlsHint, [](QSize s) { return QPointF(s.width(), 12); }, true, true,
            Anchor::topCenter};
}

// --- SearchStep ---

void SearchStep::show(int step, int count) {
    TourStep::show(step, count);
    if (!shown(call(targets_.timelineWindow))) return;
    call(targets_.startSearch);
    showOver(
        {Panel::search, Panel::filter}, "Search",
        "One of the most important tools to recall moments is the search, use it to enter a keyword and/or "
        "filter results.");
}

TimelinePanelStep::Placement SearchStep::placement() const {
    return {Panel::filter, [](QSize s) { return QPointF(s.width() * 0.5, s.height() - 12); }, true, true,
            Anchor::topCenter};
}

// --- ExitMnemixStep ---

void ExitMnemixStep::show(int step, int count) {
    TourStep::show(step, count);
    showOver({Panel::closeButton}, "Close", "Click X or [ESC] to exit Pilvar.");
}

TimelinePanelStep::Placement ExitMnemixStep::placement() const {
    return {Panel::closeButton, [](QSize s) { return QPointF(s.width() - 12, s.height() * 1.5); }, false,
            true, Anchor::leftTop};
}

void ExitMnemixStep::finish(bool skipped) {
    TimelinePanelStep::finish(skipped);
    // Moved on or skipped alike.
    if (shown(call(targets_.timelineWindow)))
        call(targets_.quitTimeline);
    else
        call(targets_.launchTimeline, call(targets_.openInWindow));
}

// --- RulerStep ---

namespace {

MnemixScaleView* scaleOf(QWidget* slider) {
    auto* view = dynamic_cast<MnemixSliderView*>(slider);
    return view ? view->scale() : nullptr;
}

}  // namespace

void RulerStep::show(int step, int count) {
    TourStep::show(step, count);
    if (!showOver({Panel::slider}, {}, {}, false)) return;
    MnemixScaleView* scale = scaleOf(panel(Panel::slider));
    if (!scale) return;
    savedMarks_ = scale->marks();
    scale->setMarks(demonstrationMarks());
    setTexts(*this, "Ruler", text());
    place(placement());
}

std::vector<SliderMark> RulerStep::demonstrationMarks() const {
    return {{SliderMark::Style::crop, 0.45, 0.45}};
}

QString RulerStep::text() const {
    return "As you continue using Pilvar, more and more special moments will be detected automagically (like "
           "purchases, flight checkins and “likes”) making it very easy to find them again!";
}

TimelinePanelStep::Placement RulerStep::placement() const {
    return {Panel::slider, [](QSize s) { return QPointF(s.width() * 0.5, 22); }, true, false,
            Anchor::bottomCenter};
}

void RulerStep::finish(bool skipped) {
    // The user's own marks come back rather than an empty ruler.
    if (MnemixScaleView* scale = scaleOf(panel(Panel::slider)); scale && savedMarks_)
        scale->setMarks(*savedMarks_);
    savedMarks_.reset();
    TimelinePanelStep::finish(skipped);
}

std::vector<SliderMark> RulerSecondStep::demonstrationMarks() const {
    return {{SliderMark::Style::crop, 0.45, 0.45}, {SliderMark::Style::heart, 0.40, 0.40}};
}

QString RulerSecondStep::text() const {
    return "The ruler shows special moments that have been detected by Pilvar, like this software "
           "installation.";
}

// --- ScrollTimelineStep ---

void ScrollTimelineStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(*this, "Multitouch",
             QStringLiteral("Use two finger scrolling to move in time. Keep [%1] pressed for extra speed!")
                 .arg(QString::fromStdString(commandKeyName())));
    QWidget* view = call(targets_.timelineView);
    QWidget* slider = timelinePanel(targets_, TourTargets::Panel::slider);
    QWidget* intervals = timelinePanel(targets_, TourTargets::Panel::intervals);
    if (!shown(call(targets_.timelineWindow)) || !view || !slider || !intervals) return;
    dim(view, {childHolding(view, slider)}, false);
    placePopover(at(intervals, intervals->width() * 0.5, 12), true, false, Anchor::bottomCenter);
    startSwipe(view);
}

// --- LocationStep ---

void LocationStep::show(int step, int count) {
    TourStep::show(step, count);
    showOver({Panel::locationButton}, "Location",
             "Location and time are shown here, click icon or hit [M] to expand this view.");
}

TimelinePanelStep::Placement LocationStep::placement() const {
    return {Panel::locationButton, [](QSize s) { return QPointF(s.width() * 0.5, s.height() - 12); }, true,
            true, Anchor::topCenter};
}

void LocationStep::refreshPlacement() {
    if (!call(targets_.timelineWindow)) return;
    QWidget* callout = stepController() ? stepController()->window() : nullptr;
    fadeOut(callout, fadeDuration, [this] {
        removePopover();
        if (!panel(Panel::locationButton)) return;
        place(placement());
        QWidget* callout = stepController()->window();
        auto* fade = new QPropertyAnimation(callout, "windowOpacity", scope());
        fade->setDuration(int(fadeDuration * 1000));
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

}  // namespace tavrinox
