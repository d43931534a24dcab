#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <set>

#include "FakeAccessibility.h"
#include "HangGuard.h"
#include "LogCapture.h"
#include "common/Stats.h"
#include "monitor/WindowMonitor/ObservedApp.h"

using namespace mnemix;
namespace ax = platform::ax;
using ax::AXErrorCode;

namespace {

bool observeUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

int countLines(const testsupport::LogCapture& log, const QString& text) {
    int n = 0;
    for (const auto& m : log.messages())
        if (QString::fromStdString(m) == text) ++n;
    return n;
}

// The levels the lines holding `text` were logged at.
std::set<QtMsgType> levelsOf(const testsupport::LogCapture& log, const QString& text) {
    std::set<QtMsgType> levels;
    for (const auto& r : log.records())
        if (QString::fromStdString(r.message).contains(text)) levels.insert(r.type);
    return levels;
}

std::vector<QString> allNine() {
    return {ObservedApp::notifications().begin(), ObservedApp::notifications().end()};
}

}  // namespace

TEST(ObservedApp, registersTheNineNotificationsInOrderAndDelivers) {
    testsupport::LogCapture log;
    axfake::FakeAccessibility fake;
    const std::int32_t pid = getpid();
    std::vector<std::pair<QString, QString>> seen;  // element, name
    ObservedApp app(
        pid,
        [&](ObservedApp& who, const ax::AXUIElement& element, const QString& name) {
            EXPECT_EQ(&who, &app);
            seen.emplace_back(element.printed(), name);
        },
        fake);

    const std::vector<QString> expected{"AXWindowCreated", "AXMainWindowChanged",  "AXFocusedWindowChanged",
                                        "AXWindowResized", "AXWindowMoved",        "AXUIElementDestroyed",
                                        "AXTitleChanged",  "AXWindowMiniaturized", "AXWindowDeminiaturized"};
    EXPECT_EQ(fake.lastObserver->added, expected);
    EXPECT_TRUE(app.observerRunning);
    EXPECT_TRUE(app.pidExists);
    EXPECT_TRUE(fake.lastObserver->source);
    EXPECT_FLOAT_EQ(fake.application->timeout, 1.0f);
    EXPECT_EQ(countLines(log, QStringLiteral("OBSERVE PID SUCCESS: %1").arg(pid)), 1);
    EXPECT_EQ(countLines(log, QStringLiteral("ObservedApp(%1)  ").arg(pid)), 1);
    EXPECT_EQ(app.description(), QStringLiteral("ObservedApp(%1)").arg(pid));

    const auto before = Stats::global()->counter()[Stats::counterName(Stats::Event::ax)];
    auto [window, backend] = axfake::makeElement();
    backend->name = "window-1";
    fake.lastObserver->post(window, "AXTitleChanged");
    fake.lastObserver->post(window, "AXWindowMoved");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(QString("window-1"), QString("AXTitleChanged")));
    EXPECT_EQ(seen[1].second, "AXWindowMoved");
    EXPECT_EQ(Stats::global()->counter()[Stats::counterName(Stats::Event::ax)], before + 2);
}

TEST(ObservedApp, destructionRemovesEveryNotificationInOrderAndTheSource) {
    axfake::FakeAccessibility fake;
    std::vector<QString> removed;
    auto app = std::make_unique<ObservedApp>(getpid(), nullptr, fake);
    auto* observer = fake.lastObserver;
    // The observer goes with the app; capture what it saw on the way.
    observer->removeAnswer = [&](const QString& name) {
        removed.push_back(name);
        return AXErrorCode::success;
    };
    app.reset();
    EXPECT_EQ(removed, allNine());
}

TEST(ObservedApp, unsupportedNotificationStopsThereAndStaysDisconnected) {
    testsupport::LogCapture log;
    axfake::FakeAccessibility fake;
    fake.addAnswer = [](const QString& name) {
        return name == "AXWindowResized" ? AXErrorCode::notificationUnsupported : AXErrorCode::success;
    };
    const std::int32_t pid = getpid();
    ObservedApp app(pid, nullptr, fake);
    auto* observer = fake.lastObserver;
    EXPECT_EQ(observer->addCalls, 4);  // nothing after the failing one
    EXPECT_TRUE(observer->registered.isEmpty());
    EXPECT_EQ(observer->removed, allNine());
    EXPECT_FALSE(app.observerRunning);
    EXPECT_FALSE(observer->source);
    EXPECT_FALSE(app.isRetryPending());
    EXPECT_EQ(countLines(log, QStringLiteral("OBSERVE PID FAIL: %1").arg(pid)), 1);
    EXPECT_EQ(levelsOf(log, QStringLiteral("OBSERVE PID FAIL")), std::set<QtMsgType>{QtInfoMsg});
    EXPECT_EQ(levelsOf(log, QStringLiteral(" axErr pid:")), std::set<QtMsgType>{QtInfoMsg});
    EXPECT_EQ(
        countLines(log, QStringLiteral("ObservedApp(%1) Warning: AXError.notificationUnsupported").arg(pid)),
        1);
    EXPECT_EQ(countLines(log, QStringLiteral("ObservedApp(%1)  [Observer not running]").arg(pid)), 1);
    const QRegularExpression dated(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000 axErr pid:%1 -> "
                       "AXError.NotificationUnsupported$")
            .arg(pid));
    bool found = false;
    for (auto& m : log.messages()) found = found || dated.match(QString::fromStdString(m)).hasMatch();
    EXPECT_TRUE(found);
}

TEST(ObservedApp, otherRegistrationErrorsAreLoggedWithTheirText) {
    testsupport::LogCapture log;
    axfake::FakeAccessibility fake;
    fake.addAnswer = [](const QString&) { return static_cast<AXErrorCode>(-4711); };
    ObservedApp app(getpid(), nullptr, fake);
    EXPECT_EQ(
        countLines(
            log,
            QStringLiteral("ObservedApp(%1) Error: AXError.AXError:valueAsString -> -4711").arg(getpid())),
        1);
    EXPECT_FALSE(app.isRetryPending());
}

TEST(ObservedApp, removalReportsOnlyUnexpectedCodes) {
    testsupport::LogCapture log;
    axfake::FakeAccessibility fake;
    fake.removeAnswer = [](const QString& name) {
        if (name == "AXWindowCreated") return AXErrorCode::notificationNotRegistered;
        if (name == "AXMainWindowChanged") return AXErrorCode::cannotComplete;
        if (name == "AXWindowMoved") return AXErrorCode::illegalArgument;
        return AXErrorCode::success;
    };
    ObservedApp app(getpid(), nullptr, fake);
    log.clear();
    app.removeObserves();
    std::vector<std::string> removeLines;
    for (auto& m : log.messages())
        if (m.rfind("removeObserves", 0) == 0) removeLines.push_back(m);
    EXPECT_EQ(removeLines,
              std::vector<std::string>{"removeObserves error AXError.IllegalArgument, AXWindowMoved"});
    EXPECT_FALSE(fake.lastObserver->source);
    EXPECT_TRUE(app.observerRunning);  // removal leaves the flag alone
}

TEST(ObservedApp, observerCreationFailureThrows) {
    axfake::FakeAccessibility fake;
    fake.createCode = AXErrorCode::apiDisabled;
    try {
        ObservedApp app(getpid(), nullptr, fake);
        FAIL() << "no error";
    } catch (const AXError& e) {
        EXPECT_EQ(e.code(), AXErrorCode::apiDisabled);
        EXPECT_EQ(e.text(), "AXError.APIDisabled");
    }
}

TEST(ObservedApp, cannotCompleteIsRetriedUntilTheApplicationAnswers) {
    testsupport::LogCapture log;
    axfake::FakeAccessibility fake;
    int failuresLeft = 3;
    fake.addAnswer = [&](const QString& name) {
        if (name == "AXWindowCreated" && failuresLeft > 0) {
            --failuresLeft;
            return AXErrorCode::cannotComplete;
        }
        return AXErrorCode::success;
    };
    const std::int32_t pid = getpid();
    ObservedApp app(pid, nullptr, fake);
    EXPECT_FALSE(app.observerRunning);
    EXPECT_TRUE(app.isRetryPending());
    ASSERT_TRUE(observeUntil([&] { return app.observerRunning; }, testsupport::hangGuardMs));
    EXPECT_EQ(fake.lastObserver->added, allNine());
    EXPECT_EQ(countLines(log, QStringLiteral("ObservedApp(%1) - retry connectObserver()").arg(pid)), 3);
    EXPECT_EQ(countLines(log, QStringLiteral("OBSERVE PID FAIL: %1").arg(pid)), 3);
    EXPECT_EQ(countLines(log, QStringLiteral("OBSERVE PID SUCCESS: %1").arg(pid)), 1);
    // Waiting for an application to answer stays out of the log file.
    for (const QString& waiting : {QStringLiteral("OBSERVE PID FAIL"), QStringLiteral(" axErr pid:"),
                                   QStringLiteral(" - retry connectObserver()")})
        EXPECT_EQ(levelsOf(log, waiting), std::set<QtMsgType>{QtDebugMsg}) << waiting.toStdString();
    EXPECT_EQ(app.connectRetries(), 0);
}

// An application that never answers must not keep the main thread busy for
// ever: retries thin out and stop.
TEST(ObservedApp, aHungApplicationGetsABoundedNumberOfRetries) {
    testsupport::LogCapture log;
    axfake::FakeAccessibility fake;
    fake.addAnswer = [](const QString&) { return AXErrorCode::cannotComplete; };
    const std::int32_t pid = getpid();
    ObservedApp app(pid, nullptr, fake);
    ASSERT_TRUE(observeUntil([&] { return !app.isRetryPending(); }, testsupport::hangGuardMs));
    EXPECT_EQ(fake.lastObserver->addCalls, 1 + ObservedApp::maxConnectRetries);
    EXPECT_EQ(app.connectRetries(), ObservedApp::maxConnectRetries);
    EXPECT_EQ(countLines(log, QStringLiteral(
                                  "ObservedApp(%1) Error: AXError.CannotComplete, no retry after %2 retries")
                                  .arg(pid)
                                  .arg(ObservedApp::maxConnectRetries)),
              1);
    // Nothing more happens afterwards.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(fake.lastObserver->addCalls, 1 + ObservedApp::maxConnectRetries);
    EXPECT_FALSE(app.observerRunning);
}

TEST(ObservedApp, retriesStopWhenTheProcessEnds) {
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(testsupport::hangGuardMs));
    const auto pid = static_cast<std::int32_t>(child.processId());

    testsupport::LogCapture log;
    axfake::FakeAccessibility fake;
    fake.addAnswer = [](const QString&) { return AXErrorCode::cannotComplete; };
    ObservedApp app(pid, nullptr, fake);
    ASSERT_TRUE(observeUntil([&] { return app.connectRetries() >= 2; }, testsupport::hangGuardMs));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(testsupport::hangGuardMs));
    ASSERT_TRUE(observeUntil([&] { return !app.isRetryPending(); }, testsupport::hangGuardMs));
    EXPECT_FALSE(app.pidExists);
    EXPECT_EQ(app.description(), QStringLiteral("[dead]ObservedApp(%1)").arg(pid));
    EXPECT_EQ(
        countLines(log, QStringLiteral("[dead]ObservedApp(%1) Warning: Process no longer exists").arg(pid)),
        1);
    EXPECT_LT(app.connectRetries(), ObservedApp::maxConnectRetries);
}

TEST(ObservedApp, droppingTheAppCancelsAPendingRetry) {
    axfake::FakeAccessibility fake;
    int calls = 0;
    fake.addAnswer = [&](const QString&) {
        ++calls;
        return AXErrorCode::cannotComplete;
    };
    auto app = std::make_unique<ObservedApp>(getpid(), nullptr, fake);
    ASSERT_TRUE(app->isRetryPending());
    app.reset();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(calls, 1);
}
