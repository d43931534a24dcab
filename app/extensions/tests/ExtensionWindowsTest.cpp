// test-labels: display
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineProfile>
#include <QWindow>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "BusEvents.h"
#include "EventLoop.h"
#include "ExtensionTestFiles.h"
#include "LogCapture.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "WebEngineProcesses.h"
#include "WebEngineTestSetup.h"
#include "extensions/ExtensionManager.h"
#include "extensions/windows/ExtensionWindow.h"
#include "platform/UserDefaults.h"
#include "ui/MnemixSearchField.h"
#include "ui/WindowHelpers.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tavrinox::extensions;
using testsupport::spinUntil;

namespace {

// A remote site on the loopback interface that counts what it is asked.
class RemoteSite {
public:
    RemoteSite() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    requests.push_back(request.left(request.indexOf('\n')).trimmed().toStdString());
                    const QByteArray page =
                        "<html><body><p>Remote</p><script>"
                        "if (window.webkit && window.webkit.messageHandlers.pilvar)"
                        "  window.webkit.messageHandlers.pilvar.postMessage({remote: true});"
                        "</script></body></html>";
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                        "Content-Length: " +
                        QByteArray::number(page.size()) + "\r\n\r\n" + page);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const char* path) const {
        return QString("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QTcpServer server;
    std::vector<std::string> requests;
};

// A real bus (Debian's redis-server), a real host, and a listener on
// "messages" that sees every event the app sends an extension.
class ExtensionWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        resources = root / "resources";
        extensiontest::makeResources(resources, PILVAR_TEST_FIXTURES);
        ExtensionManager::Configuration c;
        c.resources = resources;
        manager = std::make_unique<ExtensionManager>(c);
        ExtensionWindowServices services;
        services.timelineWindow = [this] { return timeline.get(); };
        services.callUIExtension = [] { return std::optional<std::string>(); };
        services.toggleCallDetails = [] {};
        services.alwaysOnTopWindows = [this] { return onTop; };
        services.setAlwaysOnTopWindows = [this](std::map<std::string, bool> windows) {
            onTop = std::move(windows);
        };
        services.recordingsFolder = [this] { return root / "Extras"; };
        services.openExternally = [this](const QUrl& url) {
            openedOutside.push_back(url.toString().toStdString());
        };
        manager->setWindowServices(services);
        manager->start();
        listener.open(*manager->busAddress());
    }
    void TearDown() override {
        listener.close();
        manager.reset();
    }
    // The one extension of the Extensions folder, its program the fixture,
    // with pages.json beside it; turned on.
    std::shared_ptr<Extension> startPython(const char* fixture, const std::string& id,
                                           const std::string& name, const json& pages) {
        const fs::path folder = root / "Extensions" / id;
        fs::create_directories(folder);
        fs::copy_file(fs::path(PILVAR_TEST_FIXTURES) / fixture, folder / "main.py");
        fs::copy_file(resources / "pilvar.py", folder / "pilvar.py");
        std::ofstream(folder / "manifest.json")
            << json{{"id", id}, {"name", name}, {"description", ""}, {"version", "1"}}.dump();
        std::ofstream(folder / "pages.json") << pages.dump();
        manager->configure([this] { return root / "Extensions"; }, [] { return true; }, {});
        manager->loadExtensions();
        if (manager->privateExtensions().size() != 1) return nullptr;
        manager->privateExtensions()[0]->setEnabled(true);
        return manager->privateExtensions()[0];
    }
    std::vector<json> eventsNamed(const std::string& name) { return listener.named(name); }
    ExtensionWindow* window(std::int64_t id) {
        const auto* info = webWindows(*manager).info(id);
        return info ? info->window.data() : nullptr;
    }
    // Renders from the host side for an extension that is no process.
    std::int64_t render(const json& message, const std::string& extension = "HOST-SIDE") {
        return webWindows(*manager).render(HTMLMessage::decode(message), extension);
    }
    bool shown(ExtensionWindow* w) {
        return spinUntil([&] { return w && w->isVisible() && w->page()->url().scheme() == "data"; });
    }
    // The page's answer to a script, spinning the loop while it runs.
    QVariant evaluate(ExtensionWindow& w, const QString& script) {
        QVariant result;
        bool done = false;
        w.page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        spinUntil([&] { return done; });
        return result;
    }

    QTemporaryDir dir;
    fs::path root;
    fs::path resources;
    std::unique_ptr<QWidget> timeline;
    std::map<std::string, bool> onTop;
    std::vector<std::string> openedOutside;
    std::unique_ptr<ExtensionManager> manager;
    extensiontest::BusEvents listener;
};

const char* const firstPage = R"HTML(<html><body style="background:#222;color:#eee">
<h3>First page</h3><p>Find me</p>
<script>
const post = (v) => window.webkit.messageHandlers.pilvar.postMessage(v);
post({"a": 1});
post("s");
post(7);
</script></body></html>)HTML";

const char* const secondPage = R"HTML(<html><body style="background:#222;color:#eee">
<h3>Second page</h3><input id="field" value="typed">
</body></html>)HTML";

TEST_F(ExtensionWindowsTest, APythonExtensionRendersWindowsAndHearsItsPages) {
    const auto extension = startPython("window_page.py", "PAGES", "Page Maker",
                                       json{{"first", firstPage}, {"second", secondPage}});
    ASSERT_TRUE(extension);

    json results;
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& line : extension->logs().split('\n'))
            if (line.startsWith("results ")) results = json::parse(line.mid(8).toStdString(), nullptr, false);
        return results.is_object();
    })) << extension->logs().toStdString();
    EXPECT_EQ(results["missing"], "notFound(\"Window 12345 not found\")");
    EXPECT_EQ(results["closeMissing"], "notFound(\"Window ID not found\")");
    EXPECT_EQ(results["noData"], "malformedMessage");
    EXPECT_NE(results["badType"].get<std::string>().find("width"), std::string::npos) << results["badType"];

    const std::int64_t firstId = results["first"]["windowID"];
    EXPECT_EQ(results["again"]["windowID"], firstId);
    const std::int64_t taggedId = results["tagged"]["windowID"];
    ExtensionWindow* first = window(firstId);
    ExtensionWindow* tagged = window(taggedId);
    ASSERT_TRUE(shown(first));
    ASSERT_TRUE(shown(tagged));
    EXPECT_EQ(static_cast<std::int64_t>(first->winId()), firstId);

    // Without a tag: on top of everything and nobody's child; with a tag and
    // no stored choice: at the timeline's level.
    EXPECT_EQ(tavrinox::windowLevel(first), 1);
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(first->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(tavrinox::windowLevel(tagged), 0);
    // The toolbar is fixed by the first render: the later back button is
    // only a state.
    using Items = std::vector<std::string>;
    EXPECT_EQ(first->toolbarItems(), (Items{"Space", "MenuButton", "SearchBar"}));
    EXPECT_EQ(webWindows(*manager).info(firstId)->configuration,
              (std::map<std::string, bool>{{"BackButton", true}}));
    EXPECT_EQ(tagged->toolbarItems(),
              (Items{"PrevButton", "NextButton", "Space", "MenuButton", "SearchBar"}));
    EXPECT_FALSE(tagged->button("NextButton")->isEnabled());
    // Whose windows these are.
    EXPECT_EQ(first->windowTitle(), "First — Page Maker");
    EXPECT_EQ(tagged->windowTitle(), "Page Maker");
    EXPECT_EQ(testsupport::namedChild<QLabel>(first, "ExtensionName")->text(), "Page Maker");

    // The page posted an object, a text and a number: only the object goes.
    ASSERT_TRUE(spinUntil([&] { return !eventsNamed("jsEventFired").empty(); }));
    testsupport::spin(300);
    const auto fired = eventsNamed("jsEventFired");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["data"], json({{"a", 1}}));
    EXPECT_EQ(fired[0]["extensionID"], "PAGES");
    EXPECT_EQ(fired[0]["origin"], "app");
    EXPECT_FALSE(fired[0].contains("responseID"));
    // Side by side for the pictures: both open at the screen's centre.
    tagged->move(first->frameGeometry().right() + 20, first->y());
    testsupport::spin(300);
    testsupport::saveScreenshot(*first, "ExtensionWindowsTest/first-window");
    testsupport::saveScreenshot(*tagged, "ExtensionWindowsTest/tagged-window");

    // Another extension cannot render into these windows.
    try {
        render({{"windowID", firstId}, {"html", "x"}, {"reopen", true}}, "OTHER");
        ADD_FAILURE() << "rendered into another extension's window";
    } catch (const ExtensionError& error) {
        EXPECT_EQ(error.textualForm(), "notFound(\"Window " + std::to_string(firstId) + " not found\")");
    }
    EXPECT_THROW(webWindows(*manager).close(firstId, "OTHER"), ExtensionError);

    // Keys in the tagged window: Ctrl-F goes to the find field, Escape in
    // the empty field back to the page, Ctrl-Right and Ctrl-Left step even
    // with the buttons disabled.
    tagged->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return tagged->isActiveWindow(); }));
    testsupport::namedChild<ExtensionWebView>(tagged, "webView")->setFocus();
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<ExtensionWebView>(tagged, "webView")->focusProxy() &&
               QApplication::focusWidget();
    }));
    QWidget* page = testsupport::namedChild<ExtensionWebView>(tagged, "webView")->focusProxy();
    QTest::keyClick(page, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(tagged->searchField()->hasFocus());
    QTest::keyClick(tagged->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(tagged->searchField()->hasFocus());
    QTest::keyClick(page, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(page, Qt::Key_Left, Qt::ControlModifier);
    // With Shift the key is the page's.
    QTest::keyClick(page, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(spinUntil([&] { return eventsNamed("previousItem").size() == 1; }));
    testsupport::spin(200);
    ASSERT_EQ(eventsNamed("nextItem").size(), 1u);
    EXPECT_EQ(eventsNamed("nextItem")[0]["data"], json({{"windowID", taggedId}, {"windowTag", "t"}}));

    // Find in the page: typing searches as it goes.
    QTest::keyClick(page, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(tagged->searchField(), "Second");
    testsupport::spin(300);
    testsupport::saveScreenshot(*tagged, "ExtensionWindowsTest/tagged-window-find");

    // The program ends: every window of it closes and says so, with its tag.
    extension->setEnabled(false);
    ASSERT_TRUE(spinUntil([&] { return eventsNamed("windowWillClose").size() == 2; }));
    EXPECT_EQ(webWindows(*manager).info(firstId), nullptr);
    EXPECT_EQ(webWindows(*manager).info(taggedId), nullptr);
    std::map<std::int64_t, json> closed;
    for (const auto& e : eventsNamed("windowWillClose")) closed[e["data"]["windowID"]] = e["data"];
    EXPECT_EQ(closed[firstId], json({{"windowID", firstId}}));
    EXPECT_EQ(closed[taggedId], json({{"windowID", taggedId}, {"windowTag", "t"}}));
}

TEST_F(ExtensionWindowsTest, AProgramThatEndsOnItsOwnTakesItsWindows) {
    const auto extension = startPython("window_then_exit.py", "SHORT", "Short", json::object());
    ASSERT_TRUE(extension);
    std::int64_t id = 0;
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& line : extension->logs().split('\n'))
            if (line.startsWith("window ")) id = line.mid(7).toLongLong();
        return id != 0;
    })) << extension->logs().toStdString();
    ASSERT_TRUE(spinUntil([&] { return !eventsNamed("windowWillClose").empty(); }));
    EXPECT_EQ(eventsNamed("windowWillClose")[0]["data"], json({{"windowID", id}, {"windowTag", "gone"}}));
    EXPECT_EQ(webWindows(*manager).info(id), nullptr);
    extension->setEnabled(false);
}

TEST_F(ExtensionWindowsTest, CallAudioIsStreamedAndWhatIsNotServedFailsAtOnce) {
    // Call 12 holds only its Core Audio file; a 200 MB call 13 (sparse).
    const fs::path calls = root / "Extras" / "CallMonitor";
    fs::create_directories(calls / "call-12");
    std::ofstream(calls / "call-12" / "audio.caf", std::ios::binary) << "caff-bytes";
    fs::create_directories(calls / "call-13");
    std::ofstream(calls / "call-13" / "audio.m4a").close();
    fs::resize_file(calls / "call-13" / "audio.m4a", 200 << 20);
    manager->configure([this] { return root / "Extensions"; }, [] { return true; }, {});
    fs::create_directories(root / "Extensions" / "calls");
    std::ofstream(root / "Extensions" / "calls" / "manifest.json")
        << R"({"id":"CALLS","name":"Calls","description":"","version":"1"})";
    manager->loadExtensions();
    manager->privateExtensions()[0]->setCapabilities({{Extension::Capability::call, {{"Go", "go"}}}});

    const char* const page = R"HTML(<html><body><script>
// XMLHttpRequest: the engine's fetch() reaches custom schemes only from
// Qt 6.6 on.
function read(url) {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open("GET", url);
    request.responseType = "arraybuffer";
    request.onload = () => {
      if (request.status != 200) return resolve("status " + request.status);
      const bytes = new Uint8Array(request.response);
      resolve({size: bytes.length, head: String.fromCharCode.apply(null, bytes.slice(0, 10)),
               type: request.getResponseHeader("content-type")});
    };
    request.onerror = () => resolve("failed");
    request.send();
  });
}
(async () => {
  const out = {};
  for (const [k, u] of [["caf", "ext://call.audio?id=12"], ["abc", "ext://call.audio?id=abc"],
                        ["missing", "ext://call.audio?id=99"], ["host", "ext://other.place?id=12"],
                        ["empty", "ext://call.audio?id="]])
    out[k] = await read(u);
  window.webkit.messageHandlers.pilvar.postMessage(out);
  window.webkit.messageHandlers.pilvar.postMessage({big: await read("ext://call.audio?id=13")});
})();
</script></body></html>)HTML";
    // The main thread keeps its pace while the big file streams.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    const std::int64_t id = render({{"html", page}}, "CALLS");
    ticker.start(100);
    ASSERT_TRUE(spinUntil([&] { return eventsNamed("jsEventFired").size() == 2; }, testsupport::hangGuard));
    ticker.stop();
    const auto fired = eventsNamed("jsEventFired");
    const json small = fired[0]["data"];
    EXPECT_EQ(small["caf"], json({{"size", 10}, {"head", "caff-bytes"}, {"type", "audio/x-caf"}}));
    for (const char* key : {"abc", "missing", "host", "empty"}) EXPECT_EQ(small[key], "failed") << key;
    EXPECT_EQ(fired[1]["data"]["big"]["size"], 200 << 20);
    EXPECT_LT(longestGap, 1000) << "the main thread stalled";

    // An extension that has nothing to do with calls reads none.
    const std::int64_t other = render({{"html", page}}, "NOT-CALLS");
    ASSERT_TRUE(spinUntil([&] { return eventsNamed("jsEventFired").size() >= 3; }, testsupport::hangGuard));
    EXPECT_EQ(eventsNamed("jsEventFired")[2]["data"]["caf"], "failed");
    webWindows(*manager).close(id, "CALLS");
    webWindows(*manager).close(other, "NOT-CALLS");
}

// A page whose process ends (the memory killer, a crash) leaves no blank
// window: the failure view says what happened, the log has the cause, and
// Reload shows the extension's page again.
TEST_F(ExtensionWindowsTest, APageWhoseProcessEndsShowsTheFailureViewAndReloadBringsItBack) {
    testsupport::LogCapture log;
    const std::int64_t id =
        render({{"html", "<html><body style='background:#222;color:#eee'><p id='t'>Alive</p></body></html>"},
                {"width", 420},
                {"height", 300}});
    ExtensionWindow* w = window(id);
    ASSERT_TRUE(shown(w));
    const auto alive = [&] {
        return evaluate(*w, "document.getElementById('t').innerText").toString() == "Alive";
    };
    ASSERT_TRUE(spinUntil(alive));
    const qint64 pid = w->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    auto* failure = testsupport::namedChild<QWidget>(w, "failureView");
    ASSERT_TRUE(spinUntil([&] { return failure->isVisible(); }));
    EXPECT_FALSE(testsupport::namedChild<ExtensionWebView>(w, "webView")->isVisible());
    const QString text = testsupport::namedChild<QLabel>(w, "failureText")->text();
    EXPECT_TRUE(text.contains("stopped: its process")) << text.toStdString();
    EXPECT_TRUE(log.contains("its page's process")) << ::testing::PrintToString(log.messages());
    testsupport::spin(300);
    testsupport::saveScreenshot(*w, "ExtensionWindowsTest/page-ended");

    auto* reload = testsupport::namedChild<QAbstractButton>(w, "reloadButton");
    testsupport::clickAt(*reload, reload->rect().center());
    ASSERT_TRUE(spinUntil([&] { return !failure->isVisible() && alive(); }));
    EXPECT_TRUE(testsupport::namedChild<ExtensionWebView>(w, "webView")->isVisible());
    w->close();
}

// A while after the last web window closed the engine's page processes end
// and the profiles their pages used are let go; a window opened after that
// works as the first did. Windows close by the window manager's key.
TEST_F(ExtensionWindowsTest, TheLastWindowsCloseEndsThePageProcessesAndAWindowOpensAgain) {
    ASSERT_TRUE(platform::UserDefaults::standard().set("webEngineIdleRelease", 1.0));
    const char* const page =
        "<html><body style='background:#222;color:#eee'><p id='t'>Alive</p>"
        "<script>window.webkit.messageHandlers.pilvar.postMessage({up: 1});</script></body></html>";
    const auto alive = [&](ExtensionWindow& w) {
        return evaluate(w, "document.getElementById('t').innerText").toString() == "Alive";
    };
    const auto closeByKey = [&](ExtensionWindow* w) {
        const QString id = QString::number(w->winId());
        ASSERT_TRUE(testsupport::askUntil(
            [&] {
                testsupport::xdotool({"windowactivate", id});
                if (spinUntil([&] { return w->isActiveWindow(); }, std::chrono::seconds(3)))
                    testsupport::xdotool({"key", "alt+F4"});
            },
            [&] { return !window(std::stoll(id.toStdString())); }));
    };
    const json message{{"html", page}, {"width", 420}, {"height", 300}};
    ExtensionWindow* first = window(render(message, "FIRST"));
    ASSERT_TRUE(shown(first));
    ExtensionWindow* second = window(render(message, "SECOND"));
    ASSERT_TRUE(shown(second));
    ASSERT_TRUE(spinUntil([&] { return alive(*first) && alive(*second); }));
    ASSERT_GE(testsupport::webPageProcesses(getpid()), 1);
    const QPointer<QWebEngineProfile> profiles[] = {first->page()->profile(), second->page()->profile()};

    // One window left: its page and both profiles go on past the wait.
    ASSERT_NO_FATAL_FAILURE(closeByKey(first));
    testsupport::spin(3000);
    ASSERT_TRUE(alive(*second));
    ASSERT_TRUE(profiles[0] && profiles[1]);
    ASSERT_NO_FATAL_FAILURE(closeByKey(second));
    EXPECT_TRUE(spinUntil([&] { return !profiles[0] && !profiles[1]; })) << "the profiles were kept";
    EXPECT_TRUE(spinUntil([] { return testsupport::webPageProcesses(getpid()) == 0; }))
        << testsupport::webPageProcesses(getpid()) << " page processes left";

    ExtensionWindow* again = window(render(message, "FIRST"));
    ASSERT_TRUE(shown(again));
    ASSERT_TRUE(spinUntil([&] { return alive(*again); }));
    EXPECT_TRUE(spinUntil([&] { return eventsNamed("jsEventFired").size() == 3; }));
    testsupport::spin(300);
    testsupport::saveScreenshot(*again, "ExtensionWindowsTest/opened-after-release");
    again->closeNow();
    platform::UserDefaults::standard().remove("webEngineIdleRelease");
}

// Windows asked for in one turn of the event loop all show, though the
// taskbar's holder keeps only the latest closure waiting for its switch.
TEST_F(ExtensionWindowsTest, WindowsAskedForInOneTurnAllShow) {
    const json message{{"html", "<html><body style='background:#222'>one turn</body></html>"},
                       {"width", 320},
                       {"height", 200}};
    ExtensionWindow* first = window(render(message, "FIRST"));
    ExtensionWindow* second = window(render(message, "SECOND"));
    EXPECT_TRUE(shown(first)) << "the first window never showed";
    EXPECT_TRUE(shown(second));
    if (first) first->closeNow();
    if (second) second->closeNow();
}

TEST_F(ExtensionWindowsTest, AWindowStaysOnItsOwnPage) {
    RemoteSite site;
    ASSERT_TRUE(site.server.isListening());
    const QString html = QString(R"HTML(<html><body style="background:#222;color:#eee;font-size:28px">
<a id="link" href="%1" style="display:block;padding:40px">Remote link</a>
<p id="text">Plain words to copy</p>
<iframe src="%2" width="50" height="50"></iframe>
</body></html>)HTML")
                             .arg(site.url("/linked"), site.url("/framed"));
    timeline = std::make_unique<QWidget>();
    timeline->resize(300, 200);
    timeline->show();
    const std::int64_t id =
        render({{"html", html.toStdString()}, {"windowTag", "w"}, {"width", 420}, {"height", 300}});
    ExtensionWindow* w = window(id);
    ASSERT_TRUE(shown(w));
    // A tagged window without a stored choice is the timeline's child.
    EXPECT_EQ(w->windowHandle()->transientParent(), timeline->windowHandle());
    ASSERT_TRUE(spinUntil([&] { return evaluate(*w, "document.readyState").toString() == "complete"; }));

    // A click on the link, by the real pointer: the browser gets it.
    const QVariant box =
        evaluate(*w,
                 "(function(){const r=document.getElementById('link').getBoundingClientRect();"
                 "return [r.left + 20, r.top + 20];})()");
    const QPoint at(box.toList()[0].toInt(), box.toList()[1].toInt());
    QWidget* page = testsupport::namedChild<ExtensionWebView>(w, "webView")->focusProxy();
    ASSERT_NE(page, nullptr);
    testsupport::clickAt(*testsupport::namedChild<ExtensionWebView>(w, "webView"), at);
    ASSERT_TRUE(spinUntil([&] { return !openedOutside.empty(); }));
    EXPECT_EQ(openedOutside, (std::vector<std::string>{site.url("/linked").toStdString()}));
    // A script that moves the page is refused as well.
    evaluate(*w, QString("location.href = '%1'; 1").arg(site.url("/scripted")));
    testsupport::spin(500);
    EXPECT_EQ(w->page()->url().scheme(), "data");
    EXPECT_TRUE(site.requests.empty()) << site.requests.front();
    EXPECT_TRUE(eventsNamed("jsEventFired").empty());

    // The context menu keeps none of the items that leave, save or inspect;
    // the text's own items stay.
    const QVariant textBox =
        evaluate(*w,
                 "(function(){const t=document.getElementById('text');"
                 "window.getSelection().selectAllChildren(t);"
                 "const r=t.getBoundingClientRect(); return [r.left + 20, r.top + 10];})()");
    QTest::mouseClick(page, Qt::RightButton, {},
                      QPoint(textBox.toList()[0].toInt(), textBox.toList()[1].toInt()));
    QMenu* menu = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    testsupport::spin(300);
    testsupport::saveScreenScreenshot("ExtensionWindowsTest/context-menu");
    using A = QWebEnginePage;
    for (const auto action :
         {A::Back, A::Forward, A::Reload, A::ReloadAndBypassCache, A::OpenLinkInThisWindow,
          A::OpenLinkInNewWindow, A::OpenLinkInNewTab, A::OpenLinkInNewBackgroundTab, A::CopyLinkToClipboard,
          A::DownloadLinkToDisk, A::DownloadImageToDisk, A::CopyImageUrlToClipboard,
          A::CopyMediaUrlToClipboard, A::DownloadMediaToDisk, A::ToggleMediaControls, A::ExitFullScreen,
          A::InspectElement, A::ViewSource, A::SavePage})
        EXPECT_FALSE(w->page()->action(action)->isVisible()) << action;
    EXPECT_TRUE(w->page()->action(A::Copy)->isVisible());
    menu->close();

    // Escape in the page closes the window, which says so.
    const QRect closedAt = w->geometry();
    w->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return w->isActiveWindow(); }));
    QTest::keyClick(page, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return eventsNamed("windowWillClose").size() == 1; }));
    EXPECT_EQ(eventsNamed("windowWillClose")[0]["data"], json({{"windowID", id}, {"windowTag", "w"}}));
    EXPECT_EQ(webWindows(*manager).info(id), nullptr);

    // The next window of that extension and requested size opens where the
    // user left the last one.
    const json sized{{"html", "<p>Sized</p>"}, {"width", 420}, {"height", 300}};
    ExtensionWindow* next = window(render(sized));
    ASSERT_TRUE(shown(next));
    EXPECT_EQ(next->geometry(), closedAt);
    next->setGeometry(next->geometry().adjusted(10, 10, -30, -40));
    const QRect left = next->geometry();
    next->close();
    // A user script runs in every page of a new window, and once in the
    // page of an existing one.
    const char* const post = "window.webkit.messageHandlers.pilvar.postMessage(%1);";
    json withScript = sized;
    withScript["userScript"] = QString(post).arg("{ready: document.body.innerText}").toStdString();
    const std::int64_t lastId = render(withScript);
    ExtensionWindow* last = window(lastId);
    ASSERT_TRUE(shown(last));
    EXPECT_EQ(last->geometry(), left);
    ASSERT_TRUE(spinUntil([&] { return eventsNamed("jsEventFired").size() == 1; }));
    render({{"windowID", lastId}, {"userScript", QString(post).arg("[1, 2]").toStdString()}});
    ASSERT_TRUE(spinUntil([&] { return eventsNamed("jsEventFired").size() == 2; }));
    testsupport::spin(300);
    const auto fired = eventsNamed("jsEventFired");
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0]["data"], json({{"ready", "Sized"}}));
    EXPECT_EQ(fired[1]["data"], json({1, 2}));
    last->closeNow();
}

}  // namespace
