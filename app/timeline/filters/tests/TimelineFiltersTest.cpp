// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>
#include <QToolButton>
#include <atomic>

#include "../../controller/tests/ControllerFixture.h"
#include "HangGuard.h"
#include "NamedChild.h"
#include "monitor/Permissions.h"
#include "sql/DatabasePool.h"
#include "sql/DateCodec.h"
#include "timeline/filters/MnemixFilterController.h"
#include "timeline/location/MnemixLocationController.h"
#include "timeline/search/MnemixSearchController.h"
#include "timeline/slider/FilterSectionCell.h"
#include "timeline/window/HintControllers.h"
#include "ui/MnemixSpaceCell.h"
#include "ui/MnemixSpacesView.h"

using namespace tavrinox;
using mnemix::Date;
using mnemix::DateRange;
using testsupport::spinUntil;

namespace {

class TimelineFiltersTest : public controllertest::MnemixModeControllerTest {
protected:
    void SetUp() override {
        controllertest::MnemixModeControllerTest::SetUp();
        now = Date::now();
        customize = [this](MnemixModeServices& services) {
            services.filterServices = [this](MnemixFilterServices& filters) {
                filters.applicationNames = [] { return std::vector<std::string>{"Mail", "Notes"}; };
                filters.visitedPlaces = [this] {
                    VisitedPlace home;
                    home.id = "home";
                    home.city = "Home";
                    home.visits = std::vector<mnemix::ActivityQueries::LocationVisit>{
                        {"v", at(-280), at(-100), "home"}};
                    return std::vector<VisitedPlace>{home};
                };
                filters.activeAppIntervals = [this](Date, Date) {
                    return std::map<std::string, std::vector<DateRange>>{{"Mail", {{at(-300), at(-240)}}},
                                                                         {"Notes", {{at(-250), at(-200)}}}};
                };
            };
        };
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        uitest::pointerAway();
        controllertest::MnemixModeControllerTest::TearDown();
    }
    std::string describe(const std::optional<std::vector<DateRange>>& ranges) const {
        if (!ranges) return "none";
        std::string out;
        for (const auto& r : *ranges)
            out += "[" + std::to_string(r.lowerBound.timeIntervalSince(now)) + ", " +
                   std::to_string(r.upperBound.timeIntervalSince(now)) + "] ";
        return out;
    }
    Date at(double seconds) const { return now.addingTimeInterval(seconds); }
    // A timeline over a minute of frames with the desktop-space database on.
    void showSpaces(std::shared_ptr<mnemix::sql::DatabasePool> pool) {
        auto filters = customize;
        customize = [filters, pool](MnemixModeServices& services) {
            filters(services);
            services.spaceDatabase = [pool] { return pool; };
        };
        config->setSyncCorvaneData(true);
        recordFrames(60);
        makeController();
    }
    std::int64_t framesWithin(DateRange range) const {
        const auto& frames = reader->currentResult().frames;
        return std::count_if(frames.begin(), frames.end(), [&](std::int64_t t) {
            return FrameCollection::ticks(range.lowerBound) <= t &&
                   t <= FrameCollection::ticks(range.upperBound);
        });
    }
    MnemixFilterController* panel() const {
        return dynamic_cast<MnemixFilterController*>(controller->view()->findChild<QWidget*>("filterPanel"));
    }
    void clickRow(MnemixFilterBaseController* section, int row) {
        auto* list = section->tableView();
        uitest::click(*list->viewport(), list->visualItemRect(list->item(row)).center());
    }
    Date now;
};

TEST_F(TimelineFiltersTest, ThePanelNarrowsTheTimelineToTheCommonMomentsAndClearAllRestoresIt) {
    recordFrames(600);
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(uitest::activate(*window));
    const int all = controller->framePlayer()->frameCount();
    // Filtered at week zoom, then zoomed while filtered: clearing goes back to week.
    controller->zoomOut();
    ASSERT_EQ(controller->zoomLevel(), ZoomLevel::week);

    uitest::click(*child("searchButton"));
    auto* bar = controller->view()->findChild<MnemixSearchController*>();
    ASSERT_TRUE(spinUntil([&] { return bar->isVisible(); }));
    // The field took the keyboard: the panel opens under the bar.
    ASSERT_TRUE(spinUntil([&] { return panel() && panel()->isVisible(); }));
    EXPECT_EQ(panel()->pos(), QPoint(bar->geometry().center().x(), bar->geometry().bottom() + 21));
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<MnemixFilterAppController>(panel(), "appFilterController")
                   ->tableView()
                   ->count() == 2;
    }));

    clickRow(testsupport::namedChild<MnemixFilterAppController>(panel(), "appFilterController"), 0);
    clickRow(testsupport::namedChild<MnemixFilterAppController>(panel(), "appFilterController"), 1);
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<MnemixFilterAppController>(panel(), "appFilterController")
                   ->selectedItems()
                   .size() == 2;
    }));
    uitest::click(*panel()->menuItems()[2]);
    ASSERT_TRUE(spinUntil([&] {
        auto* places = testsupport::namedChild<MnemixFilterGeoController>(panel(), "locationFilterController")
                           ->tableView();
        return testsupport::namedChild<QStackedWidget>(panel(), "tabController")->currentIndex() == 2 &&
               places->isVisible() && places->count() == 1;
    }));
    clickRow(testsupport::namedChild<MnemixFilterGeoController>(panel(), "locationFilterController"), 0);

    // Mail and Notes joined, cut to the visit at home.
    const DateRange common{at(-280), at(-200)};
    ASSERT_TRUE(spinUntil([&] { return controller->filter() == std::vector<DateRange>{common}; }))
        << describe(controller->filter()) << " selected places "
        << testsupport::namedChild<MnemixFilterGeoController>(panel(), "locationFilterController")
               ->selectedItems()
               .size();
    ASSERT_TRUE(spinUntil([&] { return controller->framePlayer()->frameCount() == framesWithin(common); }))
        << controller->framePlayer()->frameCount() << " frames shown";
    auto* hint = controller->view()->findChild<SearchHintController*>();
    ASSERT_TRUE(spinUntil([&] { return hint->isVisible(); }));
    EXPECT_EQ(hint->label()->text(), "Apps: Mail, Notes\nLocation: Home");
    uitest::paintedShot(*window, "TimelineFiltersTest/filtered");

    while (controller->zoomLevel() != ZoomLevel::day) controller->zoomIn();
    uitest::click(*testsupport::namedChild<QPushButton>(panel(), "clearAllButton"));
    ASSERT_TRUE(spinUntil([&] { return !controller->filter().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return controller->zoomLevel() == ZoomLevel::week; }));
    controller->zoomIn();
    ASSERT_TRUE(spinUntil([&] { return controller->framePlayer()->frameCount() == all; }));
    EXPECT_FALSE(hint->isVisible());
}

// The panel's Space section follows the desktop-space switch while the
// timeline runs: off takes the row away (and the panel back to its first
// section when Space was shown), on brings it back.
TEST_F(TimelineFiltersTest, TheSpaceSectionFollowsTheDesktopSpaceSwitch) {
    showSpaces(mnemix::sql::DatabasePool::open(path("spaces.sqlite")));
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(uitest::activate(*window));
    uitest::click(*child("searchButton"));
    ASSERT_TRUE(spinUntil([&] { return panel() && panel()->isVisible(); }));
    ASSERT_EQ(panel()->menuItems().size(), 4u);
    uitest::click(*panel()->menuItems()[3]);
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QStackedWidget>(panel(), "tabController")->currentIndex() == 3;
    }));

    config->setSyncCorvaneData(false);
    ASSERT_TRUE(spinUntil([&] { return panel()->menuItems().size() == 3u; }));
    EXPECT_EQ(testsupport::namedChild<QStackedWidget>(panel(), "tabController")->currentIndex(), 0);
    EXPECT_EQ(panel()->menuItem(
                  testsupport::namedChild<MnemixFilterSpaceController>(panel(), "spaceFilterController")),
              nullptr);
    testsupport::spin(200);
    uitest::paintedShot(*window, "TimelineFiltersTest/space-section-removed");

    config->setSyncCorvaneData(true);
    ASSERT_TRUE(spinUntil([&] { return panel()->menuItems().size() == 4u; }));
    uitest::click(*panel()->menuItems()[3]);
    EXPECT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QStackedWidget>(panel(), "tabController")->currentIndex() == 3;
    }));
}

// The desktop's location service as the test says: refused until granted,
// and which settings page was opened.
class LocationService : public mnemix::PermissionBackend {
public:
    std::atomic<bool> allowed{false};
    std::vector<SettingsPage> opened;
    bool isLocationAccessAllowed() override { return allowed; }
    bool isAccessibilityAllowed() override { return false; }
    bool isScreenRecordingAllowed() override { return true; }
    bool isMicrophoneAllowed() override { return false; }
    bool isKeyboardAllowed() override { return true; }
    void isNotificationAllowed(std::function<void(std::optional<bool>)> c) override { c(false); }
    void isAppleScriptAllowed(std::function<void(Allowance)> c) override { c(Allowance::full); }
    void requestAccessibility() override {}
    void requestScreenRecording() override {}
    void requestMicrophone(std::function<void(bool)> c) override { c(false); }
    void requestNotification(std::function<void(bool)> c) override { c(false); }
    void requestKeyboard() override {}
    void requestLocation(std::function<void(bool)> c) override { c(allowed); }
    void openSettings(SettingsPage page) override { opened.push_back(page); }
};

// Without location access the location button's popover asks for it; a
// refusal opens the location settings, and once access is granted there
// the popover shows the place of the shown moment.
TEST_F(TimelineFiltersTest, TheLocationPopoverAsksForAccessAndShowsThePlaceOnceGranted) {
    auto service = std::make_shared<LocationService>();
    const auto desktop = mnemix::Permissions::backend();
    mnemix::Permissions::setBackend(service);
    recordFrames(60);
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    window->resize(1200, 800);
    ASSERT_TRUE(uitest::activate(*window));
    uitest::click(*child("locationButton"));
    MnemixLocationPermission* prompt = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        prompt = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found =
                    dynamic_cast<MnemixLocationPermission*>(w->findChild<QWidget*>("locationPermission"));
                found && found->isVisible())
                prompt = found;
        return prompt != nullptr;
    }));
    testsupport::spin(300);
    uitest::screenShot("TimelineFiltersTest/location-permission");
    uitest::click(*testsupport::namedChild<QPushButton>(prompt, "turnOnLocation"));
    ASSERT_TRUE(spinUntil([&] { return !service->opened.empty(); }));
    EXPECT_EQ(service->opened.front(), mnemix::PermissionBackend::SettingsPage::location);

    service->allowed = true;
    EXPECT_TRUE(
        spinUntil([&] { return MnemixLocationController::shared().isVisible(); }, testsupport::hangGuard))
        << "the look-out sees the grant";
    testsupport::spin(300);
    uitest::screenShot("TimelineFiltersTest/location-granted");
    controller->quit();
    mnemix::Permissions::setBackend(desktop);
}

// The desktop-space strip over the player: a click on a space's tile plays
// only the frames of its stretches; a second click lifts it.
TEST_F(TimelineFiltersTest, TheSpaceStripFiltersThePlayerToTheChosenSpace) {
    auto pool = mnemix::sql::DatabasePool::open(path("strip.sqlite"));
    pool->write([&](mnemix::sql::Database& db) {
        db.execute(
            "CREATE TABLE SpaceActivation (id INTEGER PRIMARY KEY, persistentID TEXT, displayID TEXT, "
            "appLaunchID TEXT, startDate TEXT, endDate TEXT);"
            "CREATE TABLE SpaceMetadata (persistentID TEXT PRIMARY KEY, name TEXT)");
        db.execute(
            "INSERT INTO SpaceMetadata VALUES ('0000000a-0000-4000-8000-000000000000', 'Work'), "
            "('0000000b-0000-4000-8000-000000000000', 'Music')");
        db.execute(
            "INSERT INTO SpaceActivation (persistentID, displayID, startDate, endDate) VALUES "
            "('0000000a-0000-4000-8000-000000000000', 'd', ?, ?), ('0000000b-0000-4000-8000-000000000000', "
            "'d', ?, NULL)",
            {mnemix::sql::databaseDateString(at(-50.5)), mnemix::sql::databaseDateString(at(-30.5)),
             mnemix::sql::databaseDateString(at(-20.5))});
        return 0;
    });
    showSpaces(pool);
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(uitest::activate(*window));
    auto* strip = testsupport::namedChild<MnemixSpacesView>(window, "spacesView");
    ASSERT_TRUE(spinUntil([&] { return strip->isVisible(); }));
    auto tiles = testsupport::namedChildren<MnemixSpaceCellView>(*strip, "MnemixSpaceCell");
    ASSERT_EQ(tiles.size(), 2);
    ASSERT_EQ(tiles[1]->nameLabel()->text(), "Work");  // the most recent space leads
    const std::size_t all = controller->framePlayer()->allFrames().size();
    uitest::click(*tiles[1]);
    ASSERT_TRUE(spinUntil([&] { return controller->framePlayer()->allFrames().size() == 20u; }))
        << controller->framePlayer()->allFrames().size();
    for (std::int64_t frame : controller->framePlayer()->allFrames()) {
        const Date date = Date::fromTimeIntervalSince1970(double(frame) / 600.0);
        EXPECT_TRUE(at(-50.5) <= date && date <= at(-30.5));
    }
    testsupport::spin(200);
    // The filtered player reloads the strip: the chosen space stays chosen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tiles = testsupport::namedChildren<MnemixSpaceCellView>(*strip, "MnemixSpaceCell");
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_DOUBLE_EQ(tiles[1]->alphaValue(), 1.0);
    EXPECT_DOUBLE_EQ(tiles[0]->alphaValue(), 0.5);
    uitest::paintedShot(*window, "TimelineFiltersTest/space-strip-filtered");
    uitest::click(*tiles[1]);
    EXPECT_TRUE(spinUntil([&] { return controller->framePlayer()->allFrames().size() == all; }));
}

}  // namespace
