// test-labels: display slow
// A tag's detail in the tag browser window, over tags the real recorder
// stored on its own recorded frames and phone screenshots: the keys under
// each of their guards, the top bar's title, address, counter and hover,
// the complete button saved through the recorder (shown at once, put back
// with a message when the recorder refuses), the edit popover, the full
// frame under the tag's outline, and "Open in Viewer" with the real
// timeline, which brings the browser back once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "../../../tests/NoDesktopPolicy.h"
#include "../../../timeline/launcher/tests/HiddenTimeline.h"
#include "../../../ui/tests/UiTestSupport.h"
#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "cloud/MobileScreenshot.h"
#include "common/NotificationCenter.h"
#include "monitor/SystemMonitor.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "tags/CropData.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/detail/TagBrowserDetailTopBar.h"
#include "tags/browser/detail/TagBrowserDetailView.h"
#include "tags/browser/detail/TagBrowserDetailViewManager.h"
#include "tags/browser/results/TagBrowserResults.h"
#include "tags/browser/results/TagBrowserResultsItem.h"
#include "tags/browser/window/TagBrowserController.h"
#include "tags/capture/TagMaker.h"
#include "tags/popover/TagCreationRepresentation.h"
#include "timeline/launcher/MnemixModeLauncher.h"
#include "ui/Popover.h"

using namespace std::chrono_literals;
using namespace tavrinox;
using mnemix::Date;
using testsupport::namedChild;
using testsupport::spinUntil;

namespace {

// Tagged moments (newest first: a like, a tag, a todo) and 14 older phone
// screenshots, the newest of them with its picture file.
class TagBrowserDetailTest : public testsupport::RecorderTagsFixture {
protected:
    static constexpr int entryCount = 17;
    static constexpr int todoIndex = 2;
    static constexpr int pictureIndex = 3;

    void fill() {
        reader = recordedFrames(4);
        if (!reader) return;
        frames = reader->currentResult().frames;
        const auto link = recorder.link;
        TagMakerServices services;
        services.recorder = [link] { return link; };
        TagMaker maker(services);
        int stored = 0;
        CropData todo = cropAt(frames[1], QRectF(200, 150, 480, 270), "Call back");
        todo.setDocument("Plan.odt");
        todo.setUrl("https://example.org/plan");
        todo.setNotes("before Friday");
        ASSERT_TRUE(maker.sendTag(todo, mnemix::TagType::todo, std::nullopt, [&](bool ok) { stored += ok; }));
        const CropData tag = cropAt(frames[2], QRectF(0, 0, 300, 300), "Quarterly report");
        ASSERT_TRUE(maker.sendTag(tag, mnemix::TagType::tag, std::nullopt, [&](bool ok) { stored += ok; }));
        maker.tagLike(dateOfFrame(frames[3]), [&](bool ok) { stored += ok; });
        ASSERT_TRUE(spinUntil([&] { return stored == 3; }, testsupport::hangGuard))
            << fakerecorder::readAll(output);
        todoDate = todo.date;

        using mnemix::cloud::MobileScreenshot;
        screenshots.push_back(writtenScreenshot(path("screenshots"), QColor(230, 120, 40),
                                                Date::fromTimeIntervalSince1970(frames[0] / 600.0 - 2)));
        ASSERT_TRUE(screenshots[0] && screenshots[0]->imageLocalURL());
        for (int i = 1; i < entryCount - 3; ++i)
            screenshots.push_back(std::make_shared<MobileScreenshot>(
                Date::fromTimeIntervalSince1970(frames[0] / 600.0 - 60 * i), "iPhone",
                MobileScreenshot::DeviceType::iPhone, MobileScreenshot::ImageFileFormat::png, QByteArray()));

        auto db = mnemix::DBStorage::open(root / "app.db", true);
        ASSERT_TRUE(db);
        TagBrowserServices browserServices;
        browserServices.db = [db] { return db; };
        browserServices.foldersMap = [] { return std::map<QUuid, mnemix::Folder>{}; };
        browserServices.screenshots = [this] {
            return std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>(screenshots.begin(),
                                                                                       screenshots.end());
        };
        browserServices.frameProvider = [this] { return std::make_unique<FrameProvider>(*reader); };
        state = std::make_unique<TagBrowserState>(browserServices);
        QObject::connect(state.get(), &TagBrowserState::filteredTagsChanged, [this] { ++lists; });
        // The outlines read the screens of the moments' dates from there.
        mnemix::SystemMonitor::shared().openRO(root / "app.db");
        ASSERT_TRUE(
            spinUntil([&] { return state->filteredTags().size() == entryCount; }, testsupport::hangGuard))
            << state->filteredTags().size();
        ASSERT_TRUE(state->filteredTags()[todoIndex].moment);
        ASSERT_EQ(state->filteredTags()[todoIndex].moment->type, "tag:todo");
    }

    // The browser window, shown and active, with this test's detail over
    // the entry at `index`.
    void showDetail(int index) {
        TagBrowserController::show();
        browser = TagBrowserController::window();
        ASSERT_TRUE(browser);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(browser, testsupport::hangGuardMs));
        state->setSelectedIndex(index);
        delete detail;
        manager = std::make_shared<TagBrowserDetailViewManager>(*state, nullptr, launcher.get());
        const auto link = recorder.link;
        TodoToggle::Services todo;
        todo.recorder = [this, link] { return connected ? link : nullptr; };
        todo.post = [this](const std::string& name) {
            posted.push_back(name);
            listsAtPost = lists;
            mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{name, {}});
        };
        detail = new TagBrowserDetailView(*state, manager, browser, todo);
        detail->setGeometry(browser->rect());
        detail->show();
        detail->raise();
        ASSERT_TRUE(uitest::activate(*browser));
    }

    template <class T = QLabel>
    T* part(const char* name) const {
        return namedChild<T>(detail.data(), name);
    }
    static double opacity(const QWidget* widget) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }
    mnemix::TaggedMoment storedTodo() const {
        for (const auto& m : storedMoments())
            if (m.type == "tag:todo") return m;
        ADD_FAILURE() << "no todo";
        return mnemix::TaggedMoment(Date(), "tag:todo");
    }

    void TearDown() override {
        delete detail;
        manager.reset();
        if (QWidget* window = TagBrowserController::window()) window->close();
        state.reset();
        RecorderTagsFixture::TearDown();
    }

    std::unique_ptr<mnemix::FrameReader> reader;
    std::vector<std::int64_t> frames;
    Date todoDate;
    std::vector<std::shared_ptr<mnemix::cloud::MobileScreenshot>> screenshots;
    std::unique_ptr<TagBrowserState> state;
    std::unique_ptr<MnemixModeLauncher> launcher;
    std::shared_ptr<TagBrowserDetailViewManager> manager;
    QWidget* browser = nullptr;
    QPointer<TagBrowserDetailView> detail;
    bool connected = true;
    std::vector<std::string> posted;
    // Lists the state published, and their count at the last post.
    int lists = 0;
    int listsAtPost = 0;

    // The list the last post asked for has come (the re-read of what the
    // recorder stored).
    bool reread() const { return lists > listsAtPost; }
};

TEST_F(TagBrowserDetailTest, KeysTopBarAndGuards) {
    ASSERT_NO_FATAL_FAILURE(fill());
    ASSERT_NO_FATAL_FAILURE(showDetail(todoIndex));

    // The bar over the todo: document before title, its address dimmed.
    EXPECT_EQ(part("positionCounter")->text(), "3/17");
    EXPECT_EQ(part("detailTitle")->text(), "Plan.odt");
    EXPECT_TRUE(part("detailUrl")->isVisible());
    EXPECT_EQ(part("detailUrl")->text(), "https://example.org/plan");
    EXPECT_DOUBLE_EQ(opacity(part("detailUrl")), 0.8);
    EXPECT_DOUBLE_EQ(opacity(part("positionCounter")), 0.4);
    EXPECT_EQ(part("kindName")->text(), "todo");
    EXPECT_EQ(part("notes")->text(), "before Friday");
    auto* image = part<QWidget>("detailImage");
    ASSERT_TRUE(
        spinUntil([&] { return image->property("sourceSize").toSize().isValid(); }, testsupport::hangGuard));
    const QImage frame = decodedFrame(*reader, todoDate);
    EXPECT_EQ(image->property("sourceSize").toSize(), frame.size()) << "the frame at its own size";
    ASSERT_TRUE(spinUntil([&] { return namedChild<QWidget>(detail.data(), "frameTagOverlay")->isVisible(); },
                          testsupport::hangGuard))
        << "the todo's outline over its frame";
    testsupport::spin(300);
    uitest::shot(*browser, "TagBrowserDetailTest/todo-detail");

    // Title: the document, else the title, else "--"; the address only
    // when there is one.
    struct TitleCase {
        int index;
        const char* title;
        bool url;
    };
    for (const TitleCase& c :
         {TitleCase{0, "--", false}, TitleCase{1, "Quarterly report", false},
          TitleCase{todoIndex, "Plan.odt", true}, TitleCase{pictureIndex, "--", false}}) {
        SCOPED_TRACE(c.index);
        state->setSelectedIndex(c.index);
        EXPECT_EQ(part("detailTitle")->text(), c.title);
        EXPECT_EQ(part("detailUrl")->isVisible(), c.url);
        EXPECT_EQ(part("positionCounter")->text(), QString("%1/17").arg(c.index + 1));
    }
    state->setSelectedIndex(std::nullopt);
    EXPECT_EQ(part("positionCounter")->text(), "0/17");

    // Keys typed into the browser window, under each guard.
    struct KeyCase {
        const char* name;
        int key;
        std::optional<int> from;
        std::optional<int> to;
        VisiblePopup popup = VisiblePopup::none;
        bool editor = false;
    };
    const KeyCase keys[] = {
        {"right", Qt::Key_Right, 0, 1},
        {"left at the first", Qt::Key_Left, 0, 0},
        {"left", Qt::Key_Left, 5, 4},
        {"right at the last", Qt::Key_Right, 16, 16},
        {"space", Qt::Key_Space, 3, std::nullopt},
        {"escape", Qt::Key_Escape, 3, std::nullopt},
        {"another key", Qt::Key_Down, 3, 3},
        {"arrows without a selection", Qt::Key_Right, std::nullopt, std::nullopt},
        {"type popup", Qt::Key_Right, 3, 3, VisiblePopup::typeFilter},
        {"todo popup", Qt::Key_Left, 3, 3, VisiblePopup::todoFilter},
        {"device popup", Qt::Key_Space, 3, 3, VisiblePopup::deviceFilter},
        {"tag editor", Qt::Key_Right, 3, 3, VisiblePopup::none, true},
    };
    for (const KeyCase& c : keys) {
        SCOPED_TRACE(c.name);
        state->setSelectedIndex(c.from);
        state->setTopPopup(c.popup);
        // The flag alone: the guard, not the editor's own window, holds the
        // key back.
        state->blockSignals(true);
        state->setTagEditorVisible(c.editor);
        state->blockSignals(false);
        QTest::keyClick(part<QWidget>("tagBrowserDetailTopBar"), static_cast<Qt::Key>(c.key));
        QCoreApplication::processEvents();
        EXPECT_EQ(state->selectedIndex(), c.to);
        state->setTopPopup(VisiblePopup::none);
        state->setTagEditorVisible(false);
    }

    // Real keys: the window in front takes them; once another window of
    // the app is active, they are that window's.
    state->setSelectedIndex(5);
    uitest::key("Right");
    EXPECT_TRUE(spinUntil([&] { return state->selectedIndex() == 6; }));
    QLineEdit other;
    other.setObjectName("otherWindow");
    other.setGeometry(100, 100, 300, 40);
    other.show();
    ASSERT_TRUE(uitest::activate(other));
    other.setFocus();
    uitest::key("Right");
    uitest::key("space");
    EXPECT_TRUE(spinUntil([&] { return other.text() == " "; })) << "the other window got the keys";
    EXPECT_EQ(state->selectedIndex(), 6);
    // Sent to the browser while it is not the active window: not taken.
    QTest::keyClick(part<QWidget>("tagBrowserDetailTopBar"), Qt::Key_Right);
    QCoreApplication::processEvents();
    EXPECT_EQ(state->selectedIndex(), 6);
    other.close();
    ASSERT_TRUE(uitest::activate(*browser));
    uitest::key("Escape");
    EXPECT_TRUE(spinUntil([&] { return !state->selectedIndex(); }));
    EXPECT_TRUE(browser->isVisible()) << "Escape in the detail goes back, the window stays";

    // The bar's buttons: dimmed, brighter under the pointer; previous and
    // next stop at the ends.
    state->setSelectedIndex(0);
    auto* previous = part<QWidget>("previousButton");
    uitest::pointerAway();
    EXPECT_TRUE(spinUntil([&] { return opacity(previous) == 0.4; }));
    uitest::pointerInto(*previous);
    EXPECT_TRUE(spinUntil([&] { return opacity(previous) == 0.8; }));
    uitest::click(*previous);
    EXPECT_TRUE(spinUntil([&] { return state->selectedIndex() == 0; }));
    uitest::click(*part<QWidget>("nextButton"));
    EXPECT_TRUE(spinUntil([&] { return state->selectedIndex() == 1; }));
    uitest::pointerAway();
    EXPECT_TRUE(spinUntil([&] { return opacity(previous) == 0.4; }));
    state->setSelectedIndex(entryCount - 1);
    uitest::click(*part<QWidget>("nextButton"));
    testsupport::spin(200);
    EXPECT_EQ(state->selectedIndex(), entryCount - 1);
    uitest::click(*part<QWidget>("backButton"));
    EXPECT_TRUE(spinUntil([&] { return !state->selectedIndex(); }));
}

TEST_F(TagBrowserDetailTest, CompleteButtonAndEditPopover) {
    ASSERT_NO_FATAL_FAILURE(fill());
    // An older build's mark: "complete" reads as done, and undone removes it.
    const auto link = recorder.link;
    mnemix::TaggedMoment legacy = storedTodo();
    legacy.data->erase(TagBrowserState::completedKey);
    (*legacy.data)[TagBrowserState::legacyCompletedKey] = "1";
    nlohmann::json json;
    mnemix::to_json(json, legacy);
    bool saved = false;
    link->saveTaggedMoment(json, [&](bool ok, RequestError) { saved = ok; });
    ASSERT_TRUE(spinUntil([&] { return saved; }, testsupport::hangGuard));
    mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{"newTaggedMoment", {}});
    ASSERT_TRUE(
        spinUntil([&] { return TagBrowserState::isCompleted(state->filteredTags()[todoIndex].moment->data); },
                  testsupport::hangGuard));
    ASSERT_NO_FATAL_FAILURE(showDetail(todoIndex));
    // The grid of the same state, beside the browser.
    QWidget gridHost;
    gridHost.setObjectName("gridHost");
    gridHost.setGeometry(0, 0, 900, 500);
    auto* grid = new TagBrowserResults(&gridHost);
    grid->setGeometry(gridHost.rect());
    grid->bind(*state);
    gridHost.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gridHost, testsupport::hangGuardMs));
    const auto gridMark = [&] {
        for (auto* tile : testsupport::namedChildren<TagBrowserResultsItem>(*grid, "TagBrowserResultsItem"))
            if (tile->isVisible() && tile->index == todoIndex)
                return namedChild<QToolButton>(tile, "todoButton")->property("imageName").toString();
        return QString("no tile");
    };
    ASSERT_NO_FATAL_FAILURE(showDetail(todoIndex));

    // Each click shows the flip at once (a new list for the grid), then the
    // recorder stores it.
    struct ToggleCase {
        const char* name;
        const char* markBefore;
        bool done;
    };
    for (const ToggleCase& c : {ToggleCase{"legacy done, undone", "tags_completed1", false},
                                ToggleCase{"open, done", "tags_uncompleted1", true},
                                ToggleCase{"done, undone", "tags_completed1", false}}) {
        SCOPED_TRACE(c.name);
        auto* button = part<QToolButton>("completeButton");
        EXPECT_EQ(button->property("imageName").toString(), c.markBefore);
        const QUuid before = state->resultId();
        const std::size_t posts = posted.size();
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
        const auto& shown = state->filteredTags()[todoIndex].moment;
        ASSERT_TRUE(shown);
        EXPECT_NE(state->resultId(), before) << "the grid reloads at once";
        EXPECT_EQ(TagBrowserState::isCompleted(shown->data), c.done);
        EXPECT_EQ(shown->data->count(TagBrowserState::legacyCompletedKey), 0u);
        if (c.done) {
            EXPECT_EQ(shown->data->at(TagBrowserState::completedKey), "1");
        }
        EXPECT_EQ(button->property("imageName").toString(), c.done ? "tags_completed1" : "tags_uncompleted1");
        EXPECT_EQ(gridMark(), c.done ? "tags_completed1" : "tags_uncompleted1")
            << "the grid shows it at once";
        ASSERT_TRUE(
            spinUntil([&] { return posted.size() == posts + 1 && reread(); }, testsupport::hangGuard));
        EXPECT_EQ(posted.back(), "newTaggedMoment");
        EXPECT_EQ(TagBrowserState::isCompleted(state->filteredTags()[todoIndex].moment->data), c.done)
            << "as stored";
        const auto stored = storedTodo();
        EXPECT_EQ(TagBrowserState::isCompleted(stored.data), c.done);
        EXPECT_EQ(stored.data->count(TagBrowserState::legacyCompletedKey), 0u);
        EXPECT_EQ(stored.data->count("title"), 1u) << "the rest of the todo is kept";
        EXPECT_EQ(testsupport::shownWindow("messageAlert"), nullptr);
    }
    testsupport::spin(300);
    uitest::shot(*browser, "TagBrowserDetailTest/todo-undone");

    // The recorder refuses: shown done at once, then open again with the
    // reason.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root / "app.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    const auto sql = [db](const char* statement) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    };
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON TaggedMoment BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::size_t posts = posted.size();
    QTest::mouseClick(part<QToolButton>("completeButton"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(TagBrowserState::isCompleted(state->filteredTags()[todoIndex].moment->data));
    ASSERT_TRUE(spinUntil([&] { return posted.size() == posts + 1; }, testsupport::hangGuard));
    EXPECT_FALSE(TagBrowserState::isCompleted(state->filteredTags()[todoIndex].moment->data))
        << "put back at once";
    EXPECT_EQ(part<QToolButton>("completeButton")->property("imageName").toString(), "tags_uncompleted1");
    QWidget* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (alert = testsupport::shownWindow("messageAlert")); },
                          testsupport::hangGuard));
    EXPECT_EQ(static_cast<QMessageBox*>(alert)->text(), "The todo was not changed");
    testsupport::spin(300);
    uitest::screenShot("TagBrowserDetailTest/todo-refused");
    static_cast<QMessageBox*>(alert)->done(0);
    sql("DROP TRIGGER refuse");
    sqlite3_close(db);
    EXPECT_FALSE(TagBrowserState::isCompleted(storedTodo().data));

    // Without a recorder link nothing changes, and the message says why.
    connected = false;
    const QUuid list = state->resultId();
    QTest::mouseClick(part<QToolButton>("completeButton"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(state->resultId(), list);
    ASSERT_TRUE(spinUntil([&] { return (alert = testsupport::shownWindow("messageAlert")); },
                          testsupport::hangGuard));
    EXPECT_EQ(static_cast<QMessageBox*>(alert)->informativeText(), "The recorder is not connected.");
    static_cast<QMessageBox*>(alert)->done(0);
    connected = true;

    // Only a todo has the button.
    state->setSelectedIndex(1);
    ASSERT_NO_FATAL_FAILURE(showDetail(1));
    EXPECT_EQ(detail->findChild<QToolButton*>("completeButton"), nullptr);

    // The edit button opens the tag form over the todo, bound to the
    // state's editor flag.
    ASSERT_NO_FATAL_FAILURE(showDetail(todoIndex));
    uitest::click(*part<QWidget>("editButton"));
    ASSERT_TRUE(spinUntil([&] { return state->tagEditorVisible(); }));
    TagCreationRepresentation* form = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && (form = top->findChild<TagCreationRepresentation*>("tagEditor")))
                return true;
        return false;
    }));
    testsupport::spin(300);
    uitest::screenShot("TagBrowserDetailTest/edit-popover");
    state->setTagEditorVisible(false);
    EXPECT_TRUE(spinUntil([&] { return !form->isVisible(); }));

    // A phone screenshot: its own picture at its size, an empty editor.
    ASSERT_NO_FATAL_FAILURE(showDetail(pictureIndex));
    auto* image = part<QWidget>("detailImage");
    ASSERT_TRUE(
        spinUntil([&] { return image->property("sourceSize").toSize().isValid(); }, testsupport::hangGuard));
    EXPECT_EQ(image->property("sourceSize").toSize(), QSize(390, 844));
    uitest::click(*part<QWidget>("editButton"));
    QWidget* empty = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && (empty = top->findChild<QWidget*>("emptyTagEditor"))) return true;
        return false;
    }));
    EXPECT_EQ(empty->window()->findChild<TagCreationRepresentation*>("tagEditor"), nullptr);
    testsupport::spin(300);
    uitest::screenShot("TagBrowserDetailTest/screenshot-empty-editor");
    state->setTagEditorVisible(false);
}

TEST_F(TagBrowserDetailTest, OpenInViewerAndBackOnce) {
    ASSERT_NO_FATAL_FAILURE(fill());
    QTemporaryDir folder;
    platform::UserDefaults defaults("detail.test", folder.filePath("config").toStdString());
    AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment =
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", folder.filePath("config").toStdString()}};
    AppConfig config(std::move(environment));
    config.setOpenInWindow(true);
    NoDesktopPolicy policy;
    DockModeManager dock(policy, mnemix::makeQtMainTimer);
    auto timeline = timelinetest::makeHiddenTimeline(config, dock, [this] { return reader.get(); });
    launcher = std::make_unique<MnemixModeLauncher>(MnemixModeLauncher::Services{
        timeline.controller.get(), [&config] { return config.openInWindow(); }, {}});
    int quits = 0;
    QObject::connect(timeline.controller.get(), &MnemixModeController::mnemixModeDidQuit, [&] { ++quits; });
    // Open before: the viewer quits it first, and that quit brings nothing.
    launcher->open(MnemixMode::regular());
    ASSERT_TRUE(spinUntil([&] { return timeline.window->isVisible(); }, testsupport::hangGuard));

    ASSERT_NO_FATAL_FAILURE(showDetail(todoIndex));
    const int holds = DockModeManager::shared().retainCount;
    EXPECT_GT(holds, 0) << "the open browser holds the taskbar entry";
    uitest::click(*part<QWidget>("openInViewerButton"));
    ASSERT_TRUE(spinUntil([&] { return !browser->isVisible(); }));
    EXPECT_EQ(TagBrowserController::window(), browser) << "hidden, not closed";
    EXPECT_EQ(DockModeManager::shared().retainCount, holds) << "its hold stays";
    EXPECT_EQ(quits, 1);
    ASSERT_TRUE(spinUntil([&] { return timeline.window->isVisible(); }, testsupport::hangGuard));
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto* player = timeline.controller->framePlayer();
            return player && player->currentFrame() &&
                   std::abs(*player->currentFrame() / 600.0 - todoDate.timeIntervalSince1970()) < 0.01;
        },
        testsupport::hangGuard))
        << "the timeline shows the todo's frame";
    testsupport::spin(500);
    uitest::screenShot("TagBrowserDetailTest/timeline-at-tag");

    timeline.controller->quit();
    ASSERT_TRUE(spinUntil([&] { return browser->isVisible(); }, testsupport::hangGuard))
        << "the quit brings the browser back";
    EXPECT_EQ(state->selectedIndex(), todoIndex);
    // Hidden again by hand, a later quit of the timeline leaves it hidden.
    browser->hide();
    launcher->open(MnemixMode::regular());
    ASSERT_TRUE(spinUntil([&] { return timeline.window->isVisible(); }, testsupport::hangGuard));
    timeline.controller->quit();
    testsupport::spin(500);
    EXPECT_FALSE(browser->isVisible()) << "brought back once only";
    EXPECT_EQ(quits, 3);
    launcher.reset();
}

}  // namespace

namespace {

// The browser window's own content: its selection shows the detail in the
// grid's place, the real keys step through it (not while a filter popup is
// open) and Space goes back to the grid.
TEST_F(TagBrowserDetailTest, TheWindowShowsTheDetailOfItsSelection) {
    ASSERT_NO_FATAL_FAILURE(fill());
    TagBrowserController::show();
    browser = TagBrowserController::window();
    ASSERT_TRUE(browser && QTest::qWaitForWindowExposed(browser, testsupport::hangGuardMs));
    TagBrowserState& shown = TagBrowserController::shared().browserState();
    // The window's state reads the app's database: the three moments.
    mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{"newTaggedMoment", {}});
    ASSERT_TRUE(spinUntil([&] { return shown.filteredTags().size() == 3; }, testsupport::hangGuard))
        << shown.filteredTags().size();
    const auto shownDetail = [&]() -> TagBrowserDetailView* {
        for (auto* view : browser->findChildren<TagBrowserDetailView*>("tagBrowserDetailView"))
            if (view->isVisible()) return view;
        return nullptr;
    };
    const auto counter = [&] {
        auto* view = shownDetail();
        return view ? namedChild<QLabel>(view, "positionCounter")->text() : QString("no detail");
    };
    // Keys of the tests before may have left a selection.
    shown.setSelectedIndex(std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return shownDetail() == nullptr; }));
    shown.setSelectedIndex(todoIndex);
    ASSERT_TRUE(spinUntil([&] { return counter() == "3/3"; }));
    EXPECT_FALSE(namedChild<QWidget>(browser, "TagBrowserResults")->isVisible()) << "in the grid's place";
    ASSERT_TRUE(uitest::activate(*browser));
    testsupport::spin(300);
    uitest::shot(*browser, "TagBrowserDetailTest/window-detail");

    uitest::key("Right");
    testsupport::spin(200);
    EXPECT_EQ(shown.selectedIndex(), todoIndex) << "the last stays";
    uitest::key("Left");
    EXPECT_TRUE(spinUntil([&] { return counter() == "2/3"; }));
    EXPECT_EQ(namedChild<QLabel>(shownDetail(), "detailTitle")->text(), "Quarterly report");
    shown.setTopPopup(VisiblePopup::todoFilter);
    uitest::key("Left");
    testsupport::spin(200);
    EXPECT_EQ(shown.selectedIndex(), 1) << "not while a filter popup is open";
    shown.setTopPopup(VisiblePopup::none);
    uitest::key("Left");
    EXPECT_TRUE(spinUntil([&] { return counter() == "1/3"; }));
    uitest::key("space");
    EXPECT_TRUE(spinUntil([&] { return !shown.selectedIndex(); })) << *shown.selectedIndex();
    EXPECT_TRUE(spinUntil([&] { return !shownDetail(); }));
    EXPECT_TRUE(namedChild<QWidget>(browser, "TagBrowserResults")->isVisible());
    // Escape too goes back to the grid, and the window stays.
    shown.setSelectedIndex(0);
    ASSERT_TRUE(spinUntil([&] { return counter() == "1/3"; }));
    uitest::key("Escape");
    EXPECT_TRUE(spinUntil([&] { return !shown.selectedIndex() && !shownDetail(); }));
    testsupport::spin(200);
    EXPECT_TRUE(browser->isVisible());
}

}  // namespace
