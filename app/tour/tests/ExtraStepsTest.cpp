// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "RecordingDelegate.h"
#include "config/AppConfig.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "platform/UserDefaults.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueue.h"
#include "tests/support/NamedChild.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "timeline/controller/HintViewController.h"
#include "timeline/slider/MnemixScaleView.h"
#include "timeline/slider/MnemixSliderView.h"
#include "tour/ButtonSteps.h"
#include "tour/TourGuide.h"
#include "ui/WindowHelpers.h"
#include "ui/tests/UiTestSupport.h"

namespace {

using namespace std::chrono_literals;
using tavrinox::SliderMark;
using tavrinox::StepPopup;
using tavrinox::TourStep;

using Delegate = tourtest::RecordingDelegate;

std::vector<StepPopup*> visiblePopups() {
    std::vector<StepPopup*> shown;
    for (StepPopup* p : StepPopup::all())
        if (p->isVisible()) shown.push_back(p);
    return shown;
}

QWidget* placedPopover() {
    QWidget* popover = testsupport::shownWindow("tourPopoverWindow");
    return popover && popover->property("placed").toBool() ? popover : nullptr;
}

// The whole popover lies on the screen that holds it.
void expectOnScreen(const QWidget* popover) {
    const QRect screen = tavrinox::availableScreenArea(popover->geometry().center());
    EXPECT_TRUE(screen.contains(popover->frameGeometry()))
        << popover->frameGeometry().x() << "," << popover->frameGeometry().y() << " "
        << popover->frameGeometry().width() << "x" << popover->frameGeometry().height();
}

// The share of the screen's pixels in `area` that show the colour.
double shareShowing(const QRect& area, const QColor& colour) {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int near = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4, ++all) {
            const QColor c = screen.pixelColor(x, y);
            near += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                        std::abs(c.blue() - colour.blue()) <
                    30;
        }
    return all ? double(near) / all : 0;
}

// The real floating button and its menu; a window stands for the timeline.
class FloatingButtonSteps : public ::testing::Test {
protected:
    void SetUp() override {
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = &defaults;
        config = std::make_unique<tavrinox::AppConfig>(std::move(environment));
        config->setTaskSwitcherButton(false);
        tavrinox::OverlayServices services;
        services.config = config.get();
        services.defaults = &defaults;
        services.timelineVisible = [this] { return timeline.isVisible(); };
        services.isAudioRecording = [] { return false; };
        // The menu's timeline row opens it, as in the app.
        services.menu.actions[tavrinox::MetaMenuKind::mnemix] = [this] { timeline.show(); };
        overlay = tavrinox::OverlayViewController::create(std::move(services));
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return overlay->overlayWindow()->windowHandle()->isExposed(); }, testsupport::hangGuard));
        timeline.setObjectName("timelineStandIn");
        timeline.setGeometry(200, 200, 500, 300);
        uitest::pointerAway();
    }
    void TearDown() override {
        overlay.reset();
        testsupport::drainMainQueue();
        uitest::pointerAway();
    }
    tavrinox::TourTargets targets() {
        tavrinox::TourTargets t;
        t.floatingButton = [this]() -> QWidget* { return overlay->mnemixButton(); };
        t.floatingButtonWindow = [this] { return overlay->overlayWindow(); };
        t.floatingMenu = [this]() -> QWidget* { return overlay->menu(); };
        t.openFloatingMenu = [this] { overlay->showMenu(); };
        t.closeFloatingButtonPopups = [this] { overlay->mnemixButton()->closePopups(); };
        t.timelineWindow = [this] { return &timeline; };
        t.quitTimeline = [this] { timeline.hide(); };
        return t;
    }
    bool menuShown() const { return overlay->menu() && overlay->menu()->isVisible(); }
    // What the step watches came: its poll sees it and the step finishes,
    // once. Callers check it had not finished before the user acted, so the
    // finish is the poll's answer to that act.
    static void expectFinishedOnceByItsPoll(const Delegate& delegate) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return !delegate.calls.empty(); }, testsupport::hangGuard));
        testsupport::spin(800);
        EXPECT_EQ(delegate.calls, std::vector<std::string>{"finish"});
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"extrasteps.test", dir.path().toStdString()};
    std::unique_ptr<tavrinox::AppConfig> config;
    std::unique_ptr<tavrinox::OverlayViewController> overlay;
    QWidget timeline;
};

TEST(ClickMnemixStepPlace, ConvertsTheBottomLeftOriginOfTheButtonWindow) {
    using Step = tavrinox::ClickMnemixStep;
    EXPECT_EQ(Step::buttonWindowOrigin(QRect(0, 0, 1920, 1080), QSize(64, 64)), QPoint(1770, 916));
    EXPECT_EQ(Step::buttonWindowOrigin(QRect(1920, 0, 1280, 1024), QSize(64, 80)), QPoint(3050, 844));
}

TEST_F(FloatingButtonSteps, HoverMenuStepStandsAboveTheMenuAndFinishesOnceWhenTheTimelineOpens) {
    // Another program's window behind the backdrop, in a colour of its own.
    const QColor green(0, 160, 0);
    const QRect behind(200, 300, 400, 240);
    QProcess fixture;
    ASSERT_TRUE(uitest::otherProgramWindow(
        fixture, "pilvar-behind-backdrop",
        QString("%1x%2+%3+%4").arg(behind.width()).arg(behind.height()).arg(behind.x()).arg(behind.y()),
        {"-bg", green.name()}));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return shareShowing(behind, green) > 0.8; }, testsupport::hangGuard));

    tavrinox::HoverMenuStep step(targets());
    Delegate delegate;
    step.delegate = &delegate;
    step.show(1, 3);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return menuShown() && placedPopover(); }, testsupport::hangGuard));
    auto* button = overlay->mnemixButton();
    QWidget* popover = placedPopover();
    const int menuHeight = overlay->menu()->height();
    // Centred on the button's left edge unless that runs past the screen's
    // right edge, its bottom menu + button + 25 above the button's bottom.
    const QPoint buttonOrigin = button->mapToGlobal(QPoint(0, 0));
    const QRect screen = tavrinox::availableScreenArea(buttonOrigin);
    EXPECT_EQ(popover->x(), std::min(buttonOrigin.x() - popover->width() / 2,
                                     screen.x() + screen.width() - popover->width()));
    EXPECT_EQ(popover->y() + popover->height(),
              buttonOrigin.y() + button->height() - (menuHeight + button->height() + 25));
    expectOnScreen(popover);
    // The backdrop is shown over it, and what is behind stays in sight.
    QWidget* backdrop = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        backdrop = testsupport::shownWindow("tourStepPopup");
        return backdrop && backdrop->windowHandle()->isExposed();
    }));
    EXPECT_TRUE(backdrop->frameGeometry().contains(behind));
    EXPECT_GT(shareShowing(behind, green), 0.8);
    testsupport::saveScreenshot(*testsupport::shownWindow("tourStepPopup"), "ExtraStepsTest/hoverMenuStep");

    // The user opens the timeline from the menu's row.
    auto* row = overlay->menu()->item(tavrinox::MetaMenuKind::mnemix);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(delegate.calls.empty()) << "finished before the timeline opened";
    testsupport::clickAt(*row, row->rect().center());
    expectFinishedOnceByItsPoll(delegate);
    step.end(false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return visiblePopups().empty() && !menuShown(); }));
    fixture.kill();
    fixture.waitForFinished();
}

TEST_F(FloatingButtonSteps, ClickMnemixStepEndedEarlyLeavesNothingAndOtherwiseFinishesWhenTheMenuOpens) {
    {
        // Ended within the second after it closed the timeline.
        timeline.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&timeline, testsupport::hangGuardMs));
        tavrinox::ClickMnemixStep step(targets());
        Delegate delegate;
        step.delegate = &delegate;
        step.show(1, 3);
        EXPECT_FALSE(timeline.isVisible());
        testsupport::spin(500);
        step.end(false);
        testsupport::spin(1200);
        EXPECT_TRUE(visiblePopups().empty());
        EXPECT_TRUE(delegate.calls.empty());
    }
    {
        // No floating button to point at: no backdrop that would swallow
        // the clicks on the desktop.
        auto noButton = targets();
        noButton.floatingButton = [] { return nullptr; };
        tavrinox::ClickMnemixStep step(noButton);
        step.show(1, 3);
        testsupport::spin(int(tavrinox::ClickMnemixStep::hintDelay * 1000) + 800);
        for (StepPopup* popup : visiblePopups()) EXPECT_NE(popup->kind(), StepPopup::Kind::backdrop);
        step.end(true);
    }
    tavrinox::ClickMnemixStep step(targets());
    Delegate delegate;
    step.delegate = &delegate;
    step.show(1, 3);
    ASSERT_TRUE(testsupport::spinUntil([] { return placedPopover(); }, testsupport::hangGuard));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget* window = overlay->overlayWindow();
    const QPoint origin =
        tavrinox::ClickMnemixStep::buttonWindowOrigin(screen, window->frameGeometry().size());
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->frameGeometry().topLeft() == origin; },
                                       testsupport::hangGuard))
        << window->frameGeometry().x() << "," << window->frameGeometry().y();
    auto* button = overlay->mnemixButton();
    QWidget* popover = placedPopover();
    EXPECT_EQ(popover->x() + popover->width(),
              button->mapToGlobal(QPoint(0, 0)).x() + button->width() / 2 + 80);
    EXPECT_EQ(popover->y() + popover->height(), button->mapToGlobal(QPoint(0, 0)).y());
    expectOnScreen(popover);
    testsupport::spin(400);
    testsupport::saveScreenshot(*testsupport::shownWindow("tourStepPopup"), "ExtraStepsTest/clickMnemixStep");
    // The user hovers the button until its menu opens.
    EXPECT_TRUE(delegate.calls.empty()) << "finished before the menu opened";
    ASSERT_TRUE(uitest::hoverUntil(*button, [&] { return menuShown(); }));
    expectFinishedOnceByItsPoll(delegate);
    step.end(false);
    ASSERT_TRUE(testsupport::spinUntil([] { return visiblePopups().empty(); }));
}

TEST(UpdatesStep, PointsUnderTheStatusItemOnTheScreenUntilItEnds) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect area = tavrinox::availableScreenArea(screen.center());
    // Far from the edge the popover is centred on the point; by the edge it
    // moves inside the screen, still hanging from the item.
    const QRect items[] = {{screen.right() - 400, screen.top(), 24, 24},
                           {screen.right() - 30, screen.top(), 24, 24}};
    for (const QRect& item : items) {
        SCOPED_TRACE(item.x());
        tavrinox::TourTargets targets;
        targets.statusItemGeometry = [item] { return item; };
        tavrinox::UpdatesStep step(targets);
        step.show(2, 3);
        ASSERT_TRUE(testsupport::spinUntil([] { return placedPopover(); }, testsupport::hangGuard));
        QWidget* popover = placedPopover();
        EXPECT_EQ(popover->x(), std::min(item.right() + 1 + 8 - popover->width() / 2,
                                         area.x() + area.width() - popover->width()));
        EXPECT_EQ(popover->y(), std::max(item.bottom() + 1, area.y()));
        expectOnScreen(popover);
        EXPECT_EQ(testsupport::namedChild<QLabel>(popover, "hintLabel")->text(), "Icon");
        if (item.x() > screen.right() - 100) {
            testsupport::spin(300);
            testsupport::saveScreenScreenshot("ExtraStepsTest/updatesStepAtTheEdge");
        }
        step.end(true);
        ASSERT_TRUE(testsupport::spinUntil([] { return visiblePopups().empty(); }));
    }
}

// A window laid out as the timeline's: its panels by their names, the real
// slider with its ruler.
class TimelinePanels : public ::testing::Test {
protected:
    void SetUp() override {
        window.setObjectName("timelineStandIn");
        window.setGeometry(100, 80, 1200, 700);
        view = new QWidget(&window);
        view->setGeometry(window.rect());
        view->setAutoFillBackground(true);
        view->setStyleSheet("background: rgb(40,40,52);");
        const auto add = [this](QWidget* panel, const char* name, QRect frame) {
            panel->setParent(view);
            panel->setObjectName(name);
            panel->setGeometry(frame);
            return panel;
        };
        auto* hint = new tavrinox::HintViewController;
        hint->setText("Press H to hide the controls");
        add(hint, "hideControlsHint", QRect(450, 20, 300, 36));
        add(new QPushButton("X"), "closeButton", QRect(20, 20, 36, 36));
        location = static_cast<QPushButton*>(
            add(new QPushButton("Location"), "locationButton", QRect(1000, 20, 120, 36)));
        add(new QWidget, "searchController", QRect(400, 80, 400, 40));
        add(new QWidget, "filterPanel", QRect(400, 120, 400, 200));
        add(new QWidget, "intervalsBar", QRect(100, 520, 1000, 40));
        slider = static_cast<tavrinox::MnemixSliderView*>(
            add(new tavrinox::MnemixSliderView, "slider", QRect(100, 580, 1000, 90)));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::hangGuardMs));
    }
    tavrinox::TourTargets targets() {
        tavrinox::TourTargets t;
        t.timelineWindow = [this] { return &window; };
        t.timelineView = [this] { return view; };
        t.quitTimeline = [this] { calls.push_back("quit"); };
        t.launchTimeline = [this](bool inWindow) { calls.push_back(inWindow ? "launch window" : "launch"); };
        t.openInWindow = [] { return true; };
        t.showHideControlsHint = [this](bool force) { calls.push_back(force ? "hint forced" : "hint"); };
        t.startSearch = [this] { calls.push_back("search"); };
        return t;
    }
    QWidget window;
    QWidget* view = nullptr;
    QPushButton* location = nullptr;
    tavrinox::MnemixSliderView* slider = nullptr;
    std::vector<std::string> calls;
};

TEST_F(TimelinePanels, RulerStepsShowTheirMarksAndGiveTheUsersBack) {
    struct Case {
        std::function<std::unique_ptr<TourStep>(tavrinox::TourTargets)> make;
        std::vector<SliderMark> shown;
    };
    using Style = SliderMark::Style;
    const Case cases[] = {
        {[](auto t) { return std::make_unique<tavrinox::RulerStep>(t); }, {{Style::crop, 0.45, 0.45}}},
        {[](auto t) { return std::make_unique<tavrinox::RulerSecondStep>(t); },
         {{Style::heart, 0.40, 0.40}, {Style::crop, 0.45, 0.45}}},
    };
    const std::vector<SliderMark> users = {{Style::tag, 0.1, 0.1}, {Style::call, 0.7, 0.8}};
    for (const auto& c : cases) {
        slider->scale()->setMarks(users);
        const auto before = slider->scale()->marks();
        auto step = c.make(targets());
        step->show(1, 2);
        ASSERT_TRUE(testsupport::spinUntil([] { return placedPopover(); }, testsupport::hangGuard));
        EXPECT_EQ(slider->scale()->marks(), c.shown);
        // Standing on the slider's middle, 22 below its top.
        QWidget* popover = placedPopover();
        EXPECT_EQ(popover->x() + popover->width() / 2,
                  slider->mapToGlobal(QPoint(slider->width() / 2, 0)).x());
        EXPECT_EQ(popover->y() + popover->height(), slider->mapToGlobal(QPoint(0, 22)).y());
        testsupport::spin(300);
        testsupport::saveScreenshot(window, std::string("ExtraStepsTest/") + step->name());
        step->end(false);
        EXPECT_EQ(slider->scale()->marks(), before);
        ASSERT_TRUE(testsupport::spinUntil([] { return !placedPopover(); }));
        EXPECT_EQ(view->findChild<QWidget*>("dimScreen"), nullptr);
    }
}

TEST_F(TimelinePanels, ScrollSwingStopsWithTheStep) {
    tavrinox::ScrollTimelineStep step(targets());
    step.show(1, 1);
    auto* picture = view->findChild<QWidget*>("T52TourSwipe");
    ASSERT_NE(picture, nullptr);
    const QPoint rest = picture->pos();
    ASSERT_TRUE(testsupport::spinUntil([&] { return picture->pos() != rest; }, testsupport::hangGuard));
    testsupport::saveScreenshot(window, "ExtraStepsTest/scrollTimelineStep");
    step.end(false);
    // A whole cycle and its rest later, nothing swings again.
    testsupport::spin(3200);
    EXPECT_EQ(view->findChild<QWidget*>("T52TourSwipe"), nullptr);
    EXPECT_TRUE(visiblePopups().empty());
}

TEST_F(TimelinePanels, PanelStepsPointAtTheirPanelAndUndoTheirOwn) {
    struct Case {
        std::function<std::unique_ptr<TourStep>(tavrinox::TourTargets)> make;
        const char* panel;
        std::function<QPoint(QWidget* panel, QWidget* popover)> expected;  // the popover's pointer side
        std::function<QPoint(QWidget* popover)> actual;
        std::vector<std::string> callsAtShow, callsAtEnd;
    };
    const auto topCentre = [](QWidget* p) { return QPoint(p->x() + p->width() / 2, p->y()); };
    const Case cases[] = {
        {[](auto t) { return std::make_unique<tavrinox::KeyboardStep>(t); },
         "hideControlsHint",
         [](QWidget* panel, QWidget*) { return panel->mapToGlobal(QPoint(panel->width(), 12)); },
         topCentre,
         {"hint forced"},
         {"hint forced"}},
        {[](auto t) { return std::make_unique<tavrinox::SearchStep>(t); },
         "filterPanel",
         [](QWidget* panel, QWidget*) {
             return panel->mapToGlobal(QPoint(panel->width() / 2, panel->height() - 12));
         },
         topCentre,
         {"search"},
         {"search"}},
        {[](auto t) { return std::make_unique<tavrinox::ExitMnemixStep>(t); },
         "closeButton",
         [](QWidget* panel, QWidget*) {
             return panel->mapToGlobal(QPoint(panel->width() - 12, int(panel->height() * 1.5)));
         },
         [](QWidget* p) { return p->pos(); },
         {},
         {"quit"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        auto step = c.make(targets());
        SCOPED_TRACE(step->name());
        step->show(1, 3);
        ASSERT_TRUE(testsupport::spinUntil([] { return placedPopover(); }, testsupport::hangGuard));
        QWidget* panel = view->findChild<QWidget*>(c.panel);
        EXPECT_EQ(c.actual(placedPopover()), c.expected(panel, placedPopover()));
        EXPECT_EQ(calls, c.callsAtShow);
        ASSERT_NE(view->findChild<QWidget*>("dimScreen"), nullptr);
        testsupport::spin(300);
        testsupport::saveScreenshot(window, std::string("ExtraStepsTest/") + step->name());
        step->end(true);
        EXPECT_EQ(calls, c.callsAtEnd);
        EXPECT_EQ(view->findChild<QWidget*>("dimScreen"), nullptr);
        ASSERT_TRUE(testsupport::spinUntil([] { return !placedPopover(); }));
    }
}

TEST_F(TimelinePanels, LocationStepFollowsItsButtonThroughTheGuide) {
    QTemporaryDir dir;
    platform::UserDefaults defaults{"extrasteps.guide", dir.path().toStdString()};
    tavrinox::AppConfigEnvironment environment;
    environment.defaults = &defaults;
    tavrinox::AppConfig config(std::move(environment));
    tavrinox::TourGuideServices services;
    services.config = &config;
    services.makeSteps = [this] {
        std::vector<std::unique_ptr<TourStep>> steps;
        steps.push_back(std::make_unique<tavrinox::LocationStep>(targets()));
        return steps;
    };
    tavrinox::TourGuide guide(services);
    // The location panel opens: the button moves, as the timeline reports.
    QObject::connect(location, &QPushButton::clicked, [&] {
        location->move(location->x() - 300, location->y() + 100);
        guide.refreshCurrentStepSoon();
    });
    guide.showCurrentStep();
    EXPECT_FALSE(guide.isOverlayButtonStepActive());
    ASSERT_TRUE(testsupport::spinUntil([] { return placedPopover(); }, testsupport::hangGuard));
    const auto pointer = [this] {
        return location->mapToGlobal(QPoint(location->width() / 2, location->height() - 12));
    };
    const auto tip = [] {
        QWidget* p = placedPopover();
        return p ? QPoint(p->x() + p->width() / 2, p->y()) : QPoint();
    };
    EXPECT_EQ(tip(), pointer());
    testsupport::clickAt(*location, location->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return tip() == pointer(); }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil(
        [] { return placedPopover() && placedPopover()->windowOpacity() > 0.99; }, testsupport::hangGuard));
    testsupport::saveScreenshot(window, "ExtraStepsTest/locationStepMoved");
    guide.skip();
    ASSERT_TRUE(testsupport::spinUntil([] { return visiblePopups().empty(); }));
}

}  // namespace
