// test-labels: display
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "extensions/tests/WebEngineTestSetup.h"
#include "platform/UserDefaults.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ManualTimers.h"
#include "tests/support/NamedChild.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WebEngineProcesses.h"
#include "tour/intro/IntroController.h"
#include "ui/Buttons.h"

namespace {

using namespace std::chrono_literals;
using tavrinox::IntroController;

// A stand-in for the video host: an embed page and a player script whose
// clock the test sets (window.fakeTime) and whose seeks it reads.
const char* const playerScript = R"JS(
window.fakeTime = 0;
window.fakeSeeks = [];
var YT = {PlayerState: {PLAYING: 1}, Player: function (id, options) {
  this.getCurrentTime = function () { return window.fakeTime; };
  this.getDuration = function () { return 300; };
  this.seekTo = function (t) { window.fakeSeeks.push(t); window.fakeTime = t; };
  this.playVideo = function () { setTimeout(function () { options.events.onStateChange({data: 1}); }, 0); };
  setTimeout(function () { options.events.onReady({}); }, 0);
}};
window.onYouTubeIframeAPIReady();
)JS";

// Answers the player script and the embed page; with `silent`, holds every
// request unanswered (the host is unreachable).
struct VideoHost {
    explicit VideoHost(bool silent) : silent(silent) {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                held.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }
    void answer(QTcpSocket* socket) {
        const QByteArray request = socket->readAll();
        requests.push_back(request.left(request.indexOf("\r\n")).toStdString());
        if (silent) return;
        const bool script = request.startsWith("GET /api.js");
        const QByteArray body = script ? QByteArray(playerScript)
                                       : QByteArray("<html><body style='background:#202030'></body></html>");
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray(script ? "text/javascript" : "text/html") +
            "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
            body);
        socket->disconnectFromHost();
    }
    QUrl url(const QString& path) const {
        return QUrl("http://127.0.0.1:" + QString::number(server.serverPort()) + path);
    }
    bool silent;
    QTcpServer server;
    std::vector<QPointer<QTcpSocket>> held;
    std::vector<std::string> requests;
};

// Chapters at 0, 60 and 150 of 300 s, with invalid entries between.
const char* const description = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>id</key><string>vid&lt;1&gt;</string>
<key>duration</key><integer>300</integer>
<key>chapters</key><array>
<dict><key>title</key><string>Welcome</string><key>offset</key><integer>0</integer></dict>
<dict><key>title</key><integer>7</integer><key>offset</key><integer>30</integer></dict>
<dict><key>title</key><string>Ask</string><key>offset</key><integer>60</integer></dict>
<dict><key>title</key><string>No offset</string><key>offset</key><string>90</string></dict>
<dict><key>title</key><string>Timeline</string><key>offset</key><integer>150</integer></dict>
</array></dict></plist>)";

struct Intro {
    explicit Intro(bool silent) : host(silent) {
        QFile file(dir.filePath("intro.plist"));
        file.open(QIODevice::WriteOnly);
        file.write(description);
    }
    // A case that failed half-way leaves no window to the next.
    ~Intro() { delete IntroController::existing(); }
    tavrinox::IntroServices services() {
        tavrinox::IntroServices s;
        s.embedAddress = host.url("/embed/");
        s.playerAPIAddress = host.url("/api.js");
        s.descriptionPath = dir.filePath("intro.plist");
        s.track = [this](const std::string& name) { tracked.push_back(name); };
        s.retainDock = [this] { ++retains; };
        s.releaseDock = [this] { ++releases; };
        s.hint.timers = timers.factory();
        return s;
    }
    IntroController* window() const { return IntroController::existing(); }
    QListWidget* table() const { return testsupport::namedChild<QListWidget>(window(), "tableView"); }
    QWidget* cell(int row) const { return table()->itemWidget(table()->item(row)); }
    int selectedRow() const { return table()->selectedItems().isEmpty() ? -1 : table()->currentRow(); }
    void clickRow(int row) const {
        const QRect rect = table()->visualItemRect(table()->item(row));
        testsupport::clickAt(*table()->viewport(), rect.center());
    }
    QVariant js(const QString& script) const {
        auto* view = testsupport::namedChild<QWebEngineView>(window(), "webView");
        std::optional<QVariant> result;
        view->page()->runJavaScript(script, [&](const QVariant& v) { result = v; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, testsupport::hangGuard))
            << script.toStdString();
        return result.value_or(QVariant());
    }
    // The selected row's bar, as a share of its room.
    double progress(int row) const {
        auto* bar = cell(row)->findChild<QWidget*>("progress");
        return bar ? double(bar->width()) / (cell(row)->width() - 20) : -1;
    }
    // Where the page got, for a wait that ran out.
    std::string state() const {
        std::string out =
            window()->findChild<QWidget*>("introStartView") ? "start page shown" : "start page gone";
        if (testsupport::namedChild<QWidget>(window(), "failView")->isVisible())
            out += ", failure view shown";
        out += "; requests:";
        for (const std::string& r : host.requests) out += " [" + r + "]";
        return out;
    }
    void click(const char* name) const {
        auto* button = testsupport::namedChild<QAbstractButton>(window(), name);
        testsupport::clickAt(*button, button->rect().center());
    }

    QTemporaryDir dir;
    VideoHost host;
    testsupport::ManualTimers timers;
    std::vector<std::string> tracked;
    int retains = 0, releases = 0;
};

TEST(IntroWindow, FollowsPlaybackSeeksOnUserClicksAndClosesIntoTheHint) {
    Intro intro(false);
    IntroController::show(true, intro.services());
    auto* window = intro.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testsupport::hangGuardMs));
    EXPECT_EQ(intro.retains, 1);
    EXPECT_GE(window->minimumWidth(), 900);
    EXPECT_EQ(window->height(), 700);
    // The invalid entries take no number.
    ASSERT_EQ(intro.table()->count(), 3);
    const char* titles[] = {"Welcome", "Ask", "Timeline"};
    const char* times[] = {"01:00", "01:30", "02:30"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(testsupport::namedChild<QLabel>(intro.cell(row), "label")->text(), titles[row]);
        EXPECT_EQ(testsupport::namedChild<QLabel>(intro.cell(row), "timeLabel")->text(), times[row]);
        EXPECT_EQ(testsupport::namedChild<QLabel>(intro.cell(row), "numberLabel")->text(),
                  QString::number(row + 1));
        EXPECT_EQ(intro.cell(row)->height(), IntroController::rowHeight);
    }
    // The start page: rows take no clicks, Back and Next are away.
    auto* start = testsupport::namedChild<QWidget>(window, "introStartView");
    ASSERT_TRUE(start->isVisible());
    EXPECT_EQ(testsupport::namedChild<QWidget>(start, "skipButton")->size(), QSize(141, 40));
    EXPECT_EQ(testsupport::namedChild<QWidget>(start, "startButton")->size(), QSize(141, 40));
    // The picture the reopening line points at, 16 below the invitation.
    auto* picture = testsupport::namedChild<QLabel>(start, "introStartImage");
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_EQ(picture->contentsMargins().top(), 16);
    EXPECT_FALSE(testsupport::namedChild<QWidget>(window, "nextButton")->isVisible());
    intro.clickRow(1);
    testsupport::spin(200);
    EXPECT_EQ(intro.selectedRow(), -1);
    testsupport::spin(300);
    testsupport::saveScreenshot(*window, "IntroWindowTest/startPage");

    intro.click("startButton");
    // The first progress message selects the first chapter, by itself.
    ASSERT_TRUE(testsupport::spinUntil([&] { return intro.selectedRow() == 0; }, testsupport::hangGuard))
        << intro.state();
    EXPECT_FALSE(testsupport::namedChild<QWidget>(window, "backButton")->isVisible());
    // The video id is escaped into the page.
    EXPECT_NE(std::find_if(intro.host.requests.begin(), intro.host.requests.end(),
                           [](const std::string& r) {
                               return r.find(
                                          "/embed/vid%3C1%3E?enablejsapi=1&controls=1&"
                                          "modestbranding=1&rel=0&showinfo=0") != std::string::npos;
                           }),
              intro.host.requests.end());
    struct Step {
        double offset;
        int row;
        double progress;
    };
    for (const Step& s : {Step{59.9, 0, 59.9 / 60}, Step{60.0, 1, 0.0}, Step{105.0, 1, 0.5}}) {
        SCOPED_TRACE(s.offset);
        intro.js(QString("window.fakeTime = %1;").arg(s.offset));
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                return intro.selectedRow() == s.row && std::abs(intro.progress(s.row) - s.progress) < 0.02;
            },
            testsupport::hangGuard))
            << intro.selectedRow() << " " << intro.progress(s.row);
    }
    // Selections that followed playback sought nothing and tracked nothing.
    EXPECT_TRUE(intro.tracked.empty());
    EXPECT_EQ(intro.js("window.fakeSeeks.length").toInt(), 0);
    testsupport::saveScreenshot(*window, "IntroWindowTest/followingPlayback");

    // The user picks the last chapter while the player still reports 105 s:
    // no report moves the selection back.
    std::vector<int> rows;
    QObject::connect(intro.table(), &QListWidget::currentRowChanged, [&](int row) { rows.push_back(row); });
    intro.clickRow(2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !intro.tracked.empty(); }, testsupport::hangGuard));
    testsupport::spin(600);
    EXPECT_EQ(rows, std::vector<int>{2});
    EXPECT_EQ(intro.tracked, std::vector<std::string>{"T-Step3"});
    EXPECT_EQ(intro.js("JSON.stringify(window.fakeSeeks)").toString(), "[150]");
    auto* next = testsupport::namedChild<tavrinox::CustomButton>(window, "nextButton");
    EXPECT_EQ(next->title(), "Close");
    EXPECT_EQ(next->borderWidth(), 0);

    // The page's world reaches no channel, and what it raises reaches the
    // app only under the two names with a body of numbers.
    EXPECT_EQ(intro.js("typeof qt").toString(), "undefined");
    intro.js("clearInterval(progressTimer); window.fakeTime = 150;");
    testsupport::spin(300);
    const auto raise = [&](const QString& message) {
        intro.js("document.dispatchEvent(new CustomEvent('pilvar-intro', {detail: JSON.stringify(" + message +
                 ")}));");
        testsupport::spin(400);
    };
    raise("{name: 'onOffsetChanged', body: {offset: '10', duration: 300}}");
    raise("{name: 'onOffsetChanged', body: {offset: 10}}");
    raise("{name: 'deleteLater', body: {}}");
    raise("{name: 'onOffsetChanged', body: [10, 300]}");
    EXPECT_EQ(intro.selectedRow(), 2);
    raise("{name: 'onOffsetChanged', body: {offset: 10, duration: 300}}");
    EXPECT_EQ(intro.selectedRow(), 0);
    EXPECT_EQ(intro.tracked.size(), 1u);

    // Next walks to the last chapter, then closes; the hint follows and
    // the taskbar hold ends with it.
    for (int row = 1; row <= 2; ++row) {
        intro.click("nextButton");
        ASSERT_TRUE(testsupport::spinUntil([&] { return intro.selectedRow() == row; }));
    }
    EXPECT_EQ(intro.tracked, (std::vector<std::string>{"T-Step3", "T-Step2", "T-Step3"}));
    QPointer<QWidget> closing = window;
    intro.click("nextButton");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !closing; }, testsupport::hangGuard));
    EXPECT_EQ(IntroController::existing(), nullptr);
    ASSERT_TRUE(testsupport::spinUntil([] { return testsupport::shownWindow("tourPopoverWindow"); },
                                       testsupport::hangGuard));
    EXPECT_EQ(intro.releases, 0);
    intro.timers.advance(tavrinox::HintStepHandler::lifetime);
    ASSERT_TRUE(testsupport::spinUntil([] { return !testsupport::shownWindow("tourPopoverWindow"); }));
    EXPECT_EQ(intro.releases, 1);
}

TEST(IntroWindow, AnUnreachableHostShowsTheFailureViewAfterThePagesFourSeconds) {
    Intro intro(true);
    IntroController::show(false, intro.services());
    auto* window = intro.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testsupport::hangGuardMs));
    // Shown again while open: the same window.
    IntroController::show(false, intro.services());
    EXPECT_EQ(intro.window(), window);
    EXPECT_EQ(intro.retains, 1);
    intro.click("startButton");
    QElapsedTimer clock;
    clock.start();
    auto* fail = testsupport::namedChild<QWidget>(window, "failView");
    ASSERT_TRUE(testsupport::spinUntil([&] { return fail->isVisible(); }, testsupport::hangGuard));
    // The page's own 4 s gives up on the host, not a network timeout (those
    // run for minutes): the upper bound only has to stay far from either.
    EXPECT_GE(clock.elapsed(), 3900);
    EXPECT_LT(clock.elapsed(), 45000);
    EXPECT_FALSE(testsupport::namedChild<QWidget>(window, "webView")->isVisible());
    EXPECT_EQ(testsupport::namedChild<QLabel>(window, "failText")->text(),
              "The video could not be loaded. Check your connection.");
    testsupport::spin(300);
    testsupport::saveScreenshot(*window, "IntroWindowTest/failureView");
    // Choosing a chapter loads the page again instead of seeking.
    intro.clickRow(1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !fail->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(intro.tracked, std::vector<std::string>{"T-Step2"});
    // Closed without the hint: the hold ends at once.
    QPointer<QWidget> closing = window;
    window->close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !closing; }));
    EXPECT_EQ(intro.releases, 1);
    testsupport::spin(300);
    EXPECT_EQ(testsupport::shownWindow("tourPopoverWindow"), nullptr);
}

TEST(IntroWindow, APageWhoseProcessIsKilledShowsTheFailureViewAndTryAgainPlaysAgain) {
    Intro intro(false);
    IntroController::show(false, intro.services());
    auto* window = intro.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testsupport::hangGuardMs));
    intro.click("startButton");
    ASSERT_TRUE(testsupport::spinUntil([&] { return intro.selectedRow() == 0; }, testsupport::hangGuard));
    intro.js("window.fakeTime = 105;");
    ASSERT_TRUE(testsupport::spinUntil([&] { return intro.selectedRow() == 1; }, testsupport::hangGuard));
    // The memory killer ends the page's process, and the page's own timer
    // that would have reported the failure goes with it.
    auto* view = testsupport::namedChild<QWebEngineView>(window, "webView");
    const qint64 pid = view->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    auto* fail = testsupport::namedChild<QWidget>(window, "failView");
    ASSERT_TRUE(testsupport::spinUntil([&] { return fail->isVisible(); }, testsupport::hangGuard));
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(testsupport::namedChild<QLabel>(window, "failText")->text(),
              "The video's page stopped unexpectedly. Try again to reload it.");
    testsupport::spin(300);
    testsupport::saveScreenshot(*window, "IntroWindowTest/killedPage");
    // A new page plays from the start.
    intro.click("tryAgainButton");
    ASSERT_TRUE(testsupport::spinUntil([&] { return intro.selectedRow() == 0 && view->isVisible(); },
                                       testsupport::hangGuard));
    EXPECT_FALSE(fail->isVisible());
    QPointer<QWidget> closing = window;
    window->close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !closing; }));
    EXPECT_EQ(intro.releases, 1);
}

// The shipped description names no video: the failure view says so at
// once, asks nothing of the host and offers no Try Again.
TEST(IntroWindow, WithoutAVideoTheFailureViewSaysNoneIsSetUp) {
    Intro intro(false);
    QFile file(intro.dir.filePath("intro.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>id</key><string></string><key>duration</key><integer>300</integer>
<key>chapters</key><array><dict><key>title</key><string>Welcome</string><key>offset</key><integer>0</integer></dict>
</array></dict></plist>)");
    file.close();
    IntroController::show(false, intro.services());
    auto* window = intro.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testsupport::hangGuardMs));
    intro.click("startButton");
    auto* fail = testsupport::namedChild<QWidget>(window, "failView");
    ASSERT_TRUE(testsupport::spinUntil([&] { return fail->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(testsupport::namedChild<QLabel>(window, "failText")->text(),
              "No introduction video is set up for this copy of Pilvar.");
    EXPECT_FALSE(testsupport::namedChild<QWidget>(window, "tryAgainButton")->isVisible());
    EXPECT_TRUE(intro.host.requests.empty());
    testsupport::spin(300);
    testsupport::saveScreenshot(*window, "IntroWindowTest/noVideo");
}

TEST(IntroWindow, SkipForNowClosesWithoutLoadingThePage) {
    Intro intro(false);
    IntroController::show(false, intro.services());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(intro.window(), testsupport::hangGuardMs));
    QPointer<QWidget> closing = intro.window();
    auto* skip = testsupport::namedChild<QAbstractButton>(closing, "skipButton");
    // A click off its letters, in its frame's corner.
    testsupport::clickAt(*skip, QPoint(4, 4));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !closing; }));
    EXPECT_TRUE(intro.host.requests.empty());
    EXPECT_EQ(intro.releases, 1);
}

// A while after the intro closed (by the window manager's key) its page's
// processes end and its profile is let go; opened again, the video plays
// as the first time.
TEST(IntroWindow, ClosedItsPageProcessesEndAndOpenedAgainItPlays) {
    ASSERT_TRUE(platform::UserDefaults::standard().set("webEngineIdleRelease", 1.0));
    Intro intro(false);
    const auto play = [&] {
        IntroController::show(false, intro.services());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(intro.window(), testsupport::hangGuardMs));
        intro.click("startButton");
        ASSERT_TRUE(testsupport::spinUntil([&] { return intro.selectedRow() == 0; }, testsupport::hangGuard))
            << intro.state();
        intro.js("window.fakeTime = 105;");
        ASSERT_TRUE(testsupport::spinUntil([&] { return intro.selectedRow() == 1; }, testsupport::hangGuard));
    };
    ASSERT_NO_FATAL_FAILURE(play());
    ASSERT_GE(testsupport::webPageProcesses(getpid()), 1);
    const QPointer<QWebEngineProfile> profile =
        testsupport::namedChild<QWebEngineView>(intro.window(), "webView")->page()->profile();
    QPointer<QWidget> closing = intro.window();
    const QString id = QString::number(closing->winId());
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            testsupport::xdotool({"windowactivate", id});
            if (testsupport::spinUntil([&] { return closing && closing->isActiveWindow(); }, 3s))
                testsupport::xdotool({"key", "alt+F4"});
        },
        [&] { return !closing; }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !profile; }, testsupport::hangGuard))
        << "the profile was kept";
    EXPECT_TRUE(testsupport::spinUntil([] { return testsupport::webPageProcesses(getpid()) == 0; },
                                       testsupport::hangGuard))
        << testsupport::webPageProcesses(getpid()) << " page processes left";

    ASSERT_NO_FATAL_FAILURE(play());
    testsupport::spin(300);
    testsupport::saveScreenshot(*intro.window(), "IntroWindowTest/playsAfterRelease");
    intro.window()->close();
}

}  // namespace
