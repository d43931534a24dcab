// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <any>

#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "common/NotificationCenter.h"
#include "timeline/utilities/DropShadow.h"
#include "timeline/window/EditingTextView.h"
#include "timeline/window/HintControllers.h"
#include "timeline/window/MnemixModeView.h"
#include "timeline/window/MnemixModeWindow.h"
#include "timeline/window/PanelViews.h"
#include "ui/GradientViews.h"
#include "ui/PlayOverviewButton.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

struct Controller : MnemixModeWindowDelegate, MnemixModeViewDelegate {
    QWidget* responder = nullptr;
    std::vector<bool> toggles;
    QRectF frame{10, 20, 300, 200};
    std::vector<QRectF> asked;
    std::vector<QRectF> overlays;

    void toggleFullscreen(bool activate) override { toggles.push_back(activate); }
    QWidget* responderView() override { return responder; }
    QRectF playerFrame(const QRectF& bounds) override {
        asked.push_back(bounds);
        return frame;
    }
    void layoutOverlays(const QRectF& playerFrame) override { overlays.push_back(playerFrame); }
};

// The timeline window with its content view and a player, shown.
struct Timeline {
    Controller controller;
    MnemixModeWindow window;
    MnemixModeView* view = new MnemixModeView;
    QWidget* player = new QWidget(view);

    Timeline() {
        view->setDelegate(&controller);
        view->setPlayer(player);
        window.setContentViewController(&controller);
        window.setContentView(view);
        view->setFocusPolicy(Qt::StrongFocus);
        controller.responder = view;
        window.resize(800, 500);
        window.move(40, 40);
    }
};

struct FocusNotices {
    std::vector<QObject*> objects;
    std::shared_ptr<void> token = mnemix::NotificationCenter::defaultCenter().addObserver(
        "firstResponderChanged", [this](const auto& n) {
            objects.push_back(n.userInfo ? std::any_cast<QObject*>(n.userInfo->at("object")) : nullptr);
        });
};

QString netWmState(const QWidget& window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_STATE")});
    xprop.waitForFinished(testsupport::hangGuardMs);
    return QString::fromUtf8(xprop.readAllStandardOutput());
}

TEST(MnemixModeWindow, IsAFramelessBlackWindowOfAtLeast700By400) {
    MnemixModeWindow window;
    window.resize(300, 200);
    ASSERT_TRUE(uitest::showAndWait(window));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_GE(window.width(), 700);
    EXPECT_GE(window.height(), 400);
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::black));
}

TEST(MnemixModeWindow, FocusChangesAnnounceOnlySuccess) {
    Timeline t;
    QLineEdit field(t.view);
    field.setGeometry(20, 20, 200, 24);
    QLabel label(QStringLiteral("no keyboard"), t.view);
    QLineEdit elsewhere;
    ASSERT_TRUE(uitest::showAndWait(t.window));
    FocusNotices notices;

    // No responder: the controller's view.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(t.window.makeFirstResponder(nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.window.focusWidget(), t.view);
    EXPECT_EQ(notices.objects, std::vector<QObject*>{t.view});
    EXPECT_EQ(out, "Give focus to: " + MnemixModeWindow::responderDescription(t.view).toStdString() + "\n");
    EXPECT_NE(out.find("MnemixModeView"), std::string::npos);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(t.window.makeFirstResponder(&field));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Give focus to: <QLineEdit: 0x", 0), 0u);
    EXPECT_EQ(t.window.focusWidget(), &field);
    ASSERT_EQ(notices.objects.size(), 2u);
    EXPECT_EQ(notices.objects[1], &field);

    // A widget that takes no keyboard, and one of another window, fail
    // silently and leave the focus where it was.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(t.window.makeFirstResponder(&label));
    EXPECT_FALSE(t.window.makeFirstResponder(&elsewhere));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(notices.objects.size(), 2u);
    EXPECT_EQ(t.window.focusWidget(), &field);

    // Without a controller there is nothing to fall back on.
    MnemixModeWindow bare;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(bare.makeFirstResponder(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(MnemixModeWindow, FullScreenCommandGoesToTheControllerAndPresentationSetsTheStates) {
    Timeline t;
    t.window.toggleFullScreen();
    EXPECT_EQ(t.controller.toggles, std::vector<bool>{false});
    MnemixModeWindow bare;
    bare.toggleFullScreen();  // nothing to call, nothing happens

    ASSERT_TRUE(uitest::showAndWait(t.window));
    t.window.setFullScreenPresentation(true);
    EXPECT_TRUE(spinUntil([&] { return netWmState(t.window).contains("_NET_WM_STATE_FULLSCREEN"); },
                          testsupport::hangGuard));
    EXPECT_TRUE(netWmState(t.window).contains("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(spinUntil([&] { return t.window.geometry() == t.window.screen()->geometry(); },
                          testsupport::hangGuard));
    uitest::shot(t.window, "WindowViewsTest/MnemixModeWindow_fullScreen");
    t.window.setFullScreenPresentation(false);
    EXPECT_TRUE(spinUntil([&] { return !netWmState(t.window).contains("_NET_WM_STATE_FULLSCREEN"); },
                          testsupport::hangGuard));
    EXPECT_FALSE(netWmState(t.window).contains("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(t.window.isVisible());

    // Keeping a shown window above others leaves it shown.
    t.window.setKeepAbove(true);
    EXPECT_TRUE(spinUntil([&] { return netWmState(t.window).contains("_NET_WM_STATE_ABOVE"); },
                          testsupport::hangGuard));
    EXPECT_TRUE(t.window.isVisible());
    t.window.setKeepAbove(false);
    EXPECT_TRUE(spinUntil([&] { return !netWmState(t.window).contains("_NET_WM_STATE_ABOVE"); },
                          testsupport::hangGuard));
    EXPECT_TRUE(t.window.isVisible());
}

TEST(MnemixModeView, PlacesThePlayerWhereTheDelegateSaysAndTellsItTheFrame) {
    EXPECT_EQ(MnemixModeView().size(), QSize(960, 600));
    Timeline t;
    ASSERT_TRUE(uitest::showAndWait(t.window));
    ASSERT_TRUE(spinUntil([&] { return !t.controller.overlays.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(t.controller.asked.back(), QRectF(0, 0, 800, 500));
    EXPECT_EQ(t.player->geometry(), QRect(10, 20, 300, 200));
    EXPECT_EQ(t.controller.overlays.back(), QRectF(10, 20, 300, 200));

    // A resize lays out again with the new bounds; a frame partly outside
    // the view is kept as given.
    t.controller.frame = QRectF(-1600, 50, 3200, 900);
    t.window.resize(900, 560);
    ASSERT_TRUE(spinUntil([&] { return t.player->geometry() == QRect(-1600, 50, 3200, 900); },
                          testsupport::hangGuard));
    EXPECT_EQ(t.controller.asked.back(), QRectF(0, 0, 900, 560));
    EXPECT_EQ(t.controller.overlays.back(), QRectF(-1600, 50, 3200, 900));

    // Requests in one turn of the event loop make one layout.
    const std::size_t before = t.controller.overlays.size();
    t.view->setNeedsLayout();
    t.view->setNeedsLayout();
    t.view->setNeedsLayout();
    ASSERT_TRUE(spinUntil([&] { return t.controller.overlays.size() > before; }, testsupport::hangGuard));
    QApplication::processEvents();
    EXPECT_EQ(t.controller.overlays.size(), before + 1);
}

TEST(MnemixModeView, WithoutDelegateThePlayerFillsTheBoundsAndWithoutPlayerNothingIsPlaced) {
    Controller controller;
    MnemixModeView view;
    QWidget player(&view);
    view.setPlayer(&player);
    view.resize(640, 400);
    view.layoutSubviews();
    EXPECT_EQ(player.geometry(), QRect(0, 0, 640, 400));

    MnemixModeView empty;
    empty.setDelegate(&controller);
    empty.resize(500, 300);
    empty.layoutSubviews();
    EXPECT_TRUE(controller.asked.empty());
    EXPECT_TRUE(controller.overlays.empty());
}

struct Editors {
    QWidget window;
    EditingTextView* first = new EditingTextView(&window);
    EditingTextView* second = new EditingTextView(&window);
    Editors() {
        window.resize(420, 200);
        window.move(60, 60);
        first->setGeometry(10, 10, 400, 80);
        second->setGeometry(10, 100, 400, 80);
    }
};

TEST(EditingTextView, EditingKeysWorkOnlyWithTheCommandKeyAlone) {
    Editors e;
    ASSERT_TRUE(uitest::showAndWait(e.window));
    ASSERT_TRUE(uitest::activate(e.window));
    uitest::click(*e.first);
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == e.first; }, testsupport::hangGuard));
    uitest::type(QStringLiteral("hello"));
    ASSERT_TRUE(spinUntil([&] { return e.first->toPlainText() == "hello"; }, testsupport::hangGuard));

    // Ctrl+A then Ctrl+C copies all of it; Ctrl+V pastes it into the other.
    uitest::key(QStringLiteral("ctrl+a"));
    ASSERT_TRUE(
        spinUntil([&] { return e.first->textCursor().selectedText() == "hello"; }, testsupport::hangGuard));
    uitest::key(QStringLiteral("ctrl+c"));
    ASSERT_TRUE(
        spinUntil([] { return QApplication::clipboard()->text() == "hello"; }, testsupport::hangGuard));
    uitest::click(*e.second);
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == e.second; }, testsupport::hangGuard));
    uitest::key(QStringLiteral("ctrl+v"));
    ASSERT_TRUE(spinUntil([&] { return e.second->toPlainText() == "hello"; }, testsupport::hangGuard));

    // Ctrl with another modifier is no undo; a marker typed after each key
    // shows the key was handled before it.
    uitest::type(QStringLiteral(" world"));
    ASSERT_TRUE(spinUntil([&] { return e.second->toPlainText() == "hello world"; }, testsupport::hangGuard));
    uitest::key(QStringLiteral("ctrl+shift+z"));
    uitest::key(QStringLiteral("ctrl+alt+z"));
    uitest::type(QStringLiteral("!"));
    ASSERT_TRUE(spinUntil([&] { return e.second->toPlainText().endsWith("!"); }, testsupport::hangGuard));
    EXPECT_EQ(e.second->toPlainText(), "hello world!");
    for (auto modifiers : {Qt::ControlModifier | Qt::ShiftModifier, Qt::ControlModifier | Qt::AltModifier,
                           Qt::ControlModifier | Qt::MetaModifier}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, modifiers, QStringLiteral("z"));
        EXPECT_FALSE(e.second->performKeyEquivalent(press));
    }

    // Ctrl+Z alone undoes the last typing.
    uitest::key(QStringLiteral("ctrl+z"));
    EXPECT_TRUE(spinUntil([&] { return !e.second->toPlainText().endsWith("!"); }, testsupport::hangGuard));

    // Ctrl+X cuts the selection.
    uitest::key(QStringLiteral("ctrl+a"));
    uitest::key(QStringLiteral("ctrl+x"));
    EXPECT_TRUE(spinUntil([&] { return e.second->toPlainText().isEmpty(); }, testsupport::hangGuard));
    EXPECT_TRUE(spinUntil([] { return QApplication::clipboard()->text().startsWith("hello"); },
                          testsupport::hangGuard));
}

TEST(Hints, PanelsDoTheirOneJob) {
    QWidget window;
    window.resize(600, 300);
    auto* overview = new OverviewHintController(&window);
    overview->label()->setText(QStringLiteral("Your day's Capture for Friday, 18 December 2026"));
    overview->move(20, 20);
    overview->adjustSize();
    auto* loading = new LoadingHintController(&window);
    loading->move(20, 90);
    int cleared = 0;
    auto* search = new SearchHintController([&] { ++cleared; }, &window);
    search->move(20, 160);
    search->adjustSize();
    ASSERT_TRUE(uitest::showAndWait(window));
    EXPECT_EQ(testsupport::namedChild<QProgressBar>(loading, "loadingIndicator")->maximum(),
              0);  // busy from the start
    uitest::shot(window, "WindowViewsTest/TimelineHints");

    uitest::click(*testsupport::namedChild<QPushButton>(search, "cancelSearch"));
    ASSERT_TRUE(spinUntil([&] { return cleared == 1; }, testsupport::hangGuard));
    EXPECT_FALSE(search->isVisible());

    QPointer<OverviewHintController> held(overview);
    overview->hideHint();
    EXPECT_EQ(overview->parentWidget(), nullptr);
    EXPECT_TRUE(spinUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return held.isNull();
        },
        testsupport::hangGuard));
}

QColor colorAt(QWidget& view, QPoint at) {
    return view.grab().toImage().pixelColor(at);
}

TEST(GradientViews, PlaybackPillAndSearchPanelLook) {
    QWidget window;
    window.resize(400, 200);
    auto* pill = new PlaybackIndicator(&window);
    pill->setGeometry(20, 20, 200, 40);
    auto* search = new MnemixSearchView(&window);
    search->setGeometry(20, 100, 300, 60);
    auto* performance = new PlaybackPerformanceView(&window);
    ASSERT_TRUE(uitest::showAndWait(window));
    EXPECT_EQ(performance->size(), QSize(150, 200));
    EXPECT_NE(applyDropShadow(search)->shadowView(), nullptr);
    // Lower-left is the first colour, upper-right the second; the corners
    // of the pill are cut.
    const QColor lowerLeft = colorAt(*pill, {22, 20});
    const QColor upperRight = colorAt(*pill, {178, 19});
    EXPECT_NEAR(lowerLeft.blue(), 255, 40);
    EXPECT_NEAR(upperRight.red(), 255, 40);
    EXPECT_EQ(colorAt(window, {20, 20}), window.palette().color(QPalette::Window));
    uitest::shot(window, "WindowViewsTest/PlaybackIndicator");
}

TEST(MnemixSearchRingView, RepeatingSweepIsKeptAndSingleSweepReplacesIt) {
    QWidget window;
    window.resize(300, 100);
    auto* ring = new MnemixSearchRingView(&window);
    ring->setGeometry(10, 10, 280, 40);
    ASSERT_TRUE(uitest::showAndWait(window));
    RingGradientLayer* layer = ring->gradientLayer();
    const QString key = QString::fromLatin1(MnemixSearchRingView::progressKey);

    ring->animate(true);
    QPointer<QVariantAnimation> endless = layer->animation(key);
    ASSERT_TRUE(endless);
    EXPECT_EQ(endless->loopCount(), -1);
    EXPECT_EQ(endless->duration(), 1000);
    // The sweep moves the gradient.
    const QPointF start = layer->startPoint;
    EXPECT_TRUE(spinUntil([&] { return layer->startPoint != start; }, testsupport::hangGuard));
    uitest::shot(window, "WindowViewsTest/MnemixSearchRingView_sweeping");

    ring->animate(true);
    EXPECT_EQ(layer->animation(key), endless.data());

    ring->animate(false);
    QPointer<QVariantAnimation> single = layer->animation(key);
    ASSERT_TRUE(single);
    EXPECT_NE(single.data(), endless.data());
    EXPECT_EQ(single->loopCount(), 1);
    EXPECT_TRUE(spinUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return endless.isNull();
        },
        testsupport::hangGuard));
    // A single sweep leaves the layer when it ends, back at rest.
    EXPECT_TRUE(spinUntil([&] { return layer->animation(key) == nullptr; }, testsupport::hangGuard));

    ring->animate(true);
    ring->stopAnimating();
    EXPECT_EQ(layer->animation(key), nullptr);
    EXPECT_EQ(layer->startPoint, QPointF(0, 0));
    EXPECT_EQ(layer->endPoint, QPointF(1, 1));
}

TEST(MnemixSearchRingView, SweepPassesThroughItsKeyframes) {
    struct Case {
        double progress;
        QPointF start, end;
        QColor first;
    };
    const Case cases[] = {
        {0.0, {0, 0}, {1, 1}, MnemixSearchRingView::firstColor},
        {0.25, {0, 1}, {1, 0}, QColor(103, 150, 251)},
        {0.5, {1, 1}, {0, 0}, MnemixSearchRingView::sweepColor},
        {0.75, {1, 0}, {0, 1}, QColor(103, 150, 251)},
        {1.0, {0, 0}, {1, 1}, MnemixSearchRingView::firstColor},
    };
    RingGradientLayer layer;
    for (const Case& c : cases) {
        MnemixSearchRingView::applySweep(layer, c.progress);
        EXPECT_EQ(layer.startPoint, c.start) << c.progress;
        EXPECT_EQ(layer.endPoint, c.end) << c.progress;
        ASSERT_EQ(layer.colors.size(), 2u);
        EXPECT_NEAR(layer.colors[0].red(), c.first.red(), 1) << c.progress;
        EXPECT_NEAR(layer.colors[0].green(), c.first.green(), 1) << c.progress;
        EXPECT_EQ(layer.colors[1], MnemixSearchRingView::secondColor);
    }
}

TEST(PlayOverviewButton, SweepsWhileVisibleAndWhenThePointerEnters) {
    QWidget window;
    window.resize(300, 200);
    window.move(100, 100);
    auto* ring = new MnemixSearchRingView(&window);
    ring->setGeometry(36, 36, 88, 48);
    auto* button = new PlayOverviewButton(&window);
    button->setText(QStringLiteral("Play"));
    button->setGeometry(40, 40, 80, 40);
    uitest::pointerAway();
    ASSERT_TRUE(uitest::showAndWait(window));
    button->setFocusRing(ring);
    const QString key = QString::fromLatin1(MnemixSearchRingView::progressKey);
    auto sweeping = [&] { return ring->gradientLayer()->animation(key) != nullptr; };

    // Showing sweeps at once and starts the 3 s timer.
    button->setVisible(true);
    EXPECT_TRUE(sweeping());
    EXPECT_TRUE(button->animationTimer().isActive());
    EXPECT_EQ(button->animationTimer().interval(), 3000);
    // The timer's next sweep comes after the first one ended.
    ASSERT_TRUE(spinUntil([&] { return !sweeping(); }, testsupport::hangGuard));
    EXPECT_TRUE(spinUntil(sweeping, testsupport::hangGuard));

    // Hiding hides the ring and stops the timer.
    button->hide();
    EXPECT_FALSE(ring->isVisible());
    EXPECT_FALSE(button->animationTimer().isActive());
    button->show();
    EXPECT_TRUE(ring->isVisible());
    EXPECT_TRUE(sweeping());
    EXPECT_TRUE(button->animationTimer().isActive());
    ASSERT_TRUE(spinUntil([&] { return !sweeping(); }, testsupport::hangGuard));

    // The pointer entering sweeps; leaving stops it.
    button->hide();
    ASSERT_FALSE(sweeping());
    button->QPushButton::setVisible(true);  // visible without the timer's first sweep
    ring->show();
    uitest::pointerInto(*button);
    EXPECT_TRUE(spinUntil(sweeping, testsupport::hangGuard));
    uitest::shot(window, "WindowViewsTest/PlayOverviewButton_hover");
    uitest::pointerAway();
    EXPECT_TRUE(spinUntil([&] { return !sweeping(); }, testsupport::hangGuard));

    // A ring given while the pointer is on the button sweeps at once.
    auto* other = new MnemixSearchRingView(&window);
    other->setGeometry(0, 0, 10, 10);
    uitest::pointerInto(*button);
    button->setFocusRing(other);
    EXPECT_TRUE(other->gradientLayer()->animation(key) != nullptr);
}

}  // namespace
