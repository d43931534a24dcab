// test-labels: display dbus
// A Qt application on a private accessibility bus. The rig's dbus-run-session
// gives a private session bus; its first org.a11y.Bus call starts Debian's
// at-spi-bus-launcher (D-Bus activation), which runs the accessibility bus
// and at-spi2-registryd. The application is this test program started again
// with PILVAR_AX_CHILD=1 and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; it takes
// commands on stdin and reports on stdout.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "HangGuard.h"
#include "monitor/AXUtils.h"
#include "monitor/WindowMonitor/AXAccess.h"
#include "monitor/WindowMonitor/ObservedApp.h"
#include "platform/x11/WindowList.h"

using namespace mnemix;
namespace ax = platform::ax;
using monitor::AXUtils;

namespace {

// --- the child application -------------------------------------------------

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int runChildApplication() {
    static int argc = 1;
    static char name[] = "axchild";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Main"));
    QMenu* file = main.menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Open"), [] { say(QStringLiteral("triggered Open")); });
    QAction* check = file->addAction(QStringLiteral("Check"));
    check->setCheckable(true);
    check->setChecked(true);
    QMenu* edit = main.menuBar()->addMenu(QStringLiteral("Edit"));
    edit->addAction(QStringLiteral("Copy"), [] { say(QStringLiteral("triggered Copy")); });
    main.resize(400, 300);
    main.show();

    std::vector<std::unique_ptr<QMainWindow>> extra;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit();
            return;
        }
        buffer.append(chunk, n);
        int end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(buffer.left(end));
            buffer.remove(0, end + 1);
            const QString arg = line.section(QLatin1Char(' '), 1);
            if (line.startsWith(QLatin1String("open "))) {
                auto w = std::make_unique<QMainWindow>();
                w->setWindowTitle(arg);
                w->resize(300, 200);
                w->show();
                extra.push_back(std::move(w));
            } else if (line.startsWith(QLatin1String("title ")) && !extra.empty()) {
                extra.back()->setWindowTitle(arg);
            } else if (line == QLatin1String("close") && !extra.empty()) {
                extra.back()->close();
                extra.pop_back();
            } else if (line.startsWith(QLatin1String("burst ")) && !extra.empty()) {
                // Titles in a burst; once the bridge has sent their events,
                // the process stops itself and answers nothing.
                for (int i = 1; i <= arg.toInt(); ++i)
                    extra.back()->setWindowTitle(QStringLiteral("Burst %1").arg(i));
                QTimer::singleShot(300, [] { ::raise(SIGSTOP); });
            }
            say(QStringLiteral("done ") + line);
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}

// Runs before the test main when this program is the child.
const bool childMode = [] {
    if (qEnvironmentVariable("PILVAR_AX_CHILD") == QLatin1String("1")) std::exit(runChildApplication());
    return false;
}();

// --- the test side ---------------------------------------------------------

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The longest the main loop went without turning, from its making on.
struct MainLoopWatch {
    MainLoopWatch() {
        sinceTick.start();
        QObject::connect(&ticker, &QTimer::timeout,
                         [this] { longestGap = std::max(longestGap, sinceTick.restart()); });
        ticker.start(50);
    }
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
};

class ChildApp {
public:
    ChildApp() {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PILVAR_AX_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        });
        process_.start(QCoreApplication::applicationFilePath(), {});
    }
    ~ChildApp() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(testsupport::hangGuardMs)) process_.kill();
        process_.waitForFinished(testsupport::hangGuardMs);
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    bool waitFor(const QString& line, int timeoutMs = testsupport::hangGuardMs) {
        return waitUntil([&] { return lines_.contains(line); }, timeoutMs);
    }
    bool command(const QString& line) {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        return waitFor(QStringLiteral("done ") + line);
    }
    const QStringList& lines() const { return lines_; }

private:
    QProcess process_;
    QStringList lines_;
};

std::vector<QString> titles(const std::vector<AXUIElement>& elements) {
    std::vector<QString> out;
    for (auto& e : elements) out.push_back(AXUtils::title(e).value_or(QStringLiteral("<nil>")));
    return out;
}

class AccessibilityBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(child_.waitFor(QStringLiteral("ready")));
        ASSERT_TRUE(ax::Accessibility::shared().isProcessTrusted()) << "no accessibility bus";
        // The application registers on the bus shortly after showing its window.
        ASSERT_TRUE(waitUntil([&] { return !AXUtils::visibleAXWindows(child_.pid()).empty(); },
                              testsupport::hangGuardMs))
            << "the application never appeared on the accessibility bus";
    }
    ChildApp child_;
};

}  // namespace

TEST_F(AccessibilityBus, readsWindowsAndWalksTheMenus) {
    const auto windows = AXUtils::visibleAXWindows(child_.pid());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(AXUtils::title(windows[0]), QStringLiteral("Main"));
    EXPECT_EQ(AXUtils::role(windows[0]), QStringLiteral("AXWindow"));
    EXPECT_EQ(AXUtils::subrole(windows[0]), QStringLiteral("AXStandardWindow"));
    const auto frame = AXUtils::bounds(windows[0]);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSizeF(400, 300));

    EXPECT_TRUE(AXUtils::visibleAXWindows(0x3ffffff0).empty());  // no such process

    const auto app = ax::Accessibility::shared().createApplication(child_.pid());
    EXPECT_EQ(AXUtils::role(app), QStringLiteral("AXApplication"));
    const auto menuBar = AXUtils::getMenuBar(app);
    ASSERT_TRUE(menuBar);
    EXPECT_EQ(AXUtils::role(*menuBar), QStringLiteral("AXMenuBar"));
    const auto top = AXUtils::getMenuItems(*menuBar);
    EXPECT_EQ(titles(top), (std::vector<QString>{"File", "Edit"}));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(AXUtils::role(top[0]), QStringLiteral("AXMenuBarItem"));
    const auto fileMenu = AXUtils::getMenu(top[0]);
    ASSERT_TRUE(fileMenu);
    const auto items = AXUtils::getMenuItems(*fileMenu);
    EXPECT_EQ(titles(items), (std::vector<QString>{"Open", "Check"}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(AXUtils::role(items[0]), QStringLiteral("AXMenuItem"));
    EXPECT_EQ(AXUtils::getMarkChar(items[0]), std::nullopt);
    EXPECT_EQ(AXUtils::getMarkChar(items[1]), QStringLiteral("✓"));

    QString tree;
    dumpTree(windows[0], 0, tree);
    EXPECT_TRUE(tree.contains(QStringLiteral("\n   AXRole=AXMenuBar"))) << tree.toStdString();
    EXPECT_TRUE(tree.contains(QStringLiteral("AXTitle=Open"))) << tree.toStdString();
    EXPECT_TRUE(
        axSummary(windows[0]).startsWith(QStringLiteral("AXRole=AXWindow, AXSubrole=AXStandardWindow")))
        << axSummary(windows[0]).toStdString();

    AXUtils::pressElement(items[0]);
    EXPECT_TRUE(child_.waitFor(QStringLiteral("triggered Open")));
}

TEST_F(AccessibilityBus, windowElementMapsToItsXWindow) {
    const auto windows = AXUtils::visibleAXWindows(child_.pid());
    ASSERT_EQ(windows.size(), 1u);
    std::optional<std::uint32_t> expected;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (auto& w : platform::windowInfoList(platform::windowListOptionOnScreenOnly))
                if (w.value(platform::WindowKey::ownerPID).toInt() == child_.pid())
                    expected = w.value(platform::WindowKey::number).toUInt();
            return expected.has_value();
        },
        testsupport::hangGuardMs));
    EXPECT_EQ(cgWindowId(windows[0]), *expected);
    // A menu item maps to the window that holds it.
    const auto menuBar = AXUtils::getMenuBar(windows[0]);
    ASSERT_TRUE(menuBar);
    EXPECT_EQ(cgWindowId(*menuBar), *expected);
}

TEST_F(AccessibilityBus, observerReportsCreatedRetitledAndClosedWindows) {
    struct Event {
        QString name;
        QString title;  // as read when the notification came
        AXUIElement element;
    };
    std::vector<Event> delivered;
    ObservedApp observed(child_.pid(), [&](ObservedApp&, const AXUIElement& element, const QString& name) {
        delivered.push_back({name, AXUtils::title(element).value_or(QString()), element});
    });
    ASSERT_TRUE(observed.observerRunning);

    // A loaded child can miss the title read's time-out as the notification
    // comes: the element is asked again.
    auto seen = [&](const QString& name, const QString& title) {
        for (auto& e : delivered)
            if (e.name == name && (e.title == title || AXUtils::title(e.element) == title)) return true;
        return false;
    };
    ASSERT_TRUE(child_.command(QStringLiteral("open Second")));
    ASSERT_TRUE(waitUntil([&] { return seen("AXWindowCreated", "Second"); }, testsupport::hangGuardMs));
    ASSERT_TRUE(child_.command(QStringLiteral("title Renamed")));
    ASSERT_TRUE(waitUntil([&] { return seen("AXTitleChanged", "Renamed"); }, testsupport::hangGuardMs));
    ASSERT_TRUE(child_.command(QStringLiteral("close")));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (auto& e : delivered)
                if (e.name == "AXUIElementDestroyed") return true;
            return false;
        },
        testsupport::hangGuardMs));

    // The window's own notifications, in the order they happened.
    std::vector<QString> lifecycle;
    for (auto& e : delivered)
        if (e.name == "AXWindowCreated" || e.name == "AXTitleChanged" || e.name == "AXUIElementDestroyed")
            lifecycle.push_back(e.name);
    EXPECT_EQ(lifecycle, (std::vector<QString>{"AXWindowCreated", "AXTitleChanged", "AXUIElementDestroyed"}));
}

// Events queued from an application that then answers nothing (here it
// stopped itself; at a quit, the app waits on the recorder that reads its
// events): only the first costs the call time-out, the rest wait until it
// answers again, and then its windows are read once more.
TEST_F(AccessibilityBus, eventsOfAnApplicationThatStoppedAnsweringCostOneTimeOut) {
    std::vector<std::pair<QString, QString>> events;  // notification, element title
    ObservedApp observed(child_.pid(), [&](ObservedApp&, const AXUIElement& element, const QString& name) {
        events.emplace_back(name, AXUtils::title(element).value_or(QString()));
    });
    ASSERT_TRUE(observed.observerRunning);
    ASSERT_TRUE(child_.command(QStringLiteral("open Burst")));
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::count(events.begin(), events.end(),
                              std::pair<QString, QString>("AXWindowCreated", "Burst"));
        },
        testsupport::hangGuardMs));

    // The events arrive while this main loop does not turn; the child has
    // stopped before they are read.
    ASSERT_TRUE(child_.command(QStringLiteral("burst 24")));
    const auto stopped = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child_.pid()));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().split(' ').value(2) == "T";
    };
    QElapsedTimer since;
    since.start();
    while (!stopped() && since.elapsed() < testsupport::hangGuardMs) QThread::msleep(50);
    ASSERT_TRUE(stopped());
    QThread::msleep(500);

    const MainLoopWatch watch;
    waitUntil([] { return false; }, 8000);
    // One call waits for the time-out (1 s); a time-out per event would be
    // three or more here.
    EXPECT_LT(watch.longestGap, 2500);

    ::kill(child_.pid(), SIGCONT);
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::count(events.begin(), events.end(),
                              std::pair<QString, QString>("AXTitleChanged", "Burst 24"));
        },
        testsupport::hangGuardMs))
        << "the windows are read again once the application answers";
}

// A stopped process keeps its bus connection but answers nothing: each
// registration attempt ends after the 1 s time-out with CannotComplete, the
// attempts stop after the retry limit, and the main loop keeps turning.
TEST_F(AccessibilityBus, aHungApplicationGivesBoundedRetriesWithoutStallingTheMainThread) {
    ASSERT_EQ(::kill(child_.pid(), SIGSTOP), 0);
    const MainLoopWatch watch;

    ObservedApp observed(child_.pid(), nullptr);
    EXPECT_FALSE(observed.observerRunning);
    EXPECT_TRUE(waitUntil([&] { return !observed.isRetryPending(); }, testsupport::hangGuardMs));
    EXPECT_EQ(observed.connectRetries(), ObservedApp::maxConnectRetries);
    EXPECT_FALSE(observed.observerRunning);
    // One call waits for at most the time-out; allow for a slow machine.
    EXPECT_LT(watch.longestGap, 3000);
    ::kill(child_.pid(), SIGCONT);
}
