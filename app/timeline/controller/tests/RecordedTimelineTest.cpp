// test-labels: display slow
// The timeline over what the real recorder stored, made hidden as the app
// makes it at its start: its first open shows the whole day on the activity
// strip with the typed keys, and its replay of the day shows the frame the
// slider is moved to.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "../../../shell/AppStart.h"
#include "../../../tags/capture/tests/RecorderTagsFixture.h"
#include "ControllerFixture.h"
#include "HangGuard.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "history/ActiveWindow.h"
#include "history/HistorizedActiveWindowState.h"
#include "monitor/SystemMonitor.h"
#include "timeline/controller/FrameAnnotations.h"
#include "timeline/details/FrameDetailsController.h"
#include "timeline/overlays/OCRSelectView.h"
#include "timeline/slider/MnemixScaleView.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/strip/MnemixIntervalItem.h"
#include "timeline/strip/MnemixIntervalsCollectionView.h"
#include "xray/OCRWindowController.h"

using namespace std::chrono_literals;

namespace {

class RecordedTimelineTest : public testsupport::RecorderTagsFixture {
protected:
    void TearDown() override {
        if (controller) {
            controller->quit();
            delete controller->mnemixWindow();
        }
        controller.reset();
        uitest::pointerAway();
        testsupport::RecorderTagsFixture::TearDown();
    }

    // Keys typed while the recorder runs, then its frames; the app's
    // read-only pool of app.db, and the timeline with its window made hidden
    // as at the app's start.
    void recordAndMakeTimeline() {
        for (int i = 0; i < 12; ++i) uitest::key("a");
        reader = recordedFrames(8);
        ASSERT_TRUE(reader);
        mnemix::SystemMonitor::shared().openRO((root / "app.db").string());
        configFolder = std::make_unique<QTemporaryDir>();
        defaults = std::make_unique<platform::UserDefaults>("recorded.timeline.test",
                                                            configFolder->filePath("config").toStdString());
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = defaults.get();
        environment.processEnvironment = std::map<std::string, std::string>{
            {"XDG_CONFIG_HOME", configFolder->filePath("config").toStdString()}};
        config = std::make_unique<tavrinox::AppConfig>(std::move(environment));
        dock = std::make_unique<tavrinox::DockModeManager>(policy, mnemix::makeQtMainTimer);
        tavrinox::MnemixModeServices services;
        services.config = config.get();
        services.dock = dock.get();
        services.frameReader = [this] { return reader.get(); };
        services.isAudioRecording = [] { return false; };
        // The timeline pauses capture while it is open, as in the app: the
        // frames after it go to a movie of their own.
        const auto link = recorder.link;
        services.recorder = tavrinox::MnemixRecorderLink{
            [link](std::function<void(bool)> reply) {
                auto proxy = link->service();
                if (!proxy) return false;
                proxy->isRunning([reply = std::move(reply)](bool running) { reply(running); });
                return true;
            },
            [link] { link->stop(); }, [link] { link->start([](bool, tavrinox::RequestError) {}); }};
        controller = std::make_unique<tavrinox::MnemixModeController>(std::move(services));
        tavrinox::makeTimelineWindow(*controller, *config);
    }

    // `onLaunch` runs on the launch notice, before the event loop runs again.
    void launch(const tavrinox::MnemixMode& mode, const std::function<void()>& onLaunch = {}) {
        bool launched = false;
        auto connection =
            QObject::connect(controller.get(), &tavrinox::MnemixModeController::mnemixModeDidLaunch, [&] {
                launched = true;
                if (onLaunch) onLaunch();
            });
        controller->launch(false, mode, true);
        ASSERT_TRUE(testsupport::spinUntil([&] { return launched && controller->loadingTasks() == 0; },
                                           testsupport::hangGuard));
        QObject::disconnect(connection);
        ASSERT_TRUE(testsupport::spinUntil([&] { return controller->mnemixWindow()->isVisible(); }));
    }

    // The timeline over the recorded frames, opened as the user opens it,
    // once it shows a picture.
    void openOnRecordedFrames() {
        recordAndMakeTimeline();
        if (HasFatalFailure()) return;
        launch(tavrinox::MnemixMode::regular());
        if (HasFatalFailure()) return;
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return controller->framePlayer()->getImage().has_value(); }));
    }

    tavrinox::MnemixIntervalsCollectionView* strip() const {
        return testsupport::namedChild<tavrinox::MnemixIntervalsCollectionView>(controller->view(),
                                                                                "collectionView");
    }

    // The recorded windows at the newest frame: lifetime, order and focus.
    std::string windowsAtTheNewestFrame() const {
        const auto newest = reader ? reader->currentResult().lastFrame() : std::nullopt;
        if (!newest) return "no frame";
        return windowsAt(*newest);
    }

    // The windows of the last hour as they stood at a frame.
    std::string windowsAt(std::int64_t frame) const {
        const mnemix::Date at = dateOfFrame(frame);
        std::string text = "frame " + std::to_string(frame) + "\n";
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        pool->read([&](mnemix::sql::Database& db) {
            for (const auto& w : mnemix::ActiveWindow::fetchAll(db, at.addingTimeInterval(-3600), at)) {
                const auto then = w.at(at);
                text += w.localizedName + " seen " + std::to_string(mnemix::pts(w.firstSeenAt)) + ".." +
                        std::to_string(mnemix::pts(w.lastSeenAt)) + " order " +
                        std::to_string(then.order.value_or(-9)) + " focus " + std::to_string(then.focus) +
                        " on screen " + std::to_string(then.isOnscreen.value_or(false)) + " bounds " +
                        std::to_string(then.bounds.has_value()) + "\n";
            }
        });
        return text;
    }

    // A page of words over the screen, as a document a user reads, shown
    // while the recorder records it. The boxes come from Tesseract's layout
    // of the picture, which finds no text over the recorder's full-screen
    // colours, even in a white window.
    void showWords() {
        words.setStyleSheet("background: white;");
        QFont font;
        font.setPixelSize(48);
        font.setBold(true);
        for (const auto& [text, at] : {std::pair{"harbor lantern orchard", QPoint(200, 240)},
                                       std::pair{"copper falcon meadow", QPoint(200, 640)}}) {
            auto label = std::make_unique<QLabel>(text, &words);
            label->setStyleSheet("color: black;");
            label->setFont(font);
            label->move(at);
            wordLines.push_back(std::move(label));
        }
        words.showFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&words, testsupport::hangGuardMs));
        testsupport::spin(1500);
        for (const auto& label : wordLines)
            wordsAt.emplace_back(label->mapToGlobal(QPoint(0, 0)), label->size());
    }

    // The timeline over the recorded words, which then leave the screen;
    // frames enough of them that a move of a few frames lands on one.
    void openOnRecordedWords() {
        showWords();
        if (HasFatalFailure()) return;
        recorder.waitForFrames(recorder.frames->countSince(0) + 6);
        if (HasFatalFailure()) return;
        openOnRecordedFrames();
        if (HasFatalFailure()) return;
        words.hide();
    }

    tavrinox::OCRSelectView* selectionLayer() const {
        return testsupport::namedChild<tavrinox::OCRSelectView>(controller->view(), "ocrSelectView");
    }

    // The text boxes the layout found on the shown frame inside each line's
    // place, in frame pixels, once there are some in both; none when they
    // did not come.
    std::vector<QRectF> wordBoxes(const tavrinox::OCRSelectView& layer) const {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const auto inImage = [&](QRect onScreen) {
            const double sx = layer.imageSize().width() / screen->geometry().width();
            const double sy = layer.imageSize().height() / screen->geometry().height();
            return QRectF(onScreen.x() * sx, onScreen.y() * sy, onScreen.width() * sx,
                          onScreen.height() * sy);
        };
        std::vector<QRectF> text(wordsAt.size());
        const bool found = testsupport::spinUntil(
            [&] {
                for (std::size_t i = 0; i < wordsAt.size(); ++i) {
                    text[i] = QRectF();
                    for (const QRectF& box : layer.textlines())
                        if (inImage(wordsAt[i]).contains(box.center())) text[i] |= box;
                }
                return std::none_of(text.begin(), text.end(), [](const QRectF& r) { return r.isEmpty(); });
            },
            testsupport::hangGuard);
        EXPECT_TRUE(found) << layer.textlines().size()
                           << " text boxes on the frame, not in both lines' places";
        return found ? text : std::vector<QRectF>{};
    }

    // A frame pixel's place on the layer.
    static QPoint onLayer(const tavrinox::OCRSelectView& layer, QPointF image) {
        return QPoint(static_cast<int>(image.x() * layer.width() / layer.imageSize().width()),
                      static_cast<int>(image.y() * layer.height() / layer.imageSize().height()));
    }

    // A real drag over `over` (frame pixels).
    static void dragOver(tavrinox::OCRSelectView& layer, const QRectF& over) {
        uitest::mouseDown(layer, onLayer(layer, over.topLeft() + QPointF(2, 2)));
        uitest::pointerTo(layer.mapToGlobal(onLayer(layer, over.center())));
        uitest::pointerTo(layer.mapToGlobal(onLayer(layer, over.bottomRight() - QPointF(2, 2))));
        uitest::mouseUp();
    }

    // Whether the layer paints anything over the frame (a selection, an
    // outline): its own painting alone, on a transparent picture.
    static bool drawsOverTheFrame(tavrinox::OCRSelectView& layer) {
        QImage painted(layer.size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        layer.render(&painted, QPoint(), QRegion(), QWidget::RenderFlags());
        for (int y = 0; y < painted.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
            for (int x = 0; x < painted.width(); ++x)
                if (qAlpha(line[x]) != 0) return true;
        }
        return false;
    }

    std::unique_ptr<mnemix::FrameReader> reader;
    std::unique_ptr<QTemporaryDir> configFolder;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<tavrinox::AppConfig> config;
    tavrinox::NoDesktopPolicy policy;
    std::unique_ptr<tavrinox::DockModeManager> dock;
    std::unique_ptr<tavrinox::MnemixModeController> controller;
    QWidget words;
    std::vector<std::unique_ptr<QLabel>> wordLines;
    std::vector<QRect> wordsAt;
};

TEST_F(RecordedTimelineTest, TheFirstOpenShowsEveryHourOfTheDayWithTheTypedKeys) {
    if (HasFatalFailure()) return;
    recordAndMakeTimeline();
    if (HasFatalFailure()) return;
    launch(tavrinox::MnemixMode::regular());
    if (HasFatalFailure()) return;
    testsupport::spin(500);
    uitest::screenShot("RecordedTimeline/first-open");

    // The day's page: all 24 hours on screen, each with its label.
    auto* cells = strip();
    ASSERT_TRUE(cells);
    std::map<std::string, tavrinox::MnemixIntervalItem*> shown;
    for (const tavrinox::IndexPath& p : cells->indexPathsForVisibleItems())
        if (auto* item = cells->item(p); item && item->isVisible() && !item->visibleRegion().isEmpty())
            if (const auto legend = item->legend(); !legend.empty()) shown[legend.front()] = item;
    std::vector<std::string> labels, expected;
    for (const auto& [label, item] : shown) labels.push_back(label);
    for (int hour = 0; hour < 24; ++hour)
        expected.push_back(QString::asprintf("%02d:00", hour).toStdString());
    EXPECT_EQ(labels, expected);
    // The keys typed in the newest frame's hour stand as a bar.
    const auto newest = QDateTime::fromMSecsSinceEpoch(reader->currentResult().frames.back() * 1000 / 600);
    const auto hour = shown.find(newest.toString("HH:00").toStdString());
    ASSERT_NE(hour, shown.end());
    double highest = 0;
    for (const auto& bar : hour->second->graph()->bars) highest = std::max(highest, bar.value);
    EXPECT_GT(highest, 0);
    double tallest = 0;
    for (const QRectF& bar : hour->second->graph()->barGeometry().barRects)
        tallest = std::max(tallest, bar.height());
    EXPECT_GT(tallest, 4) << "quiet bars are 4 high";
}

// The replay of the day, opened as the daily overview opens it after the
// timeline was shown and closed (its players given up, capture paused while
// it stood open): paused by Space, each click on the slider's scale shows
// the frame there, not the one the timeline showed last.
TEST_F(RecordedTimelineTest, TheReplayShowsTheFrameTheSliderIsMovedTo) {
    if (HasFatalFailure()) return;
    openOnRecordedFrames();
    if (HasFatalFailure()) return;
    auto* player = controller->framePlayer();
    const auto centre = [](const QImage& image) { return image.pixel(image.rect().center()); };
    const QRgb newest = centre(*player->getImage());
    controller->quit();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->mnemixWindow()->isVisible(); }));
    // More frames after the close, as in a day.
    recorder.waitForFrames(reader->currentResult().frames.size() + 8);
    if (HasFatalFailure()) return;
    bool updated = false;
    reader->updateFromRecorder(true, false, [&] { updated = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return updated; }, testsupport::hangGuard));
    const std::vector<std::int64_t> frames = reader->currentResult().frames;
    const auto day = QDateTime::fromMSecsSinceEpoch(frames.back() * 1000 / 600).date().startOfDay();
    // The replay plays at 32 times: its few seconds of frames are over, and
    // the timeline closed, before a key the test types could stop it.
    launch(tavrinox::MnemixMode::playback(
               frames, mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(day.toSecsSinceEpoch()))),
           [&] { controller->setSpeed(mnemix::PlayerSpeed::paused); });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testsupport::spinUntil([&] { return player->speed() == mnemix::PlayerSpeed::paused; }));
    auto* slider = testsupport::namedChild<tavrinox::MnemixSliderView>(controller->view(), "slider");
    ASSERT_TRUE(slider);
    tavrinox::MnemixScaleView* scale = slider->scale();
    // The scale spans the replayed frames: each click lands on another
    // frame, whose picture replaces the one before. The replay stands on
    // its first frame: the first click goes far from it.
    QRgb shown = newest;
    for (const double at : {0.98, 0.5, 0.02}) {
        SCOPED_TRACE(at);
        const int before = player->frameIndex();
        uitest::click(*scale, QPoint(static_cast<int>(scale->width() * at), scale->height() / 2));
        ASSERT_TRUE(testsupport::spinUntil([&] { return player->frameIndex() != before; }));
        EXPECT_TRUE(testsupport::spinUntil([&] {
            const auto image = player->getImage();
            return image && centre(*image) != shown;
        })) << "the picture stayed on the frame shown before";
        if (const auto image = player->getImage()) shown = centre(*image);
        uitest::screenShot("RecordedTimeline/replay-" + std::to_string(static_cast<int>(at * 100)));
    }
}

// The timeline's own search asks the focus history (window titles, app
// names), not the screen text: a word only seen on screen matches nothing,
// which the hint says, and the picture of the frame before goes.
TEST_F(RecordedTimelineTest, ASearchThatMatchesNoWindowSaysSoAndShowsNoPicture) {
    if (HasFatalFailure()) return;
    openOnRecordedFrames();
    if (HasFatalFailure()) return;
    auto* player = controller->framePlayer();

    uitest::click(*testsupport::namedChild<QWidget>(controller->view(), "searchButton"));
    auto* field = testsupport::namedChild<QWidget>(controller->view(), "searchField");
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->isVisible() && field->hasFocus(); }));
    uitest::type("nightjar");
    uitest::key("Return");
    auto* hint = testsupport::namedChild<QLabel>(controller->view(), "searchHintLabel");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return hint->isVisible() && hint->text().contains("Nothing in the window titles"); },
        testsupport::hangGuard))
        << hint->text().toStdString();
    EXPECT_TRUE(hint->text().startsWith("Search: nightjar\n")) << hint->text().toStdString();
    EXPECT_EQ(player->frameCount(), 0);
    EXPECT_FALSE(player->getImage().has_value()) << "the frame before the search is still shown";
    testsupport::spin(300);
    uitest::screenShot("RecordedTimeline/search-no-window-matched");
}

// Ctrl+C in the timeline without a text selection copies the frame, as
// Copy Frame does.
TEST_F(RecordedTimelineTest, CopyWithoutASelectionGivesTheFrame) {
    if (HasFatalFailure()) return;
    openOnRecordedFrames();
    if (HasFatalFailure()) return;
    auto* player = controller->framePlayer();
    QApplication::clipboard()->clear();
    uitest::key("ctrl+c");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const QMimeData* data = QApplication::clipboard()->mimeData();
            return data && data->hasFormat("image/png");
        },
        testsupport::hangGuard));
    const QImage copied = QImage::fromData(QApplication::clipboard()->mimeData()->data("image/png"), "PNG");
    EXPECT_EQ(copied.size(), player->getImage()->size());
}

// Words on screen while the recorder runs: in the timeline a drag over them
// on the recorded frame selects them, the X-Ray panel reads the selection,
// and Ctrl+C puts those words on the clipboard, with no line break before
// them; a new drag's Ctrl+C, pressed before its reading is in, copies the
// new selection's words, not the previous ones.
TEST_F(RecordedTimelineTest, CopyOfATextSelectionOnARecordedFrameGivesItsWords) {
    if (HasFatalFailure()) return;
    openOnRecordedWords();
    if (HasFatalFailure()) return;
    auto* layer = selectionLayer();
    ASSERT_TRUE(layer);
    const std::vector<QRectF> text = wordBoxes(*layer);
    ASSERT_FALSE(text.empty());
    const auto copied = [&] {
        QApplication::clipboard()->clear();
        uitest::key("ctrl+c");
        EXPECT_TRUE(testsupport::spinUntil([&] { return !QApplication::clipboard()->text().isEmpty(); },
                                           testsupport::hangGuard));
        return QApplication::clipboard()->text();
    };

    dragOver(*layer, text[0]);
    ASSERT_TRUE(testsupport::spinUntil([&] { return layer->selectionShown() && !layer->pressed(); }));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return tavrinox::OCRWindowController::shared().newestResult().contains("lantern"); },
        testsupport::hangGuard))
        << tavrinox::OCRWindowController::shared().text().toStdString();
    uitest::screenShot("RecordedTimeline/text-selection");
    const QString first = copied();
    EXPECT_TRUE(first.contains("harbor lantern orchard")) << first.toStdString();
    EXPECT_FALSE(first.startsWith('\n')) << first.toStdString();

    // At once after the drag: the panel is still reading the new selection.
    dragOver(*layer, text[1]);
    const QString second = copied();
    EXPECT_TRUE(second.contains("falcon")) << second.toStdString();
    EXPECT_FALSE(second.contains("lantern")) << second.toStdString();
    EXPECT_FALSE(second.startsWith('\n')) << second.toStdString();
}

// A selection belongs to the frame it was made on: moved to another frame,
// by a key with the pointer gone from the frame or by the wheel over an
// empty part of it, the timeline draws nothing over the new frame, also
// once that frame's text lines are found.
TEST_F(RecordedTimelineTest, ASelectionGoesWhenAnotherFrameIsShown) {
    if (HasFatalFailure()) return;
    openOnRecordedWords();
    if (HasFatalFailure()) return;
    auto* layer = selectionLayer();
    ASSERT_TRUE(layer);
    auto* player = controller->framePlayer();
    auto* slider = testsupport::namedChild<tavrinox::MnemixSliderView>(controller->view(), "slider");
    ASSERT_TRUE(slider);
    struct Case {
        const char* name;
        std::function<void(const std::vector<QRectF>& text)> move;
    };
    const std::vector<Case> cases{
        {"key-with-the-pointer-on-the-slider",
         [&](const std::vector<QRectF>&) {
             uitest::pointerInto(*slider->scale());
             uitest::key("Left");
         }},
        {"wheel-below-the-lines",
         [&](const std::vector<QRectF>& text) {
             // Below the lower line: the upper one's selection opened X-Ray over the frame's top.
             uitest::pointerTo(layer->mapToGlobal(
                 onLayer(*layer, QPointF(text[1].left() + 4, text[1].bottom() + text[1].height()))));
             ASSERT_TRUE(testsupport::xdotool({"click", "4"}));
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<QRectF> text = wordBoxes(*layer);
        ASSERT_GE(text.size(), 2u);
        // A line of its own each case: the first selection's X-Ray window covers the upper one.
        dragOver(*layer, text[i]);
        ASSERT_TRUE(testsupport::spinUntil([&] { return layer->selectionShown() && !layer->pressed(); }));
        EXPECT_TRUE(drawsOverTheFrame(*layer));
        uitest::screenShot(std::string("RecordedTimeline/selection-") + c.name + "-before");
        const int before = player->frameIndex();
        c.move(text);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return player->frameIndex() != before; }, testsupport::hangGuard));
        // The new frame's text lines are in: nothing more comes to draw.
        ASSERT_FALSE(wordBoxes(*layer).empty());
        EXPECT_FALSE(layer->selectionShown());
        EXPECT_FALSE(layer->selectedRect());
        EXPECT_FALSE(drawsOverTheFrame(*layer)) << "frame " << before << " to " << player->frameIndex();
        testsupport::spin(100);
        uitest::screenShot(std::string("RecordedTimeline/selection-") + c.name + "-after");
    }
}

// Another program's window focused while the recorder runs: the frame
// details of the timeline opened on its frames name it, loading until its
// lookup answers; the panel, made when the timeline was, never says "Not
// captured" of a frame it was not shown.
TEST_F(RecordedTimelineTest, FrameDetailsNameTheFocusedWindowOfAnotherProgram) {
    QProcess xedit;
    xedit.start("xedit", {"-geometry", "820x360+60+80"});
    ASSERT_TRUE(xedit.waitForStarted(testsupport::hangGuardMs));
    // Focused once it shows, and recorded so.
    ASSERT_TRUE(testsupport::xdotool(
        {"search", "--sync", "--onlyvisible", "--class", "Xedit", "windowactivate", "--sync"}));
    const double focused = mnemix::Date::now().timeIntervalSince1970();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder.frames->countSince(focused) >= 2; },
                                       testsupport::hangGuard));
    openOnRecordedFrames();
    if (HasFatalFailure()) return;
    auto* details =
        testsupport::namedChild<tavrinox::FrameDetailsController>(controller->view(), "frameDetails");
    ASSERT_TRUE(details);
    QStringList seen;
    const auto note = [&] {
        const QString name = details->appName->text();
        if (seen.isEmpty() || seen.last() != name) seen << name;
    };
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            note();
            return seen.last().contains("xedit", Qt::CaseInsensitive);
        },
        testsupport::hangGuard))
        << seen.join(", ").toStdString() << "\n"
        << windowsAtTheNewestFrame();
    uitest::screenShot("RecordedTimeline/frame-details");
    // Before the frame's lookup answered, the panel was loading; it never
    // said "Not captured" of the frame it was opened on.
    EXPECT_EQ(seen.front(), QStringLiteral("Loading\u2026")) << seen.join(", ").toStdString();
    xedit.terminate();
    xedit.waitForFinished(testsupport::hangGuardMs);
}

// Three programs (an editor, a calculator, Chromium where installed)
// focused in turn by the window manager while the recorder runs; the editor
// is minimised while it has the focus (the focus report may still name it
// as it goes) and later brought back. "Only this window"
// on one of the editor's frames keeps only frames whose details name the
// editor: not the first frame after each switch, nor the calculator's while
// the editor was away; it lands on the newest of them.
TEST_F(RecordedTimelineTest, OnlyThisWindowKeepsOnlyFramesThatNameTheWindow) {
    struct Program {
        Program(QString executable, QStringList arguments, QStringList search)
            : executable(std::move(executable)), arguments(std::move(arguments)), search(std::move(search)) {}
        QString executable;
        QStringList arguments;
        // xdotool's search for its window.
        QStringList search;
        QProcess process;
        QString windowId;
    };
    QTemporaryDir browserFolder;
    QFile page(browserFolder.filePath("page.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!doctype html><title>Lantern page</title><p>Lanterns</p>");
    page.close();
    Program editor("xedit", {"-geometry", "700x360+60+80"}, {"--class", "Xedit"});
    Program calculator("xcalc", {"-geometry", "300x360+800+80"}, {"--class", "XCalc"});
    // Root needs --no-sandbox; --test-type keeps the bar that warns of it
    // off the page.
    Program browser(QStandardPaths::findExecutable("chromium"),
                    {"--no-sandbox", "--test-type", "--no-first-run", "--no-default-browser-check",
                     "--password-store=basic", "--user-data-dir=" + browserFolder.filePath("profile"),
                     "--window-position=60,480", "--window-size=900,400",
                     QUrl::fromLocalFile(page.fileName()).toString()},
                    {"--name", "^Lantern page"});
    std::vector<Program*> programs{&editor, &calculator};
    if (!browser.executable.isEmpty()) programs.push_back(&browser);
    for (Program* p : programs) {
        p->process.start(p->executable, p->arguments);
        ASSERT_TRUE(p->process.waitForStarted(testsupport::hangGuardMs)) << p->executable.toStdString();
    }
    // xdotool's search ends on an X error, printing nothing, when a window
    // it looks at goes away meanwhile (the last test's editor closing): it
    // is asked again until it names one.
    for (Program* p : programs) {
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                QProcess search;
                search.start("xdotool", QStringList{"search", "--sync", "--onlyvisible"} + p->search);
                if (!search.waitForFinished(testsupport::hangGuardMs)) return false;
                p->windowId =
                    QString::fromLatin1(search.readAllStandardOutput()).split('\n').value(0).trimmed();
                return !p->windowId.isEmpty();
            },
            testsupport::hangGuard))
            << p->executable.toStdString();
    }
    // Each step, then frames recorded after it.
    const auto recorded = [&](const QStringList& command) {
        ASSERT_TRUE(testsupport::xdotool(command)) << command.join(' ').toStdString();
        const double since = mnemix::Date::now().timeIntervalSince1970();
        ASSERT_TRUE(testsupport::spinUntil([&] { return recorder.frames->countSince(since) >= 3; },
                                           testsupport::hangGuard));
    };
    recorded({"windowactivate", "--sync", editor.windowId});
    recorded({"windowminimize", "--sync", editor.windowId});
    recorded({"windowactivate", "--sync", calculator.windowId});
    recorded({"windowactivate", "--sync", programs.back()->windowId});
    recorded({"windowactivate", "--sync", editor.windowId});
    recorded({"windowactivate", "--sync", programs.back()->windowId});
    recorded({"windowactivate", "--sync", calculator.windowId});
    openOnRecordedFrames();
    if (HasFatalFailure()) return;

    // The window the details name at a frame, as the timeline finds it.
    auto pool = mnemix::DBStorage::open(root / "app.db", true);
    ASSERT_TRUE(pool);
    const auto namedAt = [&](std::int64_t frame) -> std::string {
        const auto windows = tavrinox::overlayWindows(
            mnemix::HistorizedActiveWindowState(pool).windowStateWithoutMeasurement(dateOfFrame(frame)));
        const mnemix::ActiveWindow* front = tavrinox::frontWindow(windows);
        return front ? front->localizedName + " #" + std::to_string(front->number) : "none";
    };
    auto* player = controller->framePlayer();
    const std::vector<std::int64_t> all = player->allFrames();
    std::string named;
    int editorFrame = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string name = namedAt(all[i]);
        named += std::to_string(all[i]) + " " + name + "\n";
        if (editorFrame < 0 && QString::fromStdString(name).contains("xedit", Qt::CaseInsensitive))
            editorFrame = static_cast<int>(i);
    }
    ASSERT_GE(editorFrame, 0) << named;
    const std::string editorName = namedAt(all[static_cast<std::size_t>(editorFrame)]);

    player->pauseAndSeek(editorFrame);
    auto* details =
        testsupport::namedChild<tavrinox::FrameDetailsController>(controller->view(), "frameDetails");
    ASSERT_TRUE(details);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return details->appName->text().contains("xedit", Qt::CaseInsensitive); },
        testsupport::hangGuard))
        << details->appName->text().toStdString();
    auto* only = testsupport::namedChild<QPushButton>(details, "filterButton");
    ASSERT_TRUE(only);
    only->click();
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->filter().has_value(); }));

    std::string kept, others;
    for (const std::int64_t frame : player->allFrames()) {
        const std::string name = namedAt(frame);
        kept += std::to_string(frame) + " " + name + "\n";
        if (name != editorName) {
            if (others.empty()) others = windowsAt(frame);
            others += std::to_string(frame) + " ";
        }
    }
    EXPECT_FALSE(player->allFrames().empty());
    EXPECT_TRUE(others.empty()) << "kept frames naming another window: " << others << "\nkept:\n"
                                << kept << "recorded:\n"
                                << named;
    // It lands on the newest of them.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return !player->allFrames().empty() && player->currentFrame() == player->allFrames().back();
    }));
    EXPECT_EQ(namedAt(*player->currentFrame()), editorName) << "kept:\n" << kept;
    uitest::screenShot("RecordedTimeline/only-this-window");
    for (Program* p : programs) {
        p->process.terminate();
        if (!p->process.waitForFinished(testsupport::hangGuardMs)) p->process.kill();
    }
}

}  // namespace
