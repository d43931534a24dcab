// test-labels: display
//
// The debug player over a recorded folder: the model's values before and
// after its refresh, the slider's whole index, a growing frame list, free(),
// and the view driven by real clicks under the rig's X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "EventLoop.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "common/MediaTime.h"
#include "framekit/FramePlayerModel.h"
#include "framekit/FrameReader.h"
#include "framekit/tests/CodedMovies.h"
#include "framekit/views/DebugPlayerView.h"

using namespace mnemix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A named part of the debug view.
template <class T>
T* part(QWidget* view, const char* name) {
    return view->findChild<T*>(QLatin1String(name));
}

using testsupport::clickAt;
using testsupport::xdotool;

// The window manager places and sizes a new window in several steps: a
// widget's place on screen is taken once it held still for a moment.
bool settled(QWidget& widget) {
    QRect last;
    int still = 0;
    return testsupport::spinUntil([&] {
        const QRect now(widget.mapToGlobal(QPoint()), widget.size());
        still = now == last ? still + 1 : 0;
        last = now;
        testsupport::spin(50);
        return still >= 4;
    });
}

std::string timeOf(std::int64_t pts) {
    return CMTime::make(pts, 600).asDate();
}

// 60 frames one second apart in one recording folder, written once.
class DebugPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QTemporaryDir;
        codedmovies::writeRecording(fs::path(root->path().toStdString()) / "rec-a", 60,
                                    codedmovies::threeRenditions());
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }

    void SetUp() override {
        reader = std::make_unique<FrameReader>(root->path().toStdString(), nullptr, true);
        ASSERT_EQ(reader->currentResult().frameCount(), 60);
    }
    void TearDown() override {
        model.reset();
        testsupport::spin(20);
    }

    bool refreshed(std::function<bool()> condition) {
        return testsupport::spinUntil([&] {
            model->refresh();
            return condition();
        });
    }

    static inline QTemporaryDir* root = nullptr;
    std::unique_ptr<FrameReader> reader;
    std::unique_ptr<FramePlayerModel> model;
};

}  // namespace

TEST(DebugPlayerEmpty, NoFramesLeaveThePlayerWithoutAFrameAndTheTextsEmpty) {
    QTemporaryDir empty;
    FrameReader reader(empty.path().toStdString(), nullptr, true);
    FramePlayerModel model(reader);
    EXPECT_EQ(model.frameCount(), 0);
    EXPECT_EQ(model.sliderRange(), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(model.framePlayer()->frameIndex(), -1);
    model.refresh();
    EXPECT_EQ(model.sliderPos(), -1);
    EXPECT_EQ(model.frameIndex(), -1);
    EXPECT_TRUE(model.time().isEmpty());
    EXPECT_TRUE(model.file().isEmpty());
}

// Readers of 0, 1 and 120 frames; the 120-frame reader first knows 100 of
// them.
struct ReaderSize {
    int frames;
    int knownFirst;
    double firstSliderPos;  // after the first refresh
    int playerIndexAt41;    // the player's index once the slider is at 41.7
};

class DebugPlayerSizes : public ::testing::TestWithParam<ReaderSize> {};

TEST_P(DebugPlayerSizes, FieldsFollowThePlayerTheListGrowsAndFreeStopsEverything) {
    const ReaderSize row = GetParam();
    QTemporaryDir root;
    if (row.frames > 0)
        codedmovies::writeRecording(fs::path(root.path().toStdString()) / "rec", row.frames,
                                    {{96, 54, "high"}});
    FrameReader reader(root.path().toStdString(), nullptr, true);
    const FrameReaderResult all = reader.currentResult();
    ASSERT_EQ(all.frameCount(), row.frames);
    FrameReaderResult first = all;
    first.frames.resize(static_cast<std::size_t>(row.knownFirst));
    reader.setCurrentResult(first);

    FramePlayerModel model(reader);
    const double top = row.knownFirst > 0 ? row.knownFirst - 1 : 0;
    EXPECT_EQ(model.frameCount(), row.knownFirst);
    EXPECT_EQ(model.sliderRange(), (std::pair<double, double>{0, top}));
    // The player reports its first position; the next tick takes it.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        model.refresh();
        return model.sliderPos() == row.firstSliderPos && model.file().isEmpty() == (row.frames == 0);
    })) << model.sliderPos()
        << " " << model.file().toStdString();
    EXPECT_EQ(model.frameIndex(), static_cast<int>(row.firstSliderPos));
    EXPECT_EQ(model.time().isEmpty(), row.frames == 0);
    EXPECT_EQ(model.file().isEmpty(), row.frames == 0) << model.file().toStdString();

    model.setSliderPos(41.7);
    EXPECT_EQ(model.sliderPos(), 41.7);
    EXPECT_EQ(model.frameIndex(), 41) << "truncated toward zero";
    EXPECT_EQ(model.framePlayer()->frameIndex(), row.playerIndexAt41);

    reader.setCurrentResult(all);
    emit reader.framesCountDidChange();
    emit reader.framesDidChange();
    testsupport::spin(50);  // both events delivered
    EXPECT_EQ(model.framePlayer()->frameCount(), row.frames);
    EXPECT_EQ(model.frameCount(), row.frames);
    EXPECT_EQ(model.sliderRange(), (std::pair<double, double>{0, row.frames > 0 ? row.frames - 1 : 0}));
    EXPECT_EQ(model.framePlayer()->frameIndex(), row.playerIndexAt41) << "the position stays";
    // The refresh catches up with the player before it stops.
    ASSERT_TRUE(testsupport::spinUntil([&] { return model.sliderPos() == row.playerIndexAt41; }));

    model.free();
    const auto before = std::make_tuple(model.frameCount(), model.frameIndex(), model.sliderPos(),
                                        model.sliderRange(), model.time(), model.file());
    reader.setCurrentResult(FrameReaderResult{});
    emit reader.framesCountDidChange();
    emit reader.framesDidChange();
    testsupport::spin(300);  // three ticks of a refresh that no longer runs
    EXPECT_EQ(std::make_tuple(model.frameCount(), model.frameIndex(), model.sliderPos(), model.sliderRange(),
                              model.time(), model.file()),
              before);
    EXPECT_EQ(model.framePlayer()->frameCount(), row.frames);
    EXPECT_EQ(model.framePlayer()->frameIndex(), row.playerIndexAt41);
}

INSTANTIATE_TEST_SUITE_P(Readers, DebugPlayerSizes,
                         ::testing::Values(ReaderSize{0, 0, -1, -1}, ReaderSize{1, 1, 0, 0},
                                           ReaderSize{120, 100, 0, 41}),
                         [](const auto& info) { return std::to_string(info.param.frames) + "Frames"; });

TEST_F(DebugPlayer, TheRefreshFollowsThePlayerAndTheSliderMovesItByWholeIndices) {
    model = std::make_unique<FramePlayerModel>(*reader);
    const auto& frames = reader->currentResult().frames;
    EXPECT_EQ(model->frameCount(), 60);
    EXPECT_EQ(model->sliderRange(), (std::pair<double, double>{0, 59}));
    ASSERT_TRUE(refreshed([&] { return !model->file().isEmpty(); }));
    EXPECT_EQ(model->sliderPos(), 0);
    EXPECT_EQ(model->frameIndex(), 0);
    EXPECT_EQ(model->time().toStdString(), timeOf(frames[0]));
    EXPECT_TRUE(model->file().endsWith(".mov")) << model->file().toStdString();
    EXPECT_TRUE(model->file().startsWith(root->path() + "/rec-a/")) << model->file().toStdString();

    model->setSliderPos(41.7);
    EXPECT_EQ(model->framePlayer()->frameIndex(), 41);
    EXPECT_EQ(model->frameIndex(), 41);
    ASSERT_TRUE(refreshed([&] { return model->time().toStdString() == timeOf(frames[41]); }));
    EXPECT_EQ(model->sliderPos(), 41);

    // Beyond the end the player stops at the last frame; the model keeps
    // what was asked until the refresh brings it back.
    model->setSliderPos(500);
    EXPECT_EQ(model->framePlayer()->frameIndex(), 59);
    EXPECT_EQ(model->frameIndex(), 500);
    ASSERT_TRUE(refreshed([&] { return model->frameIndex() == 59; }));
}

TEST_F(DebugPlayer, AGrowingListWidensTheRangeAndFreeEndsTheFollowing) {
    // The reader first knows 40 of the 60 frames.
    FrameReaderResult all = reader->currentResult();
    FrameReaderResult first = all;
    first.frames.resize(40);
    reader->setCurrentResult(first);
    model = std::make_unique<FramePlayerModel>(*reader);
    EXPECT_EQ(model->sliderRange(), (std::pair<double, double>{0, 39}));
    model->setSliderPos(12);

    reader->setCurrentResult(all);
    emit reader->framesCountDidChange();
    emit reader->framesDidChange();
    ASSERT_TRUE(testsupport::spinUntil([&] { return model->frameCount() == 60; }));
    EXPECT_EQ(model->sliderRange(), (std::pair<double, double>{0, 59}));
    EXPECT_EQ(model->framePlayer()->frameCount(), 60);
    EXPECT_EQ(model->framePlayer()->frameIndex(), 12) << "the shown frame stays";

    model->free();
    reader->setCurrentResult(first);
    emit reader->framesCountDidChange();
    emit reader->framesDidChange();
    testsupport::spin(50);
    EXPECT_EQ(model->frameCount(), 60);
    EXPECT_EQ(model->framePlayer()->frameCount(), 60);
    EXPECT_EQ(model->framePlayer()->frameReader(), nullptr);
}

TEST_F(DebugPlayer, TheViewShowsTheFrameItsSliderPicksAndOpensTheMovieFolder) {
    model = std::make_unique<FramePlayerModel>(*reader);
    std::vector<QString> opened;
    DebugPlayerView view(*model, false, [&](const QString& folder) { opened.push_back(folder); });
    view.resize(768, 480);
    view.move(60, 60);
    view.show();
    // Placed by the window manager (its frame drawn) before anything is
    // clicked.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return view.windowHandle() && view.windowHandle()->isExposed() &&
               view.frameGeometry().height() > view.geometry().height();
    }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return part<QLabel>(&view, "counter")->text() == "0/60"; }))
        << part<QLabel>(&view, "counter")->text().toStdString();
    EXPECT_EQ(part<QLabel>(&view, "offlineStatus")->text(), FramePlayerModel::offlineStatusText);
    EXPECT_EQ(part<QPushButton>(&view, "reload")->text(), "reload");

    // Dragging the knob to three quarters of the groove picks a frame there.
    QSlider& slider = *part<QSlider>(&view, "slider");
    ASSERT_TRUE(settled(slider));
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.value();
    const QRect groove =
        slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
    const QRect knob =
        slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    const QPoint from = slider.mapToGlobal(knob.center());
    const QPoint to = slider.mapToGlobal(QPoint(groove.left() + groove.width() * 3 / 4, knob.center().y()));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return QCursor::pos() == from; }));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return slider.isSliderDown(); }));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return QCursor::pos() == to; }));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !slider.isSliderDown(); }));
    const int picked = slider.value();
    EXPECT_NEAR(picked, 44, 4) << "three quarters of 0 ... 59";
    EXPECT_EQ(model->framePlayer()->frameIndex(), picked);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto image = model->framePlayer()->getImage();
            return image && codedmovies::decodedIndex(*image) == picked;
        },
        testsupport::hangGuard))
        << "the player shows the picked frame";
    const QString pickedTime = QString::fromStdString(timeOf(reader->currentResult().frames[picked]));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return part<QLabel>(&view, "counter")->text() == QString::number(picked) + "/60" &&
               part<QLabel>(&view, "time")->text() == pickedTime;
    })) << part<QLabel>(&view, "counter")->text().toStdString()
        << " " << part<QLabel>(&view, "time")->text().toStdString();
    QDir().mkpath(testsupport::screenshotFolder() + "/FramePlayerModelTest");
    view.repaint();
    QApplication::processEvents();
    EXPECT_FALSE(testsupport::saveScreenshot(view, "FramePlayerModelTest/debug-player").empty());

    clickAt(*part<QLabel>(&view, "file"), part<QLabel>(&view, "file")->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.front(), root->path() + "/rec-a");

    // The reload reads the folder again and keeps the frames.
    clickAt(*part<QPushButton>(&view, "reload"), part<QPushButton>(&view, "reload")->rect().center());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return part<QLabel>(&view, "counter")->text().endsWith("/60"); }));
    view.close();
}

TEST_F(DebugPlayer, TheBareViewLeavesOutTheOfflineStatus) {
    model = std::make_unique<FramePlayerModel>(*reader);
    const auto view = FramePlayerView(*model, true);
    EXPECT_EQ(part<QLabel>(view.get(), "offlineStatus"), nullptr);
    EXPECT_NE(part<QPushButton>(view.get(), "reload"), nullptr);
    EXPECT_NE(part<QLabel>(view.get(), "counter"), nullptr);
}

namespace {

std::vector<fs::path> moviesIn(const fs::path& folder) {
    std::vector<fs::path> movies;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".mov") movies.push_back(entry.path());
    return movies;
}

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// Frames of a movie that cannot be read show as unavailable instead of the
// last picture; the other movie's frames still play, and the frames come
// back once the movie does.
TEST(DebugPlayerUnavailable, AnUnreadableMovieShowsItsFramesAsUnavailableUntilItReturns) {
    QTemporaryDir root;
    const fs::path folder(root.path().toStdString());
    const std::vector<MovieWriter::Config> high{{384, 216, "high"}};
    codedmovies::writeRecording(folder / "rec-a", 30, high);
    codedmovies::writeRecording(folder / "rec-b", 30, high, codedmovies::firstPts + 60 * 600);
    const auto movies = moviesIn(folder / "rec-b");
    ASSERT_EQ(movies.size(), 1u);
    const fs::path movie = movies.front();
    const std::string intact = bytesOf(movie);

    FrameReader reader(folder.string(), nullptr, true);
    ASSERT_EQ(reader.currentResult().frameCount(), 60);
    FramePlayerModel model(reader);
    DebugPlayerView view(model, true);
    view.resize(640, 400);
    view.show();
    FramePlayer& player = *model.framePlayer();
    // The decoded picture of the player's frame; -1 while none is shown.
    const auto shown = [&] {
        const auto image = player.getImage();
        return image ? codedmovies::decodedIndex(*image) : -1;
    };
    const auto showsFrame = [&](int index) {
        model.setSliderPos(index);
        return testsupport::spinUntil([&] { return shown() == index % 30; }, testsupport::hangGuard);
    };
    ASSERT_TRUE(showsFrame(5));

    // The movie of the later frames becomes unreadable.
    writeBytes(movie, std::string(4096, 'x'));
    model.setSliderPos(40);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !player.getImage(); }, testsupport::hangGuard))
        << "still shows frame " << shown() << " at index " << player.frameIndex();
    testsupport::spin(300);
    EXPECT_FALSE(player.getImage()) << "the earlier frame came back: " << shown();
    QDir().mkpath(testsupport::screenshotFolder() + "/FramePlayerModelTest");
    view.repaint();
    QApplication::processEvents();
    EXPECT_FALSE(testsupport::saveScreenshot(view, "FramePlayerModelTest/frame-unavailable").empty());

    // The readable movie's frames still play.
    EXPECT_TRUE(showsFrame(7));

    // Back on the disk, its frames show again on the next moves.
    writeBytes(movie, intact);
    int step = 0;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const int index = 41 + step++ % 2;
            model.setSliderPos(index);
            testsupport::spin(100);
            return shown() == index % 30;
        },
        testsupport::hangGuard))
        << "shows " << shown();
    view.close();
}
