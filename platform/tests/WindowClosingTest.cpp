// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QWidget>
#include <memory>
#include <optional>

#include "EventLoop.h"
#include "platform/x11/AppIdentity.h"
#include "platform/x11/WindowList.h"

using namespace platform;

namespace {

// Another X client under the window manager: its process and its window.
struct Client {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    std::uint32_t window = 0;

    explicit Client(const QString& program) {
        process->start(program, {});
        if (!process->waitForStarted(testsupport::hangGuardMs)) return;
        const auto pid = std::int32_t(process->processId());
        testsupport::spinUntil([&] {
            for (const auto& info : windowInfoList(windowListOptionOnScreenOnly))
                if (info.value(WindowKey::ownerPID).toInt() == pid)
                    window = info.value(WindowKey::number).toUInt();
            return window != 0;
        });
    }
    ~Client() {
        if (process->state() == QProcess::NotRunning) return;
        process->kill();
        process->waitForFinished(testsupport::hangGuardMs);
    }
};

bool listed(std::uint32_t window) {
    return windowInfo(window).has_value();
}

}  // namespace

// A recorded window is closed only while the same application owns that id:
// the id of another program's window, under the record's identifier, stays.
TEST(WindowClosing, ClosesOnlyAWindowOfTheRecordedApplication) {
    Client clock("xclock");
    ASSERT_NE(clock.window, 0u);
    // This program's own window: another class and another process.
    QWidget other;
    other.setWindowTitle("Other program");
    other.resize(200, 120);
    other.show();
    const auto otherWindow = std::uint32_t(other.winId());
    ASSERT_TRUE(testsupport::spinUntil([&] { return listed(otherWindow); }));
    const QString clockId = applicationIdentity(*windowInfo(clock.window)).bundleIdentifier;
    ASSERT_EQ(clockId, "xclock");

    struct Case {
        const char* name;
        std::uint32_t window;
        QString recorded;
        bool closes;
    };
    const Case cases[] = {
        {"another class under the id", otherWindow, clockId, false},
        {"no identifier recorded", clock.window, QString(), false},
        {"the recorded application", clock.window, clockId, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(closeWindowOwnedBy(c.window, c.recorded), c.closes);
        if (c.closes) {
            EXPECT_TRUE(testsupport::spinUntil([&] { return !listed(c.window); }));
        } else {
            QThread::msleep(300);
            EXPECT_TRUE(listed(c.window));
        }
    }
    EXPECT_TRUE(other.isVisible());
    // A window that is gone is no one's.
    EXPECT_FALSE(closeWindowOwnedBy(clock.window, clockId));
}
