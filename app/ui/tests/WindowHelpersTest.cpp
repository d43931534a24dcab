// test-labels: display threads
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QToolBar>
#include <thread>

#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "UiTestSupport.h"
#include "shell/FrameCheckProgress.h"
#include "ui/ImageHelpers.h"
#include "ui/WindowHelpers.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

TEST(ProgressWindowController, ProgressFromAWorkerOnlyWhileShown) {
    ProgressWindowController controller;
    EXPECT_EQ(controller.window(), nullptr);
    // Before the window is shown: dropped.
    std::thread([&] { controller.setProgress(0.5); }).join();
    testsupport::spin(50);
    controller.show("Checking frames...");
    ASSERT_NE(controller.window(), nullptr);
    ASSERT_TRUE(uitest::showAndWait(*controller.window()));
    EXPECT_EQ(testsupport::namedChild<QLabel>(controller.window(), "tfTitle")->text(), "Checking frames...");
    EXPECT_TRUE(controller.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    testsupport::spin(50);
    EXPECT_EQ(testsupport::namedChild<QProgressBar>(controller.window(), "progressIndicator")->value(), 0);

    std::thread([&] { controller.setProgress(0.25); }).join();
    EXPECT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QProgressBar>(controller.window(), "progressIndicator")->value() == 25;
    }));
    uitest::shot(*controller.window(), "WindowHelpersTest/progress_window");
    std::thread([&] {
        for (int i = 0; i <= 20; ++i) controller.setProgress(i / 20.0);
    }).join();
    EXPECT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QProgressBar>(controller.window(), "progressIndicator")->value() ==
               100;
    }));

    // Progress still queued when the controller goes finds no window.
    auto gone = std::make_unique<ProgressWindowController>();
    gone->show("Going");
    gone->setProgress(0.7);
    gone.reset();
    testsupport::spin(50);
}

// The start-up frame check's window is this controller's.
TEST(ProgressWindowController, FrameCheckWindowShowsAndCloses) {
    QWidget* window = nullptr;
    {
        FrameCheckProgressWindow progress("Checking frames...");
        window = progress.controller().window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(uitest::showAndWait(*window));
        progress.setProgress(0.4);
        EXPECT_TRUE(spinUntil([&] {
            return testsupport::namedChild<QProgressBar>(progress.controller().window(), "progressIndicator")
                       ->value() == 40;
        }));
    }
    const auto visible = QApplication::topLevelWidgets();
    EXPECT_FALSE(visible.contains(window));
}

TEST(WindowHelpers, KeptInsideTheScreenThatHoldsIt) {
    const QRect one(0, 0, 1920, 1080);
    const QRect second(1920, 0, 1280, 1024);
    struct Case {
        const char* name;
        QRect frame, area, kept;
    };
    const Case cases[] = {
        {"inside stays", {100, 100, 300, 200}, one, {100, 100, 300, 200}},
        {"over the right edge", {1800, 100, 300, 200}, one, {1620, 100, 300, 200}},
        {"over the bottom edge", {100, 1000, 300, 200}, one, {100, 880, 300, 200}},
        {"over the bottom right corner", {1800, 1000, 300, 200}, one, {1620, 880, 300, 200}},
        {"over the left and top edges", {-40, -10, 300, 200}, one, {0, 0, 300, 200}},
        {"second screen, right edge", {3100, 100, 300, 200}, second, {2900, 100, 300, 200}},
        {"second screen, bottom", {2000, 950, 300, 200}, second, {2000, 824, 300, 200}},
        {"first of two, over into the second", {1800, 100, 300, 200}, one, {1620, 100, 300, 200}},
        {"larger than the screen: top left inside", {1900, 900, 2000, 1200}, one, {0, 0, 2000, 1200}},
    };
    for (const auto& c : cases) EXPECT_EQ(keptInside(c.frame, c.area), c.kept) << c.name;
}

TEST(WindowHelpers, SavedLevel) {
    struct Case {
        const char* name;
        std::optional<QVariant> attached;
        int raisedTo;
        int saved;
    };
    const Case cases[] = {
        {"nothing attached: the current level", std::nullopt, 0, 0},
        {"attached 3, raised to 20", QVariant(3), 20, 3},
        {"attached a text: the current level", QVariant(QStringLiteral("3")), 20, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        EXPECT_EQ(savedLevel(&window), windowLevel(&window));
        if (c.attached) attachSavedLevel(&window, *c.attached);
        setWindowLevel(&window, c.raisedTo);
        EXPECT_EQ(savedLevel(&window), c.saved);
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.raisedTo > 0);
    }
}

TEST(WindowHelpers, ResolverReportsEachAppearance) {
    auto w = uitest::window({200, 100});
    std::vector<QWidget*> resolved;
    auto* resolver = new NSWindowResolver([&](QWidget* window) { resolved.push_back(window); }, w.get());
    ASSERT_TRUE(uitest::showAndWait(*w));
    resolver->hide();
    resolver->show();
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[0], w.get());
    EXPECT_EQ(resolved[1], w.get());
}

TEST(WindowHelpers, TitleIcon) {
    QWidget window;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    setTitleIcon(&window, QIcon(pixmap));
    EXPECT_EQ(window.windowFilePath(), "WindowTitle");
    EXPECT_FALSE(window.windowIcon().isNull());
    setTitleIcon(&window, std::nullopt);
    EXPECT_TRUE(window.windowIcon().availableSizes().isEmpty());
}

TEST(WindowHelpers, AccessibilityChildrenKeepOutsidersThenContentBreadthFirst) {
    QMainWindow window;
    auto* menu = window.menuBar();
    auto* tools = window.addToolBar("Tools");
    tools->setObjectName("tools");
    auto* central = new QWidget;
    central->setObjectName("content");
    auto* inner = new QWidget(central);
    auto* deep = new QPushButton("Deep", inner);
    deep->setObjectName("deep");
    auto* save = new QPushButton("Save", central);
    save->setObjectName("save");
    new QLabel("no identifier", central);
    window.setCentralWidget(central);
    ASSERT_TRUE(uitest::showAndWait(window));

    const auto before = accessibilityChildren(&window);
    ASSERT_TRUE(std::find(before.begin(), before.end(), central) != before.end());
    refreshAccessibilityChildren(&window);
    const auto after = accessibilityChildren(&window);
    // Outside the content: kept in order, first.
    std::vector<QObject*> expected;
    for (QObject* child : before)
        if (child != central) expected.push_back(child);
    // Then the content and, breadth-first, what has an identifier: the
    // shallow button before the deep one.
    expected.push_back(central);
    expected.push_back(save);
    expected.push_back(deep);
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(std::find(after.begin(), after.end(), menu) != after.end());
    EXPECT_TRUE(std::find(after.begin(), after.end(), tools) != after.end());
    // Assistive technology reads the same list.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(iface, nullptr);
    ASSERT_EQ(iface->childCount(), static_cast<int>(expected.size()));
    EXPECT_EQ(iface->child(iface->childCount() - 1)->object(), deep);
    // Again: the button is listed once.
    refreshAccessibilityChildren(&window);
    const auto again = accessibilityChildren(&window);
    EXPECT_EQ(std::count(again.begin(), again.end(), save), 1);

    QMainWindow empty;
    refreshAccessibilityChildren(&empty);
    EXPECT_EQ(empty.findChildren<QObject*>("pilvar.accessibilityChildren").size(), 0);
}

// A window of another process, for the window-image check: shown only when
// asked for through the environment.
TEST(ForeignWindow, Show) {
    if (qEnvironmentVariable("PILVAR_FOREIGN_WINDOW").isEmpty()) GTEST_SKIP() << "helper for another test";
    QWidget blue;
    blue.setWindowTitle("foreign");
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    blue.setPalette(palette);
    blue.setAutoFillBackground(true);
    blue.setGeometry(300, 300, 300, 200);
    ASSERT_TRUE(uitest::showAndWait(blue));
    std::printf("shown\n");
    std::fflush(stdout);
    testsupport::spin(60000);
}

TEST(WindowImage, OwnWindowsLeaveOutWhatLiesBehindThem) {
    QProcess foreign;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PILVAR_FOREIGN_WINDOW", "1");
    foreign.setProcessEnvironment(environment);
    foreign.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ForeignWindow.Show"});
    ASSERT_TRUE(foreign.waitForStarted(testsupport::hangGuardMs));
    ASSERT_TRUE(
        spinUntil([&] { return foreign.readAllStandardOutput().contains("shown"); }, testsupport::hangGuard));
    testsupport::spin(300);
    // Made once the other window is drawn, so its hidden parts are known.
    ASSERT_TRUE(windowImageExcludingOwnWindows(QRectF(0, 0, 10, 10)));

    auto red = uitest::window({200, 120}, {350, 340});
    red->setWindowFlag(Qt::FramelessWindowHint);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(255, 0, 0));
    red->setPalette(palette);
    red->setAutoFillBackground(true);
    ASSERT_TRUE(uitest::showAndWait(*red));
    red->raise();
    testsupport::spin(300);
    const QRect area(red->mapToGlobal(QPoint(20, 20)), QSize(100, 60));
    const auto image = windowImageExcludingOwnWindows(QRectF(area));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), area.size());
    uitest::shot(*image, "WindowHelpersTest/window_image_without_own");
    uitest::screenShot("WindowHelpersTest/screen_with_own_window");
    int blue = 0, redPixels = 0;
    for (int y = 0; y < image->height(); y += 5)
        for (int x = 0; x < image->width(); x += 5) {
            const QColor c = image->pixelColor(x, y);
            blue += c.blue() > 200 && c.red() < 60;
            redPixels += c.red() > 200 && c.blue() < 60;
        }
    EXPECT_EQ(redPixels, 0);
    EXPECT_GT(blue, 200);
    foreign.kill();
    foreign.waitForFinished();
}

}  // namespace
