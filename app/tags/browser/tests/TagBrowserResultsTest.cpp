// test-labels: display slow
// The results grid: its sections for every mix of moments and screenshots
// (each slot inside its row), and, over tags the real recorder stored on
// its own recorded frames and a phone screenshot, the tiles with their
// frames and crop outlines, the selection by date and hint, one reload per
// list, opening by a second click within 0.3 s or Space, the todo flipped
// through the recorder (and a failure shown when it refuses), and the empty
// grid.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "cloud/MobileScreenshot.h"
#include "common/DateFormatting.h"
#include "monitor/SystemMonitor.h"
#include "tags/CropData.h"
#include "tags/browser/results/TagBrowserResults.h"
#include "tags/browser/results/TagBrowserResultsItem.h"
#include "tags/capture/TagMaker.h"
#include "tags/crop/FrameTagOverlay.h"

using namespace std::chrono_literals;
using namespace tavrinox;
using Layout = ResultSection::Layout;
using mnemix::Date;

namespace {

std::vector<bool> entries(const std::string& kinds) {
    std::vector<bool> out;
    for (char c : kinds) out.push_back(c == 'M');
    return out;
}

TEST(ResultSectionsTest, PackingOfMomentsAndScreenshots) {
    struct Case {
        const char* kinds;
        std::vector<ResultSection> sections;
    };
    const Case cases[] = {
        {"", {}},
        {"SSSSS", {{Layout::v3, false, {0, 1, 2}}, {Layout::v3, false, {3, 4}}}},
        {"SSSMMM", {{Layout::v3, false, {0, 1, 2}}, {Layout::h3, false, {3, 4, 5}}}},
        {"MSSM", {{Layout::h2v2, true, {0, 3, 1, 2}}}},
        {"SMMS", {{Layout::h2v2, false, {0, 3, 1, 2}}}},
        {"MMMMS", {{Layout::h3, false, {0, 1, 2}}, {Layout::h1v2, false, {3, 4}}}},
        {"SSSSM", {{Layout::v3, false, {0, 1, 2}}, {Layout::v1h2, false, {3, 4}}}},
        {"M", {{Layout::h3, false, {0}}}},
        // A carried entry leads the next section.
        {"SMSSS", {{Layout::v3, false, {0, 2, 3}}, {Layout::h1v2, false, {1, 4}}}},
        {"MMMSM", {{Layout::h3, false, {0, 1, 2}}, {Layout::v1h2, false, {3, 4}}}},
        {"MMS", {{Layout::h2v2, true, {0, 1, 2}}}},
        {"MSS", {{Layout::h2v2, false, {1, 2, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        const auto sections = buildResultSections(entries(c.kinds));
        EXPECT_EQ(sections, c.sections);
        // Every entry has one slot, fully inside its row, landscape for a
        // moment and portrait for a screenshot (the big h1v2 moment square).
        const double width = 900;
        std::vector<int> seen;
        for (const ResultSection& section : sections) {
            const auto tileFrames = resultSectionSlots(section, width);
            ASSERT_EQ(tileFrames.size(), section.items.size());
            const QRectF row(0, 0, width, resultSectionHeight(section, width));
            for (std::size_t k = 0; k < tileFrames.size(); ++k) {
                const int item = section.items[k];
                seen.push_back(item);
                EXPECT_TRUE(row.contains(tileFrames[k])) << item;
                // h1v2 gives both its tiles the moment's shape.
                if (section.layout == Layout::h1v2) continue;
                const bool moment = c.kinds[item] == 'M';
                EXPECT_EQ(tileFrames[k].width() > tileFrames[k].height(), moment) << item;
                for (std::size_t j = 0; j < k; ++j) EXPECT_FALSE(tileFrames[k].intersects(tileFrames[j]));
            }
        }
        std::sort(seen.begin(), seen.end());
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
        EXPECT_EQ(seen.size(), std::string(c.kinds).size());
    }
}

// A long list of screenshots without files: tiles only for the rows on
// screen, a selection by date scrolled into view, the arrows stepping on.
TEST(TagBrowserResultsScrollTest, RevealsAndStepsThroughALongList) {
    using mnemix::cloud::MobileScreenshot;
    std::vector<TagBrowserTag> tags;
    for (int i = 0; i < 60; ++i)
        tags.push_back(
            {std::make_shared<MobileScreenshot>(Date::fromTimeIntervalSince1970(1'800'000'000 - i * 60),
                                                "iPhone", MobileScreenshot::DeviceType::iPhone,
                                                MobileScreenshot::ImageFileFormat::png, QByteArray()),
             std::nullopt});
    QWidget host;
    host.resize(600, 500);
    auto* grid = new TagBrowserResults(&host);
    grid->setGeometry(host.rect());
    std::vector<int> opened;
    grid->setDelegate([&opened](int index) { opened.push_back(index); });
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, testsupport::hangGuardMs));
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_TRUE(opened.empty()) << "Space with nothing selected";

    grid->update(tags, QUuid::createUuid());
    auto shownTiles = [&] {
        std::map<int, TagBrowserResultsItem*> out;
        for (auto* item : testsupport::namedChildren<TagBrowserResultsItem>(*grid, "TagBrowserResultsItem"))
            if (item->isVisible()) out[item->index] = item;
        return out;
    };
    EXPECT_LT(shownTiles().size(), 20u) << "only the rows on screen have tiles";
    EXPECT_TRUE(shownTiles().count(0));

    auto onScreen = [&](int index) {
        const auto tiles = shownTiles();
        if (!tiles.count(index)) return false;
        const QRect frame(tiles.at(index)->mapTo(grid->viewport(), QPoint()), tiles.at(index)->size());
        return grid->viewport()->rect().contains(frame);
    };
    grid->select(tags[45], std::nullopt);
    ASSERT_TRUE(onScreen(45));
    EXPECT_FALSE(shownTiles().count(0)) << "scrolled away from the top";
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_TRUE(onScreen(46));
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(opened, std::vector<int>{46});
    testsupport::spin(300);
    testsupport::saveScreenshot(host, "TagBrowserResultsTest/scrolled");
}

class TagBrowserResultsTest : public testsupport::RecorderTagsFixture {
protected:
    static TagBrowserResultsItem* tile(QWidget& grid, int index) {
        for (auto* item : testsupport::namedChildren<TagBrowserResultsItem>(grid, "TagBrowserResultsItem"))
            if (item->isVisible() && item->index == index) return item;
        return nullptr;
    }
    static QString text(QWidget* item, const char* name) {
        return testsupport::namedChild<QLabel>(item, name)->text();
    }
    static std::optional<int> selectedTile(QWidget& grid) {
        std::optional<int> selected;
        for (auto* item : testsupport::namedChildren<TagBrowserResultsItem>(grid, "TagBrowserResultsItem"))
            if (item->isVisible() && testsupport::namedChild<QWidget>(item, "selectionFrame")->isVisible()) {
                EXPECT_FALSE(selected) << "one tile selected";
                selected = item->index;
            }
        return selected;
    }
    // Two mouse-ups on the tile `apartMs` apart by the input's own clock.
    static void twoClicks(QWidget& item, int apartMs) {
        QWindow* window = item.window()->windowHandle();
        const QPoint at = item.mapTo(item.window(), QPoint(item.width() / 2, item.height() / 3));
        QTest::mousePress(window, Qt::LeftButton, {}, at, 1000);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at, 1);
        // QTest moves its clock on by a double-click interval after every
        // release; the second click comes exactly `apartMs` later.
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        QTest::mousePress(window, Qt::LeftButton, {}, at, apartMs / 2);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at, apartMs - apartMs / 2);
        testsupport::spin(50);
    }
};

TEST_F(TagBrowserResultsTest, TilesSelectionClicksAndTodos) {
    if (HasFatalFailure()) return;
    const auto recorded = recordedFrames(4);
    if (!recorded) return;
    mnemix::FrameReader& reader = *recorded;
    const auto link = recorder.link;
    const std::vector<std::int64_t> frames = reader.currentResult().frames;

    // A tag of an area with a title, two lines of notes and an address, a
    // todo of a whole screen, and a like without data, stored by the
    // recorder.
    TagMakerServices services;
    services.recorder = [link] { return link; };
    TagMaker maker(services);
    int stored = 0;
    CropData area = cropAt(frames[1], QRectF(200, 150, 480, 270), "Quarterly report");
    area.setNotes("check the totals\nbefore Friday");
    area.setUrl("https://example.org/report");
    ASSERT_TRUE(maker.sendTag(area, mnemix::TagType::tag, std::nullopt, [&](bool ok) { stored += ok; }));
    const CropData todo = cropAt(frames[2], QRectF(0, 0, 300, 300), "Call back");
    ASSERT_TRUE(maker.sendTag(todo, mnemix::TagType::todo, std::nullopt, [&](bool ok) { stored += ok; }));
    maker.tagLike(dateOfFrame(frames[3]), [&](bool ok) { stored += ok; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored == 3; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    mnemix::SystemMonitor::shared().openRO(root / "app.db");

    auto moment = [this](const char* type) {
        for (const auto& m : storedMoments())
            if (m.type == type) return m;
        ADD_FAILURE() << type;
        return mnemix::TaggedMoment(Date(), type);
    };
    // A phone screenshot older than the tags (its date is kept in whole
    // seconds).
    const auto shot = writtenScreenshot(path("screenshots"), QColor(230, 120, 40),
                                        Date::fromTimeIntervalSince1970(frames[0] / 600.0 - 2));
    ASSERT_TRUE(shot && shot->imageLocalURL());
    const Date shotShownDate = shot->creationDate();

    auto list = [&] {
        return std::vector<TagBrowserTag>{{nullptr, moment("tag:like")},
                                          {nullptr, moment("tag:todo")},
                                          {nullptr, moment("tag:tag")},
                                          {shot, std::nullopt}};
    };
    std::vector<std::string> posted;
    TagBrowserResults::Services gridServices;
    gridServices.recorder = [link] { return link; };
    gridServices.post = [&posted](const std::string& name) { posted.push_back(name); };

    QWidget host;
    host.setObjectName("tagBrowser");
    host.resize(900, 640);
    auto* grid = new TagBrowserResults(&host, gridServices);
    grid->setGeometry(host.rect());
    FrameProvider frameProvider(reader);
    grid->setFrameProvider(&frameProvider);
    std::vector<int> opened;
    grid->setDelegate([&opened](int index) { opened.push_back(index); });
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, testsupport::hangGuardMs));

    // The empty grid says why, and with filters offers to clear them.
    auto* emptyMessage = testsupport::namedChild<QLabel>(*grid, "emptyMessage");
    auto* clearFilters = testsupport::namedChild<QPushButton>(*grid, "clearFiltersButton");
    EXPECT_TRUE(emptyMessage->isVisible());
    EXPECT_EQ(emptyMessage->text(), "No tags yet.");
    EXPECT_FALSE(clearFilters->isVisible());
    int cleared = 0;
    grid->setFilterState(true, [&cleared] { ++cleared; });
    EXPECT_EQ(emptyMessage->text(), "No tags match the filters.");
    ASSERT_TRUE(clearFilters->isVisible());
    testsupport::saveScreenshot(host, "TagBrowserResultsTest/empty-with-filters");
    QTest::mouseClick(clearFilters, Qt::LeftButton);
    EXPECT_EQ(cleared, 1);

    const QUuid first = QUuid::createUuid();
    grid->update(list(), first);
    EXPECT_FALSE(emptyMessage->isVisible());
    ASSERT_TRUE(tile(*grid, 3));
    EXPECT_EQ(selectedTile(*grid), 0) << "a new list selects its first entry";

    // The tiles: texts, the recorded frames, the screenshot, the outlines.
    auto* tagTile = tile(*grid, 2);
    EXPECT_EQ(text(tagTile, "typeName"), "tag");
    EXPECT_EQ(text(tagTile, "headline"), "Quarterly report");
    EXPECT_EQ(text(tagTile, "tags"), "Notes: check the totals before Friday");
    EXPECT_EQ(text(tagTile, "date"), QString::fromStdString(mnemix::toDateTimeString(area.date, true)));
    EXPECT_EQ(text(tile(*grid, 0), "typeName"), "like");
    EXPECT_EQ(text(tile(*grid, 0), "headline"), "--");
    EXPECT_EQ(text(tile(*grid, 3), "typeName"), "tag");
    EXPECT_EQ(text(tile(*grid, 3), "headline"), "--");
    EXPECT_EQ(text(tile(*grid, 3), "date"),
              QString::fromStdString(mnemix::toDateTimeString(shotShownDate, true)));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto* image = testsupport::namedChild<QLabel>(tile(*grid, i), "image");
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return !image->pixmap().isNull(); }, testsupport::hangGuard));
        // Fitted into the tile's picture (give or take the last settling of
        // the tile's rows), not decoded at some other size.
        const QSize shown = image->pixmap().size();
        EXPECT_LE(shown.width(), image->width() + 8);
        EXPECT_LE(shown.height(), image->height() + 8);
        EXPECT_TRUE(shown.width() >= image->width() - 8 || shown.height() >= image->height() - 8)
            << shown.width() << "x" << shown.height() << " in " << image->width() << "x" << image->height();
        EXPECT_FALSE(testsupport::namedChild<QWidget>(tile(*grid, i), "visualEffect")->isVisible());
        EXPECT_EQ(testsupport::namedChild<QToolButton>(tile(*grid, i), "todoButton")->isVisible(), i == 1);
    }
    const QImage shotShown = testsupport::namedChild<QLabel>(tile(*grid, 3), "image")->pixmap().toImage();
    EXPECT_EQ(shotShown.pixelColor(shotShown.width() / 2, shotShown.height() / 2), QColor(230, 120, 40));
    const QImage tagShown = testsupport::namedChild<QLabel>(tagTile, "image")->pixmap().toImage();
    const QImage tagFrame = decodedFrame(reader, area.date);
    ASSERT_FALSE(tagFrame.isNull());
    const int apart = std::abs(tagShown.pixelColor(tagShown.width() / 2, tagShown.height() / 2).hue() -
                               tagFrame.pixelColor(tagFrame.width() / 2, tagFrame.height() / 2).hue());
    EXPECT_LT(std::min(apart, 360 - apart), 12) << "the tile shows the moment's own frame";
    auto outline = [&](int index) {
        return testsupport::namedChild<FrameTagOverlay>(tile(*grid, index), "frameTagOverlay");
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return outline(2)->isVisible() && outline(1)->isVisible(); },
                                       testsupport::hangGuard))
        << "crop outlines over the tag and the todo";
    EXPECT_FALSE(outline(0)->isVisible()) << "a like without data has no outline";
    EXPECT_FALSE(outline(3)->isVisible());
    testsupport::spin(300);
    testsupport::saveScreenshot(host, "TagBrowserResultsTest/grid");
    const QImage drawn = tile(*grid, 3)->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 3), QColor(230, 120, 40))
        << "the screenshot is drawn, not covered";

    // Refilled while its crop is still being looked up, a tile never draws
    // the old entry's outline: the like that now takes the tag's place has
    // none.
    auto swapped = list();
    std::swap(swapped[0], swapped[2]);
    grid->update(list(), QUuid::createUuid());
    grid->update(swapped, QUuid::createUuid());
    bool oldOutline = false;
    const auto watch = [&] { oldOutline = oldOutline || outline(2)->isVisible(); };
    // Watched for a while (a look, not a hang guard), then until the tag's
    // outline is on its new tile.
    testsupport::spinUntil(
        [&] {
            watch();
            return false;
        },
        1500ms);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            watch();
            return outline(0)->isVisible();
        },
        testsupport::hangGuard))
        << "the tag's outline on its new tile";
    EXPECT_FALSE(oldOutline);
    const QUuid shown = QUuid::createUuid();
    grid->update(list(), shown);
    ASSERT_TRUE(testsupport::spinUntil([&] { return outline(2)->isVisible(); }, testsupport::hangGuard));

    // The same list identity reloads nothing, a new one reloads and selects 0.
    grid->reveal(2);
    EXPECT_EQ(selectedTile(*grid), 2);
    grid->update(list(), shown);
    EXPECT_EQ(selectedTile(*grid), 2);
    grid->update(list(), QUuid::createUuid());
    EXPECT_EQ(selectedTile(*grid), 0);

    // Selecting by date: a stale hint with an unknown date gives 0, a stale
    // hint with a known date finds its entry, a fitting hint wins.
    auto early = moment("tag:like");
    early.date = Date::fromTimeIntervalSince1970(frames[0] / 600.0 - 100);
    const TagBrowserTag unknown{nullptr, early};
    grid->reveal(3);
    grid->select(unknown, 1);
    EXPECT_EQ(selectedTile(*grid), 0);
    grid->select(list()[3], 1);
    EXPECT_EQ(selectedTile(*grid), 3);
    grid->select(list()[1], 1);
    EXPECT_EQ(selectedTile(*grid), 1);

    // A second mouse-up within 0.3 s opens the entry, one 0.31 s later not.
    twoClicks(*tile(*grid, 2), 300);
    EXPECT_EQ(opened, std::vector<int>{2});
    EXPECT_EQ(selectedTile(*grid), 2) << "a click selects the tile";
    twoClicks(*tile(*grid, 2), 310);
    EXPECT_EQ(opened, std::vector<int>{2});
    // Space opens the selected entry; the zoom button too.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(opened, (std::vector<int>{2, 2}));
    grid->reveal(3);
    testsupport::saveScreenshot(host, "TagBrowserResultsTest/selected");
    QTest::mouseClick(testsupport::namedChild<QToolButton>(tile(*grid, 3), "zoomButton"), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<int>{2, 2, 3}));

    // The todo button sends the flipped todo through the recorder, which
    // stores it completed; the grid shows it once the list comes back.
    auto* todoButton = testsupport::namedChild<QToolButton>(tile(*grid, 1), "todoButton");
    EXPECT_EQ(todoButton->property("imageName").toString(), "tags_uncompleted1");
    QTest::mouseClick(todoButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !posted.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(posted, std::vector<std::string>{"newTaggedMoment"});
    EXPECT_TRUE(TagBrowserState::isCompleted(moment("tag:todo").data));
    EXPECT_EQ(moment("tag:todo").data->count("title"), 1u) << "the rest of the todo is kept";
    grid->update(list(), QUuid::createUuid());
    todoButton = testsupport::namedChild<QToolButton>(tile(*grid, 1), "todoButton");
    EXPECT_EQ(todoButton->property("imageName").toString(), "tags_completed1");
    EXPECT_EQ(testsupport::shownWindow("messageAlert"), nullptr);

    // The recorder refuses while app.db rejects every change of a tagged
    // moment: the todo stays completed and the grid says it was not changed.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root / "app.db").c_str(), &db), SQLITE_OK);
    // The recorder writes too: wait for its turn rather than fail.
    sqlite3_busy_timeout(db, 10000);
    const auto sql = [db](const char* statement) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, statement, nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    };
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON TaggedMoment BEGIN SELECT RAISE(ABORT, 'refused'); END");
    QTest::mouseClick(todoButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return posted.size() == 2; }, testsupport::hangGuard));
    QWidget* alert = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] { return (alert = testsupport::shownWindow("messageAlert")); },
                                       testsupport::hangGuard));
    EXPECT_EQ(static_cast<QMessageBox*>(alert)->text(), "The todo was not changed");
    testsupport::spin(300);
    testsupport::saveScreenScreenshot("TagBrowserResultsTest/todo-refused");
    sql("DROP TRIGGER refuse");
    sqlite3_close(db);
    EXPECT_TRUE(TagBrowserState::isCompleted(moment("tag:todo").data));
    static_cast<QMessageBox*>(alert)->accept();

    // Flipping back removes the mark.
    QTest::mouseClick(todoButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return posted.size() == 3; }, testsupport::hangGuard));
    EXPECT_FALSE(TagBrowserState::isCompleted(moment("tag:todo").data));

    // Bound to a browser state over the recorder's app.db: its lists, its
    // selection, the entry opened, and the empty grid's way out.
    TagBrowserServices stateServices;
    const auto pool = mnemix::DBStorage::open(root / "app.db", true);
    stateServices.db = [pool] { return pool; };
    stateServices.foldersMap = [] { return std::map<QUuid, mnemix::Folder>(); };
    stateServices.screenshots = [shot] {
        return std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>>{shot};
    };
    TagBrowserState state(stateServices);
    auto* bound = new TagBrowserResults(&host, gridServices);
    bound->setGeometry(host.rect());
    bound->show();
    bound->raise();
    bound->bind(state);
    ASSERT_TRUE(testsupport::spinUntil([&] { return state.filteredTags().size() == 4 && tile(*bound, 3); },
                                       testsupport::hangGuard));
    EXPECT_EQ(text(tile(*bound, 0), "typeName"), "like") << "newest first";
    EXPECT_EQ(text(tile(*bound, 3), "headline"), "--") << "the screenshot last";
    twoClicks(*tile(*bound, 2), 200);
    EXPECT_EQ(state.selectedIndex(), 2);
    EXPECT_EQ(selectedTile(*bound), 2);

    // The todo completed in the grid passes the "Completed" filter; with
    // none left, the grid offers to clear the filters.
    state.setSelectedIndex(std::nullopt);
    QTest::mouseClick(testsupport::namedChild<QToolButton>(tile(*bound, 1), "todoButton"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return posted.size() == 4; }, testsupport::hangGuard));
    state.setTodoFilter(TodoFilter::completed);
    ASSERT_TRUE(testsupport::spinUntil([&] { return state.filteredTags().size() == 1 && tile(*bound, 0); },
                                       testsupport::hangGuard));
    EXPECT_EQ(text(tile(*bound, 0), "headline"), "Call back");
    state.setTodoFilter(TodoFilter::incomplete);
    auto* boundEmpty = testsupport::namedChildren<QLabel>(*bound, "emptyMessage").front();
    ASSERT_TRUE(testsupport::spinUntil([&] { return boundEmpty->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(boundEmpty->text(), "No tags match the filters.");
    testsupport::saveScreenshot(host, "TagBrowserResultsTest/none-match");
    QTest::mouseClick(testsupport::namedChildren<QPushButton>(*bound, "clearFiltersButton").front(),
                      Qt::LeftButton);
    EXPECT_EQ(state.todoFilter(), TodoFilter::none);
    ASSERT_TRUE(testsupport::spinUntil([&] { return state.filteredTags().size() == 4 && tile(*bound, 3); },
                                       testsupport::hangGuard));
    EXPECT_FALSE(boundEmpty->isVisible());
}

}  // namespace
