// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "EventLoop.h"
#include "FakeAccessibility.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "monitor/views/BoundsDebugger.h"
#include "monitor/views/WindowMonitorDebugView.h"
#include "platform/x11/CGWindow.h"
#include "platform/x11/WindowList.h"

using namespace mnemix;

namespace {

using testsupport::spin;

class Target : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

std::unique_ptr<WindowMonitor> makeMonitor(axfake::FakeAccessibility& ax, bool capture) {
    WindowMonitorEnvironment env;
    env.accessibility = &ax;
    env.captureAvailable = [capture] { return capture; };
    env.onScreenWindows = [] { return std::vector<platform::CGWindow>{}; };
    env.allWindows = env.onScreenWindows;
    return std::make_unique<WindowMonitor>(std::move(env));
}

platform::CGWindow fakeWindow(std::uint32_t number, std::int32_t pid) {
    platform::WindowInfoDict dict;
    dict[platform::WindowKey::number] = number;
    dict[platform::WindowKey::ownerPID] = pid;
    dict[platform::WindowKey::layer] = 0;
    dict[platform::WindowKey::isOnscreen] = true;
    dict[platform::WindowKey::bounds] =
        QVariantMap{{"X", 10.0}, {"Y", 20.0}, {"Width", 100.0}, {"Height", 50.0}};
    return platform::CGWindow(dict);
}

bool reddish(const QImage& image, int x, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor c = image.pixelColor(x + dx, y);
            if (c.red() > 20 && c.red() > c.green() + 15 && c.red() > c.blue() + 15) return true;
        }
    return false;
}

// Under the display: the overlay outlines the window's bounds, lets clicks
// through to it, is on every desktop, and follows the monitor only once
// however often it is shown.
TEST(BoundsDebuggerTest, OverlayDrawsBoundsAndLetsClicksThrough) {
    axfake::FakeAccessibility ax;
    auto monitor = makeMonitor(ax, true);

    Target target;
    target.setWindowTitle("debug-target");
    target.setStyleSheet("background: white");
    target.setAutoFillBackground(true);
    target.setGeometry(400, 300, 400, 300);
    target.show();
    std::optional<platform::CGWindow> entry;
    spin(testsupport::hangGuardMs, [&] {
        for (const auto& w : platform::CGWindow::onScreen())
            if (w.title() == QString("debug-target") && w.bounds().width() > 0) entry = w;
        return entry.has_value();
    });
    ASSERT_TRUE(entry) << "test window not on screen";
    const QRect bounds = entry->bounds().toRect();
    const int midY0 = bounds.top() + bounds.height() / 3, midY1 = bounds.top() + 2 * bounds.height() / 3;

    const QPoint click = bounds.center();
    auto clickAtTarget = [&] {
        const int before = target.presses;
        EXPECT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(click.x()),
                                                QString::number(click.y()), "click", "1"}),
                  0);
        spin(testsupport::hangGuardMs, [&] { return target.presses > before; });
        return target.presses > before;
    };
    ASSERT_TRUE(clickAtTarget()) << "the click does not reach the window without the overlay";

    QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_FALSE(reddish(screen->grabWindow(0).toImage(), bounds.left(), midY0, midY1));

    BoundsDebugger debugger(*monitor);
    debugger.show();
    debugger.show();
    monitor->visibleCGWindows = {*entry};
    emit monitor->objectWillChange();
    spin(testsupport::hangGuardMs, [&] { return debugger.updates() >= 2; });
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(debugger.updates(), 2) << "one update at show and one per change";
    ASSERT_TRUE(debugger.window());
    EXPECT_EQ(debugger.window()->windowTitle(), "WindowMonitor - Overlay");
    ASSERT_EQ(debugger.stateView().windowBounds.size(), 1u);
    EXPECT_EQ(debugger.stateView().windowBounds[0].second, QColor::fromRgbF(1.0, 0, 0, 0.2));

    bool drawn = false;
    spin(testsupport::hangGuardMs,
         [&] { return drawn = reddish(screen->grabWindow(0).toImage(), bounds.left(), midY0, midY1); });
    EXPECT_TRUE(drawn) << "no frame at the window's left edge";

    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(debugger.window()->winId()), "_NET_WM_STATE"});
    ASSERT_TRUE(xprop.waitForFinished(testsupport::hangGuardMs));
    const QByteArray states = xprop.readAllStandardOutput();
    EXPECT_TRUE(states.contains("_NET_WM_STATE_STICKY")) << states.toStdString();
    EXPECT_TRUE(states.contains("_NET_WM_STATE_ABOVE")) << states.toStdString();

    EXPECT_TRUE(clickAtTarget()) << "the click did not reach the window below the overlay";

    // Hidden, it follows no more; shown again, it reuses its window.
    QWidget* window = debugger.window();
    debugger.hide();
    emit monitor->objectWillChange();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(debugger.updates(), 2);
    debugger.show();
    EXPECT_EQ(debugger.window(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST(WindowMonitorDebugViewTest, RowsAndPermissionButtonsFollowTheMonitor) {
    axfake::FakeAccessibility ax;
    struct Case {
        const char* name;
        bool capture;
    };
    for (const Case& c : {Case{"screen recording missing", false}, Case{"screen recording granted", true}}) {
        SCOPED_TRACE(c.name);
        auto monitor = makeMonitor(ax, c.capture);
        WindowMonitorDebugView view(*monitor);
        EXPECT_EQ(view.screenRecordingButton()->isVisibleTo(&view), !c.capture);
        EXPECT_FALSE(view.accessibilityButton()->isVisibleTo(&view));

        monitor->visibleCGWindows = {fakeWindow(4242, 999999)};
        emit monitor->objectWillChange();
        spin(testsupport::hangGuardMs, [&] { return view.windowRows()->topLevelItemCount() == 1; });
        ASSERT_EQ(view.windowRows()->topLevelItemCount(), 1);
        EXPECT_EQ(view.windowRows()->topLevelItem(0)->text(1), "?");
        EXPECT_FALSE(view.windowRows()->topLevelItem(0)->font(0).bold());
    }
}

TEST(WindowMonitorDebugViewTest, BoundsButtonShowsAndHidesTheOverlay) {
    axfake::FakeAccessibility ax;
    auto monitor = makeMonitor(ax, true);
    BoundsDebugger debugger(*monitor);
    WindowMonitorDebugView view(*monitor, &debugger);
    EXPECT_EQ(view.boundsButton()->text(), "Show Bounds");
    view.boundsButton()->click();
    EXPECT_TRUE(debugger.shown());
    EXPECT_EQ(view.boundsButton()->text(), "Hide Bounds");
    view.boundsButton()->click();
    EXPECT_FALSE(debugger.shown());
    EXPECT_EQ(view.boundsButton()->text(), "Show Bounds");
}

}  // namespace
