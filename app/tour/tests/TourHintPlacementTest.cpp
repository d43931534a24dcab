// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include "../../timeline/controller/tests/ControllerFixture.h"
#include "RealSwitcher.h"
#include "tests/support/EventLoop.h"
#include "tests/support/NamedChild.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "tour/TourGuide.h"
#include "tour/TourSteps.h"

namespace hintplacement {

using Task = tavrinox::SwitcherTask;

using tourtest::Switcher;

bool stepIs(tavrinox::TourGuide& guide, const char* name) {
    return guide.currentStep() && std::string(guide.currentStep()->name()) == name;
}

// The callout once placed (until then its window is a point).
QWidget* placedCallout() {
    QWidget* popover = testsupport::shownWindow("tourPopoverWindow");
    return popover && popover->width() > 1 ? popover : nullptr;
}

// The screen with the callout and the cards painted in from their own
// pictures: without a compositor a grab of the screen leaves their
// translucent windows black.
void screenshot(const std::string& name) {
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QPainter painter(&screen);
    for (const char* window : {"taskHint", "togglesHint", "tourPopoverWindow"})
        if (QWidget* shown = testsupport::shownWindow(window); shown && shown->width() > 1)
            painter.drawPixmap(shown->geometry().topLeft(), shown->grab());
    painter.end();
    testsupport::saveScreenshot(screen, "TourHintPlacementTest/" + name);
}

// Tab in the task-switching step shows the chosen task's card: it keeps
// off the step's callout and its Next button, and off the switcher; the
// pause step after it shows no task card.
TEST(TourHintPlacement, TheTaskCardKeepsOffItsCalloutAndGoesWithItsStep) {
    Switcher s(true);
    tavrinox::TourGuide guide(s.taskAndPauseTour());
    guide.showCurrentStep();
    ASSERT_TRUE(testsupport::spinUntil([] { return QApplication::activeWindow() != nullptr; },
                                       testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil([] { return placedCallout() != nullptr; }, testsupport::hangGuard));
    QWidget* panel = s.switcher->panel();
    for (const Task task : {Task::ask, Task::search, Task::view}) {
        SCOPED_TRACE(rawValue(task));
        ASSERT_TRUE(testsupport::xdotool({"key", "Tab"}));
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return s.switcher->activeTask() == task; }, testsupport::hangGuard));
        QWidget* card = nullptr;
        ASSERT_TRUE(testsupport::spinUntil([&] { return (card = testsupport::shownWindow("taskHint")); },
                                           testsupport::hangGuard));
        const QRect cardFrame = card->frameGeometry();
        const QRect callout = placedCallout()->frameGeometry();
        EXPECT_FALSE(cardFrame.intersects(callout)) << "card " << cardFrame.x() << "," << cardFrame.y();
        EXPECT_FALSE(cardFrame.intersects(panel->frameGeometry()));
        auto* next = testsupport::namedChild<QWidget>(placedCallout(), "actionBtn");
        const QRect nextFrame(next->mapToGlobal(QPoint(0, 0)), next->size());
        EXPECT_FALSE(cardFrame.intersects(nextFrame));
        if (task == Task::search) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return card->windowHandle()->isExposed(); },
                                               testsupport::hangGuard));
            screenshot("step2");
        }
    }
    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return stepIs(guide, "TogglePauseStep") && placedCallout(); },
                                       testsupport::hangGuard));
    ASSERT_TRUE(
        testsupport::spinUntil([] { return !testsupport::shownWindow("taskHint"); }, testsupport::hangGuard));
    EXPECT_EQ(s.switcher->activeTask(), Task::view);
    screenshot("step3");
    guide.skip();
    // The switcher's next open places its cards as usual again.
    s.switcher->showTaskSwitcher(false);
    s.switcher->selectTask(Task::ask);
    QWidget* card = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] { return (card = testsupport::shownWindow("taskHint")); },
                                       testsupport::hangGuard));
    EXPECT_GT(card->frameGeometry().top(), panel->frameGeometry().bottom());
    s.switcher->dismissTaskSwitcher();
}

// The first step's backdrop is a still picture of the screen: a window
// another program opens meanwhile shows in it, as the picture is taken again.
TEST(TourHintPlacement, TheFirstBackdropFollowsAWindowOpenedMeanwhile) {
    Switcher s;
    tavrinox::HomeBaseStep step(s.targets());
    step.show(1, 11);
    QLabel* picture = nullptr;
    const auto pictureAt = [&](QPoint point) -> std::optional<QColor> {
        QWidget* backdrop = testsupport::shownWindow("tourStepPopup");
        picture = backdrop ? backdrop->findChild<QLabel*>("blurredScreenPicture") : nullptr;
        if (!picture || picture->pixmap().isNull()) return std::nullopt;
        return picture->pixmap().toImage().pixelColor(point);
    };
    const QPoint inOther(160, 160);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return pictureAt(inOther).has_value(); }, testsupport::hangGuard));
    ASSERT_LT(pictureAt(inOther)->lightness(), 128);
    // xev's window is white.
    QProcess other;
    other.start("xev", {"-geometry", "200x200+60+60", "-name", "otherProgram", "-event", "button"});
    ASSERT_TRUE(other.waitForStarted(testsupport::hangGuardMs));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const auto colour = pictureAt(inOther);
            return colour && colour->lightness() > 200;
        },
        testsupport::hangGuard));
    if (picture)
        testsupport::saveScreenshot(picture->pixmap().toImage(), "TourHintPlacementTest/step1-retaken");
    other.kill();
    other.waitForFinished();
    step.end(true);
}

// The timeline step's callout stands over the slider, beside the date the
// real timeline shows above its strip, never over it.
class TimelineStepCallout : public controllertest::MnemixModeControllerTest {};

TEST_F(TimelineStepCallout, LeavesTheDateAboveTheStripInSight) {
    recordFrames(600);
    makeController();
    ASSERT_TRUE(launchAndWait(false));
    QWidget* date = child("rangeLabel");
    ASSERT_NE(date, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return date->isVisible(); }, testsupport::hangGuard));
    tavrinox::TourTargets targets;
    targets.timelineWindow = [this] { return window.get(); };
    targets.timelineView = [this] { return controller->view(); };
    tavrinox::ViewerTimelineStep step(targets);
    step.show(8, 11);
    ASSERT_TRUE(testsupport::spinUntil([] { return placedCallout() != nullptr; }, testsupport::hangGuard));
    const QRect dateFrame(date->mapToGlobal(QPoint(0, 0)), date->size());
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return placedCallout() && !placedCallout()->frameGeometry().intersects(dateFrame); },
        testsupport::hangGuard))
        << "callout " << placedCallout()->frameGeometry().x() << " date " << dateFrame.x() << "-"
        << dateFrame.right();
    // Still pointing at the slider, standing on it.
    QWidget* slider = child("slider");
    const QRect sliderFrame(slider->mapToGlobal(QPoint(0, 0)), slider->size());
    EXPECT_EQ(placedCallout()->frameGeometry().bottom() + 1, sliderFrame.top() + 12);
    testsupport::spin(600);
    screenshot("step8");
    step.end(true);
}

}  // namespace hintplacement
