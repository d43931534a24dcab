// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "RealSwitcher.h"
#include "RecordingDelegate.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderStatus.h"
#include "taskswitcher/TaskSwitcher.h"
#include "tests/support/EventLoop.h"
#include "tests/support/NamedChild.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "tour/TourGuide.h"
#include "tour/TourSteps.h"
#include "ui/Buttons.h"

namespace {

using namespace std::chrono_literals;
using tavrinox::StepPopup;
using tavrinox::TourStep;

// A step with nothing of its own but a backdrop and the popover in the
// middle of the screen.
class CentreStep : public TourStep {
public:
    using TourStep::TourStep;
    const char* name() const override { return "CentreStep"; }
    void show(int step, int count) override {
        TourStep::show(step, count);
        stepController()->hintLabel->setText("Centre");
        makePopup(25, true, false);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        placePopover(screen.center(), true, true, tavrinox::StepTourViewController::Anchor::topCenter);
    }
};

using Delegate = tourtest::RecordingDelegate;

// Notes the presses that reach it.
class ClickCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

std::vector<std::string> order(const QWidget& container) {
    std::vector<std::string> names;
    for (QObject* child : container.children())
        if (auto* w = qobject_cast<QWidget*>(child)) names.push_back(w->objectName().toStdString());
    return names;
}

std::vector<StepPopup*> stepPopupsShown() {
    std::vector<StepPopup*> shown;
    for (StepPopup* p : StepPopup::all())
        if (p->isVisible()) shown.push_back(p);
    return shown;
}

TEST(TourStepDim, KeptViewsGoAboveTheShadeInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<const char*> keep;  // by name; "outside" is no subview
        std::vector<std::string> dimmed;
        std::vector<std::string> undimmed;
    };
    const Case cases[] = {
        {"keep C and A", {"C", "A"}, {"B", "D", "dimScreen", "A", "C"}, {"B", "D", "A", "C"}},
        {"keep D", {"D"}, {"A", "B", "C", "dimScreen", "D"}, {"A", "B", "C", "D"}},
        {"keep a view elsewhere", {"outside"}, {"dimScreen", "A", "B", "C", "D"}, {"A", "B", "C", "D"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget container, outside;
        outside.setObjectName("outside");
        for (const char* n : {"A", "B", "C", "D"}) (new QWidget(&container))->setObjectName(n);
        std::vector<QWidget*> keep;
        for (const char* n : c.keep)
            keep.push_back(std::string(n) == "outside" ? &outside : container.findChild<QWidget*>(n));
        CentreStep step;
        step.dim(&container, keep, false);
        EXPECT_EQ(order(container), c.dimmed);
        // A second dim is none.
        step.dim(&container, keep, true);
        EXPECT_EQ(order(container), c.dimmed);
        step.undim();
        EXPECT_EQ(order(container), c.undimmed);
    }
}

TEST(TourStepDim, ShadeFollowsTheAppearance) {
    QPalette dark, light;
    dark.setColor(QPalette::Window, QColor(30, 30, 34));
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    const QColor d = TourStep::shadeColor(dark), l = TourStep::shadeColor(light);
    EXPECT_NEAR(d.redF(), 0.5723, 0.002);
    EXPECT_NEAR(d.greenF(), 0.5723, 0.002);
    EXPECT_NEAR(d.alphaF(), 0.5, 0.002);
    EXPECT_EQ(l.rgb() & 0xffffff, 0u);
    EXPECT_NEAR(l.alphaF(), 0.35, 0.002);
}

TEST(TourStepBase, NumbersItsPopoverAndForwardsOnlyToADelegate) {
    CentreStep step;
    step.show(3, 11);
    EXPECT_EQ(step.stepController()->stepLabel->text(), "3 of 11");
    step.stepControllerDidTapNext(*step.stepController());  // no delegate: nothing
    Delegate delegate;
    step.delegate = &delegate;
    step.stepControllerDidTapNext(*step.stepController());
    step.stepControllerDidSkip(*step.stepController());
    step.stepControllerDidRequestRestart(*step.stepController());
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"finish", "skip", "restart"}));
    step.show(11, 11);
    EXPECT_EQ(step.stepController()->stepLabel->text(), "11 of 11");
    step.end(false);
    ASSERT_TRUE(testsupport::spinUntil([] { return stepPopupsShown().empty(); }));
}

TEST(TourStepPopup, SwallowsClicksButForButtonsAndLetsGoWhileAnotherProgramIsFocused) {
    ClickCounter below;
    below.setObjectName("windowBelow");
    below.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, 0));
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below, testsupport::hangGuardMs));
    std::vector<std::uint32_t> whitelisted;
    tavrinox::TourTargets targets;
    targets.whitelistWindow = [&](std::uint32_t id) { whitelisted.push_back(id); };
    CentreStep step(targets);
    Delegate delegate;
    step.delegate = &delegate;
    step.show(1, 11);
    auto* popover = testsupport::shownWindow("tourPopoverWindow");
    auto* backdrop = testsupport::shownWindow("tourStepPopup");
    ASSERT_NE(popover, nullptr);
    ASSERT_NE(backdrop, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop, testsupport::hangGuardMs));
    ASSERT_TRUE(testsupport::spinUntil(
        [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, testsupport::hangGuard));
    // Both go to the screen-text capture: a step stays up while the user
    // works in other programs, and the recorder, which never records our
    // windows, reads their own pixels under the backdrop.
    std::sort(whitelisted.begin(), whitelisted.end());
    std::vector<std::uint32_t> expected{std::uint32_t(popover->winId()), std::uint32_t(backdrop->winId())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(whitelisted, expected);
    testsupport::spin(600);
    testsupport::saveScreenshot(*backdrop, "TourStepTest/popup");

    testsupport::clickAt(*backdrop, QPoint(30, 30));
    testsupport::spin(300);
    EXPECT_EQ(below.presses, 0);
    auto* skip = testsupport::namedChild<tavrinox::CleanClickableButton>(popover, "skipBtn");
    testsupport::clickAt(*skip, skip->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return delegate.calls == std::vector<std::string>{"skip"}; }));

    // Another program takes the keyboard mid-step: its clicks reach it.
    QProcess other;
    other.start("xev", {"-geometry", "200x200+60+60", "-name", "otherProgram", "-event", "button"});
    ASSERT_TRUE(other.waitForStarted(testsupport::hangGuardMs));
    QByteArray printed;
    QObject::connect(&other, &QProcess::readyReadStandardOutput,
                     [&] { printed += other.readAllStandardOutput(); });
    ASSERT_TRUE(testsupport::spinUntil(
        [] {
            return QProcess::execute("xdotool", {"search", "--onlyvisible", "--name", "otherProgram"}) == 0;
        },
        testsupport::hangGuard));
    ASSERT_TRUE(testsupport::xdotool(
        {"search", "--onlyvisible", "--name", "otherProgram", "windowactivate", "--sync"}));
    ASSERT_TRUE(testsupport::spinUntil(
        [] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !static_cast<StepPopup*>(backdrop)->capturesClicks(); }));
    testsupport::spin(200);
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "160", "160", "click", "1"}));
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return printed.contains("ButtonPress"); }, testsupport::hangGuard))
        << printed.toStdString();
    testsupport::saveScreenshot(*backdrop, "TourStepTest/otherProgramFocused");
    other.kill();
    other.waitForFinished();
    step.end(true);
    ASSERT_TRUE(testsupport::spinUntil([] { return stepPopupsShown().empty(); }));
}

using tourtest::Switcher;

TEST(TourSteps, HomeBasePlacesItsPopoverLaterAndEndingFirstLeavesNothing) {
    Switcher s;
    {
        // The text names the configured switch key as the settings do.
        auto targets = s.targets();
        targets.switchShortcut = [] {
            tavrinox::GlobalKeybindPreferences superTab;
            superTab.control = true;
            superTab.characters = "\t";
            return std::optional(superTab);
        };
        tavrinox::HomeBaseStep step(targets);
        step.show(1, 11);
        EXPECT_TRUE(step.stepController()->descriptionLabel->text().startsWith(
            "[Super+Tab] is the only shortcut you need to know."))
            << step.stepController()->descriptionLabel->text().toStdString();
        ASSERT_TRUE(s.switcher->isVisible());
        EXPECT_TRUE(s.switcher->disabled());
        EXPECT_EQ(s.switcher->activeTask(), tavrinox::SwitcherTask::none);
        // Until placed the callout's window is a point that holds the keys.
        QWidget* popover = testsupport::shownWindow("tourPopoverWindow");
        ASSERT_NE(popover, nullptr);
        EXPECT_EQ(popover->size(), QSize(1, 1));
        EXPECT_TRUE(
            testsupport::spinUntil([&] { return popover->isActiveWindow(); }, testsupport::hangGuard));
        // Placed 0.5 s later at the middle of the switcher's bottom edge,
        // where its fade-in starts from clear.
        ASSERT_TRUE(testsupport::spinUntil([&] { return popover->width() > 1; }, testsupport::hangGuard));
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(
            testsupport::namedChild<QWidget>(popover, "stepTourPopover")->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_LT(effect->opacity(), 0.5);
        QWidget* panel = s.switcher->panel();
        const QPoint bottomMiddle = panel->mapToGlobal(QPoint(panel->width() / 2, panel->height()));
        EXPECT_EQ(popover->geometry().top(), bottomMiddle.y());
        EXPECT_NEAR(popover->geometry().center().x(), bottomMiddle.x(), 1);
        testsupport::spin(600);
        testsupport::saveScreenshot(*testsupport::shownWindow("tourStepPopup"), "TourStepTest/homeBase");
        step.end(false);
        EXPECT_FALSE(s.switcher->isVisible());
    }
    // Ended within the delay: nothing comes up afterwards.
    tavrinox::HomeBaseStep step(s.targets());
    step.show(1, 11);
    testsupport::spin(200);
    step.end(true);
    testsupport::spin(700);
    EXPECT_TRUE(stepPopupsShown().empty());
    EXPECT_FALSE(s.switcher->isVisible());
}

// The second step asks for Tab: typed while the tour holds the keyboard,
// it moves the switcher's choice along Ask, Search and Viewer, Shift+Tab
// back; Return still goes on.
TEST(TourSteps, TabInTheTaskSwitchingStepMovesTheSwitchersChoice) {
    Switcher s;
    tavrinox::TourGuide guide(s.taskAndPauseTour());
    guide.showCurrentStep();
    // One of the tour's windows holds the keyboard, as the step shows them.
    ASSERT_TRUE(testsupport::spinUntil([] { return QApplication::activeWindow() != nullptr; },
                                       testsupport::hangGuard));
    testsupport::spin(700);
    using Task = tavrinox::SwitcherTask;
    EXPECT_EQ(s.switcher->activeTask(), Task::none);
    struct Press {
        const char* keys;
        Task chosen;
    };
    for (const Press& press : {Press{"Tab", Task::ask}, Press{"Tab", Task::search}, Press{"Tab", Task::view},
                               Press{"Tab", Task::ask}, Press{"shift+Tab", Task::view}}) {
        ASSERT_TRUE(testsupport::xdotool({"key", press.keys}));
        EXPECT_TRUE(testsupport::spinUntil([&] { return s.switcher->activeTask() == press.chosen; },
                                           testsupport::hangGuard))
            << press.keys << " left " << rawValue(s.switcher->activeTask());
        EXPECT_STREQ(guide.currentStep()->name(), "TaskSwitchingStep");
    }
    testsupport::saveScreenshot(*s.switcher->panel()->window(), "TourStepTest/tabMovesTheChoice");
    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return guide.currentStep() && std::string(guide.currentStep()->name()) == "TogglePauseStep"; },
        testsupport::hangGuard));
    guide.skip();
    EXPECT_TRUE(testsupport::spinUntil([] { return stepPopupsShown().empty(); }, testsupport::hangGuard));
}

TEST(TourSteps, ViewerFrameLeavesRoomBelowTheTimeline) {
    EXPECT_EQ(tavrinox::ViewerStep::timelineFrame(QRect(0, 0, 1280, 1024)), QRect(20, 40, 1240, 584));
    EXPECT_EQ(tavrinox::ViewerStep::timelineFrame(QRect(1280, 0, 1920, 1080)), QRect(1300, 40, 1880, 640));
}

}  // namespace

namespace {

TEST(TourSteps, StartMagicCelebratesAndEndsByItselfUnlessEndedFirst) {
    Switcher s;
    Delegate delegate;
    {
        tavrinox::StartMagicStep step(s.targets());
        step.delegate = &delegate;
        step.show(11, 11);
        EXPECT_EQ(s.switcher->activeTask(), tavrinox::SwitcherTask::view);
        // The celebration comes half a second in and closes when played.
        ASSERT_TRUE(testsupport::spinUntil([] { return testsupport::shownWindow("tourCelebration"); },
                                           testsupport::hangGuard));
        EXPECT_EQ(s.switcher->activeTask(), tavrinox::SwitcherTask::ask);
        testsupport::spin(400);
        testsupport::saveScreenshot(*testsupport::shownWindow("tourCelebration"), "TourStepTest/celebration");
        ASSERT_TRUE(testsupport::spinUntil([] { return !testsupport::shownWindow("tourCelebration"); },
                                           testsupport::hangGuard));
        EXPECT_FALSE(s.switcher->isVisible());
        // Left alone it finishes once, about 7.5 s after it showed.
        EXPECT_TRUE(delegate.calls.empty());
        ASSERT_TRUE(testsupport::spinUntil([&] { return !delegate.calls.empty(); }, testsupport::hangGuard));
        testsupport::spin(500);
        EXPECT_EQ(delegate.calls, std::vector<std::string>{"finish"});
        step.end(false);
    }
    // Ended at 1 s: the later fade and finish never come.
    delegate.calls.clear();
    tavrinox::StartMagicStep step(s.targets());
    step.delegate = &delegate;
    step.show(11, 11);
    testsupport::spin(1000);
    step.end(false);
    testsupport::spin(8000);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_TRUE(stepPopupsShown().empty());
    EXPECT_FALSE(s.switcher->isVisible());
}

}  // namespace

namespace {

// The search step over the real switcher and a plain window standing for
// the search panel's place; what it asks of the search is noted.
struct SearchTargets {
    Switcher s;
    QWidget panel;
    std::vector<std::string> calls;
    tavrinox::TourTargets targets() {
        auto t = s.targets();
        panel.setObjectName("searchPanelPlace");
        panel.resize(600, 400);
        t.showSearchWindow = [this](bool activate, bool disabled) {
            calls.push_back(std::string("show ") + (activate ? "active" : "inactive") +
                            (disabled ? " disabled" : ""));
            panel.show();
        };
        t.searchPanel = [this] { return &panel; };
        t.runSearch = [this](const std::string& text) { calls.push_back("search " + text); };
        return t;
    }
};

TEST(TourSteps, SearchRunsTheExampleOnceAndEndingEarlyOpensNothing) {
    {
        SearchTargets w;
        tavrinox::SearchTaskStep step(w.targets());
        step.show(6, 11);
        EXPECT_EQ(w.s.switcher->activeTask(), tavrinox::SwitcherTask::ask);
        ASSERT_TRUE(testsupport::spinUntil([&] { return w.calls.size() == 2; }, testsupport::hangGuard));
        EXPECT_EQ(w.calls, (std::vector<std::string>{"show inactive disabled", "search pilvar"}));
        EXPECT_FALSE(w.s.switcher->isVisible());
        // The callout points at the middle of the panel's right edge.
        QWidget* callout = testsupport::shownWindow("tourPopoverWindow");
        ASSERT_NE(callout, nullptr);
        EXPECT_EQ(callout->x(), w.panel.mapToGlobal(QPoint(w.panel.width(), 0)).x());
        testsupport::spin(1000);
        EXPECT_EQ(w.calls.size(), 2u);
        step.end(false);
        EXPECT_FALSE(w.panel.isVisible());
    }
    SearchTargets w;
    tavrinox::SearchTaskStep step(w.targets());
    step.show(6, 11);
    testsupport::spin(300);
    step.end(true);
    testsupport::spin(1200);
    EXPECT_TRUE(w.calls.empty());
    EXPECT_FALSE(w.panel.isVisible());
    EXPECT_FALSE(w.s.switcher->isVisible());
    EXPECT_TRUE(stepPopupsShown().empty());
}

}  // namespace

namespace {

// A window standing for the timeline: its view with a slider and a close
// button among other parts.
struct TimelinePlace {
    QWidget window;
    QWidget* view = new QWidget(&window);
    TimelinePlace() {
        window.setObjectName("timelinePlace");
        window.setGeometry(100, 100, 900, 600);
        view->setObjectName("mnemixView");
        view->setGeometry(window.rect());
        for (const char* name : {"framePlayer", "slider", "closeButton"})
            (new QWidget(view))->setObjectName(name);
        view->findChild<QWidget*>("framePlayer")->setGeometry(view->rect());
        view->findChild<QWidget*>("slider")->setGeometry(50, 500, 800, 60);
        view->findChild<QWidget*>("closeButton")->setGeometry(20, 20, 24, 24);
        window.show();
    }
    tavrinox::TourTargets targets() {
        tavrinox::TourTargets t;
        t.timelineWindow = [this] { return &window; };
        t.timelineView = [this] { return view; };
        return t;
    }
};

// The picture's offsets from where it rests, as it moves, each with the
// time since the step showed.
struct SwipeMoves : QObject {
    struct Move {
        qint64 ms;
        int dx;
    };
    QElapsedTimer sinceShown;
    QPoint rest;
    std::vector<Move> moves;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move)
            moves.push_back({sinceShown.elapsed(), static_cast<QWidget*>(watched)->x() - rest.x()});
        return false;
    }
    // The first move from `from` on whose offset passes `test`; none at the end.
    template <typename Test>
    std::size_t first(Test test, std::size_t from = 0) const {
        while (from < moves.size() && !test(moves[from].dx)) ++from;
        return from;
    }
};

TEST(TourSteps, ScrollingSwingsRightThenLeftThenRestsAndLeavesNothing) {
    TimelinePlace timeline;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&timeline.window, testsupport::hangGuardMs));
    tavrinox::ViewerScrollingStep step(timeline.targets());
    SwipeMoves swipeMoves;
    swipeMoves.sinceShown.start();
    step.show(9, 11);
    auto* swipe = timeline.view->findChild<QWidget*>("T52TourSwipe");
    ASSERT_NE(swipe, nullptr);
    swipeMoves.rest = swipe->pos();
    swipe->installEventFilter(&swipeMoves);
    // The speed key by this desktop's name, not a Mac symbol.
    EXPECT_TRUE(
        step.stepController()->descriptionLabel->text().endsWith("Keep Ctrl pressed for extra speed!"));
    auto* dim = timeline.view->findChild<QWidget*>("dimScreen");
    ASSERT_NE(dim, nullptr);
    // The slider stays above the shade; the player below it.
    const auto children = timeline.view->children();
    EXPECT_LT(children.indexOf(timeline.view->findChild<QWidget*>("framePlayer")), children.indexOf(dim));
    EXPECT_GT(children.indexOf(timeline.view->findChild<QWidget*>("slider")), children.indexOf(dim));
    // The callout stands on the slider's top edge.
    QWidget* callout = testsupport::shownWindow("tourPopoverWindow");
    ASSERT_NE(callout, nullptr);
    auto* slider = timeline.view->findChild<QWidget*>("slider");
    EXPECT_EQ(callout->geometry().bottom() + 1, slider->mapToGlobal(QPoint(0, 12)).y());

    // Out right and back, out left and back, a rest, then right again.
    const auto& moves = swipeMoves.moves;
    const auto outRight = [&] { return swipeMoves.first([](int dx) { return dx == 50; }); };
    const auto backFromRight = [&] { return swipeMoves.first([](int dx) { return dx == 0; }, outRight()); };
    const auto outLeft = [&] { return swipeMoves.first([](int dx) { return dx == -50; }, backFromRight()); };
    const auto rested = [&] { return swipeMoves.first([](int dx) { return dx == 0; }, outLeft()); };
    const auto again = [&] { return swipeMoves.first([](int dx) { return dx != 0; }, rested()); };
    ASSERT_TRUE(testsupport::spinUntil([&] { return again() < moves.size(); }));
    testsupport::saveScreenshot(timeline.window, "TourStepTest/scrolling");
    EXPECT_GE(swipeMoves.first([](int dx) { return dx < 0; }), backFromRight()) << "left before right";
    EXPECT_EQ(swipeMoves.first([](int dx) { return dx > 0; }, backFromRight()), again())
        << "right before the left swing and the rest";
    // Never sooner than the swings and the rest last, however much later:
    // Qt's animation clock may run 50 ms ahead of a start, a coarse timer
    // fire 5% early.
    EXPECT_GE(moves[outRight()].ms, 450);
    EXPECT_GE(moves[outLeft()].ms, 1400);
    EXPECT_GE(moves[again()].ms - moves[rested()].ms, 1900);
    step.end(false);
    EXPECT_EQ(timeline.view->findChild<QWidget*>("T52TourSwipe"), nullptr);
    EXPECT_EQ(timeline.view->findChild<QWidget*>("dimScreen"), nullptr);
    EXPECT_TRUE(testsupport::spinUntil([] { return stepPopupsShown().empty(); }));
}

}  // namespace
