// test-labels: display
// The timeline's toolbar, window and range-label actions driven by real
// clicks and keys (xdotool into the rig's display): the settings button's
// speed badge, the popovers under the settings and location buttons, the
// persisted X-Ray and call-details switches, the close commands, the guard
// of the tagging flow, the date picker above the range label, the levels of
// other windows over a full-screen timeline and the title bar of a timeline
// in a window.

#include <QLabel>
#include <QProcess>
#include <QPushButton>

#include "ControllerFixture.h"
#include "platform/x11/WindowList.h"
#include "timeline/strip/MnemixRangeLabelController.h"
#include "timeline/utilities/DropShadow.h"
#include "timeline/window/DatePickerController.h"
#include "ui/Buttons.h"
#include "ui/WindowHelpers.h"

namespace {

using namespace controllertest;
using mnemix::PlayerSpeed;

class TimelineActionsTest : public MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        customize = [this](MnemixModeServices& services) {
            services.now = noon;
            services.screenFramesAt = [this](Date) { return recordedScreens; };
            services.player.makeDisplay = acceptingDisplays();
            // Frames stand still while a speed is set.
            services.player.clock = [] { return 0.0; };
            services.settingsMenu = [](QWidget* frame) { return panel(frame, "Side menu"); };
            services.locationPanel = [](QWidget* frame) { return panel(frame, "Location"); };
            services.startTaggingFlow = [this] { ++taggingStarts; };
            services.taggingFlowIdle = [this] { return taggingIdle; };
            services.datePickerCalendar = [](DatePickerController& picker) {
                auto* calendar = panel(&picker, "Calendar");
                calendar->setFixedSize(284, 180);
                return calendar;
            };
        };
    }

    static QLabel* panel(QWidget* parent, const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), parent);
        label->setObjectName(text);
        label->setStyleSheet("color: white;");
        label->setMinimumSize(160, 60);
        return label;
    }

    // The timeline in a window on ten frames, the fifth shown, with the
    // keyboard in it.
    void openOnFrames(bool inWindow = true) {
        recordFrames(10, noon());
        makeController();
        ASSERT_TRUE(launchAndWait(inWindow));
        if (inWindow) window->resize(1200, 800);
        ASSERT_TRUE(uitest::activate(*window));
        auto* player = controller->framePlayer();
        ASSERT_TRUE(testsupport::spinUntil([&] { return player->frameCount() == 10; }));
        player->pauseAndSeek(4);
    }

    MultiStateButton* button(const char* name) const { return static_cast<MultiStateButton*>(child(name)); }

    // The timeline as it renders now; the rig's screen can lag behind a
    // timeline in a window.
    void shot(const std::string& name) {
        uitest::shot(window->grab().toImage(), "TimelineActionsTest/" + name);
    }

    std::vector<QRectF> recordedScreens{{0, 0, 1440, 900}};
    int taggingStarts = 0;
    bool taggingIdle = true;
};

// While frames play the settings button shows the speed on the gradient
// badge, its image before the factor going back and after it going forward;
// paused it is the plain settings button again. The side menu opened while
// playing leaves the badge until the pause, then the button shows it on.
TEST_F(TimelineActionsTest, SettingsButtonShowsTheSpeedWhilePlaying) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    auto* player = controller->framePlayer();
    MultiStateButton* settings = button("settingsButton");
    struct Case {
        PlayerSpeed speed;
        const char* title;
        bool imageTrailing;
    };
    const Case cases[] = {
        {PlayerSpeed::fastPlay16x, "16x", true},
        {PlayerSpeed::play, "1x", true},
        {PlayerSpeed::backward, "1x", false},
        {PlayerSpeed::fastBackward96x, "96x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        player->setSpeed(c.speed);
        EXPECT_EQ(settings->text(), c.title);
        EXPECT_EQ(settings->look().imageTrailing, c.imageTrailing);
        EXPECT_EQ(settings->look().gradientStart, QColor(104, 137, 255));
        EXPECT_EQ(settings->look().gradientEnd, QColor(255, 104, 186));
        EXPECT_EQ(settings->look().titleColor, QColor(59, 54, 63));
        EXPECT_EQ(settings->shownImage(), MultiStateButton::Shown::normal);
        EXPECT_GT(settings->width(), 40) << "the badge holds image and factor";
    }
    player->setSpeed(PlayerSpeed::paused);
    player->setSpeed(PlayerSpeed::fastPlay16x);
    shot("settings-badge-16x");

    uitest::click(*settings);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->settingsPopupShown(); }));
    EXPECT_EQ(settings->text(), "16x") << "the badge stays while frames play";
    player->setSpeed(PlayerSpeed::paused);
    EXPECT_TRUE(settings->text().isEmpty());
    EXPECT_FALSE(settings->hasCapsuleGradient());
    EXPECT_EQ(settings->width(), 40);
    EXPECT_EQ(settings->shownImage(), MultiStateButton::Shown::on) << "paused with the side menu open";
    if (QWidget* popover = QApplication::activePopupWidget())
        uitest::shot(popover->grab().toImage(), "TimelineActionsTest/side-menu-open");
    uitest::key("Escape");
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return settings->shownImage() != MultiStateButton::Shown::on; }));
    EXPECT_FALSE(controller->settingsPopupShown());
    EXPECT_TRUE(window->isVisible()) << "Escape closed the side menu only";
}

// M and the location button open the location panel with the button on;
// a click elsewhere or Escape closes it and turns the button off.
TEST_F(TimelineActionsTest, LocationPopoverFollowsItsButton) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    MultiStateButton* location = button("locationButton");
    uitest::key("m");
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->locationPopupShown(); }));
    EXPECT_TRUE(location->on());
    uitest::click(*window, QPoint(300, 400));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !controller->locationPopupShown() && !location->on(); }));
    uitest::click(*location);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->locationPopupShown(); }));
    EXPECT_TRUE(location->on());
    uitest::key("Escape");
    EXPECT_TRUE(testsupport::spinUntil([&] { return !controller->locationPopupShown() && !location->on(); }));
}

// Full screen, the side menu and the location panel (as wide as the real
// ones) open from their buttons near the screen's right edge and stay as
// far from it as the timeline's own panels, their arrows on their buttons.
TEST_F(TimelineActionsTest, PopoversKeepThePanelsMarginFromTheScreensEdge) {
    const auto base = customize;
    customize = [base](MnemixModeServices& services) {
        base(services);
        for (auto* made : {&services.settingsMenu, &services.locationPanel})
            *made = [](QWidget* frame) {
                QLabel* wide = panel(frame, "Panel");
                wide->setMinimumSize(300, 320);
                return wide;
            };
    };
    const auto shownPanel = []() -> QWidget* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* panel = top->findChild<QLabel*>("Panel"); panel && panel->isVisible()) return top;
        return nullptr;
    };
    ASSERT_NO_FATAL_FAILURE(openOnFrames(false));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->geometry() == window->screen()->geometry(); }));
    const QRect screen = window->screen()->availableGeometry();
    // The activity strip's margin, the other panels' too.
    const QWidget* strip = child("scrollView");
    ASSERT_TRUE(strip);
    const int panelMargin = screen.right() - strip->mapToGlobal(strip->rect().topRight()).x();
    EXPECT_GT(panelMargin, 0);
    for (const char* name : {"settingsButton", "locationButton"}) {
        SCOPED_TRACE(name);
        MultiStateButton* opener = button(name);
        uitest::click(*opener);
        QWidget* shown = nullptr;
        ASSERT_TRUE(testsupport::spinUntil([&] { return (shown = shownPanel()) != nullptr; }));
        // Once the window manager has placed it.
        testsupport::spinUntil([&] { return screen.right() - shown->geometry().right() == panelMargin; });
        uitest::screenShot(std::string("TimelineActionsTest/popover-near-the-edge-") + name);
        EXPECT_EQ(screen.right() - shown->geometry().right(), panelMargin);
        uitest::key("Escape");
        ASSERT_TRUE(testsupport::spinUntil([&] { return !shownPanel(); }));
    }
}

// X-Ray and the call details are stored under their own keys, so a
// restarted app starts from them.
TEST_F(TimelineActionsTest, SwitchesSurviveARestart) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    uitest::click(*button("xRayButton"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return config->xRayEnabled(); }));
    EXPECT_TRUE(button("xRayButton")->on());
    controller->toggleVideoCall();
    EXPECT_TRUE(button("videoCallButton")->on());
    platform::UserDefaults reread("timeline.test", path("config"));
    AppConfigEnvironment environment;
    environment.defaults = &reread;
    environment.processEnvironment = std::map<std::string, std::string>{{"XDG_CONFIG_HOME", path("config")}};
    AppConfig restarted(std::move(environment));
    EXPECT_TRUE(restarted.xRayEnabled());
    EXPECT_TRUE(restarted.callDetailsEnabled());
    uitest::click(*button("xRayButton"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !config->xRayEnabled(); }));
    EXPECT_FALSE(button("xRayButton")->on());
}

// The call details hear every shown moment and each new span, show their
// call when the switch flips, have their audio paused when it goes off,
// and take Space from a paused timeline while their call can play; the
// video-call button shows only while a call covers the moment.
TEST_F(TimelineActionsTest, CallDetailsFollowTheShownMoment) {
    std::vector<std::optional<Date>> moments;
    int reloads = 0, shows = 0, pauses = 0, toggles = 0;
    bool currentCall = false, callCanPlay = false;
    customize = [base = customize, &moments, &reloads, &shows, &pauses, &toggles, &currentCall,
                 &callCanPlay](MnemixModeServices& services) {
        base(services);
        services.callDetailsMoment = [&moments](std::optional<Date> date) { moments.push_back(date); };
        services.reloadCalls = [&reloads] { ++reloads; };
        services.showCallDetails = [&shows] { ++shows; };
        services.pauseCallPlayback = [&pauses] { ++pauses; };
        services.hasCurrentCall = [&currentCall] { return currentCall; };
        services.toggleCallPlayback = [&toggles, &callCanPlay] {
            if (callCanPlay) ++toggles;
            return callCanPlay;
        };
    };
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    auto* player = controller->framePlayer();
    const auto shownDate = [&] { return Date::fromTimeIntervalSince1970(*player->currentFrame() / 600.0); };
    ASSERT_TRUE(testsupport::spinUntil([&] { return !moments.empty() && moments.back() == shownDate(); }));
    EXPECT_GE(reloads, 1);
    EXPECT_FALSE(button("videoCallButton")->isVisible());
    currentCall = true;
    controller->currentCallChanged();
    EXPECT_TRUE(button("videoCallButton")->isVisible());

    const bool wasOn = config->callDetailsEnabled();
    const int shown = shows;
    controller->toggleVideoCall();
    controller->toggleVideoCall();
    ASSERT_TRUE(testsupport::spinUntil([&] { return shows == shown + 2; }));
    // Only the switch going off paused the call.
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(config->callDetailsEnabled(), wasOn);

    callCanPlay = true;
    uitest::key("space");
    ASSERT_TRUE(testsupport::spinUntil([&] { return toggles == 1; }));
    EXPECT_EQ(player->speed(), PlayerSpeed::paused);
    callCanPlay = false;
    uitest::key("space");
    ASSERT_TRUE(testsupport::spinUntil([&] { return player->speed() == PlayerSpeed::play; }));
    EXPECT_EQ(toggles, 1);
    // A speed set for the frames stops the call's audio.
    controller->setSpeed(PlayerSpeed::paused);
    EXPECT_EQ(pauses, 1);
    controller->setSpeed(PlayerSpeed::play);
    EXPECT_EQ(pauses, 2);
}

// Ctrl+W, the window manager's close and the close button hide the timeline
// and keep its window.
TEST_F(TimelineActionsTest, CloseCommandsHideTheTimelineAndKeepItsWindow) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    uitest::key("ctrl+w");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(controller->mnemixWindow(), window.get());

    ASSERT_TRUE(launchAndWait(true));
    EXPECT_FALSE(window->close()) << "the window refuses to close";
    EXPECT_FALSE(window->isVisible());

    // Shown again at once, the window is still the toolkit's focus window:
    // it is the active one all the same, and its close button takes the
    // first click (an inactive window's first click only activates it).
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->isActiveWindow(); }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->windowHandle()->isExposed(); }));
    uitest::click(*child("closeButton"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }));
}

// F11 switches a timeline in a window to full screen.
TEST_F(TimelineActionsTest, FullScreenKey) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    uitest::key("F11");
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller->isFullscreen(); }));
}

// The tagging flow starts from the tagging button only while it is idle
// and not while all screens of a frame on the main screen are shown.
TEST_F(TimelineActionsTest, TaggingFlowGuard) {
    recordedScreens = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->screens().size() == 2; }));
    struct Case {
        const char* screenKey;
        bool idle;
        int startsAfter;
    };
    const Case cases[] = {
        {"0", true, 0},   // all screens at once on the main screen
        {"2", true, 1},   // one screen
        {"2", false, 1},  // a flow already runs
        {"1", true, 2},
    };
    // The button's own handler runs before this count.
    int clicks = 0;
    QObject::connect(static_cast<QAbstractButton*>(child("taggingButton")), &QAbstractButton::clicked,
                     [&] { ++clicks; });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screenKey) + (c.idle ? " idle" : " busy"));
        ASSERT_TRUE(uitest::activate(*window));
        uitest::key(c.screenKey);
        const int screen = std::string(c.screenKey) == "0" ? -1 : std::stoi(c.screenKey) - 1;
        ASSERT_TRUE(testsupport::spinUntil([&] { return controller->currentScreen() == screen; }));
        taggingIdle = c.idle;
        const int before = clicks;
        uitest::click(*child("taggingButton"));
        ASSERT_TRUE(testsupport::spinUntil([&] { return clicks > before; }));
        EXPECT_EQ(taggingStarts, c.startsAfter);
    }
}

// A click on the range label opens the date picker 300 wide over the
// label, on the shown frame's day; a chosen day moves the player to its
// closest frame and closes the picker, today's button reloads the newest
// frames; a second click closes it.
TEST_F(TimelineActionsTest, DatePickerAboveTheRangeLabel) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    auto* rangeLabel = static_cast<MnemixRangeLabelController*>(child("rangeLabel"));
    QPushButton* title = rangeLabel->labelButton();
    uitest::click(*title);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->datePicker() != nullptr; }));
    DatePickerController* picker = controller->datePicker();
    ASSERT_TRUE(testsupport::spinUntil([&] { return picker->isVisible(); }));
    EXPECT_EQ(picker->width(), 300);
    EXPECT_EQ(picker->geometry().bottom() + 1, rangeLabel->y() - 2);
    EXPECT_NEAR(picker->geometry().center().x(), title->mapTo(controller->view(), title->rect().center()).x(),
                1);
    EXPECT_EQ(picker->findChild<QWidget*>("Calendar")->geometry().topLeft(), QPoint(8, 8));
    const QDate shownDay =
        QDateTime::fromSecsSinceEpoch(*controller->framePlayer()->currentFrame() / 600).date();
    EXPECT_EQ(
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(picker->date().timeIntervalSince1970())).date(),
        shownDay);
    EXPECT_EQ(picker->highlightMode(), DatePickerController::HighlightMode::day);
    shot("date-picker");

    auto* player = controller->framePlayer();
    picker->chooseDay(Date::fromTimeIntervalSince1970(static_cast<double>(*player->frame(1)) / 600.0 + 0.2));
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller->datePicker() == nullptr; }));
    EXPECT_EQ(player->frameIndex(), 1);

    uitest::click(*title);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->datePicker() != nullptr; }));
    const int flushed = recorder->flushed;
    controller->datePicker()->chooseToday();
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller->datePicker() == nullptr; }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return recorder->flushed > flushed; }));

    uitest::click(*title);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->datePicker() != nullptr; }));
    uitest::click(*title);
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller->datePicker() == nullptr; }));
}

// The timeline opened over another program's window and closed with the
// date picker open: the picker goes with it and that program has the
// keyboard again.
TEST_F(TimelineActionsTest, QuitTakesThePickerAwayAndGivesTheFocusBack) {
    QProcess other;
    const auto otherWindow = uitest::otherProgramWindow(other, "pilvar-other-app", "300x80+700+600");
    ASSERT_TRUE(otherWindow);
    uitest::xdotool({"windowactivate", "--sync", QString::number(*otherWindow)});
    ASSERT_TRUE(testsupport::spinUntil([&] { return platform::activeWindow() == otherWindow; }));

    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    ASSERT_TRUE(testsupport::spinUntil([&] { return platform::activeWindow() == window->winId(); }));
    uitest::click(*static_cast<MnemixRangeLabelController*>(child("rangeLabel"))->labelButton());
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->datePicker() != nullptr; }));
    QPointer<DatePickerController> picker = controller->datePicker();
    uitest::key("ctrl+w");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !picker; })) << "the picker is removed";
    EXPECT_EQ(controller->datePicker(), nullptr);
    EXPECT_TRUE(testsupport::spinUntil([&] { return platform::activeWindow() == otherWindow; }));
    uitest::screenShot("TimelineActionsTest/focus-back");
    other.kill();
    other.waitForFinished();
}

// Over a full-screen timeline a large window of the app that appears is
// lifted to the timeline's level; a small one is not; closing the timeline
// gives the large one its level back. The intervals bar casts its shadow.
TEST_F(TimelineActionsTest, AppWindowsOverAFullScreenTimeline) {
    openOnFrames(false);
    ASSERT_TRUE(controller->isFullscreen());
    QWidget* bar = child("intervalsBar");
    ASSERT_NE(applyDropShadow(bar)->shadowView(), nullptr);
    EXPECT_EQ(applyDropShadow(bar)->shadowView()->parentWidget(), controller->view());

    auto large = uitest::window({400, 300});
    auto small = uitest::window({50, 50}, {600, 100});
    ASSERT_TRUE(uitest::showAndWait(*large));
    ASSERT_TRUE(uitest::showAndWait(*small));
    EXPECT_TRUE(testsupport::spinUntil([&] { return windowLevel(large.get()) > WindowLevel::statusBar; }));
    EXPECT_EQ(windowLevel(small.get()), WindowLevel::normal);
    uitest::screenShot("TimelineActionsTest/window-over-timeline");
    controller->quit();
    EXPECT_EQ(windowLevel(large.get()), WindowLevel::normal);
}

// A timeline in a window has a title bar that turns opaque under the
// pointer; full screen has none.
TEST_F(TimelineActionsTest, TitleBarOfATimelineInAWindow) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    QWidget* titleBar = window->titleBar();
    ASSERT_TRUE(titleBar->isVisible());
    const auto barColour = [&] { return window->grab().toImage().pixelColor(window->width() / 2, 6); };
    uitest::pointerAway();
    EXPECT_TRUE(testsupport::spinUntil([&] { return barColour() != QColor(44, 44, 48); }));
    uitest::pointerInto(*titleBar);
    EXPECT_TRUE(testsupport::spinUntil([&] { return barColour() == QColor(44, 44, 48); }));
    shot("title-bar-hovered");
    uitest::pointerAway();
    EXPECT_TRUE(testsupport::spinUntil([&] { return barColour() != QColor(44, 44, 48); }));
    controller->toggleFullscreen(false);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !titleBar->isVisible(); }));
}

// A recorded white page: every frame paints white where the movie goes.
class WhiteDisplay : public AcceptingDisplay {
public:
    void updateVideoGeometry(const QRectF& bounds) override { bounds_ = bounds; }
    void paint(QPainter& painter) override { painter.fillRect(bounds_, Qt::white); }

private:
    QRectF bounds_;
};

// Over a white frame each toolbar button still shows its picture: a dark
// disc against the white around the button, and the light glyph inside it.
TEST_F(TimelineActionsTest, ToolbarImagesShowOverAWhiteFrame) {
    const auto base = customize;
    customize = [base](MnemixModeServices& services) {
        base(services);
        services.player.makeDisplay = [](mnemix::FramePlayerDisplay::Listener&) {
            return std::make_unique<WhiteDisplay>();
        };
    };
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    window->resize(1280, 800);
    uitest::pointerAway();
    testsupport::spin(300);
    QImage seen;
    const char* names[] = {"searchButton", "settingsButton", "locationButton", "xRayButton", "closeButton"};
    int checked = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        QWidget* button = child(name);
        if (!button || !button->isVisible()) continue;
        ++checked;
        // Dark pixels (the disc), light pixels inside the disc's box (the
        // glyph), and the frame's white just outside the button.
        const auto counts = [&](int& dark, int& glyph, int& whiteAround) {
            seen = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect r(button->mapTo(window.get(), QPoint(0, 0)), button->size());
            dark = glyph = whiteAround = 0;
            QRect disc;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (QColor(seen.pixel(x, y)).lightness() < 80) {
                        ++dark;
                        disc |= QRect(x, y, 1, 1);
                    }
            for (int y = disc.top() + 2; y <= disc.bottom() - 2; ++y)
                for (int x = disc.left() + 2; x <= disc.right() - 2; ++x)
                    glyph += QColor(seen.pixel(x, y)).lightness() > 150;
            for (const QPoint p : {r.topLeft() - QPoint(3, 0), r.topRight() + QPoint(3, 0)})
                whiteAround += seen.rect().contains(p) && QColor(seen.pixel(p)) == Qt::white;
        };
        int dark = 0, glyph = 0, whiteAround = 0;
        EXPECT_TRUE(testsupport::spinUntil([&] {
            counts(dark, glyph, whiteAround);
            return dark >= 40 && glyph >= 5;
        })) << "dark "
            << dark << " glyph " << glyph;
        EXPECT_GE(whiteAround, 1) << "the frame around the button is white";
    }
    EXPECT_GE(checked, 3);
    shot("toolbar-over-white-frame");
}

}  // namespace
