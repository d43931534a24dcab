// test-labels: display
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <functional>
#include <memory>
#include <thread>

#include "EventLoop.h"
#include "platform/x11/CGWindow.h"
#include "platform/x11/WindowChangeWatcher.h"
#include "platform/x11/WindowList.h"
#include "platform/x11/XcbDetail.h"

using namespace platform;

namespace {

void xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(p.waitForFinished(testsupport::hangGuardMs));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Gives a not yet mapped window an EWMH type.
void setWindowType(QWidget& w, const char* type) {
    QProcess p;
    p.start(QStringLiteral("xprop"), {"-id", QString::number(w.winId()), "-f", "_NET_WM_WINDOW_TYPE", "32a",
                                      "-set", "_NET_WM_WINDOW_TYPE", type});
    ASSERT_TRUE(p.waitForFinished(testsupport::hangGuardMs));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Our own windows in the list, by window number.
std::vector<CGWindow> ours(const std::vector<CGWindow>& list) {
    std::vector<CGWindow> mine;
    for (const CGWindow& w : list)
        if (w.pid() == getpid()) mine.push_back(w);
    return mine;
}

std::optional<CGWindow> find(const std::vector<CGWindow>& list, std::uint32_t number) {
    for (const CGWindow& w : list)
        if (w.number() == number) return w;
    return std::nullopt;
}

class WindowListTest : public ::testing::Test {
protected:
    std::unique_ptr<QWidget> makeWindow(const QString& title, QRect geometry,
                                        const std::function<void(QWidget&)>& setUp = {}) {
        auto w = std::make_unique<QWidget>();
        w->setWindowTitle(title);
        w->setGeometry(geometry);
        if (setUp) setUp(*w);
        w->show();
        const auto number = std::uint32_t(w->winId());
        EXPECT_TRUE(testsupport::spinUntil([&] {
            auto info = windowInfo(number);
            return info && CGWindow(*info).isOnscreen();
        })) << title.toStdString();
        return w;
    }
    static std::uint32_t number(const QWidget& w) { return std::uint32_t(w.winId()); }
};

TEST_F(WindowListTest, ListsClientsFrontToBackAndFollowsMinimiseMoveAndTitle) {
    auto a = makeWindow("alpha", {50, 60, 300, 200});
    auto b = makeWindow("beta", {400, 60, 300, 200});
    auto c = makeWindow("gamma", {800, 60, 300, 200});

    auto all = ours(CGWindow::all());
    ASSERT_EQ(all.size(), 3u);
    // The last one shown is on top.
    EXPECT_EQ(all.front().number(), number(*c));
    for (const CGWindow& w : all) {
        EXPECT_TRUE(w.isOnscreen());
        EXPECT_EQ(w.layer(), 0);
        EXPECT_FLOAT_EQ(w.alpha(), 1.0f);
        EXPECT_TRUE(w.ownerName().has_value());
    }
    EXPECT_EQ(find(all, number(*a))->title(), QStringLiteral("alpha"));

    xdotool({"windowminimize", "--sync", QString::number(number(*b))});
    ASSERT_TRUE(testsupport::spinUntil([&] { return ours(CGWindow::onScreen()).size() == 2; }));
    all = ours(CGWindow::all());
    EXPECT_EQ(all.size(), 3u);
    EXPECT_FALSE(find(all, number(*b))->isOnscreen());
    EXPECT_FALSE(find(ours(CGWindow::onScreen()), number(*b)));

    // Bounds are the frame as the window manager shows it.
    xdotool({"windowmove", "--sync", QString::number(number(*a)), "500", "400"});
    a->setWindowTitle(QStringLiteral("alpha – renamed ✓"));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        auto w = find(CGWindow::all(), number(*a));
        return w && w->title() == QStringLiteral("alpha – renamed ✓") &&
               w->bounds() == QRectF(a->frameGeometry()) && a->frameGeometry().topLeft() != QPoint(50, 60);
    })) << find(CGWindow::all(), number(*a))->description().toStdString();
    const QRectF bounds = find(CGWindow::all(), number(*a))->bounds();
    EXPECT_GE(bounds.height(), 200);
}

TEST_F(WindowListTest, LayersAndListOptionsFollowWindowTypes) {
    auto normal = makeWindow("normal", {10, 10, 200, 100});
    auto above = makeWindow("above", {10, 200, 200, 100},
                            [](QWidget& w) { w.setWindowFlag(Qt::WindowStaysOnTopHint); });
    auto dock = makeWindow("dock", {0, 1040, 1920, 40},
                           [](QWidget& w) { setWindowType(w, "_NET_WM_WINDOW_TYPE_DOCK"); });
    auto desktop = makeWindow("desktop", {0, 0, 1920, 1080},
                              [](QWidget& w) { setWindowType(w, "_NET_WM_WINDOW_TYPE_DESKTOP"); });

    struct Case {
        QWidget* window;
        std::int64_t layer;
    };
    const auto all = CGWindow::all();
    for (const Case& c : {Case{normal.get(), WindowLayer::normal}, Case{above.get(), WindowLayer::floating},
                          Case{dock.get(), WindowLayer::dock}, Case{desktop.get(), WindowLayer::desktop}}) {
        auto w = find(all, number(*c.window));
        ASSERT_TRUE(w) << c.window->windowTitle().toStdString();
        EXPECT_EQ(w->layer(), c.layer) << w->description().toStdString();
    }

    std::vector<CGWindow> noDesktop;
    for (auto& d : windowInfoList(windowListOptionOnScreenOnly | windowListExcludeDesktopElements))
        noDesktop.emplace_back(d);
    EXPECT_TRUE(find(noDesktop, number(*dock)));
    EXPECT_FALSE(find(noDesktop, number(*desktop)));

    // Relative to a window: those in front of it, behind it, or it alone.
    const auto frontToBack = ours(CGWindow::onScreen());
    ASSERT_GE(frontToBack.size(), 3u);
    const std::uint32_t middle = frontToBack[1].number();
    auto aboveList = windowInfoList(windowListOptionOnScreenAboveWindow, middle);
    auto belowList =
        windowInfoList(windowListOptionOnScreenBelowWindow | windowListOptionIncludingWindow, middle);
    EXPECT_TRUE(std::any_of(aboveList.begin(), aboveList.end(),
                            [&](auto& d) { return CGWindow(d).number() == frontToBack[0].number(); }));
    EXPECT_FALSE(std::any_of(aboveList.begin(), aboveList.end(),
                             [&](auto& d) { return CGWindow(d).number() == middle; }));
    ASSERT_FALSE(belowList.empty());
    EXPECT_EQ(CGWindow(belowList.front()).number(), middle);
    EXPECT_EQ(windowInfoList(windowListOptionIncludingWindow, middle).size(), 1u);
    EXPECT_TRUE(windowInfoList(windowListOptionOnScreenAboveWindow, 0x7fffffff).empty());
    EXPECT_FALSE(windowInfo(0x7fffffff));
}

// One window is read alone, and must read as it does among the others; a
// window no manager took is in neither. Asked of a connection of its own:
// the process-wide one answers both from the list it keeps.
TEST_F(WindowListTest, OneWindowReadsAsInTheWholeList) {
    auto a = makeWindow("alpha", {50, 60, 300, 200});
    auto b = makeWindow("beta", {400, 60, 300, 200}, [](QWidget& w) { w.setWindowOpacity(0.5); });
    b->showMinimized();
    EXPECT_TRUE(testsupport::spinUntil([&] {
        const auto info = windowInfo(number(*b));
        return info && !CGWindow(*info).isOnscreen();
    }));
    XConnection own;
    const auto listed = [&] {
        std::vector<CGWindow> list;
        for (const WindowInfoDict& d : windowInfoList(windowListOptionAll, 0, own)) list.emplace_back(d);
        return list;
    };
    const auto all = ours(listed());
    ASSERT_EQ(all.size(), 2u);
    for (const CGWindow& w : all) {
        const auto alone = windowInfo(w.number(), own);
        ASSERT_TRUE(alone);
        EXPECT_EQ(*alone, w.dict()) << w.number();
    }

    XConnection::Impl& x = own.impl();
    const xcb_window_t unmanaged = xcb_generate_id(x.c());
    xcb_create_window(x.c(), XCB_COPY_FROM_PARENT, unmanaged, x.root, 10, 10, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_ewmh_set_wm_pid(&x.ewmh, unmanaged, static_cast<std::uint32_t>(getpid()));
    xcb_flush(x.c());
    EXPECT_FALSE(windowInfo(unmanaged, own));
    EXPECT_FALSE(find(listed(), unmanaged));
    xcb_destroy_window(x.c(), unmanaged);
    xcb_flush(x.c());
}

// Waits for `done` without handling events, so nothing read between two
// questions reaches the process-wide list's connection.
bool waitWithoutEvents(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The process-wide list is kept between questions: each change below is
// made from another connection and is done (a round trip there, or seen in
// a list read there) before the kept list is asked at once, with no event
// handled in between. It must show the change.
TEST_F(WindowListTest, TheKeptListShowsEachChangeAsSoonAsItIsMade) {
    XConnection other;
    XConnection::Impl& x = other.impl();
    ASSERT_TRUE(x.usable());
    const auto done = [&] {
        xcb_detail::Reply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(x.c(), xcb_get_input_focus(x.c()), nullptr));
    };
    const auto there = [&](xcb_window_t w) { return windowInfo(w, other); };
    const xcb_window_t w = xcb_generate_id(x.c());
    xcb_create_window(x.c(), XCB_COPY_FROM_PARENT, w, x.root, 100, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_ewmh_set_wm_pid(&x.ewmh, w, static_cast<std::uint32_t>(getpid()));
    xcb_ewmh_set_wm_name(&x.ewmh, w, 4, "kept");
    windowInfoList(windowListOptionAll);  // kept from here on

    const auto name = [](const std::optional<WindowInfoDict>& d) {
        return d ? d->value(WindowKey::name).toString() : QString();
    };
    xcb_map_window(x.c(), w);
    xcb_flush(x.c());
    ASSERT_TRUE(waitWithoutEvents([&] { return there(w) && CGWindow(*there(w)).isOnscreen(); }));
    EXPECT_EQ(name(windowInfo(w)), QStringLiteral("kept")) << "mapped";

    xcb_ewmh_set_wm_name(&x.ewmh, w, 7, "renamed");
    done();
    EXPECT_EQ(name(windowInfo(w)), QStringLiteral("renamed"));

    const std::uint32_t half = 0x7fffffffu;
    xcb_change_property(x.c(), XCB_PROP_MODE_REPLACE, w, x.windowOpacity, XCB_ATOM_CARDINAL, 32, 1, &half);
    done();
    ASSERT_TRUE(windowInfo(w));
    EXPECT_NEAR(windowInfo(w)->value(WindowKey::alpha).toDouble(), 0.5, 0.01);

    const QRectF placed = CGWindow(*there(w)).bounds();
    xdotool({"windowmove", "--sync", QString::number(w), "500", "400"});
    ASSERT_TRUE(waitWithoutEvents([&] { return CGWindow(*there(w)).bounds() != placed; }));
    EXPECT_EQ(CGWindow(*windowInfo(w)).bounds(), CGWindow(*there(w)).bounds()) << "moved";

    xdotool({"windowminimize", "--sync", QString::number(w)});
    ASSERT_TRUE(waitWithoutEvents([&] { return !CGWindow(*there(w)).isOnscreen(); }));
    EXPECT_FALSE(CGWindow(*windowInfo(w)).isOnscreen()) << "minimised";

    xcb_destroy_window(x.c(), w);
    xcb_flush(x.c());
    ASSERT_TRUE(waitWithoutEvents([&] { return !there(w); }));
    EXPECT_FALSE(windowInfo(w)) << "closed";
}

TEST_F(WindowListTest, ActiveWindowAndChangeNotificationsFollowTheDisplay) {
    WindowChangeWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    unsigned seen = 0;
    QObject::connect(&watcher, &WindowChangeWatcher::changed, [&](unsigned changes) { seen |= changes; });

    auto first = makeWindow("first", {100, 100, 300, 200});
    EXPECT_TRUE(testsupport::spinUntil([&] { return seen & WindowChangeWatcher::clientList; }));
    auto second = makeWindow("second", {500, 100, 300, 200});

    for (QWidget* w : {first.get(), second.get(), first.get()}) {
        seen = 0;
        xdotool({"windowactivate", "--sync", QString::number(number(*w))});
        EXPECT_TRUE(testsupport::spinUntil([&] { return activeWindow() == number(*w); }));
        EXPECT_EQ(activeWindowPid(), getpid());
        EXPECT_TRUE(testsupport::spinUntil([&] { return seen & WindowChangeWatcher::activeWindow; }));
    }

    seen = 0;
    second->setWindowTitle(QStringLiteral("second, renamed"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return seen & WindowChangeWatcher::windowProperty; }));
    seen = 0;
    xdotool({"windowmove", QString::number(number(*second)), "700", "300"});
    EXPECT_TRUE(testsupport::spinUntil([&] { return seen & WindowChangeWatcher::windowGeometry; }));
    EXPECT_TRUE(currentDesktop().has_value());
}

// The window manager names the active window until it has heard that the
// window is gone: one of ours just closed is nobody's, not another
// program's. The server is held meanwhile, so the window manager cannot
// hand the focus on before the look.
TEST_F(WindowListTest, AnActiveWindowAlreadyGoneIsNotAnotherProgramsWindow) {
    XConnection held;
    ASSERT_TRUE(held.isConnected());
    XConnection::Impl& x = held.impl();
    const xcb_window_t window = xcb_generate_id(x.c());
    xcb_create_window(x.c(), XCB_COPY_FROM_PARENT, window, x.root, 100, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_ewmh_set_wm_pid(&x.ewmh, window, static_cast<std::uint32_t>(getpid()));
    xcb_map_window(x.c(), window);
    xcb_flush(x.c());
    ASSERT_TRUE(testsupport::askUntil([&] { requestActivation(window, held); },
                                      [&] { return activeWindow(held) == window; }));
    EXPECT_FALSE(otherProcessActiveWindow(held)) << "ours";

    xcb_grab_server(x.c());
    xcb_destroy_window(x.c(), window);
    EXPECT_EQ(activeWindow(held), window) << "still named as the active one";
    EXPECT_FALSE(windowInfo(window, held));
    EXPECT_FALSE(otherProcessActiveWindow(held));
    xcb_ungrab_server(x.c());
    xcb_flush(x.c());
}

// Athena programs such as xlogo and xedit do not name their process in
// _NET_WM_PID: their windows are still owned by it, as the X server knows it,
// in the list and as the active window.
TEST_F(WindowListTest, AClientThatDoesNotNameItsProcessIsOwnedByIt) {
    QProcess program;
    program.start(QStringLiteral("xlogo"), {"-geometry", "200x200+900+500"});
    ASSERT_TRUE(program.waitForStarted(testsupport::hangGuardMs));
    std::optional<CGWindow> window;
    EXPECT_TRUE(testsupport::spinUntil([&] {
        for (const CGWindow& w : CGWindow::onScreen())
            if (w.dict().value(WindowKey::x11WindowClass) == QStringLiteral("XLogo")) window = w;
        return window.has_value();
    }));
    if (window) {
        EXPECT_EQ(window->pid(), program.processId());
        xdotool({"windowactivate", "--sync", QString::number(window->number())});
        EXPECT_TRUE(testsupport::spinUntil([&] { return activeWindow() == window->number(); }));
        EXPECT_EQ(activeWindowPid(), program.processId());
    }
    program.terminate();
    program.waitForFinished(testsupport::hangGuardMs);
}

TEST(WindowListWithoutDisplay, AnswersNothing) {
    XConnection none("nowhere.invalid:97");
    EXPECT_FALSE(none.isConnected());
    EXPECT_EQ(none.fileDescriptor(), -1);
    EXPECT_TRUE(windowInfoList(windowListOptionAll, 0, none).empty());
    EXPECT_FALSE(windowInfo(1, none));
    EXPECT_FALSE(activeWindow(none));
    EXPECT_FALSE(activeWindowPid(none));
    EXPECT_FALSE(currentDesktop(none));

    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", "nowhere.invalid:97");
    WindowChangeWatcher watcher;
    qputenv("DISPLAY", display);
    EXPECT_FALSE(watcher.isWatching());
}

}  // namespace
