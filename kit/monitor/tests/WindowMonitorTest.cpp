#include <gtest/gtest.h>

#include "WindowMonitorTestSupport.h"
#include "db/ApplicationWindowDB.h"
#include "monitor/WindowFacts.h"
#include "monitor/WindowMonitor/ObservedApp.h"
#include "monitor/WindowMonitor/WindowMonitor.h"

using namespace mnemix;
using wmtest::entry;
namespace ax = platform::ax;

namespace {

constexpr std::int32_t appA = 4101;
constexpr std::int32_t appB = 4102;

class WindowMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeAx.createCode = ax::AXErrorCode::apiDisabled;  // no accessibility unless a test wants it
        workspace->apps = {{appA, QStringLiteral("org.example.a"), std::nullopt},
                           {appB, QStringLiteral("org.example.b"), std::nullopt}};
    }
    void TearDown() override {
        WindowFacts::install(nullptr);
        WindowRecordServices::set(nullptr);
    }

    WindowMonitor& make() {
        monitor = std::make_unique<WindowMonitor>(desk.environment(fakeAx, workspace));
        return *monitor;
    }

    std::vector<std::uint32_t> known() const {
        std::vector<std::uint32_t> numbers;
        for (const auto& w : monitor->windowsObserver->windows) numbers.push_back(w->cgWindowId);
        return numbers;
    }

    axfake::FakeAccessibility fakeAx;
    std::shared_ptr<wmtest::FakeWorkspace> workspace = std::make_shared<wmtest::FakeWorkspace>();
    wmtest::Desk desk;
    std::unique_ptr<WindowMonitor> monitor;
};

TEST_F(WindowMonitorTest, UpdateCycleFollowsOpeningMovingMinimisingAndClosing) {
    desk.onScreen = {entry(10, appA, {0, 0, 200, 100})};
    auto& m = make();
    m.start();
    EXPECT_EQ(known(), std::vector<std::uint32_t>{10});
    EXPECT_EQ(m.windowListUpdateCount(), 0);  // the start's update moves no counter

    // Nothing changed.
    EXPECT_FALSE(m.refresh());
    EXPECT_EQ(m.windowListNotUpdateCount(), 1);

    // A window opens: changed, a Window with its owner, one more update.
    desk.onScreen.insert(desk.onScreen.begin(), entry(11, appB, {300, 0, 200, 100}));
    EXPECT_TRUE(m.refresh());
    EXPECT_EQ(m.windowListUpdateCount(), 1);
    ASSERT_TRUE(m.windowsObserver->find(11));
    EXPECT_EQ(m.windowsObserver->find(11)->pid, appB);

    // A move: changed through the bounds, no object created or dropped.
    const auto before = m.windowsObserver->windows;
    desk.onScreen[0] = entry(11, appB, {350, 40, 200, 100});
    EXPECT_TRUE(m.refresh());
    EXPECT_EQ(m.windowsObserver->windows, before);
    EXPECT_EQ(m.windowListUpdateCount(), 2);

    // Minimised: it leaves the screen but not the display, so it stays.
    desk.offScreen = {entry(11, appB, {350, 40, 200, 100}, std::nullopt, 0, false)};
    desk.onScreen.erase(desk.onScreen.begin());
    const int allReads = desk.allReads;
    EXPECT_TRUE(m.refresh());
    EXPECT_EQ(desk.allReads, allReads + 1);
    EXPECT_TRUE(m.windowsObserver->find(11));
    EXPECT_EQ(m.visibleWindows().size(), 1u);

    // Closed while off screen: the window list does not see it go.
    desk.offScreen.clear();
    EXPECT_FALSE(m.refresh());
    EXPECT_TRUE(m.windowsObserver->find(11));

    // Closed while on screen: gone from both lists in one cycle, dropped.
    desk.onScreen.clear();
    EXPECT_TRUE(m.refresh());
    EXPECT_FALSE(m.windowsObserver->find(10));
    EXPECT_EQ(m.visibleCGWindows.size(), 0u);
}

TEST_F(WindowMonitorTest, StackingOrderAloneCountsOnlyWhenBoundsDiffer) {
    struct Case {
        const char* name;
        QRectF first, second;
        bool changed;
    };
    const Case cases[] = {
        {"equal bounds", {0, 0, 100, 100}, {0, 0, 100, 100}, false},
        {"different bounds", {0, 0, 100, 100}, {50, 50, 100, 100}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.onScreen = {entry(1, appA, c.first), entry(2, appA, c.second)};
        auto& m = make();
        m.start();
        std::swap(desk.onScreen[0], desk.onScreen[1]);
        EXPECT_EQ(m.refresh(), c.changed);
        EXPECT_EQ(known().size(), 2u);
    }
}

TEST_F(WindowMonitorTest, PublishesBeforeEveryAssignmentAlsoWhenNothingChanged) {
    desk.onScreen = {entry(1, appA)};
    auto& m = make();
    m.start();
    int willChange = 0;
    std::vector<std::int64_t> idle;
    std::vector<std::int64_t> storedWhenSignalled;
    QObject::connect(&m, &WindowMonitor::objectWillChange, [&] { ++willChange; });
    QObject::connect(&m, &WindowMonitor::windowListNotUpdateCountPublished, [&](std::int64_t v) {
        idle.push_back(v);
        storedWhenSignalled.push_back(m.windowListNotUpdateCount());
    });
    EXPECT_FALSE(m.refresh());
    // The two permission flags and the idle counter.
    EXPECT_EQ(willChange, 3);
    EXPECT_EQ(idle, std::vector<std::int64_t>{1});
    EXPECT_EQ(storedWhenSignalled, std::vector<std::int64_t>{0});
    EXPECT_EQ(m.windowListNotUpdateCount(), 1);  // assigned after the signal
}

TEST_F(WindowMonitorTest, FocusIsTheFrontmostApplicationsFocusedWindow) {
    desk.onScreen = {entry(10, appA), entry(20, appB, {200, 0, 100, 100})};
    auto& m = make();
    m.start();
    std::vector<std::optional<std::uint32_t>> focusValues;
    QObject::connect(&m, &WindowMonitor::focusWindowIdPublished,
                     [&](std::optional<std::uint32_t> v) { focusValues.push_back(v); });

    workspace->activate(appA, 10);
    EXPECT_EQ(m.frontmostAppPid(), appA);
    EXPECT_EQ(m.focusWindowId(), 10u);
    EXPECT_TRUE(m.isFocus(desk.onScreen[0]));
    EXPECT_EQ(m.windowListUpdateCount(), 2);  // the pid and the focus
    EXPECT_EQ(focusValues, (std::vector<std::optional<std::uint32_t>>{10u}));

    // Another window of the same application.
    workspace->activate(appA, 11);
    EXPECT_EQ(m.focusWindowId(), 11u);
    EXPECT_EQ(m.windowListUpdateCount(), 3);

    // To an application whose focused window is not known: none, and two
    // updates (the pid and the focus).
    workspace->activate(appB, std::nullopt);
    EXPECT_EQ(m.frontmostAppPid(), appB);
    EXPECT_EQ(m.focusWindowId(), std::nullopt);
    EXPECT_EQ(m.windowListUpdateCount(), 5);

    // An application the list does not know is never frontmost.
    workspace->activate(9999, 99);
    EXPECT_EQ(m.frontmostAppPid(), appB);
    EXPECT_EQ(m.windowListUpdateCount(), 5);

    // Setting the same pid only stores it.
    m.setFrontmostAppPid(appB);
    EXPECT_EQ(m.windowListUpdateCount(), 5);
}

TEST_F(WindowMonitorTest, ApplicationListFollowsTheWorkspace) {
    auto& m = make();
    m.start();
    EXPECT_EQ(m.applicationObserver->applications.size(), 2u);
    EXPECT_EQ(m.applicationListUpdateCount(), 0);

    workspace->setApps(
        {{appB, QStringLiteral("org.example.b"), std::nullopt}, {appA + 10, std::nullopt, {}}});
    EXPECT_EQ(m.applicationListUpdateCount(), 1);
    EXPECT_FALSE(m.applicationObserver->find(appA));
    ASSERT_TRUE(m.applicationObserver->find(appA + 10));
    EXPECT_EQ(m.applicationObserver->find(appA + 10)->bundleIdentifier, std::nullopt);
    EXPECT_EQ(m.bundleIdentifier(appB), QStringLiteral("org.example.b"));
    EXPECT_EQ(m.bundleIdentifier(appA), std::nullopt);  // not running
    EXPECT_EQ(m.applicationObserver->find(-1), nullptr);

    // The same list again changes nothing.
    workspace->setApps(workspace->apps);
    EXPECT_EQ(m.applicationListUpdateCount(), 1);
}

TEST_F(WindowMonitorTest, DerivedListsAndDebugTexts) {
    desk.onScreen = {
        entry(10, appA, {0, 0, 10, 10}), entry(30, appB, {0, 0, 10, 10}, QStringLiteral("panel"), 25),
        entry(40, appB, {0, 0, 10, 10}, QStringLiteral("xfce4-panel"), platform::WindowLayer::dock),
        entry(20, appB, {5, 5, 10, 10})};
    workspace->apps.push_back({appB + 1, QStringLiteral("org.example.c"), std::nullopt});
    auto& m = make();
    m.start();

    std::vector<std::uint32_t> visible;
    for (const auto& w : m.visibleAppCGWindows()) visible.push_back(w.number());
    EXPECT_EQ(visible, (std::vector<std::uint32_t>{10, 20}));  // layer 25 and the dock left out
    EXPECT_EQ(m.visibleApps().size(), 2u);

    // Never activated: both the distant past, running order kept; then the
    // activated one first.
    auto order = [&] {
        std::vector<std::int32_t> pids;
        for (const auto& a : m.sortedAppsWithVisibleWindows()) pids.push_back(a.pid);
        return pids;
    };
    EXPECT_EQ(order(), (std::vector<std::int32_t>{appA, appB}));
    workspace->activate(appB, 20);
    EXPECT_EQ(order(), (std::vector<std::int32_t>{appB, appA}));

    EXPECT_EQ(m.info().toStdString(),
              "  windowListUpdateCount:2 windowListNotUpdateCount:0  applicationListUpdateCount:0 events:0 "
              "apps:3 windows:4 frontmostAppPid:4102 focusWindowId:20");
    EXPECT_EQ(m.windowInfo(entry(77, appA)).left(3), QStringLiteral("!! "));
    EXPECT_TRUE(
        m.windowInfo(desk.onScreen[0]).endsWith(QStringLiteral(" pid:4101 !!AX  doc:<nil>  events:-1")))
        << m.windowInfo(desk.onScreen[0]).toStdString();
    EXPECT_EQ(m.appInfo(workspace->apps[0]).toStdString(),
              "4101 'org.example.a' pid:4101 !AX !!AX main:<nil> focus:<nil> events:-1");
    EXPECT_EQ(m.isPrivate(10), false);  // decided: not a browser
    EXPECT_EQ(m.isPrivate(12345), std::nullopt);
}

// --- Accessibility ---

class WindowMonitorAXTest : public WindowMonitorTest {
protected:
    void SetUp() override {
        WindowMonitorTest::SetUp();
        fakeAx.createCode = ax::AXErrorCode::success;
        workspace->apps = {{appA, QStringLiteral("org.example.a"), std::nullopt}};
    }
    axfake::FakeObserver& observer() { return *fakeAx.lastObserver; }
};

TEST_F(WindowMonitorAXTest, AttachesElementsAndReadsDocuments) {
    auto [w10, fake10] = wmtest::windowElement(10);
    fake10->set(ax::attr::document, QStringLiteral("file:///tmp/a.txt"));
    auto [w11, fake11] = wmtest::windowElement(11);
    fake11->answers[ax::attr::document] = {ax::AXErrorCode::noValue, {}};
    // The application hands out one element for two visible windows.
    fakeAx.application->set(ax::attr::windows, std::vector<ax::AXUIElement>{w10});
    desk.onScreen = {entry(10, appA), entry(11, appA, {200, 0, 100, 100})};

    testing::internal::CaptureStdout();
    auto& m = make();
    m.start();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ensureObservation pid:4101 want 2 windows from AX, got 1"), std::string::npos) << out;
    EXPECT_NE(out.find("still needs observation [Window(11, pid: 4101)] []"), std::string::npos) << out;

    ASSERT_TRUE(m.applicationObserver->find(appA)->observedApp);
    EXPECT_EQ(m.documentFor(10), QStringLiteral("file:///tmp/a.txt"));
    EXPECT_EQ(m.documentFor(11), std::nullopt);
    EXPECT_EQ(m.documentFor(999), std::nullopt);

    // The first notification about the other window attaches it.
    observer().post(w11, ax::notification::windowMoved);
    EXPECT_TRUE(m.windowsObserver->find(11)->ax);
    EXPECT_EQ(m.eventCount, 1);
    EXPECT_EQ(m.perAppEventCount[appA], 1);
    EXPECT_EQ(m.perWindowEventCount[11], 1);

    // A title change re-reads the document.
    fake11->set(ax::attr::document, QStringLiteral("file:///tmp/b.txt"));
    observer().post(w11, ax::notification::titleChanged);
    EXPECT_EQ(m.documentFor(11), QStringLiteral("file:///tmp/b.txt"));
}

TEST_F(WindowMonitorAXTest, CreatedAndDestroyedWindowsAndFocusNotifications) {
    desk.onScreen = {entry(10, appA)};
    auto [w10, fake10] = wmtest::windowElement(10);
    fakeAx.application->set(ax::attr::windows, std::vector<ax::AXUIElement>{w10});
    auto& m = make();
    m.start();
    workspace->activate(appA, std::nullopt);
    ASSERT_EQ(m.frontmostAppPid(), appA);

    // A new window is known before the window list shows it.
    auto [w12, fake12] = wmtest::windowElement(12);
    fake12->set(ax::attr::document, QStringLiteral("doc12"));
    observer().post(w12, ax::notification::windowCreated);
    ASSERT_TRUE(m.windowsObserver->find(12));
    EXPECT_EQ(m.windowsObserver->find(12)->pid, appA);
    EXPECT_EQ(m.documentFor(12), QStringLiteral("doc12"));

    observer().post(w12, ax::notification::focusedWindowChanged);
    EXPECT_EQ(m.applicationObserver->find(appA)->focusWindowId, 12u);
    EXPECT_EQ(m.focusWindowId(), 12u);

    // The main-window notification asks the application for its focus.
    fakeAx.application->set(ax::attr::focusedWindow, std::make_shared<const ax::AXUIElement>(w10));
    observer().post(w12, ax::notification::mainWindowChanged);
    EXPECT_EQ(m.applicationObserver->find(appA)->mainWindowId, 12u);
    EXPECT_EQ(m.focusWindowId(), 10u);

    // Closing the focused window drops it and the focus.
    observer().post(w10, ax::notification::uiElementDestroyed);
    EXPECT_FALSE(m.windowsObserver->find(10));
    EXPECT_EQ(m.focusWindowId(), std::nullopt);

    // An element no window has: nothing changes.
    auto [stray, strayFake] = wmtest::windowElement(77);
    const auto windows = m.windowsObserver->windows;
    const auto updates = m.windowListUpdateCount();
    observer().post(stray, ax::notification::uiElementDestroyed);
    EXPECT_EQ(m.windowsObserver->windows, windows);
    EXPECT_EQ(m.windowListUpdateCount(), updates);

    // An element of another role gives no window.
    auto [button, buttonFake] = axfake::makeElement();
    buttonFake->set(ax::attr::role, QStringLiteral("AXButton"));
    observer().post(button, ax::notification::titleChanged);
    EXPECT_EQ(m.windowsObserver->windows, windows);
}

TEST_F(WindowMonitorAXTest, FailedObserverCreationIsRetriedAtTheNextEnsure) {
    fakeAx.createCode = ax::AXErrorCode::apiDisabled;
    desk.onScreen = {entry(10, appA)};
    testing::internal::CaptureStdout();
    auto& m = make();
    m.start();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ensureObservation AXError.APIDisabled"), std::string::npos) << out;
    EXPECT_FALSE(m.applicationObserver->find(appA)->observedApp);

    fakeAx.createCode = ax::AXErrorCode::success;
    m.ensureObservation();
    EXPECT_TRUE(m.applicationObserver->find(appA)->observedApp);
}

TEST_F(WindowMonitorTest, InstalledServicesAnswerFromTheMonitor) {
    workspace->apps = {{appA, QStringLiteral("firefox"), std::nullopt},
                       {appB, QStringLiteral("org.example.b"), std::nullopt}};
    desk.onScreen = {
        entry(10, appA, {0, 0, 10, 10}, QStringLiteral("Start — Mozilla Firefox Private Browsing")),
        entry(20, appB, {0, 0, 20, 20}, QStringLiteral("notes"))};
    auto& m = make();
    m.start();
    m.refresh();
    workspace->activate(appB, 20);

    auto facts = WindowFacts::current();
    EXPECT_EQ(facts->isPrivate(10), true);
    EXPECT_EQ(facts->isPrivate(20), false);
    EXPECT_EQ(facts->isPrivate(30), std::nullopt);
    EXPECT_EQ(facts->bundleIdentifier(appA), QStringLiteral("firefox"));
    auto services = WindowRecordServices::current();
    ASSERT_TRUE(services);
    EXPECT_EQ(services->focusWindowID(), 20u);
    EXPECT_EQ(services->documentFor(20), std::nullopt);
}

}  // namespace
