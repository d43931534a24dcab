// test-labels: display
//
// The floating window under the test display's window manager: above other
// windows on every desktop, where it first shows and where a drag leaves
// it, click versus drag, and its hover menu driven by real pointer events.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>

#include "HangGuard.h"
#include "NamedChild.h"
#include "config/AppConfig.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "menubar/OverlayActivityIndicator.h"
#include "menubar/StatusMenuBuilder.h"
#include "platform/UserDefaults.h"
#include "platform/x11/WindowDesktops.h"
#include "storage/StorageStatsManager.h"
#include "tests/support/MainQueue.h"
#include "ui/MouseTrackingButton.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using namespace std::chrono_literals;

namespace {

QString xprop(QWidget* window, const QString& property) {
    QProcess process;
    process.start("xprop", {"-id", QString::number(window->winId()), property});
    process.waitForFinished(testsupport::hangGuardMs);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

class OverlayWindow : public ::testing::Test {
protected:
    void SetUp() override {
        AppConfigEnvironment environment;
        environment.defaults = &defaults;
        config = std::make_unique<AppConfig>(std::move(environment));
        config->setTaskSwitcherButton(false);
    }
    void TearDown() override {
        controller.reset();
        testsupport::drainMainQueue();
        uitest::pointerAway();
    }

    void make() {
        OverlayServices services;
        services.config = config.get();
        services.defaults = &defaults;
        services.whitelistWindow = [this](std::uint32_t id) { whitelisted.push_back(id); };
        services.timelineVisible = [this] { return timelineOpen; };
        services.launchTimeline = [this] {
            timelineOpen = true;
            calls.push_back("launch");
        };
        services.quitTimeline = [this] {
            timelineOpen = false;
            calls.push_back("quit");
        };
        services.isAudioRecording = [] { return false; };
        services.buttonWasHidden = [this] { calls.push_back("hidden"); };
        if (withTaskSwitcher) services.toggleTaskSwitcher = [this] { calls.push_back("switcher"); };
        services.menu.togglePausePlayRecording = [this] {
            config->setRecordingPaused(!config->recordingPaused());
            calls.push_back("pause");
            return config->recordingPaused();
        };
        services.menu.actions[MetaMenuKind::chat] = [this] { calls.push_back("chat"); };
        services.menu.standaloneFunctions = [this] { return functions; };
        services.menu.runFunction = [this](const ExtensionFunction& function) {
            calls.push_back(function.extensionId + " " + function.event);
        };
        services.menu.pauseDelay = 0.5;
        services.menu.cpuPercent = [this] { return cpuPercent; };
        if (stats) {
            services.menu.dataFolderSize = [this]() -> std::optional<std::int64_t> {
                if (!stats->dataFolderLastUpdated()) return std::nullopt;
                return static_cast<std::int64_t>(stats->dataFolderSize());
            };
            services.menu.updateDataFolderSize = [this] { stats->updateDataFolderSize(); };
            services.menu.onDataFolderChanged = [this](QObject* context, std::function<void()> changed) {
                return QObject::connect(stats.get(), &StorageStatsManager::changed, context,
                                        std::move(changed));
            };
        }
        controller = OverlayViewController::create(std::move(services));
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return controller->overlayWindow()->windowHandle()->isExposed(); },
                                   testsupport::hangGuard));
    }

    QWidget& window() { return *controller->overlayWindow(); }
    QRect screen() { return QGuiApplication::primaryScreen()->geometry(); }

    // A real drag of the button by (dx, dy) in steps.
    void drag(int dx, int dy) {
        auto* button = controller->mnemixButton();
        const QPoint start = button->mapToGlobal(button->rect().center());
        uitest::pointerTo(start);
        uitest::xdotool({"mousedown", "1"});
        for (int step = 1; step <= 5; ++step)
            uitest::xdotool({"mousemove", QString::number(start.x() + dx * step / 5),
                             QString::number(start.y() + dy * step / 5)});
        uitest::xdotool({"mouseup", "1"});
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"overlay.test", dir.path().toStdString()};
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<OverlayViewController> controller;
    // The storage figures the menu's disk button shows; none: no figure.
    std::unique_ptr<StorageStatsManager> stats;
    std::vector<std::uint32_t> whitelisted;
    std::vector<std::string> calls;
    std::vector<ExtensionFunction> functions;
    bool timelineOpen = false;
    bool withTaskSwitcher = false;
    // What the recorder's statistics give the CPU button; none: not yet.
    std::optional<std::int64_t> cpuPercent;
};

}  // namespace

TEST_F(OverlayWindow, StaysAboveOnEveryDesktopAtItsFirstPlaceAndIsNamedToTheRecorderOnce) {
    make();
    const auto id = static_cast<std::uint32_t>(window().winId());
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return xprop(&window(), "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"); },
        testsupport::hangGuard))
        << xprop(&window(), "_NET_WM_STATE").toStdString();
    EXPECT_TRUE(testsupport::spinUntil([&] { return platform::windowDesktop(id) == platform::allDesktops; },
                                       testsupport::hangGuard));
    EXPECT_EQ(whitelisted, std::vector<std::uint32_t>{id});
    const QPoint expected = initialOverlayOrigin(QRectF(screen()), window().size()).toPoint();
    EXPECT_TRUE(testsupport::spinUntil([&] { return window().pos() == expected; }, testsupport::hangGuard))
        << window().pos().x() << "," << window().pos().y();
    EXPECT_EQ(config->TNselectedTheme(), "purple") << "an unknown stored theme is stored as purple";
    uitest::shot(window(), "OverlayWindowTest/floating-button");
}

// openbox alone runs no compositor: the button and its menu are cut to
// their shapes, so what lies behind shows at the square's corners (not
// black) and the button shows its own picture.
TEST_F(OverlayWindow, WithoutACompositorTheButtonAndItsMenuShowTheirShapes) {
    ASSERT_FALSE(platform::compositorRunning());
    make();
    const QRect square = window().frameGeometry();
    // A white page behind the button.
    auto page = uitest::window({400, 400}, square.center() - QPoint(200, 200));
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);
    ASSERT_TRUE(uitest::showAndWait(*page));
    window().raise();
    const auto grabAt = [](const QRect& r) {
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    };
    QImage seen;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            seen = grabAt(square);
            return QColor(seen.pixel(1, 1)) == Qt::white &&
                   QColor(seen.pixel(seen.width() - 2, seen.height() - 2)) == Qt::white;
        },
        testsupport::hangGuard))
        << "corner " << QColor(seen.pixel(1, 1)).name().toStdString();
    const QColor middle = seen.pixel(seen.width() / 2 - 12, seen.height() / 2);
    EXPECT_NE(middle, QColor(Qt::white));
    EXPECT_NE(middle, QColor(Qt::black));
    EXPECT_GT(middle.saturation(), 60) << "the button's gradient: " << middle.name().toStdString();
    uitest::shot(grabAt(square.adjusted(-40, -40, 40, 40)), "OverlayWindowTest/button-without-compositor");

    ASSERT_TRUE(uitest::hoverUntil(*controller->mnemixButton(),
                                   [&] { return controller->menu() && controller->menu()->isVisible(); }));
    QWidget* menu = controller->menu();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return menu->windowHandle()->isExposed(); }, testsupport::hangGuard));
    EXPECT_FALSE(menu->mask().isEmpty());
    EXPECT_FALSE(menu->mask().contains(QPoint(0, 0))) << "the rounded corner is cut";
    testsupport::drainMainQueue();
    uitest::shot(*menu, "OverlayWindowTest/menu-without-compositor");
}

TEST_F(OverlayWindow, AClickTogglesTheTimelineADragMovesTheWindowAndOpensTheMenu) {
    make();
    uitest::click(*controller->mnemixButton());
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls.size() >= 1; }, testsupport::hangGuard));
    EXPECT_EQ(calls[0], "launch");
    // The click's hover may open the menu; the next click goes to the button.
    controller->closeMenu();
    uitest::click(*controller->mnemixButton());
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls.size() >= 2; }, testsupport::hangGuard));
    EXPECT_EQ(calls[1], "quit");
    controller->closeMenu();
    testsupport::spinUntil([&] { return !controller->menu(); }, testsupport::hangGuard);

    const QPoint before = window().pos();
    drag(-200, -150);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->menu() && controller->menu()->isVisible(); },
                                       testsupport::hangGuard))
        << "a drag opens the menu instead of the timeline";
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(testsupport::spinUntil([&] { return window().pos() == before + QPoint(-200, -150); },
                                       testsupport::hangGuard))
        << window().pos().x() << "," << window().pos().y();
    EXPECT_FALSE(controller->dragAnchor());
    controller->closeMenu();

    // While the button is held and moved, the timeline's hover buttons are
    // told a drag is on.
    EXPECT_FALSE(MouseTrackingButton::floatingButtonIsDragging());
    const QPoint start = controller->mnemixButton()->mapToGlobal(controller->mnemixButton()->rect().center());
    uitest::pointerTo(start);
    uitest::xdotool({"mousedown", "1"});
    uitest::xdotool({"mousemove", QString::number(start.x() + 30), QString::number(start.y() + 20)});
    EXPECT_TRUE(testsupport::spinUntil([] { return MouseTrackingButton::floatingButtonIsDragging(); },
                                       testsupport::hangGuard));
    uitest::xdotool({"mouseup", "1"});
    EXPECT_TRUE(testsupport::spinUntil([] { return !MouseTrackingButton::floatingButtonIsDragging(); },
                                       testsupport::hangGuard));
    controller->closeMenu();

    // Dropped past the screen's corner: pulled back 5 inside.
    drag(screen().width(), screen().height());
    const QPoint clamped(screen().right() + 1 - 5 - window().width(),
                         screen().bottom() + 1 - 5 - window().height());
    EXPECT_TRUE(testsupport::spinUntil([&] { return window().pos() == clamped; }, testsupport::hangGuard))
        << window().pos().x() << "," << window().pos().y();
    controller->closeMenu();

    // The place is kept for the next run.
    controller.reset();
    make();
    EXPECT_TRUE(testsupport::spinUntil([&] { return window().pos() == clamped; }, testsupport::hangGuard));
}

TEST_F(OverlayWindow, TheHoverMenuRunsItsPagesAndActions) {
    GlobalKeybindPreferences viewerKey;
    viewerKey.command = viewerKey.shift = true;
    viewerKey.characters = "m";
    config->setMnemixShortcut(viewerKey);
    make();
    ASSERT_TRUE(uitest::hoverUntil(*controller->mnemixButton(),
                                   [&] { return controller->menu() && controller->menu()->isVisible(); }));
    MetaButtonMenu* menu = controller->menu();
    EXPECT_EQ(menu->items().size(), 3u);
    EXPECT_EQ(testsupport::namedChild<QPushButton>(menu, "pauseButton")->text(), "Pause");
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return menu->windowHandle()->isExposed(); }, testsupport::hangGuard));
    testsupport::drainMainQueue();
    uitest::shot(*menu, "OverlayWindowTest/menu-main");

    // A highlighted row shows its key combination; Audio Capture its switch.
    MetaMenuItem* viewer = menu->item(MetaMenuKind::mnemix);
    uitest::pointerInto(*viewer);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return viewer->isSelected() &&
                   testsupport::namedChild<CustomButton>(viewer, "badge")->isVisible();
        },
        testsupport::hangGuard));
    EXPECT_EQ(testsupport::namedChild<CustomButton>(viewer, "badge")->text().toStdString(),
              viewerKey.description());
    uitest::shot(*menu, "OverlayWindowTest/menu-viewer-key");
    MetaMenuItem* audio = menu->item(MetaMenuKind::capture);
    uitest::pointerInto(*audio);
    ASSERT_TRUE(testsupport::spinUntil([&] { return audio->isSelected() && !viewer->isSelected(); },
                                       testsupport::hangGuard));
    EXPECT_FALSE(testsupport::namedChild<CustomButton>(viewer, "badge")->isVisible());
    EXPECT_FALSE(testsupport::namedChild<CustomButton>(audio, "badge")->isVisible());
    EXPECT_TRUE(audio->toggle()->isVisible());

    uitest::click(*testsupport::namedChild<QPushButton>(menu, "settingsButton"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->page() == MetaButtonMenu::Page::settings; },
                                       testsupport::hangGuard));
    EXPECT_EQ(menu->items().size(), 4u);
    testsupport::spinUntil([&] { return menu->items().front()->isVisible(); }, testsupport::hangGuard);
    uitest::shot(*menu, "OverlayWindowTest/menu-settings");
    // Nothing in this build owns the Settings row: it says so, and the
    // menu stays.
    MetaMenuItem* settingsRow = menu->item(MetaMenuKind::settings);
    uitest::click(*settingsRow);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return testsupport::namedChild<CustomButton>(settingsRow, "badge")->isVisible(); },
        testsupport::hangGuard));
    EXPECT_EQ(testsupport::namedChild<CustomButton>(settingsRow, "badge")->text(), "not available");
    EXPECT_TRUE(controller->menu() && menu->isVisible());
    uitest::pointerInto(*menu->item(MetaMenuKind::quit));
    testsupport::spinUntil([&] { return menu->item(MetaMenuKind::quit)->isSelected(); },
                           testsupport::hangGuard);
    EXPECT_TRUE(testsupport::namedChild<CustomButton>(settingsRow, "badge")->isVisible())
        << "a highlight elsewhere keeps the note";
    uitest::shot(*menu, "OverlayWindowTest/menu-settings-not-available");
    uitest::click(*testsupport::namedChild<QPushButton>(menu, "backButton"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->page() == MetaButtonMenu::Page::main; },
                                       testsupport::hangGuard));
    EXPECT_EQ(menu->listHeight(), 4 * metaMenuRowHeight) << "the list keeps the settings page's height";

    // Pause: a spinner for 0.5 s, then the toggle and the new title.
    uitest::click(*testsupport::namedChild<QPushButton>(menu, "pauseButton"));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return testsupport::namedChild<OverlayActivityIndicator>(menu, "pauseSpinner")->isAnimating() &&
                   testsupport::namedChild<OverlayActivityIndicator>(menu, "pauseSpinner")->isVisible();
        },
        testsupport::hangGuard));
    EXPECT_FALSE(testsupport::namedChild<QPushButton>(menu, "pauseButton")->isVisible());
    // The dark menu's ring colour, a moment into its turn.
    EXPECT_EQ(testsupport::namedChild<OverlayActivityIndicator>(menu, "pauseSpinner")->ringColor().rgb(),
              QColor(85, 221, 199).rgb());
    testsupport::spin(250);
    uitest::shot(*menu, "OverlayWindowTest/menu-pause-spinner");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return testsupport::namedChild<QPushButton>(menu, "pauseButton")->text() == "Resume"; },
        testsupport::hangGuard));
    EXPECT_EQ(calls, std::vector<std::string>{"pause"});
    EXPECT_EQ(controller->mnemixButton()->state(), OverlayButtonState::paused);

    // A colour: stored, marked as the selected one, and painted by the
    // button's gradient background.
    EXPECT_TRUE(
        testsupport::namedChild<RoundedGradientBtn>(menu, std::string(rawValue(TNColorTheme::purple)).c_str())
            ->isSelected);
    uitest::click(*testsupport::namedChild<RoundedGradientBtn>(
        menu, std::string(rawValue(TNColorTheme::linear)).c_str()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return config->TNselectedTheme() == "linear"; },
                                       testsupport::hangGuard));
    EXPECT_EQ(controller->mnemixButton()->theme(), TNColorTheme::linear);
    for (TNColorTheme theme : metaMenuColorThemes())
        EXPECT_EQ(testsupport::namedChild<RoundedGradientBtn>(menu, std::string(rawValue(theme)).c_str())
                      ->isSelected,
                  theme == TNColorTheme::linear)
            << rawValue(theme);
    const auto* background = controller->mnemixButton()->findChild<RoundedGradientBtn*>("customBackground");
    ASSERT_TRUE(background);
    EXPECT_EQ(background->bcgColor1, colors(TNColorTheme::linear).first);
    EXPECT_EQ(background->bcgColor2, colors(TNColorTheme::linear).second);
    EXPECT_FALSE(background->isEnabled());
    EXPECT_FALSE(background->highlightable) << "it only paints the gradient";

    // The CPU and Disk buttons swap their captions for what a click does
    // while the pointer is on them.
    const auto* clickHint = menu->findChild<QLabel*>("clickHint");
    ASSERT_TRUE(clickHint);
    for (auto [name, hint] : {std::pair{"cpuButton", "CLICK TO OPEN ACTIVITY MONITOR"},
                              std::pair{"diskButton", "CLICK TO OPEN STORAGE SETTINGS"}}) {
        const auto* button = menu->findChild<CustomButton*>(name);
        ASSERT_TRUE(button) << name;
        uitest::pointerInto(*button);
        ASSERT_TRUE(testsupport::spinUntil(
            [&, &hint = hint] { return clickHint->isVisible() && clickHint->text() == hint; },
            testsupport::hangGuard))
            << hint;
    }
    uitest::pointerInto(*menu->item(MetaMenuKind::chat));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !clickHint->isVisible(); }, testsupport::hangGuard));

    // A row runs its action and closes the menu.
    testsupport::spinUntil([&] { return menu->items().front()->isVisible(); }, testsupport::hangGuard);
    uitest::click(*menu->item(MetaMenuKind::chat));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->menu(); }, testsupport::hangGuard));
    EXPECT_EQ(calls.back(), "chat");
    uitest::shot(window(), "OverlayWindowTest/floating-button-paused");

    // Hide: the content goes, the window stays.
    uitest::pointerAway();
    // Mapped where it shows before the click.
    ASSERT_TRUE(uitest::hoverUntil(*controller->mnemixButton(), [&] {
        return controller->menu() && controller->menu()->isVisible() &&
               controller->menu()->windowHandle()->isExposed();
    }));
    testsupport::drainMainQueue();
    uitest::click(*testsupport::namedChild<QPushButton>(controller->menu(), "hideButton"));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return controller->view()->isHidden(); }, testsupport::hangGuard));
    EXPECT_TRUE(config->TNButtonHidden());
    EXPECT_EQ(calls.back(), "hidden");
    EXPECT_TRUE(window().isVisible());
}

// The disk button shows the data folder as it is when the menu opens: an
// hour-old measurement gives way to the one the opening starts.
TEST_F(OverlayWindow, TheDiskButtonShowsWhatTheDataFolderHoldsNow) {
    const std::filesystem::path base = dir.path().toStdString() + "/data";
    std::filesystem::create_directories(base);
    const auto write = [&](const char* name, std::size_t bytes) {
        std::ofstream(base / name, std::ios::binary) << std::string(bytes, 'x');
    };
    StorageStatsEnvironment environment;
    environment.defaults = &defaults;
    environment.baseFolder = [base] { return base; };
    environment.activeSession = [] { return nullptr; };
    stats = std::make_unique<StorageStatsManager>(environment);
    write("first.mov", 2'000'000);
    stats->updateDataFolderSize();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return stats->dataFolderLastUpdated() && stats->dataFolderSize() >= 2'000'000; },
        testsupport::hangGuard));
    // Recorded since that measurement.
    write("second.mov", 5'000'000);
    make();
    ASSERT_TRUE(uitest::hoverUntil(*controller->mnemixButton(),
                                   [&] { return controller->menu() && controller->menu()->isVisible(); }));
    auto* disk = testsupport::namedChild<CustomButton>(controller->menu(), "diskButton");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return stats->dataFolderState() == StorageStatsManager::State::idle &&
                   stats->dataFolderSize() >= 7'000'000;
        },
        testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return disk->title() == " " + fileSizeText(static_cast<std::int64_t>(stats->dataFolderSize()));
        },
        testsupport::hangGuard))
        << disk->title().toStdString();
    uitest::shot(*controller->menu(), "OverlayWindowTest/menu-disk-now");
}

// The CPU button shows the recorder's share once it has measured one.
TEST_F(OverlayWindow, TheCpuButtonShowsTheRecordersShare) {
    make();
    for (const auto& [percent, title] : {std::pair{std::optional<std::int64_t>{}, "CPU"},
                                         std::pair{std::optional<std::int64_t>{3}, "CPU 3%"}}) {
        cpuPercent = percent;
        controller->closeMenu();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->menu(); }, testsupport::hangGuard));
        uitest::pointerAway();
        ASSERT_TRUE(uitest::hoverUntil(*controller->mnemixButton(), [&] {
            return controller->menu() && controller->menu()->isVisible();
        }));
        auto* cpu = testsupport::namedChild<CustomButton>(controller->menu(), "cpuButton");
        EXPECT_EQ(cpu->title(), title);
    }
    uitest::shot(*controller->menu(), "OverlayWindowTest/menu-cpu");
}

// The Extensions row (development builds) opens the extensions' page: the
// Extension Manager row, then each registered function, which tells its
// extension and closes the menu.
TEST_F(OverlayWindow, TheExtensionsPageListsTheRegisteredFunctions) {
    config->setMode(AppConfig::Mode::development);
    functions = {{"ext.notes", "Send to notes", "toNotes"}, {"ext.sum", "Summarise the day", "summarise"}};
    make();
    ASSERT_TRUE(uitest::hoverUntil(*controller->mnemixButton(),
                                   [&] { return controller->menu() && controller->menu()->isVisible(); }));
    MetaButtonMenu* menu = controller->menu();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return menu->windowHandle()->isExposed(); }, testsupport::hangGuard));
    testsupport::drainMainQueue();
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->item(MetaMenuKind::extensions)->isVisible(); },
                                       testsupport::hangGuard));
    uitest::click(*menu->item(MetaMenuKind::extensions));
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->page() == MetaButtonMenu::Page::extensions; },
                                       testsupport::hangGuard));
    std::vector<std::string> titles;
    for (auto* row : menu->items()) titles.push_back(row->titleLabel()->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Extension Manager", "Send to notes", "Summarise the day"}));
    EXPECT_TRUE(testsupport::namedChild<QPushButton>(menu, "backButton")->isVisible());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return menu->items().back()->isVisible(); }, testsupport::hangGuard));
    uitest::shot(*menu, "OverlayWindowTest/menu-extension-functions");
    uitest::click(*menu->items().back());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->menu(); }, testsupport::hangGuard));
    EXPECT_EQ(calls, std::vector<std::string>{"ext.sum summarise"});
}

TEST_F(OverlayWindow, InTaskSwitcherModeAHoverShowsTheHintForThreeSeconds) {
    config->setTaskSwitcherButton(true);
    withTaskSwitcher = true;
    make();
    ASSERT_TRUE(uitest::hoverUntil(*controller->mnemixButton(),
                                   [&] { return testsupport::shownWindow("TaskSwitcherHint"); }));
    EXPECT_FALSE(controller->menu());
    // It goes by itself after 3 s.
    QPointer<QWidget> hint = testsupport::shownWindow("TaskSwitcherHint");
    if (hint) {
        EXPECT_TRUE(screen().contains(hint->geometry())) << "kept on the screen";
    }
    testsupport::spinUntil(
        [&] { return !hint || (hint->windowHandle() && hint->windowHandle()->isExposed()); },
        testsupport::hangGuard);
    testsupport::drainMainQueue();
    uitest::screenShot("OverlayWindowTest/task-switcher-hint");
    EXPECT_TRUE(testsupport::spinUntil([&] { return !testsupport::shownWindow("TaskSwitcherHint"); },
                                       testsupport::hangGuard));
    uitest::click(*controller->mnemixButton());
    EXPECT_TRUE(testsupport::spinUntil([&] { return !calls.empty() && calls.back() == "switcher"; },
                                       testsupport::hangGuard));
}

// The hint does not stand over the menu a right click opens meanwhile.
TEST_F(OverlayWindow, TheMenuOpenedInTaskSwitcherModeTakesTheHintAway) {
    config->setTaskSwitcherButton(true);
    withTaskSwitcher = true;
    make();
    ASSERT_TRUE(uitest::hoverUntil(*controller->mnemixButton(),
                                   [&] { return testsupport::shownWindow("TaskSwitcherHint"); }));
    uitest::click(*controller->mnemixButton(), {-1, -1}, 3);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return controller->menu() && controller->menu()->isVisible(); }));
    // The menu closes the hint as it opens: looked at once, as the hint
    // also goes by itself after 3 s.
    EXPECT_FALSE(testsupport::shownWindow("TaskSwitcherHint")) << "the hint still stands over the menu";
    MetaButtonMenu* menu = controller->menu();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return menu->windowHandle()->isExposed(); }, testsupport::hangGuard));
    // A hover while the menu is open brings no hint back.
    uitest::pointerInto(*menu);
    uitest::pointerInto(*controller->mnemixButton());
    testsupport::spin(500);
    EXPECT_FALSE(testsupport::shownWindow("TaskSwitcherHint"));
    testsupport::drainMainQueue();
    uitest::screenShot("OverlayWindowTest/task-switcher-menu");
}

TEST_F(OverlayWindow, WithoutATaskSwitcherTheButtonKeepsToTheTimeline) {
    config->setTaskSwitcherButton(true);
    make();
    EXPECT_TRUE(uitest::hoverUntil(*controller->mnemixButton(),
                                   [&] { return controller->menu() && controller->menu()->isVisible(); }));
    EXPECT_FALSE(testsupport::shownWindow("TaskSwitcherHint"));
}
