// test-labels: display
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <functional>
#include <memory>

#include "EventLoop.h"
#include "FakeAccessibility.h"
#include "db/ApplicationWindowDB.h"
#include "monitor/WindowFacts.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "platform/x11/CGWindow.h"
#include "platform/x11/WindowList.h"

using namespace mnemix;
namespace ax = platform::ax;

namespace {

bool monitorUntil(const std::function<bool()>& done, int timeoutMs = testsupport::hangGuardMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(10000);
    }
    return true;
}

void runXdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(p.waitForFinished(testsupport::hangGuardMs));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

std::uint32_t number(const QWidget& w) {
    return std::uint32_t(w.winId());
}

std::optional<platform::CGWindow> listed(std::uint32_t n) {
    auto info = platform::windowInfo(n);
    if (!info) return std::nullopt;
    return platform::CGWindow(*info);
}

class WindowMonitorX11Test : public ::testing::Test {
protected:
    void SetUp() override { fakeAx.createCode = ax::AXErrorCode::apiDisabled; }
    void TearDown() override {
        monitor.reset();
        windows.clear();
        WindowFacts::install(nullptr);
        WindowRecordServices::set(nullptr);
    }

    // The display's own sources; cycles only when the test asks unless a
    // poll interval is given.
    WindowMonitor& make(double poll = 3600, double debounce = 3600) {
        WindowMonitorEnvironment env;
        env.accessibility = &fakeAx;
        env.pollInterval = poll;
        env.debounceDelay = debounce;
        monitor = std::make_unique<WindowMonitor>(env);
        return *monitor;
    }

    QWidget& show(const QString& title, QRect geometry) {
        auto w = std::make_unique<QWidget>();
        w->setWindowTitle(title);
        w->setGeometry(geometry);
        w->show();
        const std::uint32_t n = number(*w);
        EXPECT_TRUE(monitorUntil([&] {
            auto e = listed(n);
            return e && e->isOnscreen() && e->bounds() == QRectF(w->frameGeometry());
        })) << title.toStdString();
        windows.push_back(std::move(w));
        return *windows.back();
    }

    // Cycles until one finds nothing new (the window manager may still be
    // placing a frame).
    void settle(WindowMonitor& m) {
        ASSERT_TRUE(monitorUntil([&] { return !m.refresh(); }));
    }

    axfake::FakeAccessibility fakeAx;
    std::unique_ptr<WindowMonitor> monitor;
    std::vector<std::unique_ptr<QWidget>> windows;
};

TEST_F(WindowMonitorX11Test, FollowsRealWindowsOpeningMovingAndMinimising) {
    QWidget& first = show(QStringLiteral("first"), {40, 40, 300, 200});
    auto& m = make();
    m.start();
    settle(m);
    ASSERT_TRUE(m.windowsObserver->find(number(first)));
    EXPECT_TRUE(m.hasScreenRecordingPermission());

    // A new window: changed, one Window with our pid, one more update.
    QWidget& second = show(QStringLiteral("second"), {400, 40, 300, 200});
    // (Its activation has already been counted as a focus change.)
    const auto updates = m.windowListUpdateCount();
    EXPECT_TRUE(m.refresh());
    EXPECT_EQ(m.windowListUpdateCount(), updates + 1);
    auto known = m.windowsObserver->find(number(second));
    ASSERT_TRUE(known);
    EXPECT_EQ(known->pid, getpid());
    settle(m);

    // A move: changed, no Window made or dropped.
    const auto objects = m.windowsObserver->windows;
    const QRectF before = listed(number(second))->bounds();
    runXdotool({"windowmove", "--sync", QString::number(number(second)), "500", "300"});
    ASSERT_TRUE(monitorUntil([&] { return listed(number(second))->bounds() != before; }));
    EXPECT_TRUE(m.refresh());
    EXPECT_EQ(m.windowsObserver->windows, objects);
    settle(m);

    // Minimised: off the screen, still known.
    runXdotool({"windowminimize", "--sync", QString::number(number(second))});
    ASSERT_TRUE(monitorUntil([&] { return !listed(number(second))->isOnscreen(); }));
    EXPECT_TRUE(m.refresh());
    EXPECT_TRUE(m.windowsObserver->find(number(second)));
    for (const auto& w : m.visibleWindows()) EXPECT_NE(w->cgWindowId, number(second));

    // Closed while on screen: dropped.
    const std::uint32_t firstNumber = number(first);
    windows.front().reset();
    ASSERT_TRUE(monitorUntil([&] { return !listed(firstNumber); }));
    EXPECT_TRUE(m.refresh());
    EXPECT_FALSE(m.windowsObserver->find(firstNumber));
}

TEST_F(WindowMonitorX11Test, IdlePollsCountAsNotUpdated) {
    show(QStringLiteral("idle"), {40, 40, 300, 200});
    auto& m = make(0.1, 0.02);
    m.start();
    ASSERT_TRUE(monitorUntil([&] { return m.windowListNotUpdateCount() >= 3; })) << m.info().toStdString();
}

TEST_F(WindowMonitorX11Test, ActivationSetsFrontmostApplicationAndFocus) {
    QWidget& a = show(QStringLiteral("focus a"), {40, 40, 300, 200});
    QWidget& b = show(QStringLiteral("focus b"), {400, 40, 300, 200});
    auto& m = make(0.2, 0.02);
    m.start();

    // A busy window manager can lose an activation: asked again until seen.
    const auto activate = [&](QWidget& w) {
        return testsupport::askUntil(
            [&] {
                runXdotool({"windowactivate", "--sync", QString::number(number(w))});
            },
            [&] { return m.focusWindowId() == number(w); });
    };
    ASSERT_TRUE(activate(a)) << m.info().toStdString();
    EXPECT_EQ(m.frontmostAppPid(), getpid());

    ASSERT_TRUE(activate(b)) << m.info().toStdString();
    EXPECT_TRUE(m.isFocus(*listed(number(b))));

    // The window records read the same focus from any thread.
    auto services = WindowRecordServices::current();
    ASSERT_TRUE(services);
    EXPECT_EQ(services->focusWindowID(), number(b));
}

}  // namespace
