// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "CloudSessionStandIn.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsController.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsStorageTilesView.h"
#include "settings/views/SettingsView.h"
#include "settings/views/SettingsWhitelistView.h"
#include "storage/LocalStorage.h"
#include "ui/Buttons.h"
#include "ui/TextFields.h"
#include "workflows/PlaygroundModel.h"
#include "workflows/WorkflowServices.h"

// Qt's hooks for debugging tools: called with every QObject made and
// destroyed.
extern Q_CORE_EXPORT quintptr qtHookData[];

namespace tavrinox {
namespace {

// The number of QObjects alive in this process while installed, but for
// the threads Qt's painting borrows (its GUI thread pool keeps them, up to
// one a core, as long as it likes) and what lives in them.
class LiveObjects {
public:
    LiveObjects() {
        previousAdd_ = std::exchange(qtHookData[addHook], reinterpret_cast<quintptr>(&added));
        previousRemove_ = std::exchange(qtHookData[removeHook], reinterpret_cast<quintptr>(&removed));
    }
    ~LiveObjects() {
        qtHookData[addHook] = previousAdd_;
        qtHookData[removeHook] = previousRemove_;
    }
    static long count() {
        std::lock_guard lock(mutex_);
        long n = 0;
        for (QObject* o : live_)
            n += o->thread() == QCoreApplication::instance()->thread() &&
                 std::strcmp(o->metaObject()->className(), "QThreadPoolThread") != 0;
        return n;
    }

private:
    // QHooks::AddQObject and QHooks::RemoveQObject.
    static constexpr int addHook = 3, removeHook = 4;
    static void added(QObject* o) {
        std::lock_guard lock(mutex_);
        live_.insert(o);
    }
    static void removed(QObject* o) {
        std::lock_guard lock(mutex_);
        live_.erase(o);
    }
    static inline std::mutex mutex_;
    static inline std::set<QObject*> live_;
    quintptr previousAdd_, previousRemove_;
};

// A long-lived sender, as the browser checker is, that can tell how many
// connections it holds.
class Announcer : public QObject {
    Q_OBJECT
public:
    int connections() const { return receivers(SIGNAL(changed())); }
signals:
    void changed();
};

// The X windows this process owns.
int ownXWindows() {
    QProcess search;
    search.start("xdotool", {"search", "--pid", QString::number(QCoreApplication::applicationPid())});
    search.waitForFinished(testsupport::hangGuardMs);
    return search.readAllStandardOutput().split('\n').count() - 1;
}

std::string shotName(const std::string& name) {
    return "SettingsWindow-" + name;
}

// A configuration of its own and the window's controller set up on it.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>("settings.window.test",
                                                            dir.path().toStdString() + "/prefs");
        AppConfigEnvironment env;
        env.defaults = defaults.get();
        env.processEnvironment = std::map<std::string, std::string>{{"HOME", dir.path().toStdString()}};
        env.sendStoragePrefs = [](auto, auto, auto) {};
        config = std::make_unique<AppConfig>(env);
        services.togglePausePlayRecording = [this] {
            ++toggles;
            config->setRecordingPaused(!config->recordingPaused());
        };
        services.showMouseLocation = [this](bool show) { player.push_back(show); };
        services.general.buildDescription = [] { return QStringLiteral("0.1.0 (r59)"); };
        stats = std::make_unique<StorageStatsManager>(statsEnvironment());
        services.storage.stats = [manager = stats.get()] { return manager; };
        services.storage.getRanges = [this](auto callback) {
            if (rangesKnown) callback(ranges);
        };
        services.storage.reveal = [this](const std::filesystem::path& path) { revealed.push_back(path); };
        controller().setConfig(config.get());
        controller().setServices(services);
        controller().setDockRetain([this](bool retain) { dockCount += retain ? 1 : -1; });
    }
    void TearDown() override {
        controller().closeDialog();
        if (auto* w = controller().window()) w->close();
        testsupport::spin(50);
        controller().setConfig(nullptr);
        controller().setServices({});
        controller().setDockRetain({});
    }
    static SettingsController& controller() { return SettingsController::shared(); }
    QWidget& openWindow(std::optional<SettingsGroup::ID> id = std::nullopt) {
        controller().show(id);
        QWidget* window = controller().window();
        EXPECT_TRUE(window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, testsupport::hangGuardMs));
        testsupport::spin(100);
        return *window;
    }
    SettingsSidebarButton* entry(SettingsGroup::ID id) {
        for (auto* e :
             testsupport::namedChild<SettingsViewSidebar>(controller().view(), "sidebar")->entries())
            if (e->group().id == id) return e;
        return nullptr;
    }
    void click(SettingsGroup::ID id) {
        auto* e = entry(id);
        ASSERT_TRUE(e);
        QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(60, 24));
        testsupport::spin(50);
    }
    StorageStatsEnvironment statsEnvironment() {
        StorageStatsEnvironment env;
        env.defaults = defaults.get();
        env.baseFolder = [this] { return config->baseURL(); };
        return env;
    }
    // The toolbar's back arrow; null on a group's first page.
    PaintedButton* backButton() {
        auto* panel = testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel");
        const auto found = testsupport::namedChildren<PaintedButton>(
            *testsupport::namedChild<SettingsViewToolbar>(panel, "toolbar"), "settings_back_arrow");
        return found.isEmpty() ? nullptr : found.back();
    }
    SettingsGeneralTilesView* tilesView() {
        return testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
            ->content()
            ->widget()
            ->findChild<SettingsGeneralTilesView*>();
    }
    SettingsMnemixTilesContentView* storageTiles() {
        auto* view = testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
                         ->content()
                         ->widget()
                         ->findChild<SettingsMnemixTilesContentView*>();
        EXPECT_TRUE(view);
        return view;
    }
    template <class Row>
    std::vector<Row*> rows() {
        const auto found = testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
                               ->content()
                               ->widget()
                               ->findChildren<Row*>();
        return std::vector<Row*>(found.begin(), found.end());
    }
    void typeAndReturn(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // The settings file, byte for byte.
    std::string storedText() const {
        std::ifstream in(defaults->filePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The settings file but the storage figures' cache, which the window's
    // storage tiles refresh when they are made.
    nlohmann::json storedSettings() const {
        auto settings = nlohmann::json::parse(storedText(), nullptr, false);
        if (settings.is_object()) settings.erase("storageStatsCache_v1");
        return settings;
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    int toggles = 0;
    int dockCount = 0;
    std::vector<bool> player;
    SettingsServices services;
    std::unique_ptr<StorageStatsManager> stats;
    std::vector<mnemix::FrameReaderResult::MnemixRange> ranges;
    bool rangesKnown = true;
    std::vector<std::filesystem::path> revealed;
};

TEST_F(SettingsWindowTest, OneWindowAScreenshotPerGroupAndSelectionByShow) {
    QWidget& window = openWindow();
    EXPECT_EQ(window.size(), QSize(1280, 800));
    EXPECT_EQ(window.minimumSize(), QSize(1280, 720));
    EXPECT_EQ(dockCount, 1);
    EXPECT_EQ(controller().model()->selectedGroup()->id, SettingsGroup::ID::general);
    for (const auto& group : controller().model()->groups()) {
        click(group->id);
        EXPECT_EQ(controller().model()->selectedGroup(), group.get());
        EXPECT_TRUE(entry(group->id)->isSelected());
        // The toolbar shows the title on one line.
        QString title = group->title;
        EXPECT_EQ(
            testsupport::namedChild<SettingsViewToolbar>(
                testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel"), "toolbar")
                ->title()
                ->text(),
            title.replace('\n', ' '));
        EXPECT_FALSE(backButton());
        testsupport::spin(100);
        testsupport::saveScreenshot(window, shotName(std::string(rawValue(group->id))));
    }
    // A second show keeps the window and selects.
    controller().show();
    controller().show(SettingsGroup::ID::shortcuts);
    testsupport::spin(100);
    EXPECT_EQ(controller().window(), &window);
    EXPECT_EQ(controller().model()->selectedGroup()->id, SettingsGroup::ID::shortcuts);
    EXPECT_EQ(dockCount, 1);

    // The sidebar's colours, sampled from the drawn window.
    const QImage image =
        testsupport::namedChild<SettingsViewSidebar>(controller().view(), "sidebar")->grab().toImage();
    const QPoint selected =
        entry(SettingsGroup::ID::shortcuts)
            ->mapTo(testsupport::namedChild<SettingsViewSidebar>(controller().view(), "sidebar"),
                    QPoint(2, 24));
    EXPECT_EQ(QColor(image.pixel(selected * image.devicePixelRatio())), QColor(67, 181, 250));
    EXPECT_EQ(QColor(image.pixel(QPoint(100, 5) * image.devicePixelRatio())), QColor(44, 44, 56));
}

// A panel (as on a laptop's screen) leaves 1280 × 768 of the screen free:
// the window fits in it, and every page scrolls to its end, the Capture
// page to its "Add App" and "Add URL".
TEST_F(SettingsWindowTest, OnASmallScreenTheWindowFitsAndEveryPageScrollsToItsEnd) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole = screen->availableGeometry();
    {
        QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        panel.setGeometry(whole.right() - 10, whole.bottom() - 10, 10, 10);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, testsupport::hangGuardMs));
        const QString strut = QStringLiteral("0,%1,0,%2,0,0,0,%3,0,0,0,%4")
                                  .arg(whole.width() - 1280)
                                  .arg(whole.height() - 768)
                                  .arg(whole.height() - 1)
                                  .arg(whole.width() - 1);
        ASSERT_EQ(
            QProcess::execute("xprop", {"-id", QString::number(panel.winId()), "-f", "_NET_WM_STRUT_PARTIAL",
                                        "32c", "-set", "_NET_WM_STRUT_PARTIAL", strut}),
            0);
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return screen->availableGeometry().size() == QSize(1280, 768); }, testsupport::hangGuard))
            << screen->availableGeometry().width() << "x" << screen->availableGeometry().height();
        const QRect area = screen->availableGeometry();

        QWidget& window = openWindow();
        EXPECT_TRUE(testsupport::spinUntil([&] { return area.contains(window.frameGeometry()); }))
            << "frame " << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " at "
            << window.frameGeometry().y();
        for (const auto& group : controller().model()->groups()) {
            SCOPED_TRACE(rawValue(group->id));
            click(group->id);
            testsupport::spin(100);
            auto* page = controller().view()->findChild<SettingsContentView*>();
            ASSERT_TRUE(page);
            page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
            testsupport::spin(50);
            const QRect shown(page->viewport()->mapToGlobal(QPoint(0, 0)), page->viewport()->size());
            EXPECT_TRUE(area.contains(shown)) << "the page reaches below the screen's free area";
            const QRect end = page->widget()->geometry();
            EXPECT_LE(end.bottom() + 1, page->viewport()->height() + 1) << "the page's end cannot be reached";
            if (group->id == SettingsGroup::ID::capture)
                for (const char* name : {"whitelistAddApp", "whitelistAddURL"}) {
                    auto* add = testsupport::namedChild<QWidget>(page, name);
                    page->ensureWidgetVisible(add);
                    testsupport::spin(50);
                    const QRect button(add->mapToGlobal(QPoint(0, 0)), add->size());
                    EXPECT_TRUE(shown.contains(button)) << name;
                }
            if (group->id == SettingsGroup::ID::capture || group->id == SettingsGroup::ID::storage)
                testsupport::saveScreenshot(window,
                                            shotName(std::string(rawValue(group->id)) + "-small-screen"));
        }
        controller().window()->close();
    }
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return screen->availableGeometry() == whole; }, testsupport::hangGuard));
}

TEST_F(SettingsWindowTest, AddressesOpenTheirGroup) {
    for (const auto id : allCases<SettingsGroup::ID>()) {
        ASSERT_TRUE(controller().openURL(QStringLiteral("pilvar://settings/") +
                                         QString::fromUtf8(rawValue(id).data())));
        EXPECT_EQ(controller().model()->selectedGroup()->id, id);
    }
    EXPECT_FALSE(controller().openURL(QStringLiteral("pilvar://settings/Shortcuts")));
    EXPECT_FALSE(controller().openURL(QStringLiteral("pilvar://settingsx")));
    EXPECT_FALSE(controller().openURL(QStringLiteral("pilvar://chat")));
    EXPECT_EQ(controller().model()->selectedGroup()->id, SettingsGroup::ID::integrations);
    EXPECT_EQ(dockCount, 1);
}

TEST_F(SettingsWindowTest, BackArrowAndPageStacksPerGroupAndFreshOnReopen) {
    openWindow(SettingsGroup::ID::viewer);
    SettingsGroup* viewer = controller().model()->selectedGroup();
    auto pushed = std::make_shared<SettingsPage>(
        viewer, std::vector<std::shared_ptr<SettingsContent>>{std::make_shared<SettingsListContent>(
                    SettingsListContent::Header{"Pushed", "", "Plain", {}},
                    std::vector<std::shared_ptr<SettingsRowItem>>{})});
    viewer->pushPage(pushed);
    testsupport::spin(50);
    auto* back = backButton();
    ASSERT_TRUE(back);
    testsupport::saveScreenshot(*controller().window(), shotName("pushed-page"));
    // Another group and back: the pushed page is still there.
    click(SettingsGroup::ID::capture);
    click(SettingsGroup::ID::viewer);
    EXPECT_EQ(controller().model()->selectedGroup()->selectedPage(), pushed);
    back = backButton();
    ASSERT_TRUE(back);
    QTest::mouseClick(back, Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_EQ(viewer->viewStack().size(), 1u);
    EXPECT_FALSE(backButton());

    viewer->pushPage(pushed);
    controller().window()->close();
    testsupport::spin(50);
    EXPECT_FALSE(controller().window());
    EXPECT_EQ(dockCount, 0);
    openWindow(SettingsGroup::ID::viewer);
    EXPECT_EQ(controller().model()->selectedGroup()->viewStack().size(), 1u);
    EXPECT_EQ(dockCount, 1);
}

TEST_F(SettingsWindowTest, DialogIsOnePanelAndEscapeStopsThere) {
    openWindow(SettingsGroup::ID::capture);
    auto* field = rows<SettingsViewNumberRow>().front()->field();
    int escapesBehind = 0;
    struct Watch : QObject {
        int* count;
        explicit Watch(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
                ++*count;
            return false;
        }
    } watch(&escapesBehind);
    field->installEventFilter(&watch);

    bool saved = false;
    auto makeDialog = [&saved] {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        layout->addWidget(new QLabel(QStringLiteral("Add an application")));
        auto* save = new QPushButton(QStringLiteral("Save"));
        save->setObjectName(QStringLiteral("save"));
        QObject::connect(save, &QPushButton::clicked, [&saved] {
            // Reaches the window's model only while it exists.
            if (auto* model = SettingsController::shared().model()) model->select(SettingsGroup::ID::general);
            saved = true;
            SettingsController::shared().closeDialog();
        });
        layout->addWidget(save);
        view->resize(300, 120);
        return view;
    };
    controller().showDialog(makeDialog());
    QWidget* panel = controller().dialogWindow();
    ASSERT_TRUE(panel);
    controller().showDialog(makeDialog());
    EXPECT_EQ(controller().dialogWindow(), panel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, testsupport::hangGuardMs));
    testsupport::saveScreenshot(*panel, shotName("dialog"));

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    testsupport::spin(50);
    EXPECT_FALSE(controller().dialogWindow());
    EXPECT_EQ(escapesBehind, 0);
    // Without a dialog Escape goes where it always goes.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(escapesBehind, 1);
    field->removeEventFilter(&watch);

    // The window closes under an open dialog; Save then finds no model.
    controller().showDialog(makeDialog());
    QPointer<QWidget> second = controller().dialogWindow();
    ASSERT_TRUE(second);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second, testsupport::hangGuardMs));
    controller().window()->close();
    testsupport::spin(50);
    ASSERT_TRUE(second);
    QTest::mouseClick(second->findChild<QPushButton*>("save"), Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_TRUE(saved);
    EXPECT_FALSE(controller().dialogWindow());
}

TEST_F(SettingsWindowTest, RowsWriteTheConfigurationThroughRealInput) {
    config->setScreenshotsInterval(2.5);
    openWindow(SettingsGroup::ID::capture);
    testsupport::saveScreenshot(*controller().window(), shotName("capture"));
    auto bools = rows<SettingsViewBoolRow>();
    ASSERT_GE(bools.size(), 4u);

    // "Continuous recording" off: the setting and the recorder's entry.
    QTest::mouseClick(bools[1]->toggle(), Qt::LeftButton);
    EXPECT_TRUE(config->disableContinuousRecording());
    EXPECT_EQ(config->recorderPreferences().at("disableContinuousRecording").toBool(), true);
    // "Capture incognito windows" on.
    QTest::mouseClick(bools[2]->toggle(), Qt::LeftButton);
    EXPECT_FALSE(config->ignoreIncognitoBrowserWindows());

    // The number table, typed into the interval field.
    auto* number = rows<SettingsViewNumberRow>().front();
    EXPECT_EQ(number->field()->text(), "3");
    EXPECT_TRUE(bools[1]->findChildren<QLabel*>().at(1)->text().startsWith(
        "A screenshot is taken every 2.5 seconds and"));
    struct Case {
        QString typed;
        double stored;
        QString shown;
    };
    const std::vector<Case> table{
        {"1,000", 1000, "1,000"}, {"-5", 5, "-5"},        {"+", 5, "5"},
        {"abc", 5, "5"},          {"00042", 42, "00042"}, {QString(20, '9'), 42, "42"},
    };
    for (const auto& c : table) {
        typeAndReturn(number->field(), c.typed);
        EXPECT_EQ(config->screenshotsInterval(), c.stored) << c.typed.toStdString();
        EXPECT_EQ(number->field()->text(), c.shown) << c.typed.toStdString();
    }
    // 0 writes nothing at all.
    const std::string file = storedText();
    typeAndReturn(number->field(), "0");
    EXPECT_EQ(storedText(), file);
    EXPECT_EQ(config->screenshotsInterval(), 42);
    // "Continuous recording" names the interval the recorder keeps, as it
    // is typed.
    EXPECT_TRUE(bools[1]->findChildren<QLabel*>().at(1)->text().startsWith(
        "A screenshot is taken every 42 seconds and"));
    typeAndReturn(number->field(), "2");
    EXPECT_TRUE(bools[1]->findChildren<QLabel*>().at(1)->text().startsWith(
        "A screenshot is taken every 2 seconds and"));

    // The call-recording menu.
    auto* menu = rows<SettingsViewEnumRow>().front()->menu();
    EXPECT_EQ(menu->count(), 3);
    EXPECT_EQ(menu->itemText(1), "Never");
    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_Up);
    EXPECT_EQ(config->callRecordingAllowance(), AppConfig::CallRecordingSetting::never);
    EXPECT_FALSE(config->recordCalls());

    // "Recording active" pauses; paused from elsewhere, switching it on
    // resumes and does not pause again.
    QTest::mouseClick(bools[0]->toggle(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return toggles == 1; }));
    EXPECT_TRUE(config->recordingPaused());
    config->setRecordingPaused(false);
    testsupport::spin(50);
    EXPECT_TRUE(bools[0]->toggle()->isChecked());
    config->setRecordingPaused(true);
    testsupport::spin(50);
    EXPECT_FALSE(bools[0]->toggle()->isChecked());
    QTest::mouseClick(bools[0]->toggle(), Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_FALSE(config->recordingPaused());

    // Viewer: the mouse overlay reaches the player.
    click(SettingsGroup::ID::viewer);
    auto viewer = rows<SettingsViewBoolRow>();
    QTest::mouseClick(viewer[1]->toggle(), Qt::LeftButton);
    EXPECT_FALSE(config->showMouseLocation());
    EXPECT_EQ(player, std::vector<bool>{false});

    // What was changed holds for a fresh process: a new store and
    // configuration read the file, and the recorder's entry is in it.
    platform::UserDefaults reread("settings.window.test", dir.path().toStdString() + "/prefs");
    AppConfigEnvironment env;
    env.defaults = &reread;
    env.processEnvironment = std::map<std::string, std::string>{{"HOME", dir.path().toStdString()}};
    env.sendStoragePrefs = [](auto, auto, auto) {};
    AppConfig restarted(env);
    EXPECT_TRUE(restarted.disableContinuousRecording());
    EXPECT_FALSE(restarted.ignoreIncognitoBrowserWindows());
    EXPECT_EQ(restarted.screenshotsInterval(), 2);
    EXPECT_EQ(restarted.callRecordingAllowance(), AppConfig::CallRecordingSetting::never);
    EXPECT_FALSE(restarted.showMouseLocation());
    const auto entries = reread.dictionaryValue("recorderPreferences").value_or(AppConfig::Dictionary{});
    EXPECT_EQ(entries.at("screenshotsInterval").toNumber().value_or(0), 2);
    EXPECT_EQ(entries.at("disableContinuousRecording").toBool(), true);
}

TEST_F(SettingsWindowTest, WorkflowTimeLimitsAreTypedAndTheNextRunKeepsToThem) {
    auto workflows = std::make_shared<WorkflowServices>();
    workflows->defaults = defaults.get();
    services.workflows = workflows;
    controller().setServices(services);
    // With the extensions, whose workflows they bound; not among the shortcuts.
    openWindow(SettingsGroup::ID::shortcuts);
    EXPECT_TRUE(rows<SettingsViewNumberRow>().empty());
    controller().window()->close();
    testsupport::spin(50);
    openWindow(SettingsGroup::ID::permissionsExtensions);
    auto numbers = rows<SettingsViewNumberRow>();
    ASSERT_EQ(numbers.size(), 3u);
    struct Case {
        const char* setting;
        const char* shown;
        const char* typed;
    };
    // In the rows' order: script, SQL, AI.
    const Case table[] = {
        {scriptTimeLimit.setting, "600", "2"},
        {sqlTimeLimit.setting, "60", "45"},
        {promptTimeLimit.setting, "300", "0"},
    };
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const Case& c = table[i];
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(numbers[i]->field()->text(), c.shown);
        typeAndReturn(numbers[i]->field(), c.typed);
    }
    testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
        ->content()
        ->ensureWidgetVisible(numbers.back());
    testsupport::spin(50);
    testsupport::saveScreenshot(*controller().window(), shotName("workflow-time-limits"));
    EXPECT_EQ(defaults->numberValue(scriptTimeLimit.setting), 2.0);
    EXPECT_EQ(defaults->numberValue(sqlTimeLimit.setting), 45.0);
    // 0 is no limit to keep to: nothing is written.
    EXPECT_FALSE(defaults->numberValue(promptTimeLimit.setting));

    // A script that never ends, run now with the window still open.
    auto step = std::make_shared<playground::ShellStep>();
    step->setCode("sleep 1000");
    auto workflow = std::make_shared<PlaygroundModel>(workflows);
    workflow->setSteps({step});
    std::optional<std::string> failure;
    workflow->run([&](std::exception_ptr error) {
        failure = "";
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return failure.has_value(); }, testsupport::hangGuard));
    EXPECT_EQ(*failure,
              "The script ran longer than its time limit (2 s) and was ended with the programs it started.");

    // A window opened again shows what is kept.
    controller().window()->close();
    testsupport::spin(50);
    openWindow(SettingsGroup::ID::permissionsExtensions);
    numbers = rows<SettingsViewNumberRow>();
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers[0]->field()->text(), "2");
    EXPECT_EQ(numbers[1]->field()->text(), "45");
    EXPECT_EQ(numbers[2]->field()->text(), "300");
}

TEST_F(SettingsWindowTest, TextAndStorageRows) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    int changes = 0;
    SettingsTextItem text("Name", "", "a", [&](const QString&) { ++changes; });
    text.startObserving();
    auto* textRow = new SettingsViewTextRow(text, &host);
    layout->addWidget(textRow);
    int clears = 0;
    SettingsStorageStatItem plain(
        "Cache", "", "6 GB", [&] { ++clears; }, std::nullopt);
    auto* plainRow = new SettingsViewStorageStatRow(plain, &host);
    layout->addWidget(plainRow);
    SettingsStorageStatItem asking(
        "Backups", "", "2 GB", [&] { ++clears; }, QStringLiteral("Remove all backups?"));
    auto* askingRow = new SettingsViewStorageStatRow(asking, &host);
    layout->addWidget(askingRow);
    host.resize(700, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, testsupport::hangGuardMs));

    typeAndReturn(textRow->field(), "b");
    QTest::keyClick(textRow->field(), Qt::Key_Return);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(text.value(), "b");

    QTest::mouseClick(plainRow->clearButton(), Qt::LeftButton);
    EXPECT_EQ(clears, 1);
    plain.setCalculating(true);
    QTest::mouseClick(plainRow->clearButton(), Qt::LeftButton);
    EXPECT_EQ(clears, 1);
    testsupport::saveScreenshot(host, shotName("rows"));

    // With a question: Escape and Cancel clear nothing, Return clears once.
    auto alertWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<QPushButton*>() && !w->findChildren<QLabel*>().isEmpty() &&
                w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                return w;
        return static_cast<QWidget*>(nullptr);
    };
    auto button = [](QWidget* w, const QString& title) -> QAbstractButton* {
        for (auto* b : w->findChildren<QAbstractButton*>())
            if (b->text() == title) return b;
        return nullptr;
    };
    for (int round = 0; round < 3; ++round) {
        QTest::mouseClick(askingRow->clearButton(), Qt::LeftButton);
        QWidget* alert = nullptr;
        ASSERT_TRUE(testsupport::spinUntil([&] { return (alert = alertWindow()) != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(alert, testsupport::hangGuardMs));
        if (round == 0) {
            testsupport::saveScreenshot(*alert, shotName("confirm"));
            QTest::keyClick(alert, Qt::Key_Escape);
        } else if (round == 1) {
            QTest::mouseClick(button(alert, "Cancel"), Qt::LeftButton);
        } else {
            // Real keys: the panel takes Return once it holds the focus.
            ASSERT_TRUE(
                testsupport::spinUntil([&] { return alert->isActiveWindow(); }, testsupport::hangGuard));
            testsupport::xdotool({"key", "Return"});
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return alertWindow() == nullptr; }, testsupport::hangGuard))
            << round << " " << (alertWindow() ? alertWindow()->metaObject()->className() : "");
        EXPECT_EQ(clears, round == 2 ? 2 : 1) << round;
    }
}

TEST_F(SettingsWindowTest, GeneralTilesCountAndCopy) {
    // What this desktop grants, asked of it directly.
    const auto desktop = mnemix::PermissionBackend::makeLinux();
    std::optional<bool> notifications;
    desktop->isNotificationAllowed([&](std::optional<bool> v) { notifications = v.value_or(false); });
    std::optional<mnemix::PermissionBackend::Allowance> automation;
    desktop->isAppleScriptAllowed([&](auto v) { automation = v; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return notifications && automation; }, testsupport::hangGuard));
    const int granted = int(desktop->isAccessibilityAllowed()) + int(desktop->isLocationAccessAllowed()) +
                        int(desktop->isScreenRecordingAllowed()) + int(*notifications) +
                        int(*automation != mnemix::PermissionBackend::Allowance::none);

    openWindow();
    auto* tiles = tilesView();
    ASSERT_TRUE(tiles);
    // The tile polls the window's own monitor while it shows.
    EXPECT_TRUE(controller().model()->permissionsMonitor().isPolling());
    auto* value = testsupport::namedChild<QLabel>(tiles, "permissionsValue");
    const QString expected = QStringLiteral("%1 of 5").arg(granted);
    EXPECT_TRUE(testsupport::spinUntil([&] { return value->text() == expected; }, testsupport::hangGuard))
        << value->text().toStdString() << " instead of " << expected.toStdString();
    // Which of the five this desktop grants, each on its line.
    const std::pair<const char*, bool> each[] = {
        {"Accessibility", desktop->isAccessibilityAllowed()},
        {"Screen Recording", desktop->isScreenRecordingAllowed()},
        {"Notifications", *notifications},
        {"Automation", *automation != mnemix::PermissionBackend::Allowance::none},
        {"Location", desktop->isLocationAccessAllowed()},
    };
    const QStringList lines = value->toolTip().split(QLatin1Char('\n'));
    for (const auto& [name, allowed] : each) {
        const QString prefix = allowed ? QStringLiteral("Granted: ") : QStringLiteral("Not granted: ");
        const auto line =
            std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
        EXPECT_TRUE(line != lines.end() &&
                    line->mid(prefix.size()).split(QStringLiteral(", ")).contains(name))
            << name << " in \"" << value->toolTip().toStdString() << "\"";
    }
    QToolTip::showText(value->mapToGlobal(QPoint(0, value->height())), value->toolTip(), value);
    QWidget* tip = nullptr;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            for (auto* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
            return tip != nullptr;
        },
        testsupport::hangGuard));
    if (tip) EXPECT_TRUE(QTest::qWaitForWindowExposed(tip, testsupport::hangGuardMs));
    testsupport::spin(100);
    testsupport::saveScreenScreenshot(shotName("permissions-tooltip"));
    QToolTip::hideText();
    const auto dotColour = [](QWidget* dot) {
        return dot->grab().toImage().pixelColor(dot->width() / 2, dot->height() / 2);
    };
    EXPECT_EQ(dotColour(testsupport::namedChild<QWidget>(tiles, "permissionsDot")),
              granted == 5 ? QColor(52, 199, 89) : QColor(255, 69, 58));
    EXPECT_EQ(dotColour(testsupport::namedChild<QWidget>(tiles, "extensionsDot")), QColor(142, 142, 147));
    auto* browsers = testsupport::namedChild<QLabel>(tiles, "browsersValue");
    EXPECT_EQ(browsers->text(), "0 connected");
    // The count is of browsers with the add-on, which its own words say
    // beside the user's extensions that run.
    EXPECT_TRUE(browsers->toolTip().startsWith("Browsers whose Pilvar add-on is connected"))
        << browsers->toolTip().toStdString();
    testsupport::saveScreenshot(*controller().window(), shotName("general"));
    auto* info = testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
                     ->content()
                     ->widget()
                     ->findChild<SettingsGeneralInfoView*>();
    ASSERT_TRUE(info);
    testsupport::clickAt(*testsupport::namedChild<QWidget>(info, "copyButton"), QPoint(10, 10));
    EXPECT_TRUE(testsupport::spinUntil([] { return QApplication::clipboard()->text() == "0.1.0 (r59)"; },
                                       testsupport::hangGuard));
    // A click on the extensions tile selects the permissions group, whose
    // rows show the same states as the tile counted.
    testsupport::clickAt(*testsupport::namedChild<QWidget>(tiles, "extensionsTile"), QPoint(60, 90));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return controller().model()->selectedGroup()->id == SettingsGroup::ID::permissionsExtensions; },
        testsupport::hangGuard));
    EXPECT_TRUE(controller().model()->permissionsMonitor().isPolling());
    const auto& monitor = controller().model()->permissionsMonitor();
    using P = SettingsPermissionItem::Permission;
    int shownGranted = 0;
    for (const P kind : {P::accessibility, P::screenRecording, P::automation, P::location, P::notification})
        shownGranted += monitor.status(kind).showImage;
    EXPECT_EQ(shownGranted, granted);
    // Another group stops the polling; the general page starts it again.
    click(SettingsGroup::ID::capture);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !monitor.isPolling(); }, testsupport::hangGuard));
    click(SettingsGroup::ID::general);
    EXPECT_TRUE(monitor.isPolling());
    EXPECT_EQ(testsupport::namedChild<QLabel>(tilesView(), "permissionsValue")->text(), expected);
}

TEST_F(SettingsWindowTest, LogoutOnlyWhereTheAccountCanSignOutAndItsFailureShown) {
    services.general.userEmail = [] { return std::optional<QString>("someone@example.org"); };
    int logouts = 0;
    services.general.logout = [&logouts](std::function<void(QString)> failed) {
        ++logouts;
        failed(QStringLiteral("the account service is unreachable"));
    };
    for (const bool canSignOut : {false, true}) {
        services.general.canLogout = [canSignOut] { return canSignOut; };
        controller().setServices(services);
        openWindow();
        auto* info = testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")
                         ->content()
                         ->widget()
                         ->findChild<SettingsGeneralInfoView*>();
        ASSERT_TRUE(info);
        auto* logout = info->findChild<QAbstractButton*>("logoutButton");
        EXPECT_EQ(logout != nullptr, canSignOut);
        if (logout) {
            testsupport::clickAt(*logout, QPoint(10, 10));
            auto* error = testsupport::namedChild<QLabel>(info, "logoutError");
            ASSERT_TRUE(testsupport::spinUntil([&] { return error->isVisible(); }, testsupport::hangGuard));
            EXPECT_EQ(error->text(), "Logout failed: the account service is unreachable");
            EXPECT_EQ(logouts, 1);
        }
        testsupport::saveScreenshot(*controller().window(),
                                    shotName(canSignOut ? "general-logout-failed" : "general-local-account"));
        controller().window()->close();
        testsupport::spin(50);
    }
}

TEST_F(SettingsWindowTest, StorageTilesTextsAndTheAltReveal) {
    // Texts the locale decides, and those it does not.
    EXPECT_EQ(SettingsMnemixTilesContent::hoursText(3'600'000, "en_US"), "1,000");
    EXPECT_EQ(SettingsMnemixTilesContent::hoursText(-1), QString::fromUtf8("Calculating\u2026"));
    EXPECT_EQ(SettingsMnemixTilesContent::daysText(12), "On 12 Days");
    EXPECT_EQ(SettingsMnemixTilesContent::daysText(0), "On 0 Days");

    // No ranges and no storage figures yet: they are still being worked
    // out.
    rangesKnown = false;
    services.storage.stats = [] { return static_cast<StorageStatsManager*>(nullptr); };
    controller().setServices(services);
    openWindow(SettingsGroup::ID::storage);
    const QString calculating = QString::fromUtf8("Calculating\u2026");
    EXPECT_EQ(testsupport::namedChild<TileView>(storageTiles(), "recordedTile")->title()->text(),
              calculating);
    EXPECT_EQ(testsupport::namedChild<QLabel>(
                  testsupport::namedChild<TileView>(storageTiles(), "recordedTile"), "subtitle")
                  ->text(),
              "Hours of Recordings");
    EXPECT_EQ(testsupport::namedChild<TileView>(storageTiles(), "recordedTile")->info()->text(),
              "(" + calculating + ")");
    EXPECT_EQ(testsupport::namedChild<TileViewWithOptionAction>(storageTiles(), "localTile")->title()->text(),
              calculating);
    rangesKnown = true;
    testsupport::saveScreenshot(*controller().window(), shotName("storage-calculating"));
    controller().window()->close();
    testsupport::spin(50);
    services.storage.stats = [manager = stats.get()] { return manager; };
    controller().setServices(services);

    // The recorded-time tile for each length of recording.
    struct Case {
        std::int64_t seconds;
        QString title;
        QString subtitle;
    };
    const std::vector<Case> table{
        {0, "0", "Minutes of Recordings"},
        {60, "1", "Minute of Recordings"},
        {540, "9", "Minutes of Recordings"},
        {3599, "59", "Minutes of Recordings"},
        {3600, "1", "Hour of Recordings"},
        {7199, "1", "Hour of Recordings"},
        {7200, "2", "Hours of Recordings"},
        {3'599'999, "999", "Hours of Recordings"},
        {3'600'000, SettingsMnemixTilesContent::hoursText(3'600'000), "Hours of Recordings"},
    };
    const std::int64_t day = 86'400 * 600;
    for (const auto& c : table) {
        ranges = {{9000 * day, 9000 * day + c.seconds * 600, 1}};
        openWindow(SettingsGroup::ID::storage);
        ASSERT_TRUE(testsupport::spinUntil([&] {
            return testsupport::namedChild<TileView>(storageTiles(), "recordedTile")->title()->text() ==
                   c.title;
        })) << c.seconds
            << " "
            << testsupport::namedChild<TileView>(storageTiles(), "recordedTile")
                   ->title()
                   ->text()
                   .toStdString();
        EXPECT_EQ(testsupport::namedChild<QLabel>(
                      testsupport::namedChild<TileView>(storageTiles(), "recordedTile"), "subtitle")
                      ->text(),
                  c.subtitle)
            << c.seconds;
        EXPECT_FALSE(
            testsupport::namedChild<TileView>(storageTiles(), "recordedTile")->button()->isVisible());
        controller().window()->close();
        testsupport::spin(50);
    }
    // An hour on one day and a second two days later, at noon UTC.
    const std::int64_t noon = 12 * 3600 * 600;
    ranges = {{9000 * day + noon, 9000 * day + noon + 3600 * 600, 1},
              {9002 * day + noon, 9002 * day + noon + 600, 1}};

    // What the data folder holds, measured as the window opens, is the one
    // figure of its bytes: the local tile and the General page's show it,
    // not the recorder's earlier report.
    {
        std::ofstream recording(config->baseURL() / "recorded.bin", std::ios::binary);
        recording << std::string(3'000'000, 'x');
    }
    stats->updateLocalStats(6'000'000'000, 1, 2, mnemix::LocalStorageManager::Status::ok);
    services.general.getRanges = services.storage.getRanges;
    services.general.dataFolderSize = [this] { return stats->dataFolderSize(); };
    services.general.dataFolderMeasured = [this] { return stats->dataFolderLastUpdated().has_value(); };
    services.general.updateDataFolderSize = [this] { stats->updateDataFolderSize(); };
    services.general.onDataFolderChanged = [this](QObject* context, std::function<void()> changed) {
        return QObject::connect(stats.get(), &StorageStatsManager::changed, context, std::move(changed));
    };
    controller().setServices(services);
    QWidget& window = openWindow(SettingsGroup::ID::storage);
    SettingsMnemixTilesContentView* view = storageTiles();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return testsupport::namedChild<TileView>(view, "recordedTile")->info()->text() == "(On 2 Days)";
    }));
    const auto measured = [&] {
        return settingsBytesText(static_cast<std::int64_t>(stats->dataFolderSize()));
    };
    auto* local = testsupport::namedChild<TileViewWithOptionAction>(view, "localTile")->title();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return stats->dataFolderSize() >= 3'000'000 && local->text() == measured(); },
        testsupport::hangGuard))
        << local->text().toStdString() << " for " << stats->dataFolderSize();
    EXPECT_NE(local->text(), "6 GB");
    EXPECT_EQ(testsupport::namedChild<QLabel>(
                  testsupport::namedChild<TileViewWithOptionAction>(view, "localTile"), "subtitle")
                  ->text(),
              "Kept Locally");
    EXPECT_EQ(testsupport::namedChild<TileViewWithOptionAction>(view, "localTile")->info()->text(),
              "within last (30)+ days");
    // No cloud session: the remote tile offers to set one up.
    EXPECT_EQ(testsupport::namedChild<TileView>(view, "remoteTile")->title()->text(), "Remote");
    EXPECT_EQ(
        testsupport::namedChild<QLabel>(testsupport::namedChild<TileView>(view, "remoteTile"), "subtitle")
            ->text(),
        "Encrypted Remote Storage");
    EXPECT_EQ(testsupport::namedChild<TileView>(view, "remoteTile")->info()->text(), "Storage Inactive");
    EXPECT_EQ(testsupport::namedChild<TileView>(view, "remoteTile")->button()->text(), "Activate");
    testsupport::saveScreenshot(window, shotName("storage"));
    const QString localText = local->text();
    click(SettingsGroup::ID::general);
    auto* consumed = testsupport::namedChild<QLabel>(tilesView(), "storageValue");
    EXPECT_TRUE(testsupport::spinUntil([&] { return consumed->text() == localText; }, testsupport::hangGuard))
        << consumed->text().toStdString() << " beside " << localText.toStdString();
    // The recorded time itself, from the same ranges: an hour and a second.
    EXPECT_EQ(testsupport::namedChild<QLabel>(tilesView(), "daysValue")->text(), "1 hour (2 Days)");
    click(SettingsGroup::ID::storage);
    view = storageTiles();

    // Alt held, typed on the display: the local tile's button reveals the
    // data folder instead.
    TileButton* button = testsupport::namedChild<TileViewWithOptionAction>(view, "localTile")->button();
    EXPECT_EQ(button->text(), "Adjust Limits");
    window.activateWindow();
    ASSERT_TRUE(testsupport::spinUntil([&] { return window.isActiveWindow(); }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::xdotool({"keydown", "Alt_L"}));
    const bool swapped = testsupport::spinUntil([&] { return button->text() == "Open in File Manager"; });
    testsupport::saveScreenshot(window, shotName("storage-alt"));
    if (swapped) QTest::mouseClick(button, Qt::LeftButton);
    // A click clears the swap though the key is still down.
    EXPECT_EQ(button->text(), "Adjust Limits");
    ASSERT_TRUE(testsupport::xdotool({"keyup", "Alt_L"}));
    ASSERT_TRUE(swapped);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], config->baseURL());
    ASSERT_TRUE(testsupport::xdotool({"keydown", "Alt_L"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return button->text() == "Open in File Manager"; }));
    ASSERT_TRUE(testsupport::xdotool({"keyup", "Alt_L"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return button->text() == "Adjust Limits"; }));

    // Adjust Limits puts the focus into the first field of "Local data".
    SettingsGroup* storage = controller().model()->selectedGroup();
    auto limit = std::make_shared<SettingsTextItem>("Disk space", "", "10 GB", [](const QString&) {});
    storage->pushPage(std::make_shared<SettingsPage>(
        storage,
        std::vector<std::shared_ptr<SettingsContent>>{
            std::make_shared<SettingsMnemixTilesContent>(storage, *config, SettingsServices{}.storage),
            std::make_shared<SettingsListContent>(SettingsListContent::Header{"Local data", "", "", {}},
                                                  std::vector<std::shared_ptr<SettingsRowItem>>{limit})}));
    testsupport::spin(50);
    auto* field = rows<SettingsViewTextRow>().front()->field();
    EXPECT_FALSE(field->hasFocus());
    QTest::mouseClick(
        testsupport::namedChild<TileViewWithOptionAction>(storageTiles(), "localTile")->button(),
        Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->hasFocus(); }));

    // Activate leads to the Cloud group.
    storage->popPage();
    testsupport::spin(50);
    QTest::mouseClick(testsupport::namedChild<TileView>(storageTiles(), "remoteTile")->button(),
                      Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_EQ(controller().model()->selectedGroup()->id, SettingsGroup::ID::pro);
}

// The remote tile by the cloud session (a stand-in: the app has none yet).
TEST_F(SettingsWindowTest, RemoteTileBySession) {
    settingstest::StandInSession session;
    struct Case {
        const char* shot;
        bool withUsage;
        bool managed;
        QString title, subtitle, info, button;
    };
    const std::vector<Case> table{
        {"storage-not-configured", false, true, "Remote Storage", "Not Configured", "", "Configure"},
        {"storage-managed", true, true, "6 GB of 1 TB", "Kept Remotely", "Remote sync is idle", ""},
        {"storage-bucket", true, false, "6 GB", "Kept in Your Bucket", "Remote sync is idle", ""},
    };
    for (const auto& c : table) {
        session.withUsage = c.withUsage;
        session.managed = c.managed;
        session.storage =
            std::make_shared<mnemix::LocalStorage>("bucket", dir.path().toStdString() + "/bucket");
        std::filesystem::create_directories(dir.path().toStdString() + "/bucket");
        std::ofstream(dir.path().toStdString() + "/bucket/chunk") << std::string(6000, 'c');
        StorageStatsEnvironment env = statsEnvironment();
        env.activeSession = [&session] { return &session; };
        auto withSession = std::make_unique<StorageStatsManager>(env);
        services.storage.stats = [manager = withSession.get()] { return manager; };
        controller().setServices(services);
        openWindow(SettingsGroup::ID::storage);
        auto* view = storageTiles();
        ASSERT_TRUE(view);
        const std::string name = c.subtitle.toStdString();
        const QString bytes = c.managed ? "6 GB" : "6 KB";
        const QString title = c.withUsage ? QString(c.title).replace("6 GB", bytes) : c.title;
        ASSERT_TRUE(testsupport::spinUntil([&] {
            return testsupport::namedChild<TileView>(view, "remoteTile")->title()->text() == title;
        })) << name
            << " " << testsupport::namedChild<TileView>(view, "remoteTile")->title()->text().toStdString();
        EXPECT_EQ(
            testsupport::namedChild<QLabel>(testsupport::namedChild<TileView>(view, "remoteTile"), "subtitle")
                ->text(),
            c.subtitle)
            << name;
        EXPECT_EQ(testsupport::namedChild<TileView>(view, "remoteTile")->info()->isVisibleTo(view),
                  !c.info.isEmpty())
            << name;
        EXPECT_EQ(testsupport::namedChild<TileView>(view, "remoteTile")->info()->text(), c.info) << name;
        EXPECT_EQ(testsupport::namedChild<TileView>(view, "remoteTile")->button()->isVisibleTo(view),
                  !c.button.isEmpty())
            << name;
        if (!c.button.isEmpty()) {
            EXPECT_EQ(testsupport::namedChild<TileView>(view, "remoteTile")->button()->text(), c.button)
                << name;
        }
        testsupport::saveScreenshot(*controller().window(), shotName(c.shot));
        controller().window()->close();
        testsupport::spin(50);
    }
}

// The capture filter block: what each mode shows, equal entries going
// together, the dividers between entries only.
TEST_F(SettingsWindowTest, CaptureFilterShowsTheModesListsAndRemovesEqualEntriesTogether) {
    config->setAllowedWebsites({"docs\\.example"});
    config->setRecorderPreference("allowedWebsites", platform::DefaultsValue::Array{"docs\\.example"});
    const nlohmann::json before = storedSettings();
    openWindow(SettingsGroup::ID::capture);
    // Opening wrote nothing.
    EXPECT_EQ(storedSettings(), before);
    auto* column =
        testsupport::namedChild<SettingsViewMainPanel>(controller().view(), "mainPanel")->content()->widget();
    auto* view = column->findChild<SettingsWhitelistContentView*>();
    ASSERT_TRUE(view);
    SettingsWhitelistContent* content = nullptr;
    for (const auto& block : controller().model()->selectedGroup()->selectedPage()->content())
        if (auto* found = dynamic_cast<SettingsWhitelistContent*>(block.get())) content = found;
    ASSERT_TRUE(content);
    // Block mode with only an allow list: the empty notice.
    EXPECT_TRUE(settingstest::filterEntries(view).isEmpty());
    EXPECT_EQ(testsupport::namedChild<QLabel>(view, "modeLabel")->text(), "Capture all windows but block:");
    QTest::mouseClick(testsupport::namedChild<SettingsSwitch>(view, "whitelistMode"), Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_EQ(testsupport::namedChild<QLabel>(view, "modeLabel")->text(), "Capture only specific windows:");
    EXPECT_EQ(settingstest::filterEntries(view), QStringList{"docs\\.example"});

    using App = SettingsWhitelistContent::App;
    content->setWhitelistApps(
        {App{QStringLiteral("Mail"), "org.example.mail"}, App{std::nullopt, "org.example.raw"}});
    content->setWhitelistURLs({{"a\\.example"}, {"b\\.example"}, {"a\\.example"}});
    testsupport::spin(50);
    EXPECT_EQ(settingstest::filterEntries(view),
              (QStringList{"Mail", "org.example.raw", "a\\.example", "b\\.example", "a\\.example"}));
    std::vector<bool> dividers;
    for (auto* entry : view->findChildren<QWidget*>("whitelistEntry"))
        if (entry->isVisible()) dividers.push_back(entry->findChild<QFrame*>("whitelistDivider") != nullptr);
    // A pattern equal to the last one gets no divider either.
    EXPECT_EQ(dividers, (std::vector<bool>{true, true, false, true, false}));
    testsupport::saveScreenshot(*controller().window(), shotName("filter"));
    // Removing one of two equal patterns removes both; the stored set held it once.
    EXPECT_EQ(config->allowedWebsites(), (std::set<std::string>{"a\\.example", "b\\.example"}));
    QAbstractButton* remove = nullptr;
    for (auto* entry : view->findChildren<QWidget*>("whitelistEntry"))
        if (entry->isVisible() && entry->findChild<QLabel*>("whitelistEntryTitle")->text() == "a\\.example")
            remove = entry->findChild<QAbstractButton*>("whitelistRemove");
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    testsupport::spin(50);
    EXPECT_EQ(settingstest::filterEntries(view), (QStringList{"Mail", "org.example.raw", "b\\.example"}));
    EXPECT_EQ(config->allowedWebsites(), std::set<std::string>{"b\\.example"});
    EXPECT_EQ(config->recorderPreferences().at("allowedWebsites"),
              platform::DefaultsValue::Array{"b\\.example"});
    EXPECT_EQ(config->allowedBundleIds(), (std::set<std::string>{"org.example.mail", "org.example.raw"}));
}

// Opening and closing the window many times leaves no window, object,
// timer or connection behind.
TEST_F(SettingsWindowTest, FiftyOpenAndCloseCyclesLeaveNothingBehind) {
    Announcer browsers;
    SettingsServices services;
    services.general.onBrowsersChanged = [&browsers](QObject* context, std::function<void()> changed) {
        return QObject::connect(&browsers, &Announcer::changed, context, std::move(changed));
    };
    services.general.buildDescription = [] { return QStringLiteral("0.1.0 (r59)"); };
    controller().setServices(services);
    LiveObjects live;
    {
        const long before = LiveObjects::count();
        QObject probe;
        ASSERT_EQ(LiveObjects::count(), before + 1) << "Qt's object hooks are not called";
    }
    struct Counts {
        long objects;
        int topLevels, xWindows, connections;
        bool operator==(const Counts&) const = default;
    };
    const auto cycle = [&](int i) {
        const auto groups = allCases<SettingsGroup::ID>();
        controller().show(groups[i % groups.size()]);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller().window(), testsupport::hangGuardMs));
        testsupport::spin(20);
        controller().window()->close();
        // What the window handed to the event loop to delete goes now.
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            testsupport::spin(10);
        }
        return Counts{LiveObjects::count(), int(QApplication::topLevelWidgets().size()), ownXWindows(),
                      browsers.connections()};
    };
    // The first opening of each group makes what lives as long as the
    // process (fonts, styles, the controller's own parts, the threads the
    // GUI paints large shapes with).
    const int groupCount = static_cast<int>(allCases<SettingsGroup::ID>().size());
    for (int i = 0; i < groupCount; ++i) cycle(i);
    const Counts first = cycle(groupCount);
    EXPECT_EQ(first.connections, 0);
    for (int i = groupCount + 1; i < 50; ++i) cycle(i);
    const Counts last = cycle(50);
    EXPECT_EQ(last.objects, first.objects);
    EXPECT_EQ(last.topLevels, first.topLevels);
    EXPECT_EQ(last.xWindows, first.xWindows);
    EXPECT_EQ(last.connections, 0);
    EXPECT_EQ(dockCount, 0);
    EXPECT_FALSE(controller().window());
}

}  // namespace
}  // namespace tavrinox

#include "SettingsWindowTest.moc"
