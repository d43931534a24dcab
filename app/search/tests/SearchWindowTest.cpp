// test-labels: display
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <set>

#include "../../ui/tests/UiTestSupport.h"
#include "LogCapture.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "calls/ExtrasData.h"
#include "db/DBStorage.h"
#include "ocr/SearchScreenText.h"
#include "platform/UserDefaults.h"
#include "platform/x11/AppIdentity.h"
#include "platform/x11/WindowList.h"
#include "search/SearchWindow.h"
#include "sql/DatabasePool.h"

using namespace tavrinox;
using mnemix::Date;
using Strings = std::vector<std::string>;
using testsupport::spinUntil;

namespace {

// Square icons of one colour each, as files.
QString writeIcon(const QString& path, QColor colour) {
    QDir().mkpath(QFileInfo(path).path());
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(path, "PNG");
    return path;
}

// Desktop files for the fixture's apps, in the applications folder the
// process reads before any tile asks: Editor and Zoom have an icon file,
// Terminal a theme icon of a theme that is not installed.
class DesktopFilesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        const QString icon = writeIcon(dir.filePath("icons/editor.png"), QColor(250, 40, 40));
        write("applications/org.example.Editor.desktop",
              "[Desktop Entry]\nName=Editor\nExec=editor\nIcon=" + icon.toUtf8() + "\n");
        write("applications/terminal.desktop",
              "[Desktop Entry]\nName=Terminal\nExec=term\nIcon=utilities-nothing\n");
        const QString zoom = writeIcon(dir.filePath("icons/zoom.png"), QColor(40, 90, 250));
        write("applications/zoom.desktop",
              "[Desktop Entry]\nName=Zoom\nExec=zoom\nIcon=" + zoom.toUtf8() + "\n");
    }
    void write(const QString& relative, const QByteArray& text) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QTemporaryDir dir;
};
const auto* desktopFiles = ::testing::AddGlobalTestEnvironment(new DesktopFilesEnvironment);

Date at(double minutes) {
    return Date::fromTimeIntervalSince1970(1714989600.0 + minutes * 60);
}

TEST(SearchTiles, ZoomAroundTheFirstTextBox) {
    struct Case {
        std::optional<QRectF> box;
        double zoom;
        QPointF anchor;
    };
    const Case cases[] = {
        {QRectF(0.2, 0.7, 0.05, 0.1), 6, {0.225, 0.25}}, {QRectF(0.125, 0.7, 0.25, 0.1), 2, {0.25, 0.25}},
        {QRectF(0, 0, 0.6, 0.2), 1, {0.3, 0.9}},         {QRectF(0, 0, 0.9, 0.2), 1, {0.45, 0.9}},
        {QRectF(0.25, 0.75, 0, 0), 6, {0.25, 0.25}},     {std::nullopt, 1, {0.5, 0.5}},
    };
    for (const auto& c : cases) {
        const ThumbnailZoom zoom = thumbnailZoom(c.box);
        EXPECT_DOUBLE_EQ(zoom.zoom, c.zoom);
        EXPECT_NEAR(zoom.anchor.x(), c.anchor.x(), 1e-9);
        EXPECT_NEAR(zoom.anchor.y(), c.anchor.y(), 1e-9);
    }
}

TEST(SearchTiles, WindowBoxesMapIntoTheScreenPicture) {
    // A window at (100, 50), 400 x 200, on a 1000 x 500 picture: its lower
    // left quarter.
    const QRectF box = boxInPicture(QRectF(0, 0, 0.5, 0.5), QRectF(100, 50, 400, 200), QSizeF(1000, 500));
    EXPECT_NEAR(box.x(), 0.1, 1e-9);
    EXPECT_NEAR(box.y(), 1.0 - 250.0 / 500, 1e-9);
    EXPECT_NEAR(box.width(), 0.2, 1e-9);
    EXPECT_NEAR(box.height(), 0.2, 1e-9);
}

TEST(SearchFilters, AppsFilterByTrimmedTextWithoutCase) {
    const Strings all{"Firefox", "Files", "Terminal", "LibreOffice"};
    const std::pair<QString, Strings> cases[] = {
        {"", all}, {"  fi ", {"Firefox", "Files", "LibreOffice"}}, {"TERM", {"Terminal"}}, {"zz", {}}};
    for (const auto& [filter, expected] : cases)
        EXPECT_EQ(filteredApps(all, filter), expected) << filter.toStdString();
}

// Icons come from the program's desktop file: an absolute Icon is read as a
// file, any other as a name of the icon theme.
TEST(SearchTiles, AppIconsFromDesktopFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = writeIcon(dir.filePath("pixmaps/viewer.png"), QColor(20, 200, 60));
    writeIcon(dir.filePath("icons/testtheme/48x48/apps/org.example.Mail.png"), QColor(30, 60, 220));
    QFile theme(dir.filePath("icons/testtheme/index.theme"));
    ASSERT_TRUE(theme.open(QIODevice::WriteOnly));
    theme.write(
        "[Icon Theme]\nName=testtheme\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    theme.close();
    const auto desktop = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath("applications/" + name));
        QDir().mkpath(QFileInfo(f).path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\n" + text);
    };
    desktop("org.example.Viewer.desktop", "Name=Viewer\nIcon=" + file.toUtf8() + "\n");
    desktop("org.example.Mail.desktop", "Name=Mail\nStartupWMClass=mailer\nIcon=org.example.Mail\n");
    desktop("gone-icon.desktop", "Name=Gone\nIcon=" + dir.filePath("pixmaps/none.png").toUtf8() + "\n");
    desktop("plain.desktop", "Name=Plain\n");
    const platform::DesktopFileIndex index({dir.filePath("applications")});
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({dir.filePath("icons")});
    QIcon::setThemeName("testtheme");

    struct Case {
        const char* name;
        QString bundle, app;
        std::optional<QColor> colour;
    };
    const Case cases[] = {
        {"file by desktop id", "org.example.Viewer", "", QColor(20, 200, 60)},
        {"theme icon by window class", "", "mailer", QColor(30, 60, 220)},
        {"theme icon by app name", "unknown", "Mail", QColor(30, 60, 220)},
        {"missing file", "gone-icon", "", std::nullopt},
        {"no Icon", "plain", "Plain", std::nullopt},
        {"no desktop file", "nothing", "Nothing", std::nullopt},
    };
    for (const auto& c : cases) {
        const QIcon icon = applicationIcon(c.bundle, c.app, index);
        EXPECT_EQ(icon.isNull(), !c.colour) << c.name;
        if (c.colour && !icon.isNull()) {
            EXPECT_EQ(icon.pixmap(QSize(28, 28)).toImage().pixelColor(14, 14), *c.colour) << c.name;
        }
    }
    QIcon::setThemeSearchPaths(oldPaths);
    QIcon::setThemeName(oldTheme);
}

TEST(SearchThumbnails, BetterRenditionsOnlyAndOneLoadAtATime) {
    using R = mnemix::MovFileResolution;
    struct Pending {
        std::function<void(QImage, R, QSize)> onImage;
        std::function<void()> onComplete;
    };
    std::vector<Pending> loads;
    auto loader = std::make_unique<SearchThumbnailLoader>(
        [&](Date, std::optional<QRectF>, auto onImage, auto onComplete) {
            loads.push_back({onImage, onComplete});
        });
    mnemix::FrameOCR frame(1, at(0), "t", "a", std::nullopt, std::nullopt, std::nullopt, "");
    frame.id = 5;
    loader->loadThumbnail(frame);
    loader->loadThumbnail(frame);
    ASSERT_EQ(loads.size(), 1u);
    QImage high(8, 6, QImage::Format_RGB32);
    high.fill(Qt::red);
    QImage small(4, 3, QImage::Format_RGB32);
    small.fill(Qt::blue);
    loads[0].onImage(high, R::high, QSize());
    loads[0].onImage(small, R::small, QSize());
    const auto* thumbnail = loader->thumbnail("search-5");
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->resolution, R::high);
    EXPECT_EQ(thumbnail->image.size(), high.size());
    loads[0].onComplete();
    loader->loadThumbnail(frame);
    EXPECT_EQ(loads.size(), 2u);

    // Frames without a row id do not share a picture.
    mnemix::FrameOCR first = frame, second = frame;
    first.id.reset();
    second.id.reset();
    second.date = at(1);
    EXPECT_NE(SearchThumbnailLoader::key(first), SearchThumbnailLoader::key(second));

    // A load ending after the loader went changes nothing (and does not crash).
    auto late = loads.back();
    loader.reset();
    late.onImage(high, R::half, QSize());
    late.onComplete();
}

// A hit's tile magnifies the line that matched, whichever picture shows: the
// small rendition first, then the full one kept at a smaller width. The text
// box is placed by the recorded screen, not by the picture's own size.
TEST(SearchThumbnails, TheTileMagnifiesTheMatchedLineInEveryRendition) {
    using R = mnemix::MovFileResolution;
    const QSize screenSize(1920, 1080);
    const QRectF window(240, 120, 1200, 720);
    // Six lines of 120 pixels in the window, each of its own colour, on grey.
    const auto lineColour = [](int line) { return QColor::fromHsv(line * 60, 255, 230); };
    QImage screen(screenSize, QImage::Format_RGB32);
    screen.fill(Qt::gray);
    {
        QPainter p(&screen);
        for (int line = 0; line < 6; ++line)
            p.fillRect(QRectF(window.left(), window.top() + line * 120, window.width(), 120), lineColour(line));
    }
    const int matched = 4;
    mnemix::FrameOCR frame(1, at(0), "Notes", "Editor", std::nullopt, window, std::nullopt, "a\nb");
    frame.id = 9;
    // The box, a unit rectangle of the window with the origin at the bottom.
    const QRectF box(0.25, (720.0 - (matched + 1) * 120) / 720, 0.25, 120.0 / 720);
    mnemix::FrameOCRText hit{frame, {mnemix::OCRText(9, "budget", box)}};

    struct Pending {
        std::function<void(QImage, R, QSize)> onImage;
        std::function<void()> onComplete;
    };
    std::vector<Pending> loads;
    SearchThumbnailLoader loader([&](Date, std::optional<QRectF>, auto onImage, auto onComplete) {
        loads.push_back({onImage, onComplete});
    });
    SearchResultTile tile(SearchResult{hit}, loader);
    tile.resize(360, 190);
    tile.move(80, 80);
    ASSERT_TRUE(uitest::showAndWait(tile));
    ASSERT_EQ(loads.size(), 1u);

    struct Step {
        const char* name;
        QImage picture;
        R resolution;
        QSize screen;
    };
    const Step steps[] = {
        {"small rendition", screen.scaledToWidth(250, Qt::SmoothTransformation), R::small, screenSize},
        {"full rendition, kept smaller", screen, R::high, screenSize},
    };
    for (const Step& step : steps) {
        loads[0].onImage(step.picture, step.resolution, step.screen);
        QApplication::processEvents();
        const QImage shown = tile.grab().toImage();
        // The picture's cell is the tile above its 40-point info row.
        const QColor centre = shown.pixelColor(shown.width() / 2, (shown.height() - 40 * shown.devicePixelRatio()) / 2);
        const QColor expected = lineColour(matched);
        EXPECT_LT(std::abs(centre.hue() - expected.hue()), 8) << step.name << ": " << centre.name().toStdString();
        EXPECT_GT(centre.saturation(), 150) << step.name << ": the grey around the window shows";
        testsupport::saveScreenshot(shown, std::string("matched-line-") + (step.resolution == R::small ? "small" : "full"));
    }
    const auto* thumbnail = loader.thumbnail("search-9");
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->image.width(), SearchThumbnailLoader::maximumImageWidth);
    EXPECT_EQ(thumbnail->screen, screenSize);
    loads[0].onComplete();
}

static mnemix::FrameOCR frameWithId(std::int64_t id) {
    mnemix::FrameOCR frame(1, at(static_cast<int>(id)), "t", "a", std::nullopt, std::nullopt, std::nullopt,
                           "");
    frame.id = id;
    return frame;
}

// Forty searches of a full page of hits each, the hits' ids counting up
// from 1; the id after the last.
static std::int64_t askForFortySearches(SearchThumbnailLoader& loader) {
    std::int64_t next = 1;
    for (int search = 0; search < 40; ++search)
        for (std::uint64_t hit = 0; hit < SearchThumbnailLoader::keptAsked; ++hit)
            loader.loadThumbnail(frameWithId(next++));
    return next;
}

// The panel lives as long as the app: its pictures stay within their
// bound, search after search, while the last search's stay whole.
TEST(SearchThumbnails, PicturesAreBoundedAndTheLastSearchsStay) {
    using R = mnemix::MovFileResolution;
    // Every load answers at once with a full-size frame.
    SearchThumbnailLoader loader([](Date, std::optional<QRectF>, auto onImage, auto onComplete) {
        QImage screen(1920, 1080, QImage::Format_RGB32);
        screen.fill(Qt::darkGreen);
        onImage(screen, R::high, QSize());
        onComplete();
    });
    const std::int64_t next = askForFortySearches(loader);
    EXPECT_LE(loader.imageBytes(), SearchThumbnailLoader::maximumImageBytes);
    // The last search's pictures, at the kept width and the frame's shape.
    for (std::int64_t id = next - static_cast<std::int64_t>(SearchThumbnailLoader::keptAsked); id < next;
         ++id) {
        const auto* thumbnail = loader.thumbnail("search-" + std::to_string(id));
        ASSERT_TRUE(thumbnail && !thumbnail->image.isNull()) << id;
        EXPECT_EQ(thumbnail->image.size(), QSize(SearchThumbnailLoader::maximumImageWidth, 720)) << id;
    }
    EXPECT_EQ(loader.thumbnail("search-1"), nullptr) << "the oldest went first";
    // Asked for again, an old one loads anew.
    loader.loadThumbnail(frameWithId(1));
    ASSERT_TRUE(loader.thumbnail("search-1"));
    EXPECT_FALSE(loader.thumbnail("search-1")->image.isNull());
}

// Full pictures come long after the small ones when many searches wait on
// one movie's decoder: the pictures of loads still running count against the
// bound too, and a load that ends after its picture went brings none back.
TEST(SearchThumbnails, PicturesOfLoadsStillRunningAreBoundedToo) {
    using R = mnemix::MovFileResolution;
    struct Load {
        std::function<void(QImage, R, QSize)> onImage;
        std::function<void()> onComplete;
    };
    std::vector<Load> running;
    // Every load answers at once with a picture that is kept whole (the
    // widest kept), and its full one never comes until the test says.
    SearchThumbnailLoader loader([&running](Date, std::optional<QRectF>, auto onImage, auto onComplete) {
        QImage first(SearchThumbnailLoader::maximumImageWidth, 720, QImage::Format_RGB32);
        first.fill(Qt::darkGreen);
        onImage(first, R::small, QSize());
        running.push_back({onImage, onComplete});
    });
    const std::int64_t next = askForFortySearches(loader);
    EXPECT_LE(loader.imageBytes(), SearchThumbnailLoader::maximumImageBytes);
    for (std::int64_t id = next - static_cast<std::int64_t>(SearchThumbnailLoader::keptAsked); id < next;
         ++id) {
        const auto* thumbnail = loader.thumbnail("search-" + std::to_string(id));
        EXPECT_TRUE(thumbnail && !thumbnail->image.isNull()) << "the last search's stay: " << id;
    }
    ASSERT_EQ(loader.thumbnail("search-1"), nullptr);
    EXPECT_TRUE(loader.isLoading("search-1"));

    QImage full(1920, 1080, QImage::Format_RGB32);
    full.fill(Qt::darkBlue);
    running.front().onImage(full, R::high, QSize(1920, 1080));
    running.front().onComplete();
    EXPECT_EQ(loader.thumbnail("search-1"), nullptr) << "the late picture found no entry";
    EXPECT_FALSE(loader.isLoading("search-1"));
    EXPECT_LE(loader.imageBytes(), SearchThumbnailLoader::maximumImageBytes);
    for (std::size_t i = 1; i < running.size(); ++i) running[i].onComplete();
}

// app.db and extras.db with a few hits for "budget": frames 41 and 42, call
// 42 (the newest of all), and frame 43 in another app.
class SearchViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path root = dir.path().toStdString();
        activity = mnemix::DBStorage::open(root / "app.db", false);
        ASSERT_TRUE(activity);
        activity->write([](mnemix::sql::Database& db) {
            auto add = [&](std::int64_t id, Date date, const char* app, const char* title, const char* line) {
                mnemix::FrameOCR frame(1, date, title, app, std::nullopt, std::nullopt, std::nullopt, line);
                frame.id = id;
                frame.insert(db);
                mnemix::OCRText(id, line, QRectF(0.1, 0.7, 0.2, 0.05)).insert(db);
            };
            add(41, at(10), "Editor", "Plan", "budget budget budget");
            add(42, at(20), "Editor", "Notes", "the budget is late");
            add(43, at(30), "Terminal", "Shell", "budget script");
        });
        const mnemix::sql::DatabaseMigrator migrator = mnemix::ExtrasData::migrator();
        auto extras = mnemix::DBStorage::open(root / "extras.db", false, &migrator);
        ASSERT_TRUE(extras);
        extras->write([](mnemix::sql::Database& db) {
            mnemix::Call(42, "Zoom", at(60), at(185), "Budget sync", std::nullopt, Strings{"Ana", "Bo"})
                .insertOrUpdate(db);
            mnemix::TranscriptionSegment(42, at(61), at(62), "we talked about the budget").insert(db);
        });
        calls.openRO(root / "extras.db");
    }

    SearchModel::Services services() {
        SearchModel::Services s;
        s.defaults = &defaults;
        s.findFrames = [this](std::optional<Date> from, std::optional<Date> to, const Strings& keywords,
                              const Strings& apps, mnemix::SearchScreenText::FetchSort sort, int limit) {
            if (failFrames) throw std::runtime_error("database disk image is malformed");
            return activity->read([&](mnemix::sql::Database& db) {
                return mnemix::SearchScreenText::findTextBoxes(db, from, to, keywords, apps, std::nullopt,
                                                               sort, limit);
            });
        };
        s.findCalls = [this](std::optional<Date> from, std::optional<Date> to, const Strings& apps,
                             const Strings& keywords, int limit) {
            return calls.getCallTranscriptions(from, to, false, apps, keywords, limit);
        };
        s.allAppNames = [this] {
            return activity->read(
                [](mnemix::sql::Database& db) { return mnemix::SearchScreenText::allRecordedAppNames(db); });
        };
        return s;
    }

    // A picture per frame: its id written large on a colour of its own.
    static FramePreviewSource previews() {
        return [](Date date, std::optional<QRectF>, auto onImage, auto onComplete) {
            QTimer::singleShot(0, [date, onImage, onComplete] {
                QImage image(800, 600, QImage::Format_RGB32);
                const int shade = int(date.timeIntervalSince1970()) % 200;
                image.fill(QColor(40 + shade, 90, 160));
                QPainter p(&image);
                p.setPen(Qt::white);
                QFont f = p.font();
                f.setPixelSize(60);
                p.setFont(f);
                p.drawText(QRect(80, 150, 300, 80), Qt::AlignCenter, "budget");
                p.end();
                onImage(image, mnemix::MovFileResolution::high, QSize());
                onComplete();
            });
        };
    }

    // On screen with the keyboard, as the panel shows it.
    static bool present(SearchView& view) {
        view.resize(900, 600);
        view.move(60, 60);
        if (!uitest::showAndWait(view) || !uitest::activate(view)) return false;
        view.appeared();
        return true;
    }

    std::vector<std::pair<SearchResult::Kind, std::int64_t>> shownKeys(SearchView& view) {
        std::vector<std::pair<SearchResult::Kind, std::int64_t>> out;
        for (auto* tile : view.findChildren<SearchResultTile*>())
            out.emplace_back(tile->result().kind(), tile->result().id());
        return out;
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"search-window-test", dir.path().toStdString()};
    std::shared_ptr<mnemix::sql::DatabasePool> activity;
    mnemix::ExtrasData calls;
    bool failFrames = false;
};

TEST(SearchCallTile, TheCallsLengthReadsInHoursMinutesOrSeconds) {
    const std::vector<std::pair<double, const char*>> cases{
        {0, "0 sec"},         {45, "45 sec"},       {59.9, "59 sec"},       {125, "2 min"},
        {3600, "1 hr 0 sec"}, {3725, "1 hr 2 min"}, {7212, "2 hrs 12 sec"}, {7260, "2 hrs 1 min"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatCallDuration(seconds), text) << seconds;
}

TEST_F(SearchViewTest, TypingAndReturnShowTheHitsInEitherOrderAndClicksOpenThem) {
    using K = SearchResult::Kind;
    SearchModel model(services());
    std::optional<Date> openedAt;
    std::optional<std::int64_t> callShown;
    Strings events;
    SearchWindowServices actions;
    actions.openTimelineAt = [&](Date date, std::function<void()> onLaunch) {
        openedAt = date;
        onLaunch();
    };
    actions.showCallDetails = [&](const mnemix::Call& call) { callShown = call.id; };
    actions.track = [&](const std::string& event) { events.push_back(event); };
    actions.hide = [] {};
    SearchView view(model, actions, previews());
    ASSERT_TRUE(present(view));
    EXPECT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QLabel>(view, "overlay")->isVisible() &&
               testsupport::namedChild<QLabel>(view, "overlay")
                   ->text()
                   .contains("Find anything in your Pilvar history");
    }));
    uitest::shot(view, "SearchWindowTest/empty");

    uitest::click(*testsupport::namedChild<QLineEdit>(view, "queryField"));
    uitest::type("budget");
    ASSERT_TRUE(spinUntil(
        [&] { return testsupport::namedChild<QLineEdit>(view, "queryField")->text() == "budget"; }));
    EXPECT_TRUE(view.findChildren<SearchResultTile*>().empty());  // typing alone does not search
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return view.findChildren<SearchResultTile*>().size() == 4; }));
    // By relevance: frames in rank order (the most mentions first), then the
    // call; frame 42 and call 42 are two cells.
    const auto relevance = shownKeys(view);
    EXPECT_EQ(relevance.front(), std::make_pair(K::frame, std::int64_t{41}));
    EXPECT_EQ(relevance.back(), std::make_pair(K::transcription, std::int64_t{42}));
    EXPECT_TRUE(spinUntil([&] {
        auto tiles = view.findChildren<SearchResultTile*>();
        return std::all_of(tiles.begin(), tiles.end(), [](auto* t) {
            return t->result().kind() != K::frame || t->template findChild<QWidget*>("thumbnailPicture");
        });
    }));
    // Each picture is moved so that its first text box sits at the middle
    // of the tile's picture area.
    for (auto* tile : view.findChildren<SearchResultTile*>()) {
        const auto* frame = tile->result().frame();
        if (!frame || frame->textBoxes.empty() || frame->frame.bounds) continue;
        const auto* picture = tile->findChild<QWidget*>("thumbnailPicture");
        const ThumbnailZoom zoom = thumbnailZoom(frame->textBoxes.front().bounds);
        const QPointF boxCentre = QPointF(picture->pos()) + QPointF(zoom.anchor.x() * picture->width(),
                                                                    zoom.anchor.y() * picture->height());
        EXPECT_NEAR(boxCentre.x(), tile->width() / 2.0, 1.5) << tile->result().id();
        EXPECT_NEAR(boxCentre.y(), (tile->height() - 40) / 2.0, 1.5) << tile->result().id();
    }
    testsupport::spin(100);
    uitest::shot(view, "SearchWindowTest/relevance");
    // Editor's desktop file gives its tiles the app's icon at the start of
    // the info row; Terminal's names none that exists.
    for (auto* tile : view.findChildren<SearchResultTile*>()) {
        const auto* frame = tile->result().frame();
        if (!frame) continue;
        const QColor lead = tile->grab().toImage().pixelColor(18, tile->height() - 40 + 22);
        EXPECT_EQ(lead == QColor(250, 40, 40), frame->frame.appName == "Editor") << tile->result().id();
    }
    // The call's tile leads its info row with Zoom's icon too.
    for (auto* tile : view.findChildren<SearchResultTile*>()) {
        if (tile->result().frame()) continue;
        EXPECT_EQ(tile->grab().toImage().pixelColor(18, tile->height() - 40 + 22), QColor(40, 90, 250));
    }
    // Selected apps show their icons in the filter row, those with one.
    model.setAppFilter({"Terminal", "Editor"});
    ASSERT_TRUE(
        spinUntil([&] { return testsupport::namedChild<QWidget>(view, "selectedAppStrip")->isVisible(); }));
    const auto icons = testsupport::namedChild<QWidget>(view, "selectedAppStrip")->findChildren<QLabel*>();
    ASSERT_EQ(icons.size(), 1);
    EXPECT_EQ(icons.front()->objectName(), "Editor");
    testsupport::spin(100);  // painted before the screen is read
    uitest::shot(view, "SearchWindowTest/app_icons");
    model.setAppFilter({});

    // Time order through the sort menu: the call is the newest.
    uitest::click(*testsupport::namedChild<QComboBox>(view, "sortMenu"));
    ASSERT_TRUE(
        spinUntil([&] { return testsupport::namedChild<QComboBox>(view, "sortMenu")->view()->isVisible(); }));
    uitest::key("Down");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] {
        return !view.findChildren<SearchResultTile*>().empty() &&
               view.findChildren<SearchResultTile*>().front()->result().kind() == K::transcription;
    }));
    EXPECT_EQ(shownKeys(view), (std::vector<std::pair<K, std::int64_t>>{
                                   {K::transcription, 42}, {K::frame, 43}, {K::frame, 42}, {K::frame, 41}}));
    EXPECT_EQ(defaults.stringValue(SearchModel::sortKey), "time");
    // A popup still open would take the next click to close itself.
    ASSERT_TRUE(spinUntil(
        [&] { return !testsupport::namedChild<QComboBox>(view, "sortMenu")->view()->isVisible(); }));
    uitest::shot(view, "SearchWindowTest/time");

    // A click on frame 42 opens the timeline at its date, on call 42 the
    // call's details. New tiles are shown and placed by the layout a moment
    // after they are made; a click aimed before that misses them.
    ASSERT_TRUE(spinUntil([&] {
        auto tiles = view.findChildren<SearchResultTile*>();
        std::set<std::pair<int, int>> places;
        for (auto* t : tiles) places.insert({t->x(), t->y()});
        return std::all_of(tiles.begin(), tiles.end(), [](auto* t) { return t->isVisible(); }) &&
               places.size() == static_cast<std::size_t>(tiles.size());
    }));
    uitest::click(*view.findChildren<SearchResultTile*>()[2]);
    ASSERT_TRUE(spinUntil([&] { return openedAt.has_value(); }));
    EXPECT_EQ(*openedAt, at(20));
    uitest::click(*view.findChildren<SearchResultTile*>()[0]);
    ASSERT_TRUE(spinUntil([&] { return callShown.has_value(); }));
    EXPECT_EQ(*callShown, 42);
    EXPECT_EQ(events, (Strings{"Click Search Result Frame", "Click Search Result Transcription"}));

    // Emptying the field clears the hits; blanks alone would not.
    ASSERT_TRUE(uitest::activate(view));
    uitest::click(*testsupport::namedChild<QLineEdit>(view, "queryField"));
    uitest::key("ctrl+a");
    uitest::key("BackSpace");
    ASSERT_TRUE(spinUntil([&] { return view.findChildren<SearchResultTile*>().empty(); }));
    EXPECT_TRUE(testsupport::namedChild<QLabel>(view, "overlay")->text().contains("Find anything"));
}

TEST_F(SearchViewTest, FiltersNarrowTheSearchAndAFailureNeverShowsOldHits) {
    SearchModel model(services());
    SearchWindowServices actions;
    actions.openTimelineAt = [](Date, std::function<void()>) {};
    actions.track = [](const std::string&) {};
    actions.hide = [] {};
    SearchView view(model, actions, previews());
    ASSERT_TRUE(present(view));
    ASSERT_TRUE(spinUntil([&] { return model.allApps() == Strings{"Editor", "Terminal"}; }));

    // Apps popover: filter the list and tick Terminal.
    uitest::click(*testsupport::namedChild<QPushButton>(view, "appsButton"));
    ASSERT_TRUE(spinUntil([&] { return testsupport::namedChild<QWidget>(view, "appPopover")->isVisible(); }));
    uitest::type("term");
    ASSERT_TRUE(
        spinUntil([&] { return testsupport::namedChild<QListWidget>(view, "appList")->count() == 1; }));
    const QRect row = testsupport::namedChild<QListWidget>(view, "appList")
                          ->visualItemRect(testsupport::namedChild<QListWidget>(view, "appList")->item(0));
    uitest::click(*testsupport::namedChild<QListWidget>(view, "appList")->viewport(),
                  QPoint(row.left() + 10, row.center().y()));
    ASSERT_TRUE(spinUntil([&] { return model.appFilter() == std::set<std::string>{"Terminal"}; }));
    EXPECT_EQ(testsupport::namedChild<QPushButton>(view, "appsButton")->text(), "Apps (1)");
    // Terminal's theme has no such icon: the strip shows nothing for it.
    EXPECT_TRUE(testsupport::namedChild<QWidget>(view, "selectedAppStrip")->isHidden());
    uitest::shot(testsupport::namedChild<QWidget>(view, "appPopover")->grab().toImage(),
                 "SearchWindowTest/apps_popover");
    uitest::key("Escape");
    ASSERT_TRUE(
        spinUntil([&] { return !testsupport::namedChild<QWidget>(view, "appPopover")->isVisible(); }));

    // Calls off, then search: only Terminal's frame. The button keeps its
    // title and strikes its waveform through in red.
    const auto hasColour = [](const QIcon& icon, QColor colour) {
        const QImage image = icon.pixmap(QSize(18, 18)).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).rgb() == colour.rgb() && image.pixelColor(x, y).alpha() == 255)
                    return true;
        return false;
    };
    EXPECT_TRUE(
        hasColour(testsupport::namedChild<QPushButton>(view, "callsButton")->icon(), QColor(52, 199, 89)));
    EXPECT_FALSE(
        hasColour(testsupport::namedChild<QPushButton>(view, "callsButton")->icon(), QColor(255, 59, 48)));
    EXPECT_TRUE(
        hasColour(testsupport::namedChild<QPushButton>(view, "appsButton")->icon(), QColor(52, 199, 89)))
        << "Terminal is chosen";
    EXPECT_FALSE(
        hasColour(testsupport::namedChild<QPushButton>(view, "dateButton")->icon(), QColor(52, 199, 89)));
    uitest::click(*testsupport::namedChild<QPushButton>(view, "callsButton"));
    ASSERT_TRUE(spinUntil([&] { return !model.searchTranscripts(); }));
    EXPECT_EQ(testsupport::namedChild<QPushButton>(view, "callsButton")->text(), "Calls");
    EXPECT_TRUE(
        hasColour(testsupport::namedChild<QPushButton>(view, "callsButton")->icon(), QColor(255, 59, 48)));
    EXPECT_FALSE(
        hasColour(testsupport::namedChild<QPushButton>(view, "callsButton")->icon(), QColor(52, 199, 89)));
    uitest::click(*testsupport::namedChild<QLineEdit>(view, "queryField"));
    uitest::type("budget");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return view.findChildren<SearchResultTile*>().size() == 1; }))
        << view.findChildren<SearchResultTile*>().size() << " text '"
        << testsupport::namedChild<QLineEdit>(view, "queryField")->text().toStdString() << "' searched "
        << model.didSearch() << " error " << model.searchError().toStdString();
    EXPECT_EQ(view.findChildren<SearchResultTile*>()[0]->result().id(), 43);
    uitest::shot(view, "SearchWindowTest/filtered");

    // Date popover: Start switched on without touching the picker bounds the
    // search at seven days before the model was made (after every fixture).
    uitest::click(*testsupport::namedChild<QPushButton>(view, "dateButton"));
    ASSERT_TRUE(
        spinUntil([&] { return testsupport::namedChild<QWidget>(view, "datePopover")->isVisible(); }));
    EXPECT_FALSE(testsupport::namedChild<QDateTimeEdit>(view, "startPicker")->isEnabled());
    uitest::click(*testsupport::namedChild<QCheckBox>(view, "startSwitch"),
                  QPoint(6, testsupport::namedChild<QCheckBox>(view, "startSwitch")->height() / 2));
    ASSERT_TRUE(spinUntil([&] {
        return model.startDateEnabled() &&
               testsupport::namedChild<QDateTimeEdit>(view, "startPicker")->isEnabled();
    }));
    uitest::shot(testsupport::namedChild<QWidget>(view, "datePopover")->grab().toImage(),
                 "SearchWindowTest/date_popover");
    uitest::key("Escape");
    ASSERT_TRUE(
        spinUntil([&] { return !testsupport::namedChild<QWidget>(view, "datePopover")->isVisible(); }));
    ASSERT_TRUE(uitest::activate(view));
    uitest::click(*testsupport::namedChild<QLineEdit>(view, "queryField"));
    uitest::key("Return");
    ASSERT_TRUE(
        spinUntil([&] { return view.findChildren<SearchResultTile*>().empty() && model.didSearch(); }));
    EXPECT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QLabel>(view, "overlay")->text().contains("No results found");
    }));

    // A failing store: the earlier hits go, the failure is said.
    model.setStartDateEnabled(false);
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return view.findChildren<SearchResultTile*>().size() == 1; }));
    failFrames = true;
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return view.findChildren<SearchResultTile*>().empty(); }));
    EXPECT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QLabel>(view, "overlay")
            ->text()
            .contains("Search failed: database disk image is malformed");
    }));
    uitest::shot(view, "SearchWindowTest/failed");
}

// The Mode menu belongs to signed-in users with developer options only; it
// picks the mode and the next search reads the same stores either way.
TEST_F(SearchViewTest, ModeMenuOnlyForDevelopers) {
    struct Case {
        const char* name;
        std::function<std::optional<bool>()> allowed;
        bool shown;
    };
    const Case cases[] = {
        {"no account services", nullptr, false},
        {"signed out", [] { return std::optional<bool>(); }, false},
        {"no developer options", [] { return std::optional<bool>(false); }, false},
        {"developer", [] { return std::optional<bool>(true); }, true},
    };
    for (const auto& c : cases) {
        SearchModel model(services());
        SearchWindowServices actions;
        actions.signedInUserChatDebugAllowed = c.allowed;
        SearchView view(model, actions, previews());
        view.appeared();
        EXPECT_EQ(testsupport::namedChild<QPushButton>(view, "modeMenu")->isVisibleTo(&view), c.shown)
            << c.name;
        EXPECT_EQ(model.mode(), SearchModel::Mode::fts) << c.name;
    }

    // Signing in between two showings brings the menu.
    bool developer = false;
    SearchModel model(services());
    SearchWindowServices actions;
    actions.openTimelineAt = [](Date, std::function<void()>) {};
    actions.track = [](const std::string&) {};
    actions.signedInUserChatDebugAllowed = [&] { return std::optional<bool>(developer); };
    SearchView view(model, actions, previews());
    ASSERT_TRUE(present(view));
    EXPECT_FALSE(testsupport::namedChild<QPushButton>(view, "modeMenu")->isVisible());
    developer = true;
    view.appeared();
    ASSERT_TRUE(
        spinUntil([&] { return testsupport::namedChild<QPushButton>(view, "modeMenu")->isVisible(); }));
    EXPECT_EQ(testsupport::namedChild<QPushButton>(view, "modeMenu")->text(), "FTS");
    // Both menus show their pictograms beside their titles, in white, as the
    // row's other buttons do while off.
    const auto drawnInWhite = [](const QIcon& icon) {
        const QImage image = icon.pixmap(QSize(18, 18)).toImage();
        int white = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == QColor(Qt::white)) ++white;
        return white >= 12;
    };
    EXPECT_TRUE(drawnInWhite(testsupport::namedChild<QPushButton>(view, "modeMenu")->icon())) << "Mode";
    ASSERT_EQ(testsupport::namedChild<QComboBox>(view, "sortMenu")->count(), 2);
    for (int i = 0; i < testsupport::namedChild<QComboBox>(view, "sortMenu")->count(); ++i)
        EXPECT_TRUE(drawnInWhite(testsupport::namedChild<QComboBox>(view, "sortMenu")->itemIcon(i)))
            << testsupport::namedChild<QComboBox>(view, "sortMenu")->itemText(i).toStdString();
    EXPECT_EQ(testsupport::namedChild<QComboBox>(view, "sortMenu")->currentText(), "Relevance");
    testsupport::spin(100);
    uitest::shot(view, "SearchWindowTest/filter_row_menus");

    uitest::click(*testsupport::namedChild<QPushButton>(view, "modeMenu"));
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QMenu>(view, "modeChoices")->isVisible() &&
               testsupport::namedChild<QMenu>(view, "modeChoices")->windowHandle()->isExposed();
    }));
    testsupport::spin(100);  // painted before the screen is read
    uitest::shot(view, "SearchWindowTest/mode_menu");
    QAction* embedding = testsupport::namedChild<QMenu>(view, "modeChoices")->actions().front();
    ASSERT_EQ(embedding->text(), "Embedding");
    uitest::click(*testsupport::namedChild<QMenu>(view, "modeChoices"),
                  testsupport::namedChild<QMenu>(view, "modeChoices")->actionGeometry(embedding).center());
    ASSERT_TRUE(spinUntil([&] { return model.mode() == SearchModel::Mode::embedding; }));
    EXPECT_EQ(testsupport::namedChild<QPushButton>(view, "modeMenu")->text(), "Embedding");

    uitest::click(*testsupport::namedChild<QLineEdit>(view, "queryField"));
    uitest::type("budget");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return view.findChildren<SearchResultTile*>().size() == 4; }))
        << "the same search in either mode";
}

TEST(SearchPanelTest, BuiltOnceRecordedOnceAndThePreviewIgnoresKeys) {
    testsupport::LogCapture log;
    // The preview first: Return and Escape do nothing.
    SearchModel::shared().setSearchStr("anything");
    SearchPanel::showSearchWindow(true, true);
    SearchPanel* panel = SearchPanel::existing();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(uitest::showAndWait(*panel));
    ASSERT_TRUE(uitest::activate(*panel));
    EXPECT_GE(panel->width(), 800);
    EXPECT_EQ(testsupport::namedChild<QLabel>(panel->view(), "overlay")->text(), "Search preview");
    uitest::key("Return");
    uitest::key("Escape");
    testsupport::spin(300);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(SearchModel::shared().didSearch());
    uitest::shot(*panel, "SearchWindowTest/preview");

    // Opened for real: the same panel, with the query kept; Escape hides it.
    SearchPanel::showSearchWindow(true, false);
    EXPECT_EQ(SearchPanel::existing(), panel);
    EXPECT_EQ(testsupport::namedChild<QLineEdit>(panel->view(), "queryField")->text(), "anything");
    ASSERT_TRUE(spinUntil([&] { return panel->isActiveWindow(); }));
    uitest::key("Escape");
    ASSERT_TRUE(spinUntil([&] { return !panel->isVisible(); }));
    SearchPanel::showSearchWindow(true, false);
    EXPECT_EQ(SearchPanel::existing(), panel);
    EXPECT_TRUE(uitest::showAndWait(*panel));
    int opens = 0;
    for (const auto& m : log.messages()) opens += m.find("track Open Search") != std::string::npos;
    EXPECT_EQ(opens, 1);
}

// Screen readers look for windows: the panel is one to them, named by its
// title.
TEST(SearchPanelTest, ScreenReadersMeetAWindowNamedSearch) {
    SearchPanel::showSearchWindow(false, false);
    SearchPanel* panel = SearchPanel::existing();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(uitest::showAndWait(*panel));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(panel);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Search");
    panel->hide();
}

// The panel shown over another program's window and shown again as soon as
// Escape hid it: Escape hides it each time, and the keyboard goes back to
// that program.
TEST(SearchPanelTest, EscapeHidesThePanelEveryTimeItIsShownAgain) {
    QProcess other;
    const auto otherWindow = uitest::otherProgramWindow(other, "pilvar-search-other", "300x80+40+40");
    ASSERT_TRUE(otherWindow);
    uitest::xdotool({"windowactivate", "--sync", QString::number(*otherWindow)});
    ASSERT_TRUE(spinUntil([&] { return platform::activeWindow() == otherWindow; }));

    for (int showing = 1; showing <= 3; ++showing) {
        SCOPED_TRACE("showing " + std::to_string(showing));
        SearchPanel::showSearchWindow(true, false);
        SearchPanel* panel = SearchPanel::existing();
        ASSERT_TRUE(panel);
        // The keyboard as the X server has it: where the typed keys go.
        ASSERT_TRUE(spinUntil([&] { return platform::activeWindow() == panel->winId(); }));
        if (showing == 2) {
            uitest::key("ctrl+a");
            uitest::type("budget");
            uitest::key("Return");
            ASSERT_TRUE(spinUntil([&] {
                return testsupport::namedChild<QLineEdit>(panel->view(), "queryField")->text() == "budget";
            })) << testsupport::namedChild<QLineEdit>(panel->view(), "queryField")->text().toStdString();
        }
        uitest::shot(*panel, "SearchWindowTest/shown-" + std::to_string(showing));
        uitest::key("Escape");
        ASSERT_TRUE(spinUntil([&] { return !panel->isVisible(); })) << "Escape left the panel on screen";
    }
    EXPECT_TRUE(spinUntil([&] { return platform::activeWindow() == otherWindow; }));
    other.kill();
    other.waitForFinished();
}

}  // namespace
