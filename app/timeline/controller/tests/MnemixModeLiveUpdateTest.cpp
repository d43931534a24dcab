// test-labels: display
// The controls following the shown frame (knob, its label, the recorded
// screens), the screen choice, and the activity strip's zoom and span driving
// the player: on the real controller and window under the rig's display.

#include <QPushButton>

#include <QJsonDocument>
#include <QJsonObject>

#include "ControllerFixture.h"
#include "timeline/slider/MnemixSliderView.h"

namespace {

using namespace controllertest;
using mnemix::HalfOpenDateRange;
using mnemix::PlayerSpeed;

Date localDate(QDate day, QTime time = QTime(0, 0)) {
    return Date::fromTimeIntervalSince1970(static_cast<double>(QDateTime(day, time).toMSecsSinceEpoch()) / 1000.0);
}

// Narrow and plain spaces read alike in a label; compare them as one.
QString plainSpaces(QString text) {
    return text.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
}

class LiveUpdateTest : public MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        customize = [this](MnemixModeServices& services) {
            services.screenFramesAt = [this](Date) {
                ++screenQueries;
                return recordedScreens;
            };
            services.now = [this] { return now; };
            services.player.makeDisplay = acceptingDisplays();
        };
    }
    void TearDown() override {
        MnemixModeControllerTest::TearDown();
        QLocale::setDefault(QLocale::system());
    }

    // The player on exactly these frames, at an index.
    void showFrames(std::vector<std::int64_t> frames, int index) {
        auto* player = controller->framePlayer();
        player->setAllFrames(std::move(frames));
        player->pauseAndSeek(index);
    }

    MnemixSliderView* slider() const { return static_cast<MnemixSliderView*>(child("slider")); }

    int screenQueries = 0;
    std::vector<QRectF> recordedScreens;
    Date now = Date::now();
};

// The knob moves to the shown frame only when rounding says it points
// elsewhere; one frame or none puts it at the start.
TEST_F(LiveUpdateTest, KnobFollowsTheShownFrameWithoutFightingRounding) {
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    const std::int64_t t = frameTime(Date::now().addingTimeInterval(-100));
    const std::vector<std::int64_t> three{t, t + 600, t + 1200};
    struct Case {
        const char* name;
        std::vector<std::int64_t> frames;
        int index;
        double knobBefore;
        double knobAfter;
    };
    const Case cases[] = {
        {"knob already points at the shown frame", three, 1, 0.74, 0.74},
        {"knob points at another frame", three, 2, 0.74, 1.0},
        {"knob rounds down to the shown frame", three, 0, 0.2, 0.2},
        {"one frame", {t}, 0, 0.6, 0.0},
        {"no frames", {}, 0, 0.6, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showFrames(c.frames, c.index);
        slider()->setKnobPosition(c.knobBefore);
        controller->setNeedsUpdate();
        controller->updateOnTimer();
        EXPECT_DOUBLE_EQ(slider()->knobPosition(), c.knobAfter);
        EXPECT_FALSE(controller->needsUpdate());
    }
}

// The knob's label: today, yesterday, another day and past the end.
TEST_F(LiveUpdateTest, KnobLabelNamesTheDay) {
    now = localDate(QDate(2026, 3, 18), QTime(20, 0));
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    showFrames({frameTime(localDate(QDate(2026, 3, 10), QTime(9, 1, 2))),
                frameTime(localDate(QDate(2026, 3, 17), QTime(23, 59, 59))),
                frameTime(localDate(QDate(2026, 3, 18), QTime(14, 5, 9)))},
               2);
    const std::pair<int, const char*> cases[] = {
        {0, "3/10/26 9:01:02 AM"},
        {1, "Yesterday 11:59:59 PM"},
        {2, "Today 2:05:09 PM"},
        {3, "no frame"},
        {-1, "no frame"},
    };
    for (const auto& [index, text] : cases)
        EXPECT_EQ(plainSpaces(controller->dateLabel(index)).toStdString(), text) << "index " << index;
    // The tick writes the shown frame's label on the knob.
    controller->setNeedsUpdate();
    controller->updateOnTimer();
    EXPECT_EQ(plainSpaces(slider()->knobView()->label()->text()).toStdString(), "Today 2:05:09 PM");
}

// A click on the slider pauses the player on the frame at that fraction,
// and the tick then brings the knob there.
TEST_F(LiveUpdateTest, ClickOnTheSliderSeeksByFraction) {
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    window->resize(1400, 900);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->view()->width() == 1400; }));
    const std::int64_t t = frameTime(Date::now().addingTimeInterval(-1000));
    std::vector<std::int64_t> frames;
    for (int i = 0; i < 101; ++i) frames.push_back(t + i * 600);
    showFrames(frames, 0);
    auto* scale = slider()->scale();
    uitest::click(*scale, QPoint(scale->width() * 3 / 4, scale->height() / 2));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return std::abs(controller->framePlayer()->frameIndex() - 75) <= 1 &&
               std::abs(slider()->knobPosition() - 0.75) <= 0.011;
    })) << controller->framePlayer()->frameIndex() << " " << slider()->knobPosition();
    EXPECT_EQ(controller->framePlayer()->speed(), PlayerSpeed::paused);
    window->repaint();
    uitest::shot(*window, "LiveUpdateTest/slider-three-quarters");
}

// The tick asks for the recorded screens only when something changed; a new
// screen set shows all of it, the same set keeps the user's choice.
TEST_F(LiveUpdateTest, RecordedScreensFollowTheShownFrame) {
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    const std::int64_t t = frameTime(Date::now().addingTimeInterval(-100));
    showFrames({t, t + 600}, 1);
    const std::vector<QRectF> two{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    recordedScreens = two;
    controller->setNeedsUpdate();
    controller->updateOnTimer();
    EXPECT_EQ(controller->screens(), two);
    EXPECT_EQ(controller->currentScreen(), -1) << "a new set of several shows all";
    EXPECT_EQ(controller->framePlayer()->mouseCoordinateSpace(), QRectF(0, 0, 3360, 1080));

    const int queries = screenQueries;
    controller->updateOnTimer();
    EXPECT_EQ(screenQueries, queries) << "a tick without a change asks nothing";

    EXPECT_TRUE(controller->selectScreen(1));
    controller->framePlayer()->pauseAndSeek(0);
    ASSERT_TRUE(controller->needsUpdate()) << "a position change marks the controls";
    controller->updateOnTimer();
    EXPECT_EQ(screenQueries, queries + 1);
    EXPECT_EQ(controller->currentScreen(), 1) << "the same set keeps the choice";

    recordedScreens = {{0, 0, 1440, 900}, {-1920, 0, 1920, 1080}};
    controller->framePlayer()->pauseAndSeek(1);
    controller->updateOnTimer();
    EXPECT_EQ(controller->currentScreen(), -1) << "a moved screen shows all again";

    recordedScreens = {{0, 0, 1440, 900}};
    controller->framePlayer()->pauseAndSeek(0);
    controller->updateOnTimer();
    EXPECT_EQ(controller->currentScreen(), 0) << "one screen is shown alone";

    showFrames({}, 0);
    controller->setNeedsUpdate();
    controller->updateOnTimer();
    EXPECT_TRUE(controller->screens().empty()) << "no frame, no screens";
}

// Stepping through frames publishes nothing; 0.75 s after the last step one
// "positionDidChange" goes to the extensions' "ui" channel; coming back to
// that frame publishes nothing more.
TEST_F(LiveUpdateTest, PositionReachesExtensionsOnceTheUserStops) {
    struct Published {
        std::string channel, event;
        QByteArray data;
    };
    std::vector<Published> published;
    const auto base = customize;
    customize = [&, base](MnemixModeServices& services) {
        base(services);
        services.publishToExtensions = [&](const std::string& channel, const std::string& event,
                                           const QByteArray& data) { published.push_back({channel, event, data}); };
    };
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    const std::int64_t t = frameTime(Date::now().addingTimeInterval(-100));
    std::vector<std::int64_t> frames;
    for (int i = 0; i < 10; ++i) frames.push_back(t + i * 600);
    showFrames(frames, 0);
    const auto step = [&](int index) {
        controller->framePlayer()->pauseAndSeek(index);
        controller->updateOnTimer();
    };
    for (int i = 1; i <= 9; ++i) {
        step(i);
        timers.advance(0.05);
    }
    EXPECT_TRUE(published.empty()) << "nothing while moving";
    timers.advance(0.6);
    EXPECT_TRUE(published.empty()) << "not before 0.75 s of rest";
    timers.advance(0.2);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].channel, "ui");
    EXPECT_EQ(published[0].event, "positionDidChange");
    const QJsonObject data = QJsonDocument::fromJson(published[0].data).object();
    EXPECT_EQ(data.value("position").toInteger(), frames[9]);
    EXPECT_DOUBLE_EQ(data.value("timestamp").toDouble(), static_cast<double>(frames[9]) / 600.0);
    EXPECT_EQ(controller->lastNotificationPos(), frames[9]);

    step(8);
    step(9);
    timers.advance(1);
    EXPECT_EQ(published.size(), 1u) << "the same frame again is not published";
    step(5);
    timers.advance(1);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(QJsonDocument::fromJson(published[1].data).object().value("position").toInteger(), frames[5]);
}

TEST_F(LiveUpdateTest, ScreenBoundsAndSelection) {
    makeController();
    struct Case {
        const char* name;
        std::vector<QRectF> screens;
        QRectF box;
    };
    const Case cases[] = {
        {"side by side", {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}}, {0, 0, 3360, 1080}},
        {"one away from the origin", {{100, 100, 800, 600}}, {0, 0, 900, 700}},
        {"one left of the main", {{-1920, 0, 1920, 1080}, {0, 0, 1440, 900}}, {-1920, 0, 3360, 1080}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->setScreens(c.screens);
        EXPECT_EQ(controller->screensBoundingRect(), c.box);
    }
    controller->setScreens({{0, 0, 1440, 900}, {1440, 0, 1920, 1080}});
    EXPECT_FALSE(controller->selectScreen(2));
    EXPECT_FALSE(controller->selectScreen(-2));
    EXPECT_EQ(controller->currentScreen(), -1);
    EXPECT_TRUE(controller->selectScreen(1));
    EXPECT_EQ(controller->currentScreen(), 1);
    EXPECT_TRUE(controller->selectScreen(-1));
    EXPECT_EQ(controller->currentScreen(), -1);
}

// The range label's zoom buttons, clicked, walk the levels; each end
// disables its button and a click there changes nothing.
TEST_F(LiveUpdateTest, ZoomButtonsWalkTheLevels) {
    recordFrames(5);
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    window->resize(1400, 900);
    auto* zoomIn = controller->view()->findChild<QPushButton*>("zoomInButton");
    auto* zoomOut = controller->view()->findChild<QPushButton*>("zoomOutButton");
    auto* label = controller->view()->findChild<QPushButton*>("labelButton");
    ASSERT_TRUE(zoomIn && zoomOut && label);
    ASSERT_TRUE(testsupport::spinUntil([&] { return zoomIn->isVisible() && !label->text().isEmpty(); }));
    EXPECT_EQ(controller->zoomLevel(), ZoomLevel::day);
    EXPECT_FALSE(zoomIn->isEnabled());
    EXPECT_TRUE(zoomOut->isEnabled());
    window->repaint();
    uitest::shot(*window, "LiveUpdateTest/zoom-day");
    const ZoomLevel outward[] = {ZoomLevel::week, ZoomLevel::month, ZoomLevel::year};
    for (const ZoomLevel level : outward) {
        uitest::click(*zoomOut);
        ASSERT_TRUE(testsupport::spinUntil([&] { return controller->zoomLevel() == level; }));
    }
    EXPECT_FALSE(zoomOut->isEnabled());
    EXPECT_TRUE(zoomIn->isEnabled());
    controller->zoomOut();
    EXPECT_EQ(controller->zoomLevel(), ZoomLevel::year) << "nothing past year";
    ASSERT_TRUE(testsupport::spinUntil([&] { return label->text() == QString::number(QDate::currentDate().year()); }))
        << label->text().toStdString();
    window->repaint();
    uitest::shot(*window, "LiveUpdateTest/zoom-year");
    uitest::click(*zoomIn);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->zoomLevel() == ZoomLevel::month; }));
    controller->zoomIn();
    controller->zoomIn();
    controller->zoomIn();
    EXPECT_EQ(controller->zoomLevel(), ZoomLevel::day) << "nothing past day";
    EXPECT_FALSE(zoomIn->isEnabled());
}

TEST_F(LiveUpdateTest, RangeLabelNamesTheSpan) {
    // Monday of the twelfth week of 2024 and the week after.
    const HalfOpenDateRange week{localDate(QDate(2024, 3, 18)), localDate(QDate(2024, 3, 25))};
    struct Case {
        ZoomLevel zoom;
        HalfOpenDateRange span;
        const char* text;
    };
    const Case cases[] = {
        {ZoomLevel::day, {localDate(QDate(2024, 3, 18)), localDate(QDate(2024, 3, 19))}, "Monday, March 18, 2024"},
        {ZoomLevel::week, week, "Week 12, 2024"},
        // The tests' C locale counts weeks as the US does, from Sunday; ISO
        // would put this Sunday in week 50.
        {ZoomLevel::week, {localDate(QDate(2026, 12, 13)), localDate(QDate(2026, 12, 20))}, "Week 51, 2026"},
        // The week from 30 Dec 2024: the week number and the year of its
        // first day, the number counted as the first week of 2025.
        {ZoomLevel::week, {localDate(QDate(2024, 12, 30)), localDate(QDate(2025, 1, 6))}, "Week 1, 2024"},
        {ZoomLevel::week, {localDate(QDate(2025, 12, 28)), localDate(QDate(2026, 1, 4))}, "Week 1, 2025"},
        {ZoomLevel::month, {localDate(QDate(2024, 1, 22)), localDate(QDate(2024, 2, 26))}, "February 2024"},
        {ZoomLevel::month, {localDate(QDate(2024, 1, 1)), localDate(QDate(2024, 2, 5))}, "January 2024"},
        {ZoomLevel::year, {localDate(QDate(2024, 1, 1)), localDate(QDate(2025, 1, 1))}, "2024"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MnemixModeController::rangeLabelText(c.zoom, c.span).toStdString(), c.text);
}

// The span the strip scrolled to becomes the player's range by zoom level:
// day and week as shown, month the calendar month around the span's middle,
// year not at all.
TEST_F(LiveUpdateTest, ScrolledSpanSetsThePlayerRange) {
    recordFrames(5);
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    struct Case {
        const char* name;
        int zoomOuts;
        HalfOpenDateRange span;
        mnemix::DateRange range;
    };
    const HalfOpenDateRange hours{localDate(QDate(2024, 3, 18), QTime(8, 0)), localDate(QDate(2024, 3, 18), QTime(20, 0))};
    const HalfOpenDateRange lateJanuary{localDate(QDate(2024, 1, 22)), localDate(QDate(2024, 2, 26))};
    const HalfOpenDateRange earlyJanuary{localDate(QDate(2024, 1, 1)), localDate(QDate(2024, 2, 5))};
    const Case cases[] = {
        {"day", 0, hours, {hours.lowerBound, hours.upperBound}},
        {"week", 1, lateJanuary, {lateJanuary.lowerBound, lateJanuary.upperBound}},
        {"month, middle in February", 2, lateJanuary,
         {localDate(QDate(2024, 2, 1)), localDate(QDate(2024, 3, 1)).addingTimeInterval(-0.001)}},
        {"month, middle in January", 2, earlyJanuary,
         {localDate(QDate(2024, 1, 1)), localDate(QDate(2024, 2, 1)).addingTimeInterval(-0.001)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        while (controller->zoomLevel() != ZoomLevel::day) controller->zoomIn();
        for (int i = 0; i < c.zoomOuts; ++i) controller->zoomOut();
        controller->intervalsDidScroll(c.span, false);
        EXPECT_EQ(controller->playerRange().lowerBound, c.range.lowerBound);
        EXPECT_NEAR(controller->playerRange().upperBound.timeIntervalSince(c.range.upperBound), 0, 1e-6);
    }
    // Year zoom: the label follows, the player's range does not.
    for (int i = 0; i < 3; ++i) controller->zoomOut();
    const auto before = controller->playerRange();
    controller->intervalsDidScroll(lateJanuary, false);
    EXPECT_EQ(controller->playerRange(), before);
    auto* label = controller->view()->findChild<QPushButton*>("labelButton");
    EXPECT_EQ(label->text().toStdString(), "2024");
    // A report of the same span with no filter pending changes nothing.
    controller->intervalsDidScroll(earlyJanuary, true);
    EXPECT_EQ(label->text().toStdString(), "2024");
    // At year zoom a picked bar is the range.
    controller->intervalsDidSelect(earlyJanuary);
    EXPECT_EQ(controller->playerRange().lowerBound, earlyJanuary.lowerBound);
    EXPECT_EQ(controller->playerRange().upperBound, earlyJanuary.upperBound);
}

// Forward playback that runs out of frames goes on in the next span; past
// the last one a playback closes the timeline, the regular timeline stays.
TEST_F(LiveUpdateTest, PlaybackEndMovesOnOrCloses) {
    makeController();
    const auto [since, frames] = playbackFrames();
    ASSERT_TRUE(launchAndWait(true, MnemixMode::playback(frames, since)));
    int moves = 0;
    while (window->isVisible() && moves < 200) {
        controller->didFinishPlayback(PlayerSpeed::fastPlay32x);
        if (window->isVisible()) {
            ++moves;
            EXPECT_EQ(controller->framePlayer()->speed(), PlayerSpeed::fastPlay32x);
        }
    }
    EXPECT_FALSE(window->isVisible()) << "the end of a playback closes the timeline";

    ASSERT_TRUE(launchAndWait(true));
    for (int i = 0; i < 200; ++i) controller->didFinishPlayback(PlayerSpeed::fastPlay4x);
    EXPECT_TRUE(window->isVisible()) << "the regular timeline stays at its end";
}

}  // namespace
