// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "shell/URLForwarding.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualTimers.h"
#include "tests/support/NamedChild.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "tour/TutorialHint.h"
#include "ui/Buttons.h"

namespace {

using namespace std::chrono_literals;
using tavrinox::HintStepHandler;
using tavrinox::StepPopup;

std::vector<StepPopup*> hintPopupsShown() {
    std::vector<StepPopup*> shown;
    for (StepPopup* p : StepPopup::all())
        if (p->isVisible()) shown.push_back(p);
    return shown;
}

std::vector<std::string> linkLines(const testsupport::LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& m : log.messages())
        if (m.find("niversal link") != std::string::npos || m.find("Launching tutorial") != std::string::npos)
            lines.push_back(m);
    return lines;
}

// The link table, once straight and once forwarded to the running
// instance through its URL socket as the desktop's handler does.
TEST(TutorialLink, OnlyTheExactTutorialPathOpensTheGettingStartedPage) {
    struct Case {
        const char* address;
        bool handled;
        std::vector<std::string> log;
    };
    const std::string got = "Got universal link: ";
    const Case cases[] = {
        {"pilvar://link?url=https%3A%2F%2Fpilvar.ai%2Ftutorial%3Fsrc%3Dmail",
         true,
         {got + "https://pilvar.ai/tutorial?src=mail", "Launching tutorial"}},
        {"pilvar://link?url=https%3A%2F%2Fpilvar.ai%2Ftutorial%2F",
         false,
         {got + "https://pilvar.ai/tutorial/", "Universal link path not supported"}},
        {"pilvar://link?url=https%3A%2F%2Fpilvar.ai%2FTutorial",
         false,
         {got + "https://pilvar.ai/Tutorial", "Universal link path not supported"}},
        // Not a web activity: refused without a word.
        {"pilvar://link?url=file%3A%2F%2F%2Ftutorial", false, {}},
        {"pilvar://link?url=", false, {}},
    };
    QTemporaryDir dir;
    const std::filesystem::path socket = dir.filePath("url.socket").toStdString();
    std::vector<QUrl> opened;
    std::vector<bool> answers;
    const auto route = [&](const QString& address) {
        if (auto activity = tavrinox::activityForAddress(address))
            answers.push_back(tavrinox::continueUserActivity(
                *activity, "site.example", [&](const QUrl& url) { opened.push_back(url); }));
    };
    mnemix::URLListener listener(route);
    ASSERT_TRUE(listener.listen(socket));
    for (bool forwarded : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.address) + (forwarded ? " forwarded" : ""));
            opened.clear();
            answers.clear();
            testsupport::LogCapture log;
            if (forwarded) {
                ASSERT_TRUE(mnemix::forwardURL(socket, c.address));
                ASSERT_TRUE(testsupport::spinUntil([&] { return !answers.empty(); }, testsupport::hangGuard));
            } else {
                route(c.address);
            }
            ASSERT_EQ(answers, std::vector<bool>{c.handled});
            EXPECT_EQ(opened.size(), c.handled ? 1u : 0u);
            if (c.handled) {
                EXPECT_EQ(opened[0], QUrl("https://site.example/getstarted"));
            }
            EXPECT_EQ(linkLines(log), c.log);
        }
    }
    // Other addresses of the scheme are no links; before the app runs a
    // tutorial link is still handled.
    EXPECT_FALSE(tavrinox::activityForAddress("pilvar://settings").has_value());
    EXPECT_TRUE(tavrinox::continueUserActivity(
        {tavrinox::UserActivity::browsingWeb, QUrl("https://a.b/tutorial")}, "site.example", {}));
}

TEST(TutorialHint, PointsEightRightOfTheStatusItemOrAtTheTopRightCorner) {
    const QRect screen(0, 0, 1600, 1000);
    using Step = tavrinox::TutorialHintStep;
    EXPECT_EQ(Step::hintPoint(QRect(1300, 0, 24, 24), screen, 400), QPoint(1332, 24));
    EXPECT_EQ(Step::hintPoint(QRect(), screen, 400), QPoint(1392, 0));
    EXPECT_EQ(Step::hintPoint(QRect(10, 970, 30, 30), QRect(0, 0, 800, 600), 400), QPoint(48, 1000));
}

struct Released {
    int count = 0;
};

tavrinox::TutorialHintServices services(testsupport::ManualTimers& timers, Released& released, QRect item) {
    tavrinox::TutorialHintServices s;
    s.statusItem = [item] { return item; };
    s.timers = timers.factory();
    s.releaseDock = [&released] { ++released.count; };
    return s;
}

QWidget* popover() {
    return testsupport::shownWindow("tourPopoverWindow");
}

TEST(TutorialHint, ShowsCloseOnlyAndEndsOnCloseOrAfterFiveSecondsReleasingOnce) {
    testsupport::ManualTimers timers;
    Released released;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect item(screen.right() - 300, screen.top(), 24, 24);

    // Left alone: the timer ends it.
    HintStepHandler::show(services(timers, released, item));
    ASSERT_TRUE(testsupport::spinUntil([] { return popover() && popover()->property("placed").toBool(); },
                                       testsupport::hangGuard));
    auto* callout = popover();
    EXPECT_EQ(testsupport::namedChild<QLabel>(callout, "hintLabel")->text(), "Review Tutorial");
    EXPECT_EQ(testsupport::namedChild<QLabel>(callout, "descriptionLabel")->text(),
              "You can always get back to the tutorial in the menu here");
    auto* close = testsupport::namedChild<tavrinox::HandPointedButton>(callout, "actionBtn");
    EXPECT_EQ(close->text(), "Close");
    EXPECT_FALSE(testsupport::namedChild<QWidget>(callout, "skipBtn")->isVisible());
    EXPECT_FALSE(testsupport::namedChild<QWidget>(callout, "stepLabelBack")->isVisible());
    // Centred under the point 8 right of the item.
    EXPECT_EQ(callout->x() + callout->width() / 2, item.right() + 1 + 8);
    EXPECT_EQ(callout->geometry().top(), item.bottom() + 1);
    testsupport::spin(400);
    testsupport::saveScreenshot(*callout, "TutorialHintTest/hintAtStatusItem");
    timers.advance(4.9);
    testsupport::spin(100);
    EXPECT_FALSE(hintPopupsShown().empty());
    EXPECT_EQ(released.count, 0);
    timers.advance(0.1);
    ASSERT_TRUE(testsupport::spinUntil([] { return hintPopupsShown().empty(); }));
    EXPECT_EQ(released.count, 1);
    timers.advance(10);
    testsupport::spin(100);
    EXPECT_EQ(released.count, 1);
    EXPECT_EQ(HintStepHandler::current(), nullptr);

    // Closed by the user: the timer later finds nothing.
    HintStepHandler::show(services(timers, released, QRect()));
    ASSERT_TRUE(testsupport::spinUntil([] { return popover() && popover()->property("placed").toBool(); },
                                       testsupport::hangGuard));
    callout = popover();
    // No tray geometry: the top-right corner.
    EXPECT_EQ(callout->geometry().top(), screen.top());
    EXPECT_LE(callout->geometry().right(), screen.right());
    EXPECT_GT(callout->geometry().left(), screen.center().x());
    testsupport::spin(400);
    testsupport::saveScreenshot(*callout, "TutorialHintTest/hintAtCorner");
    close = testsupport::namedChild<tavrinox::HandPointedButton>(callout, "actionBtn");
    testsupport::clickAt(*close, close->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([] { return hintPopupsShown().empty(); }));
    EXPECT_EQ(released.count, 2);
    timers.advance(6);
    testsupport::spin(100);
    EXPECT_EQ(released.count, 2);
}

}  // namespace
