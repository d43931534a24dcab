// test-labels: display backend keyring
// The crop editor under real pointer input: over the captured area with its
// pixels, then a thumbnail beside the floating button that saves itself
// once 3 s after the pointer left it, the pen's drawing on the annotated
// image, and the share link through the loopback backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QVariantAnimation>
#include <atomic>
#include <cstdio>
#include <thread>

#include "EventLoop.h"
#include "LoopbackAccount.h"
#include "ManualTimers.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "account/backend/Backend.h"
#include "menubar/OverlayActivityIndicator.h"
#include "tags/crop/AnimationView.h"
#include "tags/crop/CropEditor.h"
#include "tags/crop/DrawView.h"

using namespace std::chrono_literals;
using tavrinox::CropEditorController;
using tavrinox::CropEditorWindow;
using testsupport::xdotool;
using State = CropEditorController::State;

namespace {

QString n(int v) {
    return QString::number(v);
}

void moveTo(QPoint p) {
    ASSERT_TRUE(xdotool({"mousemove", n(p.x()), n(p.y())}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return QCursor::pos() == p; }, testsupport::hangGuard));
}

// A frame of the main screen: blue, with a band of stripes in the crop.
QImage frameImage(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(20, 40, 200));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); x += 20) image.setPixelColor(x, y, QColor(250, 250, 0));
    return image;
}

class CropEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen = QGuiApplication::primaryScreen()->geometry();
        button.setWindowFlag(Qt::FramelessWindowHint);
        button.setGeometry(screen.width() - 200, screen.height() - 150, 64, 64);
        button.show();
        ASSERT_TRUE(testsupport::spinUntil([&] { return button.isVisible(); }, testsupport::hangGuard));
        services.floatingButtonWindow = [this] { return &button; };
        services.floatingButtonFrame = [this]() -> std::optional<QRect> { return button.geometry(); };
        services.timers = timers.factory();
        services.sendTag = [this](const tavrinox::CropData& crop) {
            sent.push_back(crop.info());
            return true;
        };
        services.upload = [this](QByteArray png, mnemix::Date, auto done) {
            uploads.push_back(png);
            done({"u/1.png", "https://example.org/1.png", std::nullopt});
        };
        services.showStatus = [this](const QString& text, double) { statuses.push_back(text); };
        services.copyToClipboard = [this](const QString& link) { copied.push_back(link); };
        services.shareMoment = [this](const tavrinox::CropData& crop, const std::string& link) {
            shared.push_back(tavrinox::sharedMomentOf(crop, link));
        };
    }

    // Editors a test left open go before the timers they hold. An editor
    // takes its own top-level windows with it, so the list is read whole
    // before the first goes.
    void TearDown() override {
        std::vector<QPointer<QWidget>> editors;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<CropEditorWindow*>(w)) editors.emplace_back(w);
        for (const QPointer<QWidget>& w : editors) delete w.data();
    }

    std::shared_ptr<tavrinox::CropData> capture(QRectF rect) {
        auto crop = std::make_shared<tavrinox::CropData>();
        crop->frame = frameImage(screen.size());
        crop->setScreens({QRectF(0, 0, screen.width(), screen.height())});
        crop->setScreen(0);
        crop->setRect(rect);
        return crop;
    }

    CropEditorWindow* open(QRectF rect) {
        auto* window = new CropEditorWindow(capture(rect), services);
        window->show();
        return window;
    }

    // The thumbnail's menu, opened by the pointer, and its copy-link item.
    void copyLink(CropEditorWindow* window) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return window->controller()->state() == State::minimized; },
                                           testsupport::hangGuard));
        auto* action = testsupport::namedChild<QWidget>(window, "actionButton");
        moveTo(window->geometry().center());
        ASSERT_TRUE(testsupport::spinUntil([&] { return action->isVisible(); }, testsupport::hangGuard));
        testsupport::clickAt(*action, action->rect().center());
        QMenu* menu = nullptr;
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return (menu = window->findChild<QMenu*>("cropMenu")) && menu->isVisible(); },
            testsupport::hangGuard));
        testsupport::saveScreenScreenshot("CropEditorTest/menu");
        QAction* item = menu->findChild<QAction*>("copyLink");
        ASSERT_TRUE(item);
        testsupport::clickAt(*menu, menu->actionGeometry(item).center());
    }

    QRect screen;
    QWidget button;
    testsupport::ManualTimers timers;
    tavrinox::CropEditorServices services;
    std::vector<tavrinox::CropData::Info> sent;
    std::vector<QByteArray> uploads;
    std::vector<QString> statuses, copied;
    std::vector<mnemix::SharedMoment> shared;
};

TEST_F(CropEditorTest, ThumbnailBesideTheButtonSavesOnceThreeSecondsAfterThePointerLeft) {
    const QImage frame = frameImage(screen.size());
    moveTo({5, 5});
    // y up: 100 above the screen's bottom.
    const QRectF rect(300, 100, 400, 250);
    QPointer<CropEditorWindow> window = open(rect);
    const QRect area = CropEditorWindow::screenFrame(rect);
    EXPECT_EQ(area, QRect(300, screen.height() - 350, 400, 250));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->isVisible(); }, testsupport::hangGuard));
    // Over the area for its first moment, showing the grabbed pixels there
    // once it is painted.
    const QPoint inside = area.topLeft() + QPoint(5, 5);
    QImage over;
    EXPECT_TRUE(testsupport::spinUntil([&] {
        over = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return over.pixelColor(inside) == frame.pixelColor(inside);
    })) << over.pixelColor(inside).name().toStdString()
        << " instead of " << frame.pixelColor(inside).name().toStdString();
    testsupport::saveScreenshot(over, "CropEditorTest/over-the-area");

    ASSERT_TRUE(testsupport::spinUntil([&] { return window->controller()->state() == State::minimized; },
                                       testsupport::hangGuard));
    // The X server reports the shrink's steps late on a busy machine: the
    // window's geometry lags an intermediate step until the last one lands.
    const QRect buttonFrame = button.geometry();
    const QRect expected(QPoint(buttonFrame.right() - 167, buttonFrame.top() - 20 - 105), QSize(168, 105));
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return window->geometry() == expected; }, testsupport::hangGuard));
    const QRect thumb = window->geometry();
    EXPECT_EQ(thumb.size(), QSize(168, 105));
    EXPECT_EQ(thumb.right(), button.geometry().right());
    EXPECT_EQ(thumb.bottom() + 1 + 20, button.geometry().top());
    testsupport::saveScreenScreenshot("CropEditorTest/thumbnail");

    // Never entered: the timer runs from the shrink; entering at 2.9 s
    // stops it, leaving starts a fresh 3 s.
    timers.advance(2.9);
    EXPECT_TRUE(sent.empty());
    moveTo(thumb.center());
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return testsupport::namedChild<QWidget>(window.data(), "actionButton")->isVisible(); },
        testsupport::hangGuard));
    timers.advance(5);
    EXPECT_TRUE(sent.empty());
    moveTo({5, 5});
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !testsupport::namedChild<QWidget>(window.data(), "actionButton")->isVisible(); },
        testsupport::hangGuard));
    timers.advance(2.9);
    EXPECT_TRUE(sent.empty());
    timers.advance(0.2);
    ASSERT_EQ(sent.size(), 1u);
    timers.advance(10);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !window; }, testsupport::hangGuard));

    const auto& info = sent[0];
    EXPECT_EQ(info.at("cropRectX"), "300.0");
    EXPECT_EQ(info.at("cropRectY"), "100.0");
    EXPECT_EQ(info.at("cropRectWidth"), "400.0");
    EXPECT_EQ(info.at("cropRectHeight"), "250.0");
    ASSERT_TRUE(info.count("pathData"));
    EXPECT_TRUE(tavrinox::decodePathData(info.at("pathData")));
    EXPECT_FALSE(info.count("fileName"));
    EXPECT_FALSE(info.count("downloadURL"));
    // Left alone, nothing leaves the machine.
    EXPECT_TRUE(uploads.empty());
}

TEST_F(CropEditorTest, TheDrawingLandsOnTheAnnotatedImageAndIsStoredScaled) {
    moveTo({5, 5});
    QPointer<CropEditorWindow> window = open(QRectF(200, 200, 400, 200));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->controller()->state() == State::minimized; },
                                       testsupport::hangGuard));
    window->controller()->restore();
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->controller()->state() == State::restored; },
                                       testsupport::hangGuard));
    auto* pen = testsupport::namedChild<tavrinox::DrawView>(window.data(), "editorDrawView");
    ASSERT_TRUE(testsupport::spinUntil([&] { return pen->isVisible(); }, testsupport::hangGuard));
    // A diagonal from the pen's top-left to its bottom-right quarter.
    const QRect surface(pen->mapToGlobal(QPoint(0, 0)), pen->size());
    const QPoint from = surface.topLeft() + QPoint(surface.width() / 10, surface.height() / 10);
    const QPoint to = surface.topLeft() + QPoint(surface.width() / 2, surface.height() / 2);
    moveTo(from);
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    for (int i = 1; i <= 8; ++i) {
        moveTo(from + (to - from) * i / 8);
        testsupport::spin(20);
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    testsupport::spin(100);
    testsupport::saveScreenScreenshot("CropEditorTest/annotating");

    const QImage annotated = window->controller()->annotatedImage();
    ASSERT_EQ(annotated.size(), QSize(400, 200));
    const QColor orange = QColor::fromRgbF(1.0f, 0.5f, 0.0f);
    // The stroke's middle, at the same place in the crop as on the pen.
    const QColor middle = annotated.pixelColor(annotated.width() * 3 / 10, annotated.height() * 3 / 10);
    EXPECT_NEAR(middle.red(), orange.red(), 3);
    EXPECT_NEAR(middle.green(), orange.green(), 3);
    EXPECT_NEAR(middle.blue(), orange.blue(), 3);
    // Away from it the crop is untouched.
    const QImage frame = frameImage(screen.size());
    const QPoint cropTopLeft(200, screen.height() - 400);
    EXPECT_EQ(annotated.pixelColor(390, 10), frame.pixelColor(cropTopLeft + QPoint(390, 10)));
    EXPECT_EQ(annotated.pixelColor(10, 190), frame.pixelColor(cropTopLeft + QPoint(10, 190)));

    testsupport::clickAt(*testsupport::namedChild<QWidget>(window.data(), "editorSave"), QPoint(5, 5));
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent.size() == 1; }, testsupport::hangGuard));
    const auto path = tavrinox::decodePathData(sent[0].at("pathData"));
    ASSERT_TRUE(path && path->elementCount() > 1);
    // Stored in the crop's points, y up: the stroke starts near the crop's
    // top-left corner, which is high up.
    const QPointF start = path->elementAt(0);
    EXPECT_NEAR(start.x(), 40, 6);
    EXPECT_NEAR(start.y(), 180, 6);
    EXPECT_TRUE(uploads.empty());
}

TEST_F(CropEditorTest, CopyLinkUploadsThroughTheBackendOrSaysItCouldNot) {
    auto backend = testsupport::signedInLoopbackBackend("pilvar-crop-editor-test");
    ASSERT_TRUE(backend.storage);
    mnemix::backend::configureBackend(backend);
    services.upload = nullptr;  // the app's own: the loopback backend
    services.copyToClipboard = nullptr;

    QPointer<CropEditorWindow> window = open(QRectF(100, 300, 300, 200));
    const mnemix::Date date = window->controller()->cropData().date;
    copyLink(window);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent.size() == 1; }, testsupport::hangGuard));
    ASSERT_TRUE(sent[0].count("downloadURL"));
    const QString link = QString::fromStdString(sent[0].at("downloadURL"));
    EXPECT_FALSE(link.isEmpty());
    EXPECT_FALSE(sent[0].at("fileName").empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    EXPECT_EQ(statuses, std::vector<QString>{"Link copied!"});
    // The share is recorded at the frame's own time with its screen's size.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].absoluteTime.value, std::llround(date.timeIntervalSince1970() * 600));
    EXPECT_EQ(shared[0].absoluteTime.timescale, 600);
    EXPECT_EQ(shared[0].fullScreenSize, QSizeF(screen.size()));
    EXPECT_EQ(shared[0].cropFrame, QRectF(100, 300, 300, 200));
    EXPECT_EQ(shared[0].imageUrl, link.toStdString());

    // The backend fails the upload: the tag is stored without a link.
    testsupport::backendControl("fault", {{"prefix", "/v1/objects/"}, {"kind", "unreachable"}, {"times", 5}});
    moveTo({5, 5});
    window = open(QRectF(100, 300, 300, 200));
    copyLink(window);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent.size() == 2; }, testsupport::hangGuard));
    EXPECT_FALSE(sent[1].count("downloadURL"));
    EXPECT_FALSE(sent[1].count("fileName"));
    EXPECT_EQ(statuses.back(), "Connection error!");
    EXPECT_EQ(shared.size(), 1u) << "a failed upload shares nothing";
    mnemix::backend::configureBackend({});
}

// The thumbnail stays with the floating button when the button's window is
// moved, and the button's own spinner runs while the share link is made.
TEST_F(CropEditorTest, TheThumbnailFollowsTheButtonWhoseSpinnerRunsWhileTheLinkIsMade) {
    tavrinox::OverlayActivityIndicator spinner(&button);
    spinner.setGeometry(10, 10, 44, 44);
    std::function<void(tavrinox::SharedImageResult)> pending;
    services.upload = [&](QByteArray, mnemix::Date, auto done) { pending = done; };
    moveTo({5, 5});
    QPointer<CropEditorWindow> window = open(QRectF(100, 300, 300, 200));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->controller()->state() == State::minimized; },
                                       testsupport::hangGuard));

    const QPoint to(screen.width() / 2, screen.height() / 2);
    ASSERT_TRUE(xdotool({"windowmove", n(static_cast<int>(button.winId())), n(to.x()), n(to.y())}));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return button.geometry().topLeft() == to; }, testsupport::hangGuard))
        << button.geometry().x() << "," << button.geometry().y();
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return window->geometry() == CropEditorWindow::thumbnailFrame(button.geometry()); },
        testsupport::hangGuard))
        << window->geometry().x() << "," << window->geometry().y();
    testsupport::spin(200);
    testsupport::saveScreenScreenshot("CropEditorTest/thumbnail-followed-the-button");

    ASSERT_NO_FATAL_FAILURE(copyLink(window));
    ASSERT_TRUE(testsupport::spinUntil([&] { return pending != nullptr; }, testsupport::hangGuard));
    EXPECT_TRUE(spinner.isAnimating());
    EXPECT_TRUE(spinner.isVisible());
    pending({"u/2.png", "https://example.org/2.png", std::nullopt});
    EXPECT_FALSE(spinner.isAnimating());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("downloadURL"), "https://example.org/2.png");
}

// Opening the full-screen editor plays its stack's animations once; the
// like control only animates over itself, its heart set aside meanwhile.
TEST_F(CropEditorTest, TheEditorsAnimationsPlayAndTheLikeOnlyAnimates) {
    moveTo({5, 5});
    QPointer<CropEditorWindow> window = open(QRectF(200, 200, 400, 200));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->controller()->state() == State::minimized; },
                                       testsupport::hangGuard));
    auto* hint = testsupport::namedChild<QWidget>(window.data(), "editorPenHint");
    auto* hintPlayer = hint->findChild<QVariantAnimation*>("player");
    ASSERT_TRUE(hintPlayer);
    EXPECT_NE(hintPlayer->state(), QAbstractAnimation::Running) << "nothing plays before the editor shows";
    window->controller()->restore();
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->controller()->state() == State::restored; },
                                       testsupport::hangGuard));
    EXPECT_EQ(hintPlayer->state(), QAbstractAnimation::Running);
    testsupport::spin(tavrinox::AnimationView::durationMs / 2);
    testsupport::saveScreenScreenshot("CropEditorTest/editor-opening");
    ASSERT_TRUE(testsupport::spinUntil([&] { return hintPlayer->state() == QAbstractAnimation::Stopped; },
                                       testsupport::hangGuard));
    EXPECT_EQ(hintPlayer->currentTime(), tavrinox::AnimationView::durationMs) << "played once to its end";

    auto* like = testsupport::namedChild<QPushButton>(window.data(), "editorLike");
    ASSERT_FALSE(like->icon().isNull());
    const auto likeViews = [&] {
        return like->findChildren<tavrinox::AnimationView*>("likeAnimation", Qt::FindDirectChildrenOnly);
    };
    testsupport::clickAt(*like, like->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return likeViews().size() == 1; }, testsupport::hangGuard));
    EXPECT_TRUE(like->icon().isNull()) << "the heart is set aside while the animation plays";
    EXPECT_EQ(likeViews()[0]->geometry(), like->rect());
    // A second press while it plays keeps the one animation.
    testsupport::clickAt(*like, like->rect().center());
    EXPECT_EQ(likeViews().size(), 1);
    // Grabbed at its middle, set while it plays: a loaded machine's clock
    // runs past a middle waited for.
    auto* likePlayer = likeViews()[0]->findChild<QVariantAnimation*>("player");
    ASSERT_TRUE(likePlayer);
    ASSERT_EQ(likePlayer->state(), QAbstractAnimation::Running);
    likePlayer->setCurrentTime(tavrinox::AnimationView::durationMs / 2);
    const QImage liking = like->grab().toImage();
    testsupport::saveScreenshot(liking, "CropEditorTest/liking");
    const QColor heart = liking.pixelColor(liking.rect().center());
    EXPECT_GT(heart.red(), 150) << heart.name().toStdString();
    EXPECT_LT(heart.green(), 120) << heart.name().toStdString();

    ASSERT_TRUE(testsupport::spinUntil([&] { return likeViews().empty(); }, testsupport::hangGuard));
    EXPECT_FALSE(like->icon().isNull()) << "the heart is back";
    EXPECT_EQ(window->controller()->state(), State::restored);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(uploads.empty());
}

// The pen under real drags: each press starts a subpath of the one path;
// the stroke is 10 at the drawn size and grows with the view.
TEST(DrawView, TwoDragsMakeTwoSubpathsStrokedToScale) {
    tavrinox::DrawView pen;
    pen.setGeometry(200, 200, 300, 200);
    pen.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return pen.isVisible(); }, testsupport::hangGuard));
    testsupport::spin(200);
    for (const auto& [from, to] :
         {std::pair{QPoint(10, 10), QPoint(100, 80)}, std::pair{QPoint(150, 20), QPoint(250, 150)}}) {
        moveTo(pen.mapToGlobal(from));
        ASSERT_TRUE(xdotool({"mousedown", "1"}));
        for (int i = 1; i <= 4; ++i) moveTo(pen.mapToGlobal(from + (to - from) * i / 4));
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
        testsupport::spin(50);
    }
    int moves = 0;
    for (int i = 0; i < pen.path.elementCount(); ++i) moves += pen.path.elementAt(i).isMoveTo();
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(QPointF(pen.path.elementAt(0)), QPointF(10, 10));

    struct Width {
        int viewWidth;
        double sourceWidth;
        double stroke;
    };
    for (const auto& w : {Width{300, 0, 10}, Width{300, 300, 10}, Width{600, 300, 20}, Width{150, 300, 5}}) {
        pen.resize(w.viewWidth, 200);
        pen.sourceWidth = w.sourceWidth;
        EXPECT_EQ(pen.lineWidth(), w.stroke) << w.viewWidth << " over " << w.sourceWidth;
    }
}

// Dragged into another X client, the thumbnail hands over a JPEG written
// 0600 in a private folder; the copy turns a later copy-link into a local
// save, and the file goes with the editor.
TEST_F(CropEditorTest, DraggedOutAsAPrivateJpegThatIsCleanedUp) {
    const std::string folder = QDir::temp().filePath("crop-drag-test").toStdString();
    services.dragFolder = [folder] { return folder; };
    QProcess target;
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_also_run_disabled_tests", "--gtest_filter=DropTargetRole.DISABLED_Accept"});
    QByteArray said;
    // The whole test program starts again: minutes on a loaded machine.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            said += target.readAllStandardOutput();
            return said.contains("ready");
        },
        180s));
    testsupport::spin(500);

    moveTo({screen.width() - 5, 5});
    QPointer<CropEditorWindow> window = open(QRectF(100, 300, 300, 200));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->controller()->state() == State::minimized; },
                                       testsupport::hangGuard));
    // The drag runs its own event loop in this thread: the pointer moves
    // from another thread meanwhile, and lets go only once the target took
    // the drag (a busy target answers the drag's positions late, and a
    // release before that drops nothing).
    std::atomic<bool> over = false;
    QObject::connect(&target, &QProcess::readyReadStandardOutput, &target, [&] {
        said += target.readAllStandardOutput();
        if (said.contains("over\n")) over = true;
    });
    const QPoint from = window->geometry().center();
    const QPoint to(250, 200);
    moveTo(from);
    std::thread pointer([&] {
        xdotool({"mousedown", "1"});
        for (int i = 1; i <= 12; ++i) {
            const QPoint at = from + (to - from) * i / 12;
            xdotool({"mousemove", n(at.x()), n(at.y())});
            std::this_thread::sleep_for(80ms);
        }
        // A small move now and then asks again, in case a position was lost.
        for (int i = 0; i < 600 && !over; ++i) {
            std::this_thread::sleep_for(100ms);
            if (i % 10 == 9) xdotool({"mousemove", n(to.x() + (i / 10) % 2), n(to.y())});
        }
        xdotool({"mouseup", "1"});
    });
    const bool dropped = testsupport::spinUntil(
        [&] {
            said += target.readAllStandardOutput();
            return said.contains("dropped");
        },
        90s);
    pointer.join();
    ASSERT_TRUE(dropped) << said.toStdString();
    const QString line = QString::fromUtf8(said.mid(said.indexOf("dropped"))).section('\n', 0, 0);
    const QStringList parts = line.split(' ');
    ASSERT_EQ(parts.size(), 4) << line.toStdString();
    const std::string file = parts[1].toStdString();
    EXPECT_EQ(parts[2], "600");
    EXPECT_EQ(parts[3], "jpeg");
    EXPECT_EQ(file.rfind(folder + "/", 0), 0u) << file;
    EXPECT_TRUE(QString::fromStdString(file).endsWith(".jpg"));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(window->controller()->uploadImage());

    // The copy makes copy-link a local save: nothing uploaded or copied.
    window->controller()->save(true);
    EXPECT_TRUE(uploads.empty());
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(shared.empty()) << "nothing shared, nothing recorded";
    ASSERT_EQ(sent.size(), 1u);
    window->close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window; }, testsupport::hangGuard));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
    target.kill();
    target.waitForFinished(testsupport::hangGuardMs);
}

// The other X client of the drag test: a window that takes drops.
class DropTarget : public QWidget {
protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (!event->mimeData()->hasUrls()) return;
        event->acceptProposedAction();
        if (!saidOver_) std::printf("over\n");
        std::fflush(stdout);
        saidOver_ = true;
    }
    void dropEvent(QDropEvent* event) override {
        event->acceptProposedAction();
        const QString path = event->mimeData()->urls().value(0).toLocalFile();
        struct stat info {};
        const int mode = ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_mode & 0777 : 0;
        QFile file(path);
        const bool jpeg = file.open(QIODevice::ReadOnly) && file.read(2) == QByteArray("\xff\xd8", 2);
        std::printf("dropped %s %o %s\n", path.toLocal8Bit().constData(), mode, jpeg ? "jpeg" : "other");
        std::fflush(stdout);
    }

private:
    bool saidOver_ = false;
};

TEST(DropTargetRole, DISABLED_Accept) {
    DropTarget target;
    target.setAcceptDrops(true);
    target.setGeometry(50, 50, 400, 300);
    target.show();
    testsupport::spinUntil([&] { return target.isVisible(); }, 120s);
    testsupport::spin(300);
    std::printf("ready\n");
    std::fflush(stdout);
    // Ended by the test; the limit only guards a hang.
    testsupport::spin(600000);
}

}  // namespace
