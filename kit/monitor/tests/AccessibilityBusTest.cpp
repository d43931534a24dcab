// test-labels: display dbus
// A Qt application on a private accessibility bus. The rig's dbus-run-session
// gives a private session bus; its first org.a11y.Bus call starts Debian's
// at-spi-bus-launcher (D-Bus activation), which runs the accessibility bus
// and at-spi2-registryd. The application is this test program started again
// with PILVAR_AX_CHILD=1 and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; it takes
// commands on stdin and reports on stdout.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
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

// The requests of the bus that read the part (a label of the last window)
// for its role or name, until one reads its description. A request reaches
// the bridge as one event of the main thread and may read the part twice.
struct PartReads : QObject {
    int requests = 0;
    bool counting = true;
    qint64 events = 0, lastCounted = -1;
    bool eventFilter(QObject*, QEvent*) override {
        ++events;
        return false;
    }
    void read() {
        if (!counting || lastCounted == events) return;
        ++requests;
        lastCounted = events;
    }
};
PartReads* partReads = nullptr;

class CountedPart : public QAccessibleWidget {
public:
    explicit CountedPart(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QAccessible::Role role() const override {
        partReads->read();
        return QAccessibleWidget::role();
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description)
            partReads->counting = false;
        else if (t == QAccessible::Name)
            partReads->read();
        return QAccessibleWidget::text(t);
    }
};

int runChildApplication() {
    static int argc = 1;
    static char name[] = "axchild";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    PartReads reads;
    partReads = &reads;
    app.installEventFilter(&reads);
    QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
        auto* widget = qobject_cast<QWidget*>(object);
        return widget && widget->objectName() == QLatin1String("part") ? new CountedPart(widget) : nullptr;
    });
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
            } else if (line.startsWith(QLatin1String("part ")) && !extra.empty()) {
                auto* part = extra.back()->findChild<QLabel*>(QStringLiteral("part"));
                if (!part) {
                    // Named before the bridge first sees it.
                    part = new QLabel;
                    part->setObjectName(QStringLiteral("part"));
                    extra.back()->setCentralWidget(part);
                }
                part->setAccessibleName(arg);
            } else if (line.startsWith(QLatin1String("burst ")) && !extra.empty()) {
                // Titles and the part's names in a burst; once their events
                // are on the bus, the process stops itself and answers nothing.
                auto* part = extra.back()->findChild<QLabel*>(QStringLiteral("part"));
                for (int i = 1; part && i <= arg.toInt(); ++i) {
                    extra.back()->setWindowTitle(QStringLiteral("Burst %1").arg(i));
                    part->setAccessibleName(QStringLiteral("Part %1").arg(i));
                }
                // A round trip on the bridge's connection comes back after
                // the events it sent before.
                const QDBusMessage reply =
                    QDBusConnection(QStringLiteral("a11y"))
                        .call(QDBusMessage::createMethodCall(
                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
                if (reply.type() != QDBusMessage::ReplyMessage)
                    std::fprintf(stderr, "the bridge's bus did not answer: %s\n",
                                 qPrintable(reply.errorMessage()));
                reads.requests = 0;
                ::raise(SIGSTOP);
            } else if (line == QLatin1String("asked")) {
                say(QStringLiteral("asked %1").arg(reads.requests));
                reads.requests = 0;
                reads.counting = true;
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
    // Written without turning the main loop.
    void send(const QString& line) {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(testsupport::hangGuardMs);
    }
    bool command(const QString& line) {
        send(line);
        return waitFor(QStringLiteral("done ") + line);
    }
    // The requests that read the part's role or name since the last look or
    // the burst, up to the one that read its description.
    std::optional<int> partAsked() {
        if (!command(QStringLiteral("asked"))) return std::nullopt;
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (it->startsWith(QLatin1String("asked "))) return it->section(QLatin1Char(' '), 1).toInt();
        return std::nullopt;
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

// The notifications an observer delivered, each with its element's title as
// read when it came.
struct Delivered {
    struct Event {
        QString name;
        QString title;
        AXUIElement element;
    };
    std::vector<Event> events;
    ObservedApp::AXEventCallback callback() {
        return [this](ObservedApp&, const AXUIElement& element, const QString& name) {
            events.push_back({name, AXUtils::title(element).value_or(QString()), element});
        };
    }
    // A loaded child can miss the title read's time-out as the notification
    // comes: the element is asked again.
    std::optional<AXUIElement> find(const QString& name, const QString& title) const {
        for (auto& e : events)
            if (e.name == name && (e.title == title || AXUtils::title(e.element) == title)) return e.element;
        return std::nullopt;
    }
    bool seen(const QString& name, const QString& title) const { return find(name, title).has_value(); }
};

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
    Delivered delivered;
    ObservedApp observed(child_.pid(), delivered.callback());
    ASSERT_TRUE(observed.observerRunning);

    ASSERT_TRUE(child_.command(QStringLiteral("open Second")));
    ASSERT_TRUE(
        waitUntil([&] { return delivered.seen("AXWindowCreated", "Second"); }, testsupport::hangGuardMs));
    ASSERT_TRUE(child_.command(QStringLiteral("title Renamed")));
    ASSERT_TRUE(
        waitUntil([&] { return delivered.seen("AXTitleChanged", "Renamed"); }, testsupport::hangGuardMs));
    ASSERT_TRUE(child_.command(QStringLiteral("close")));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (auto& e : delivered.events)
                if (e.name == "AXUIElementDestroyed") return true;
            return false;
        },
        testsupport::hangGuardMs));

    // The window's own notifications, in the order they happened.
    std::vector<QString> lifecycle;
    for (auto& e : delivered.events)
        if (e.name == "AXWindowCreated" || e.name == "AXTitleChanged" || e.name == "AXUIElementDestroyed")
            lifecycle.push_back(e.name);
    EXPECT_EQ(lifecycle, (std::vector<QString>{"AXWindowCreated", "AXTitleChanged", "AXUIElementDestroyed"}));
}

// Events queued from an application that then answers nothing (here it
// stopped itself; at a quit, the app waits on the recorder that reads its
// events): only the first asks it and waits for the call time-out, the rest
// wait until it answers again, and then its windows are read once more.
TEST_F(AccessibilityBus, eventsOfAnApplicationThatStoppedAnsweringAskItOnce) {
    Delivered delivered;
    ObservedApp observed(child_.pid(), delivered.callback());
    ASSERT_TRUE(observed.observerRunning);
    ASSERT_TRUE(child_.command(QStringLiteral("open Burst")));
    ASSERT_TRUE(child_.command(QStringLiteral("part Ready")));
    std::optional<AXUIElement> part;
    ASSERT_TRUE(waitUntil(
        [&] {
            part = delivered.find("AXTitleChanged", "Ready");
            return part && delivered.seen("AXWindowCreated", "Burst");
        },
        testsupport::hangGuardMs));

    // The events wait unread until the child has stopped: the main loop does
    // not turn until then.
    child_.send(QStringLiteral("burst 24"));
    const auto stopped = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child_.pid()));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().split(' ').value(2) == "T";
    };
    QElapsedTimer since;
    since.start();
    while (!stopped() && since.elapsed() < testsupport::hangGuardMs) QThread::msleep(50);
    ASSERT_TRUE(stopped());
    // A few time-outs' worth of main loop while it answers nothing.
    waitUntil([] { return false; }, 3000);

    ::kill(child_.pid(), SIGCONT);
    // Asked at once: the part counts the requests that came before, those
    // made while it was stopped.
    AXUtils::description(*part);
    EXPECT_TRUE(
        waitUntil([&] { return delivered.seen("AXTitleChanged", "Burst 24"); }, testsupport::hangGuardMs))
        << "the windows are read again once the application answers";
    const auto asked = child_.partAsked();
    ASSERT_TRUE(asked);
    EXPECT_LE(*asked, 1) << "the part was asked at each of its 24 events";
}

// A stopped process keeps its bus connection but answers nothing: each
// registration attempt ends after the 1 s time-out with CannotComplete, the
// attempts stop after the retry limit, and the main loop turns between them.
TEST_F(AccessibilityBus, aHungApplicationGivesBoundedRetriesWithoutStallingTheMainThread) {
    ASSERT_EQ(::kill(child_.pid(), SIGSTOP), 0);
    ObservedApp observed(child_.pid(), nullptr);
    EXPECT_FALSE(observed.observerRunning);
    // An attempt takes the time-out, far longer than a turn of waitUntil's
    // loop lasts otherwise: more than one between two looks means attempts
    // in a row.
    int attempts = 0, mostInATurn = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            mostInATurn = std::max(mostInATurn, observed.connectRetries() - attempts);
            attempts = observed.connectRetries();
            return !observed.isRetryPending();
        },
        testsupport::hangGuardMs));
    EXPECT_EQ(observed.connectRetries(), ObservedApp::maxConnectRetries);
    EXPECT_FALSE(observed.observerRunning);
    EXPECT_EQ(mostInATurn, 1);
    ::kill(child_.pid(), SIGCONT);
}
