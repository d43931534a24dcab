// test-labels: display
// The tag browser window under the rig's window manager, driven by real
// keys and clicks: its size from the screen's width, one window and one
// taskbar hold however often it is opened, Ctrl-W and Escape (modifiers
// that must pass, Caps Lock ignored, keys of another window left alone),
// the filter popups under their buttons, the folder's path, and the window
// brought back after it was hidden.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QTest>

#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "cloud/MobileScreenshot.h"
#include "dock/DockModeManager.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/filters/TagFilterPopup.h"
#include "tags/browser/header/TagBrowserTopBar.h"
#include "tags/browser/window/TagBrowserContentView.h"
#include "tags/browser/window/TagBrowserController.h"
#include "tags/browser/window/TagBrowserPathView.h"

using namespace tavrinox;
using testsupport::namedChild;
using testsupport::namedChildren;

namespace {

// Notes the keys (not the modifiers pressed on their own) that reach a
// widget past the app's own filters.
class KeyRecorder : public QObject {
public:
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const int k = key->key();
            if (k != Qt::Key_Control && k != Qt::Key_Shift && k != Qt::Key_Alt && k != Qt::Key_Meta &&
                k != Qt::Key_CapsLock)
                keys.emplace_back(k, key->modifiers());
        }
        return false;
    }
};

bool pressKeys(const QString& keys) {
    QStringList args{"key", "--clearmodifiers"};
    args += keys.split(' ', Qt::SkipEmptyParts);
    const bool ok = testsupport::xdotool(args);
    testsupport::spin(150);
    return ok;
}

class TagBrowserWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (QWidget* window = TagBrowserController::window()) window->close();
        testsupport::spinUntil([] { return !TagBrowserController::window(); });
        TagBrowserState& state = TagBrowserController::shared().browserState();
        state.setSelectedIndex(std::nullopt);
        state.setSearchTextInput(QString());
        // The typed text's end clears the selection: not in the next test.
        testsupport::spinUntil([&] { return state.searchText().isEmpty(); });
        state.setSelectedIndex(std::nullopt);
    }

    static QWidget* openWindow() {
        TagBrowserController::show();
        QWidget* window = TagBrowserController::window();
        if (!window || !QTest::qWaitForWindowActive(window, testsupport::hangGuardMs)) return nullptr;
        return window;
    }

    static int retains() { return DockModeManager::shared().retainCount; }
};

TEST_F(TagBrowserWindowTest, SizeFollowsTheScreenWidth) {
    struct Case {
        int screen;
        QSize window;
    };
    const Case cases[] = {
        {1280, {1080, 675}}, {1920, {1440, 900}}, {1640, {1440, 900}}, {960, {760, 475}}, {2560, {1440, 900}},
    };
    for (const Case& c : cases) EXPECT_EQ(TagBrowserController::windowSize(c.screen), c.window) << c.screen;
}

TEST_F(TagBrowserWindowTest, OneWindowOneTaskbarHoldAndCtrlWCloses) {
    const int before = retains();
    ASSERT_EQ(TagBrowserController::window(), nullptr);
    QWidget* window = openWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->objectName(), "tagBrowserWindow");
    // The rig's screen is 1920 wide.
    EXPECT_EQ(window->size(), QSize(1440, 900));
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), 1) << "centred";
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(250, 250, 250));
    EXPECT_EQ(retains(), before + 1);
    testsupport::spin(300);
    testsupport::saveScreenshot(*window, "TagBrowserWindowTest/opened");

    // Again: the same window, moved back to the centre, no second hold.
    window->move(window->pos() + QPoint(-200, -50));
    TagBrowserController::show();
    testsupport::spin(200);
    EXPECT_EQ(TagBrowserController::window(), window);
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "tagBrowserWindow") ++shown;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(retains(), before + 1);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return std::abs(window->geometry().center().x() - screen.center().x()) <= 1; }));

    // Modifiers other than Ctrl alone leave Ctrl-W to the window's widgets.
    auto* search = namedChild<QWidget>(*window, "searchField");
    QTest::mouseClick(search, Qt::LeftButton);
    KeyRecorder passed;
    search->installEventFilter(&passed);
    for (const char* keys : {"ctrl+shift+w", "ctrl+alt+w", "alt+w"}) {
        SCOPED_TRACE(keys);
        ASSERT_TRUE(pressKeys(keys));
        EXPECT_TRUE(TagBrowserController::window());
    }
    ASSERT_EQ(passed.keys.size(), 3u);
    for (const auto& [key, mods] : passed.keys) EXPECT_EQ(key, Qt::Key_W);

    // With Caps Lock on, Ctrl-W still closes, ahead of a shortcut of the
    // window's own; the window's hold goes with it.
    int shortcuts = 0;
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+W")), window);
    QObject::connect(shortcut, &QShortcut::activated, [&shortcuts] { ++shortcuts; });
    ASSERT_TRUE(pressKeys("Caps_Lock"));
    ASSERT_TRUE(pressKeys("ctrl+w"));
    ASSERT_TRUE(pressKeys("Caps_Lock"));
    EXPECT_EQ(passed.keys.size(), 3u) << "taken, not passed on";
    EXPECT_EQ(shortcuts, 0);
    EXPECT_TRUE(testsupport::spinUntil([] { return !TagBrowserController::window(); }));
    EXPECT_EQ(retains(), before);

    // A new window after the old one went; the state stays.
    TagBrowserController::shared().browserState().setFolderState(BrowserFolderState::unsorted());
    window = openWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(namedChild<QLabel>(*window, "folderTitle")->text(), "Unsorted");
    EXPECT_EQ(retains(), before + 1);
    TagBrowserController::shared().browserState().setFolderState(BrowserFolderState::all());
}

TEST_F(TagBrowserWindowTest, EscapeLeavesTheSelectionThenCloses) {
    const int before = retains();
    QWidget* window = openWindow();
    ASSERT_TRUE(window);
    TagBrowserState& state = TagBrowserController::shared().browserState();

    // Escape with a modifier passes.
    for (const char* keys : {"shift+Escape", "ctrl+Escape", "alt+Escape"}) {
        SCOPED_TRACE(keys);
        state.setSelectedIndex(0);
        ASSERT_TRUE(pressKeys(keys));
        EXPECT_EQ(state.selectedIndex(), std::optional<int>(0));
        EXPECT_EQ(TagBrowserController::window(), window);
    }

    // Plain Escape (Caps Lock on or off): the selection first, the window next.
    for (bool capsLock : {false, true}) {
        SCOPED_TRACE(capsLock);
        if (!window) window = openWindow();
        ASSERT_TRUE(window);
        if (capsLock) {
            ASSERT_TRUE(pressKeys("Caps_Lock"));
        }
        state.setSelectedIndex(0);
        ASSERT_TRUE(pressKeys("Escape"));
        EXPECT_EQ(state.selectedIndex(), std::nullopt);
        EXPECT_EQ(TagBrowserController::window(), window) << "still open";
        ASSERT_TRUE(pressKeys("Escape"));
        if (capsLock) {
            ASSERT_TRUE(pressKeys("Caps_Lock"));
        }
        EXPECT_TRUE(testsupport::spinUntil([] { return !TagBrowserController::window(); }));
        EXPECT_EQ(retains(), before);
        window = nullptr;
    }
}

TEST_F(TagBrowserWindowTest, KeysOfAnotherWindowAreNotTaken) {
    QWidget* window = openWindow();
    ASSERT_TRUE(window);
    TagBrowserState& state = TagBrowserController::shared().browserState();
    state.setSelectedIndex(0);

    QWidget other;
    other.setWindowTitle("other");
    other.setFocusPolicy(Qt::StrongFocus);
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, testsupport::hangGuardMs));
    other.setFocus();
    KeyRecorder passed;
    other.installEventFilter(&passed);
    ASSERT_TRUE(pressKeys("Escape ctrl+w"));
    EXPECT_EQ(state.selectedIndex(), std::optional<int>(0));
    EXPECT_EQ(TagBrowserController::window(), window);
    ASSERT_EQ(passed.keys.size(), 2u);
    EXPECT_EQ(passed.keys[0].first, Qt::Key_Escape);
    EXPECT_EQ(passed.keys[1].first, Qt::Key_W);

    // Brought back after being hidden (as when the timeline opens from it):
    // the same window, in front, its hold kept.
    const int holds = retains();
    window->hide();
    testsupport::spin(200);
    TagBrowserController::shared().bringToFront();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window, testsupport::hangGuardMs));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(TagBrowserController::window(), window);
    EXPECT_EQ(retains(), holds);
}

TEST_F(TagBrowserWindowTest, PopupsHangTenPixelsUnderTheirButtons) {
    QWidget* window = openWindow();
    ASSERT_TRUE(window);
    auto* content = namedChild<TagBrowserContentView>(*window, "TagBrowserContentView");
    TagBrowserState& state = TagBrowserController::shared().browserState();
    struct Case {
        const char* button;
        const char* popup;
        VisiblePopup open;
    };
    const Case cases[] = {
        {"todoFilterButton", "TagBrowserTodoFilter", VisiblePopup::todoFilter},
        {"deviceFilterButton", "TagBrowserDeviceFilter", VisiblePopup::deviceFilter},
        {"typeFilterButton", "TagBrowserTypesFilter", VisiblePopup::typeFilter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = namedChild<QWidget>(*window, c.button);
        testsupport::clickAt(*button, button->rect().center());
        ASSERT_TRUE(testsupport::spinUntil([&] { return state.topPopup() == c.open; }));
        testsupport::spin(100);
        TagFilterPopup* popup = nullptr;
        for (auto* p : namedChildren<TagFilterPopup>(*content, c.popup))
            if (p->isVisible()) popup = p;
        ASSERT_TRUE(popup);
        EXPECT_EQ(popup->parentWidget(), content);
        const QPoint buttonBottomLeft = button->mapTo(content, QPoint(0, button->height()));
        EXPECT_EQ(popup->x(), buttonBottomLeft.x()) << "leading edges aligned";
        EXPECT_EQ(popup->y(), buttonBottomLeft.y() + 10) << "10 px under the button";
        auto* shadow = dynamic_cast<QGraphicsDropShadowEffect*>(popup->graphicsEffect());
        ASSERT_TRUE(shadow);
        EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 84));
        EXPECT_EQ(shadow->blurRadius(), 8);
        EXPECT_EQ(shadow->offset(), QPointF(0, 0));
        int popups = 0;
        for (QObject* child : content->findChildren<QObject*>())
            if (dynamic_cast<TagFilterPopup*>(child)) ++popups;
        EXPECT_EQ(popups, 1) << "one popup at a time";
        testsupport::spin(200);
        testsupport::saveScreenshot(*window, std::string("TagBrowserWindowTest/") + c.popup);
    }
    // A resized window keeps the popup under its button.
    window->resize(1100, 700);
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->width() == 1100; }));
    testsupport::spin(100);
    auto* button = namedChild<QWidget>(*window, "typeFilterButton");
    auto* popup = namedChild<TagFilterPopup>(*content, "TagBrowserTypesFilter");
    EXPECT_EQ(popup->pos(), button->mapTo(content, QPoint(0, button->height() + 10)));
    // The same button again closes it.
    testsupport::clickAt(*button, button->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return state.topPopup() == VisiblePopup::none; }));
    EXPECT_TRUE(testsupport::spinUntil([&] {
        for (auto* p : namedChildren<TagFilterPopup>(*content, "TagBrowserTypesFilter"))
            if (p->isVisible()) return false;
        return true;
    }));
}

TEST_F(TagBrowserWindowTest, PathShowsTheFolderChainTopFirst) {
    const mnemix::Folder top("Top", std::nullopt);
    const mnemix::Folder middle("Middle", top.id);
    const mnemix::Folder low("A rather long folder name that goes on", middle.id);
    struct Case {
        std::vector<mnemix::Folder> path;
        std::vector<QString> names;
    };
    const Case cases[] = {
        {{}, {}},
        {{top}, {"Top"}},
        {{top, middle, low}, {"Top", "Middle", low.name.c_str()}},
    };
    QWidget host;
    host.resize(600, 60);
    auto* view = new TagBrowserPathView({}, &host);
    view->setGeometry(0, 0, 600, 60);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, testsupport::hangGuardMs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.size());
        view->setPath(c.path);
        testsupport::spin(50);
        std::vector<QString> names;
        for (auto* label : namedChildren<QLabel>(*view, "pathName"))
            if (label->isVisibleTo(view)) names.push_back(label->text());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(namedChildren<QLabel>(*view, "tagging_path_separator").size(), c.names.size())
            << "a separator after every name";
    }
    testsupport::saveScreenshot(host, "TagBrowserWindowTest/path");
    // The host just shown takes no focus from the window opened next.
    host.hide();

    // The window's path: none for all and unsorted.
    QWidget* window = openWindow();
    ASSERT_TRUE(window);
    TagBrowserState& state = TagBrowserController::shared().browserState();
    auto* path = namedChild<TagBrowserPathView>(*window, "TagBrowserPathView");
    for (const auto& folder : {BrowserFolderState::unsorted(), BrowserFolderState::all()}) {
        state.setFolderState(folder);
        EXPECT_EQ(namedChildren<QLabel>(*path, "pathName").size(), 0u);
    }
}

// The grid, or the detail of the selected entry: a new detail (and manager)
// for each entry shown, the grid back once nothing is selected.
TEST_F(TagBrowserWindowTest, DetailReplacesTheGridWhileAnEntryIsSelected) {
    using mnemix::cloud::MobileScreenshot;
    std::vector<std::shared_ptr<const MobileScreenshot>> screenshots;
    for (int i = 0; i < 3; ++i)
        screenshots.push_back(std::make_shared<MobileScreenshot>(
            mnemix::Date::fromTimeIntervalSince1970(1'700'000'000 - 60 * i), "iPhone",
            MobileScreenshot::DeviceType::iPhone, MobileScreenshot::ImageFileFormat::png, QByteArray()));
    TagBrowserServices services;
    services.db = [] { return std::shared_ptr<mnemix::sql::DatabasePool>(); };
    services.foldersMap = [] { return std::map<QUuid, mnemix::Folder>(); };
    services.screenshots = [&screenshots] { return screenshots; };
    TagBrowserState state(services);
    ASSERT_TRUE(testsupport::spinUntil([&] { return state.filteredTags().size() == 3; }));

    QWidget host;
    host.resize(1000, 640);
    auto* content = new TagBrowserContentView(state, &host);
    content->setGeometry(host.rect());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, testsupport::hangGuardMs));
    auto* grid = namedChild<QWidget>(*content, "TagBrowserResults");
    const auto detail = [&]() -> QWidget* {
        for (auto* view : namedChildren<QWidget>(*content, "tagBrowserDetailView"))
            if (view->isVisibleTo(content)) return view;
        return nullptr;
    };
    EXPECT_TRUE(grid->isVisibleTo(content));
    EXPECT_EQ(detail(), nullptr);

    // Selected while a popup is open: the popup closes, the detail shows.
    state.setTopPopup(VisiblePopup::typeFilter);
    state.setSelectedIndex(1);
    EXPECT_EQ(state.topPopup(), VisiblePopup::none);
    EXPECT_FALSE(grid->isVisibleTo(content));
    QPointer<QWidget> first = detail();
    ASSERT_TRUE(first);
    EXPECT_GT(first->height(), 300) << "the detail takes the grid's place";
    testsupport::spin(200);
    testsupport::saveScreenshot(host, "TagBrowserWindowTest/detail");

    // Another entry: another detail; the same again changes nothing.
    state.setSelectedIndex(2);
    QPointer<QWidget> second = detail();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // Deleted later, from an event loop.
    testsupport::spin(testsupport::hangGuardMs, [&] { return !first; });
    EXPECT_FALSE(first) << "the old detail goes";
    state.setSelectedIndex(2);
    EXPECT_EQ(detail(), second);

    // Out of range is no entry: the grid.
    state.setSelectedIndex(7);
    EXPECT_EQ(detail(), nullptr);
    EXPECT_TRUE(grid->isVisibleTo(content));
    state.setSelectedIndex(0);
    ASSERT_TRUE(detail());
    state.setSelectedIndex(std::nullopt);
    EXPECT_EQ(detail(), nullptr);
    EXPECT_TRUE(grid->isVisibleTo(content));
    const auto gone = [&] { return namedChildren<QWidget>(*content, "tagBrowserDetailView").empty(); };
    testsupport::spin(testsupport::hangGuardMs, gone);
    EXPECT_TRUE(gone());
}

}  // namespace
