// test-labels: display
// The recordings window on recorded movies and a real app.db: it plays the
// frames, names the shown one, cuts the frames into segments by its time
// scales with the day's input activity charted, adds focus and interval
// segments to "Filtered", lays its panel and chart out, and exports the
// focused window's pictures with their index into an empty folder only.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../../timeline/details/tests/DetailsFixture.h"
#include "../../timeline/strip/tests/StripSupport.h"
#include "../../ui/tests/UiTestSupport.h"
#include "HangGuard.h"
#include "NamedChild.h"
#include "RecordedMovies.h"
#include "browser/views/ThreadsViewControllerWindow.h"
#include "common/DateFormatting.h"
#include "common/NotificationCenter.h"
#include "framekit/FrameReader.h"
#include "history/views/WindowBoundsOverlayView.h"
#include "recordings/RecordingsViewController.h"
#include "recordings/views/BarChartView.h"
#include "recordings/views/RecordingsView.h"
#include "tests/support/ZoneChild.h"

using namespace tavrinox;
using namespace std::chrono_literals;
using mnemix::Date;
using testsupport::spinUntil;
namespace fs = std::filesystem;

namespace {

std::int64_t frameTime(Date date) {
    return static_cast<std::int64_t>(std::llround(date.timeIntervalSince1970() * 600.0));
}

// The recorded screen: 480 x 300 points at scale 2.
const QRectF screen(0, 0, 480, 300);
constexpr int imageWidth = 960, imageHeight = 600;
// The editor's and the browser's window bounds (points, main screen's top left).
const QRectF editorBounds(20, 30, 200, 100);
const QRectF browserBounds(240, 120, 200, 150);

// A frame of the screen: the editor's area red, the browser's blue, a
// marker square that moves with the frame's number.
QImage screenPicture(int index) {
    QImage image(imageWidth, imageHeight, QImage::Format_RGB32);
    image.fill(QColor(90, 90, 90));
    QPainter painter(&image);
    painter.fillRect(QRectF(editorBounds.topLeft() * 2, editorBounds.size() * 2), QColor(210, 40, 40));
    painter.fillRect(QRectF(browserBounds.topLeft() * 2, browserBounds.size() * 2), QColor(40, 60, 210));
    painter.fillRect(600 + index * 40, 20, 30, 30, Qt::white);
    return image;
}

QString text(QLabel* label) {
    return label->text();
}

std::vector<std::string> items(QComboBox* popup) {
    std::vector<std::string> out;
    for (int i = 0; i < popup->count(); ++i) out.push_back(popup->itemText(i).toStdString());
    return out;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the window's services told the test.
struct Seen {
    std::vector<std::string> errors;
    std::vector<std::string> opened;
    int visualSearches = 0;
    std::vector<Date> positions;
    std::function<void(const mnemix::ActiveWindow&)> showFocusSegment;
    QWidget* panel = nullptr;
};

class RecordingsWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (controller) {
            QWidget* window = controller->window();
            window->close();
            spinUntil([&] { return !controller; }, testsupport::hangGuard);
        }
    }

    RecordingsServices services(std::shared_ptr<mnemix::sql::DatabasePool> db) {
        RecordingsServices s;
        s.frameReader = reader.get();
        s.db = std::move(db);
        s.windowState = &windowState;
        s.notifications = &notifications;
        s.chooseExportFolder = [this](QWidget*) { return exportFolder; };
        s.showError = [this](QWidget*, const QString& text) { seen.errors.push_back(text.toStdString()); };
        s.showVisualSearch = [this] { ++seen.visualSearches; };
        s.openFile = [this](const std::string& path) { seen.opened.push_back(path); };
        s.screenFramesAt = [](Date) { return std::vector<QRectF>{screen}; };
        s.makeWindowStateView = [this](ActiveWindowState&,
                                       std::function<void(const mnemix::ActiveWindow&)> show) {
            seen.showFocusSegment = std::move(show);
            seen.panel = new QLabel(QStringLiteral("window state"));
            return seen.panel;
        };
        return s;
    }

    void open(RecordingsServices s) {
        positionObserver =
            notifications.addObserver("positionDidChange", [this](const mnemix::Notification& n) {
                if (n.userInfo && n.userInfo->count("date"))
                    seen.positions.push_back(std::any_cast<Date>(n.userInfo->at("date")));
            });
        controller = RecordingsViewController::showRecordingsWindow(std::move(s));
        ASSERT_TRUE(controller);
        QWidget* window = controller->window();
        ASSERT_TRUE(spinUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); },
                              testsupport::hangGuard));
        view = testsupport::namedChild<tavrinox::RecordingsView>(controller->window(), "recordingView");
    }

    std::vector<std::int64_t> shownFrames() const { return view->framePlayer->allFrames(); }

    bool showsPicture() const {
        const auto image = view->framePlayer->getImage();
        return image && !image->isNull();
    }

    QTemporaryDir dir;
    std::unique_ptr<mnemix::FrameReader> reader;
    ActiveWindowState windowState;
    mnemix::NotificationCenter notifications;
    std::shared_ptr<void> positionObserver;
    std::optional<fs::path> exportFolder;
    Seen seen;
    QPointer<RecordingsViewController> controller;
    RecordingsView* view = nullptr;
};

// --- A moment with windows

// Six frames two seconds apart up to the fixture's moment; the editor has
// the focus in all but the fourth, where no window has it.
class RecordedMomentTest : public RecordingsWindowTest {
protected:
    void SetUp() override {
        store.addApp(1, "org.example.editor", "Editor");
        store.addApp(2, detailstest::browserId, "Browser");
        for (int i = 0; i < 6; ++i) frames.push_back(frameTime(store.at.addingTimeInterval(-10 + 2 * i)));
        auto editor = detailstest::window(1, 1, 11, 0);
        editor.bounds = editorBounds;
        editor.focusHistory = detailstest::focusStore({{store.at.addingTimeInterval(-600), true},
                                                       {store.at.addingTimeInterval(-5), false},
                                                       {store.at.addingTimeInterval(-3), true}});
        store.addWindow(editor);
        auto browser = detailstest::window(2, 2, 22, 1);
        browser.bounds = browserBounds;
        store.addWindow(browser);
        store.setWindowOrder({1, 2});
        store.execute("update ApplicationWindow set name = 'Notes', groupId = 1 where id = 1");
        recordingstest::record(dir.filePath("recordings").toStdString(), frames, imageWidth, imageHeight,
                               screenPicture);
        reader =
            std::make_unique<mnemix::FrameReader>(dir.filePath("recordings").toStdString(), nullptr, true);
        ASSERT_EQ(reader->currentResult().frames, frames);
    }

    fs::path emptyFolder(const std::string& name) {
        const fs::path folder = dir.filePath(QString::fromStdString(name)).toStdString();
        fs::create_directories(folder);
        return folder;
    }

    detailstest::AppDatabase store;
    std::vector<std::int64_t> frames;
};

TEST_F(RecordedMomentTest, PlaysTheFramesAndNamesTheShownOne) {
    open(services(store.pool));
    const QString first =
        QString::fromStdString(mnemix::asDate(Date::fromTimeIntervalSince1970(frames[0] / 600.0)));
    const QString last =
        QString::fromStdString(mnemix::asDate(Date::fromTimeIntervalSince1970(frames[5] / 600.0)));
    EXPECT_EQ(controller->window()->windowTitle(), "6 '" + first + "'-'" + last + "'");
    EXPECT_EQ(items(view->scalePopup),
              (std::vector<std::string>{"Day", "All", "Hour", "Month", "Week", "Hour of the Day",
                                        "Day of the Week", "Filtered"}));
    ASSERT_EQ(view->segmentPopup->count(), 1);
    EXPECT_EQ(shownFrames(), frames);
    EXPECT_EQ(view->slider->maximum(), 6);
    ASSERT_TRUE(spinUntil([&] { return showsPicture() && text(view->frameInfo) == "abs:0"; }));
    EXPECT_EQ(text(view->dateInfo), first + " UTC");
    EXPECT_TRUE(text(view->pathInfo).contains("movie-high-")) << text(view->pathInfo).toStdString();
    ASSERT_TRUE(spinUntil([&] { return !seen.positions.empty(); }));
    EXPECT_EQ(frameTime(seen.positions.back()), frames[0]) << "the shown frame's date goes out";

    // The windows of the shown frame outlined: the focused one green.
    auto* overlay = view->windowBoundsOverlay;
    ASSERT_TRUE(spinUntil([&] { return overlay->windowBounds.size() == 2; }));
    EXPECT_EQ(overlay->windowBounds[0].frame, editorBounds);
    EXPECT_EQ(overlay->windowBounds[0].color, QColor(Qt::green));
    EXPECT_EQ(overlay->windowBounds[1].color, QColor(255, 165, 0));
    EXPECT_EQ(overlay->presentationSize, screen.size()) << "points of the screens, not movie pixels";
    EXPECT_TRUE(view->framePlayer->geometry().contains(overlay->geometry()));
    uitest::shot(*controller->window(), "RecordingsWindowTest/first-frame");

    // ">" plays, "||" stops.
    uitest::click(*view->rightButton);
    ASSERT_TRUE(spinUntil([&] { return text(view->speedInfo) == "play"; }));
    ASSERT_TRUE(spinUntil([&] { return text(view->frameInfo) == "abs:2"; }, testsupport::hangGuard));
    uitest::click(*view->pauseButton);
    ASSERT_TRUE(spinUntil([&] { return text(view->speedInfo) == "paused"; }));
    uitest::click(*view->leftButton);
    EXPECT_TRUE(spinUntil([&] { return text(view->speedInfo) == "backward"; }));
    uitest::click(*view->pauseButton);
    ASSERT_TRUE(spinUntil([&] { return view->framePlayer->speed() == mnemix::PlayerSpeed::paused; }));

    // The slider moves the player; "open" hands the movie to its program.
    uitest::click(*view->slider, {view->slider->width() - 4, view->slider->height() / 2});
    ASSERT_TRUE(spinUntil([&] { return view->slider->hasFocus(); }));
    uitest::key("End");
    ASSERT_TRUE(spinUntil([&] { return text(view->frameInfo) == "abs:5"; }));
    EXPECT_EQ(text(view->dateInfo), last + " UTC");
    uitest::click(*view->openPathButton);
    ASSERT_TRUE(spinUntil([&] { return seen.opened.size() == 1; }));
    EXPECT_EQ(QString::fromStdString(seen.opened[0]), text(view->pathInfo));
    EXPECT_TRUE(spinUntil([&] { return showsPicture(); }));
    uitest::shot(*controller->window(), "RecordingsWindowTest/last-frame");

    // "?" opens the visual search; "T" the recorder's debug window.
    uitest::click(*view->visualSearchButton);
    EXPECT_TRUE(spinUntil([&] { return seen.visualSearches == 1; }));
    const int threads = mnemix::ThreadsViewControllerWindow::openedCount();
    uitest::click(*view->threadShowButton);
    EXPECT_TRUE(spinUntil([&] { return mnemix::ThreadsViewControllerWindow::openedCount() == threads + 1; }));
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<mnemix::ThreadsViewControllerWindow*>(top)) top->close();
}

TEST_F(RecordedMomentTest, PanelAndOverlayToggleAndTheChartKeepsItsBand) {
    open(services(store.pool));
    QWidget* panel = view->windowStateView;
    ASSERT_EQ(panel, seen.panel);
    const auto right = [&](QWidget* w) { return w->geometry().x() + w->geometry().width(); };
    EXPECT_EQ(view->wsvWidthAnchor(), 600);
    EXPECT_EQ(panel->width(), 600);
    EXPECT_EQ(right(panel), view->width() - 8);
    EXPECT_EQ(right(view->framePlayer), panel->x() - 8);

    uitest::click(*view->toggleWindowListButton);
    ASSERT_TRUE(spinUntil([&] { return panel->isHidden(); }));
    EXPECT_EQ(view->wsvWidthAnchor(), 0);
    EXPECT_EQ(right(view->framePlayer), view->width() - 16) << "the player ends 16 inside the right edge";
    uitest::shot(*controller->window(), "RecordingsWindowTest/panel-hidden");

    // Any window height: 20 high lines at the top, the chart 64 high below.
    for (int height : {500, 800}) {
        controller->window()->resize(1000, height);
        ASSERT_TRUE(spinUntil([&] { return view->height() == height; }));
        EXPECT_EQ(view->barChartView->height(), 64);
        EXPECT_EQ(view->barChartView->y(), height - 72);
        EXPECT_EQ(view->framePlayer->y() + view->framePlayer->height(), height - 80);
        EXPECT_EQ(view->framePlayer->y(), 92);
        EXPECT_EQ(view->frameInfo->geometry(), QRect(8, 36, 200, 20));
        EXPECT_EQ(view->dateInfo->geometry(), QRect(216, 36, 250, 20));
        EXPECT_EQ(view->speedInfo->geometry(), QRect(474, 36, 200, 20));
        EXPECT_EQ(view->pathInfo->geometry(), QRect(8, 64, 1000 - 108, 20));
        EXPECT_EQ(right(view->openPathButton), 1000 - 8);
        EXPECT_EQ(view->controlHStack->geometry(), QRect(8, 8, 984, 20));
    }
    EXPECT_GE(view->scalePopup->width(), 100);
    EXPECT_LE(view->scalePopup->width(), 200);

    uitest::click(*view->toggleWindowListButton);
    ASSERT_TRUE(spinUntil([&] { return !panel->isHidden(); }));
    EXPECT_EQ(view->wsvWidthAnchor(), 600);
    uitest::click(*view->toggleWindowOverlay);
    EXPECT_TRUE(spinUntil([&] { return view->windowBoundsOverlay->isHidden(); }));
    uitest::click(*view->toggleWindowOverlay);
    EXPECT_TRUE(spinUntil([&] { return !view->windowBoundsOverlay->isHidden(); }));
}

// The export runs from the shown frame to the last; the frame without a
// focused window is passed over without stalling.
TEST_F(RecordedMomentTest, ExportsTheFocusedWindowFromTheShownFrameToTheLast) {
    exportFolder = emptyFolder("export");
    open(services(store.pool));
    ASSERT_TRUE(spinUntil([&] { return showsPicture(); }));
    view->framePlayer->setFrameIndex(1);
    ASSERT_TRUE(spinUntil([&] { return text(view->frameInfo) == "abs:1"; }));
    uitest::click(*view->exportButton);
    ASSERT_TRUE(spinUntil([&] { return controller->isExportingFrames(); }));
    ASSERT_TRUE(spinUntil([&] { return !controller->isExportingFrames(); }, testsupport::hangGuard));
    EXPECT_TRUE(seen.errors.empty());

    const auto index = nlohmann::json::parse(readFile(*exportFolder / "frames.json"));
    ASSERT_EQ(index.size(), 4u) << index.dump();
    const std::size_t exported[] = {1, 2, 4, 5};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& entry = index[i];
        EXPECT_EQ(entry["id"], i + 1);
        EXPECT_NEAR(entry["time"].get<double>() + Date::referenceSince1970, frames[exported[i]] / 600.0,
                    1e-6);
        EXPECT_EQ(entry["title"], "Notes");
        EXPECT_EQ(entry["app"], "Editor");
        QImage png(QString::fromStdString((*exportFolder / (std::to_string(i + 1) + ".png")).string()));
        ASSERT_FALSE(png.isNull());
        // The window's points at the screen's scale of 2, all of it red.
        EXPECT_EQ(png.size(), QSize(400, 200));
        for (QPoint p : {QPoint(4, 4), QPoint(200, 100), QPoint(395, 195)}) {
            const QColor c = png.pixelColor(p);
            EXPECT_TRUE(c.red() > 150 && c.green() < 100 && c.blue() < 100) << p.x() << "," << p.y();
        }
    }
    EXPECT_FALSE(fs::exists(*exportFolder / "5.png"));
    EXPECT_EQ(view->framePlayer->frameIndex(), 5);

    // The same folder again holds files: refused, nothing touched.
    const std::string before = readFile(*exportFolder / "frames.json");
    uitest::click(*view->exportButton);
    ASSERT_TRUE(spinUntil([&] { return seen.errors.size() == 1; }));
    EXPECT_NE(seen.errors[0].find("is not empty"), std::string::npos);
    EXPECT_FALSE(controller->isExportingFrames());
    EXPECT_EQ(readFile(*exportFolder / "frames.json"), before);

    // Started on the last frame, the last frame is exported.
    exportFolder = emptyFolder("last");
    uitest::click(*view->exportButton);
    ASSERT_TRUE(spinUntil([&] { return fs::exists(*exportFolder / "frames.json"); }, testsupport::hangGuard));
    EXPECT_EQ(nlohmann::json::parse(readFile(*exportFolder / "frames.json")).size(), 1u);
    EXPECT_TRUE(fs::exists(*exportFolder / "1.png"));
}

TEST_F(RecordedMomentTest, ASecondPressEndsTheExportWithWhatItHas) {
    exportFolder = emptyFolder("export");
    auto s = services(store.pool);
    std::vector<std::function<void(std::optional<QImage>)>> pending;
    s.frameImage = [&](std::int64_t, std::function<void(std::optional<QImage>)> done) {
        pending.push_back(std::move(done));
    };
    open(std::move(s));
    uitest::click(*view->exportButton);
    ASSERT_TRUE(spinUntil([&] { return pending.size() == 1; }));
    // The first picture arrives; the second is still being decoded when
    // the user ends the export.
    pending[0](screenPicture(0));
    ASSERT_TRUE(spinUntil([&] { return pending.size() == 2; }));
    uitest::click(*view->exportButton);
    ASSERT_TRUE(spinUntil([&] { return !controller->isExportingFrames(); }));
    pending[1](screenPicture(1));
    testsupport::spin(300);
    const auto index = nlohmann::json::parse(readFile(*exportFolder / "frames.json"));
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0]["id"], 1);
    EXPECT_FALSE(fs::exists(*exportFolder / "2.png")) << "a picture after the end is dropped";
}

TEST_F(RecordedMomentTest, FocusAndIntervalSegmentsGoIntoFiltered) {
    open(services(store.pool));
    ASSERT_TRUE(seen.showFocusSegment);
    mnemix::ActiveWindow editor;
    std::vector<mnemix::ActiveWindow> windows;
    ASSERT_TRUE(spinUntil([&] {
        windows = windowState.windows();
        return !windows.empty();
    }));
    editor = windows.front();
    ASSERT_EQ(editor.number, 11);
    seen.showFocusSegment(editor);
    EXPECT_EQ(view->scalePopup->currentText(), "Filtered");
    ASSERT_EQ(items(view->segmentPopup), (std::vector<std::string>{"11 'Notes'      5      0(0)"}));
    std::vector<std::int64_t> focused = frames;
    focused.erase(focused.begin() + 3);
    EXPECT_EQ(shownFrames(), focused) << "every frame but the one without focus";

    const auto at = [&](std::size_t i) { return Date::fromTimeIntervalSince1970(frames[i] / 600.0); };
    notifications.post({"showIntervals", std::map<std::string, std::any>{
                                             {"interval", std::vector<mnemix::DateRange>{
                                                              {at(0), at(0).addingTimeInterval(1)},
                                                              {at(4), at(5).addingTimeInterval(0.5)}}}}});
    ASSERT_TRUE(spinUntil([&] { return view->segmentPopup->count() == 2; }));
    EXPECT_EQ(items(view->segmentPopup)[1], "2 3.5sec      3      0(0)");
    EXPECT_EQ(view->segmentPopup->currentIndex(), 1);
    EXPECT_EQ(shownFrames(), (std::vector<std::int64_t>{frames[0], frames[4], frames[5]}));

    // Ranges without frames and values of other types add nothing.
    const Date later = at(5).addingTimeInterval(60);
    notifications.post({"showIntervals", std::map<std::string, std::any>{
                                             {"interval", std::vector<mnemix::DateRange>{{later, later}}}}});
    notifications.post({"showIntervals", std::map<std::string, std::any>{{"interval", std::string("x")}}});
    notifications.post({"showIntervals", {}});
    testsupport::spin(300);
    EXPECT_EQ(view->segmentPopup->count(), 2);

    // The first custom segment is still there to choose.
    ASSERT_TRUE(uitest::choose(*view->segmentPopup, 0));
    EXPECT_EQ(shownFrames(), focused);
    uitest::shot(*controller->window(), "RecordingsWindowTest/filtered");
    // They belong to the scale, which outlives the window: leave it empty.
    TimeLineScale::defaultScales().back()->customSegments.clear();
}

TEST_F(RecordedMomentTest, WithoutFramesTheTitleSaysSo) {
    reader->setCurrentResult({});
    open(services(store.pool));
    EXPECT_EQ(controller->window()->windowTitle(), "nichts");
    EXPECT_EQ(view->scalePopup->count(), 0);
    EXPECT_EQ(view->segmentPopup->count(), 0);
}

// --- A fixture day

// Friday 1 March 2024 (UTC): six frames between 08:00 and 17:30 and input
// in four minutes of it.
class FixtureDayTest : public RecordingsWindowTest {
protected:
    static Date t(int hour, int minute, int second) {
        return Date::fromTimeIntervalSince1970(1709251200.0 + hour * 3600 + minute * 60 + second);
    }

    void SetUp() override {
        ASSERT_TRUE(activity.ok());
        activity.events(t(8, 0, 10), 3);
        activity.events(t(8, 1, 0), 2);
        activity.events(t(9, 0, 30), 5);
        activity.events(t(13, 30, 0), 1);
        activity.refresh();
        for (Date d : {t(8, 0, 0), t(8, 0, 2), t(8, 59, 58), t(9, 0, 0), t(13, 30, 0), t(17, 30, 12)})
            frames.push_back(frameTime(d));
        recordingstest::record(dir.filePath("recordings").toStdString(), frames, imageWidth, imageHeight,
                               screenPicture);
        reader =
            std::make_unique<mnemix::FrameReader>(dir.filePath("recordings").toStdString(), nullptr, true);
        ASSERT_EQ(reader->currentResult().frames, frames);
    }

    striptest::RecordedActivity activity;
    std::vector<std::int64_t> frames;
};

TEST_F(FixtureDayTest, DISABLED_SegmentsAndChartsOfTheDay) {
    open(services(activity.readOnly()));
    EXPECT_EQ(controller->window()->windowTitle(), "6 '01.03.2024 08:00:00.0000'-'01.03.2024 17:30:12.0000'");
    ASSERT_EQ(controller->activityCounts().size(), 4u);

    struct Case {
        int scale;
        std::vector<std::string> segments;
        std::vector<QPointF> firstChart;
    };
    const std::vector<QPointF> day{{0, 3}, {1, 2}, {2, 5}, {3, 1}};
    const Case cases[] = {
        {1, {"All      6     11(4)"}, day},
        {2,
         {"03-01-2024 17:00:00      1      0(0)", "03-01-2024 13:00:00      1      1(1)",
          "03-01-2024 09:00:00      1      5(1)", "03-01-2024 08:00:00      3      5(2)"},
         {}},
        {3, {"02      6     11(4)"}, day},
        {4, {"08      6     11(4)"}, day},
        {5,
         {"08      3      5(2)", "09      1      5(1)", "13      1      1(1)", "17      1      0(0)"},
         {{0, 3}, {1, 2}}},
        {6, {"Friday         6     11(4)"}, day},
        {0, {"03-01-2024 00:00:00      6     11(4)"}, day},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        ASSERT_TRUE(uitest::choose(*view->scalePopup, c.scale));
        EXPECT_EQ(items(view->segmentPopup), c.segments);
        EXPECT_EQ(view->segmentPopup->currentIndex(), 0);
        const auto& chart = view->barChartView->data();
        ASSERT_TRUE(chart);
        EXPECT_EQ(chart->bars, c.firstChart);
        EXPECT_EQ(chart->label, QString::number(c.firstChart.size()));
        if (c.scale == 2) {
            // The eight o'clock hour: three frames, two minutes of input.
            ASSERT_TRUE(uitest::choose(*view->segmentPopup, 3));
            EXPECT_EQ(view->barChartView->data()->bars, (std::vector<QPointF>{{0, 3}, {1, 2}}));
            EXPECT_EQ(shownFrames(), (std::vector<std::int64_t>{frames[0], frames[1], frames[2]}));
            EXPECT_EQ(view->slider->maximum(), 3);
            uitest::shot(*controller->window(), "RecordingsWindowTest/fixture-day-hour");
        }
    }
    EXPECT_EQ(shownFrames(), frames);
    ASSERT_TRUE(spinUntil([&] { return showsPicture(); }));
    uitest::shot(*controller->window(), "RecordingsWindowTest/fixture-day");
}

TEST(FixtureDay, SegmentsAndChartsOfTheDayInUTC) {
    EXPECT_TRUE(
        testsupport::runInChild("FixtureDayTest.DISABLED_SegmentsAndChartsOfTheDay", "UTC", "C.UTF-8"));
}

}  // namespace

// --- The window-state pane

// The editor was in front until 6.2 s before the moment and changed its
// bounds at 7 s before; the browser was never in front; the terminal left
// the front 10.5 s before, nearest the first frame (10 s before), and
// changed its bounds between. All carry the attribute history the recorder
// writes, through its own encoder.
class WindowStatePaneTest : public RecordedMomentTest {
protected:
    static constexpr QRectF movedEditor{0, 0, 150, 50};
    static constexpr QRectF terminalBounds{300, 20, 100, 25};
    static constexpr QRectF movedTerminal{300, 20, 50, 100};

    void SetUp() override {
        RecordedMomentTest::SetUp();
        const double t = store.at.timeIntervalSince1970();
        mnemix::history::WindowAttributes editor;
        editor.order.append(0, t - 600);
        editor.order.append(1, t - 6.2);
        editor.bounds.append(editorBounds, t - 600);
        editor.bounds.append(movedEditor, t - 7);
        mnemix::history::WindowAttributes browser;
        browser.order.append(1, t - 600);
        browser.bounds.append(browserBounds, t - 600);
        store.execute("update ApplicationWindow set historyBlob = ? where id = 1", {editor.asData()});
        store.execute("update ApplicationWindow set historyBlob = ? where id = 2", {browser.asData()});
        store.execute("update ApplicationWindow set name = null where id = 2");
        auto terminal = detailstest::window(3, 1, 33, 2);
        terminal.bounds = terminalBounds;
        store.addWindow(terminal);
        store.setWindowOrder({1, 2, 3}, 30);
        mnemix::history::WindowAttributes term;
        term.order.append(0, t - 600);
        term.order.append(2, t - 10.5);
        term.bounds.append(terminalBounds, t - 600);
        term.bounds.append(movedTerminal, t - 10.2);
        store.execute("update ApplicationWindow set historyBlob = ? where id = 3", {term.asData()});
    }

    RecordingsServices paneServices() {
        RecordingsServices s = services(store.pool);
        s.makeWindowStateView = nullptr;
        return s;
    }

    QWidget* pane() const {
        return testsupport::namedChild<QWidget>(controller->window(), "activeWindowStateView");
    }
    QWidget* row(std::int64_t id) const {
        return testsupport::namedChild<QWidget>(pane(), ("window-" + std::to_string(id)).c_str());
    }
    QAbstractButton* action(std::int64_t id, const char* name) const {
        return testsupport::namedChild<QAbstractButton>(row(id), name);
    }
    QSize shotSize() const { return testsupport::namedChild<QLabel>(pane(), "shotImage")->pixmap().size(); }
    bool rowsShown() const {
        for (const char* name : {"window-1", "window-2", "window-3"}) {
            const auto rows = testsupport::namedChildren<QWidget>(*pane(), name);
            if (rows.size() != 1 || !rows.front()->isVisible()) return false;
        }
        return true;
    }
    int shownIndex() const { return view->framePlayer->frameIndex(); }
};

TEST_F(WindowStatePaneTest, ListsTheWindowsAndJumpsAndCutsPastPictures) {
    open(paneServices());
    ASSERT_TRUE(pane());
    ASSERT_TRUE(spinUntil([&] { return rowsShown(); }, testsupport::hangGuard));

    // Rows: the title or "<empty>", "id:" with the id, the order.
    EXPECT_EQ(testsupport::namedChild<QLabel>(row(1), "title")->text(), "Notes");
    EXPECT_TRUE(testsupport::namedChild<QLabel>(row(1), "title")->font().bold() ==
                windowState.windows().front().focus);
    EXPECT_EQ(testsupport::namedChild<QLabel>(row(2), "title")->text(), "<empty>");
    EXPECT_TRUE(
        testsupport::namedChild<QLabel>(row(1), "details")->text().startsWith("id:1 org.example.editor"));
    EXPECT_EQ(testsupport::namedChild<QLabel>(row(2), "order")->text(), "1");
    uitest::shot(*controller->window(), "RecordingsWindowTest/window-state-rows");

    // The last stretch in front ends nearest frame 2: "last0" goes to 1.
    uitest::click(*action(1, "last0"));
    ASSERT_TRUE(spinUntil([&] { return shownIndex() == 1; })) << shownIndex();
    ASSERT_TRUE(spinUntil([&] { return rowsShown(); }, testsupport::hangGuard));

    // "Last0" cuts at frame 1, where the editor still had its first bounds;
    // a nearest-frame cut would have the moved ones (300 x 100 when shown).
    uitest::click(*action(1, "Last0"));
    ASSERT_TRUE(spinUntil([&] { return shotSize() == QSize(300, 150); }, testsupport::hangGuard))
        << shotSize().height();
    uitest::shot(*controller->window(), "RecordingsWindowTest/window-state-last0");

    // Never in front: the placeholder stays, even for "Now".
    for (const char* name : {"Now", "Last0"}) {
        uitest::click(*action(2, name));
        testsupport::spin(500);
        EXPECT_EQ(shotSize(), QSize(300, 300)) << name;
    }

    // A slower picture asked for first never replaces the newer answer.
    uitest::click(*action(1, "Last0"));
    uitest::click(*action(2, "Last0"));
    testsupport::spin(1500);
    EXPECT_EQ(shotSize(), QSize(300, 300));

    // A jump to a date before the recorded frames reaches the first frame;
    // one after the last frame finds none and moves nothing.
    const std::pair<const char*, int> jumps[] = {
        {"first0", 0}, {"last0", 1}, {"firstSeen", 0}, {"last0", 1}, {"lastSeen", 1}};
    for (const auto& [name, index] : jumps) {
        ASSERT_TRUE(spinUntil([&] { return rowsShown(); }, testsupport::hangGuard));
        uitest::click(*action(1, name));
        if (std::string(name) == "lastSeen") testsupport::spin(500);
        ASSERT_TRUE(spinUntil([&, index = index] { return shownIndex() == index; })) << name << " " << shownIndex();
    }

    // To the last frame with the slider's End key.
    uitest::click(*view->slider, {view->slider->width() - 4, view->slider->height() / 2});
    ASSERT_TRUE(spinUntil([&] { return view->slider->hasFocus(); }));
    uitest::key("End");
    ASSERT_TRUE(spinUntil([&] { return shownIndex() == 5; }));
    ASSERT_TRUE(spinUntil([&] { return rowsShown() && frameTime(windowState.date) == frames[5]; },
                          testsupport::hangGuard));

    // "Now" at the last frame, long after the editor left the front: the
    // bounds it had then (300 x 100 when shown), not those of its stretch.
    uitest::click(*action(1, "Now"));
    ASSERT_TRUE(spinUntil([&] { return shotSize() == QSize(300, 100); }, testsupport::hangGuard))
        << shotSize().height();
    uitest::shot(*controller->window(), "RecordingsWindowTest/window-state-now");

    // The terminal's stretch ends nearest the first frame: "last0" moves
    // nothing and "Last0" cuts at the stretch's end, before its bounds
    // changed (300 x 75 when shown; the first frame's would be 150 x 300).
    uitest::click(*action(3, "last0"));
    testsupport::spin(500);
    EXPECT_EQ(shownIndex(), 5);
    uitest::click(*action(3, "Last0"));
    ASSERT_TRUE(spinUntil([&] { return shotSize() == QSize(300, 75); }, testsupport::hangGuard))
        << shotSize().height();
    uitest::shot(*controller->window(), "RecordingsWindowTest/window-state-first-frame-stretch");
}

// "front" sends the window state's change notice, then filters the player
// to the window's focus stretches; a window never focused gets the notice
// alone.
TEST_F(WindowStatePaneTest, FrontFiltersThePlayerToTheWindowsFocus) {
    open(paneServices());
    ASSERT_TRUE(pane());
    ASSERT_TRUE(spinUntil([&] { return rowsShown(); }, testsupport::hangGuard));
    // The scale shown at each notice.
    std::vector<std::string> notices;
    QObject::connect(&windowState, &ActiveWindowState::objectWillChange, view,
                     [&] { notices.push_back(view->scalePopup->currentText().toStdString()); });
    const std::string unfiltered = view->scalePopup->currentText().toStdString();
    ASSERT_NE(unfiltered, "Filtered");
    testsupport::spin(500);
    ASSERT_TRUE(notices.empty()) << "a notice the test did not ask for";

    uitest::click(*action(2, "front"));
    ASSERT_TRUE(spinUntil([&] { return !notices.empty(); }));
    testsupport::spin(500);
    EXPECT_EQ(view->scalePopup->currentText().toStdString(), unfiltered);
    EXPECT_EQ(shownFrames(), frames);

    notices.clear();
    ASSERT_TRUE(spinUntil([&] { return rowsShown(); }, testsupport::hangGuard));
    uitest::click(*action(1, "front"));
    ASSERT_TRUE(spinUntil([&] { return view->scalePopup->currentText() == "Filtered"; }));
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front(), unfiltered) << "the notice comes before the filter";
    EXPECT_EQ(items(view->segmentPopup), (std::vector<std::string>{"11 'Notes'      5      0(0)"}));
    std::vector<std::int64_t> focused = frames;
    focused.erase(focused.begin() + 3);
    EXPECT_EQ(shownFrames(), focused) << "every frame but the one without focus";
    uitest::shot(*controller->window(), "RecordingsWindowTest/window-state-front");
    // They belong to the scale, which outlives the window: leave it empty.
    TimeLineScale::defaultScales().back()->customSegments.clear();
}
