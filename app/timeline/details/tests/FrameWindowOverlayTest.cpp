// test-labels: display
// Window outline mode over a frame of a real activity database's moment:
// the outline follows the X server's pointer (the earlier of two windows
// wins where they overlap), a click picks the window and shows its details
// inside a large outline or beside a small one, a second click lets go.

#include <gtest/gtest.h>

#include "../../../ui/tests/UiTestSupport.h"
#include "DetailsFixture.h"
#include "HangGuard.h"
#include "timeline/details/FrameWindowOverlay.h"
#include "timeline/details/WindowMenuController.h"
#include "ui/GradientFrame.h"

namespace {

using namespace tavrinox;
using namespace std::chrono_literals;

class OverlayDelegate : public FrameWindowOverlayDelegate {
public:
    void frameWindowOverlayDidChangeActive(FrameWindowOverlay*, bool active) override {
        changes.push_back(active);
    }
    std::vector<bool> changes;
};

class FrameWindowOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.fillTypicalMoment();
        WindowMenuServices s;
        auto pool = store.pool;
        s.visitsAt = [pool](mnemix::Date at) {
            return pool->read([&](mnemix::sql::Database& db) { return tabVisitsAt(db, at); });
        };
        s.windowsAt = [pool](mnemix::Date at) {
            mnemix::HistorizedActiveWindowState::Result result;
            mnemix::HistorizedActiveWindowState(pool).windowState(
                at, [&](mnemix::HistorizedActiveWindowState::Result r) { result = std::move(r); });
            return result;
        };
        s.districtAddress = [] { return QStringLiteral("Old Town, Tallinn"); };
        menu = std::make_unique<WindowMenuController>(s);

        host.resize(1240, 640);
        host.move(40, 60);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, QColor(90, 96, 110));
        host.setPalette(palette);
        host.setAutoFillBackground(true);
        overlay = new FrameWindowOverlay(&host, menu.get());
        overlay->setGeometry(20, 20, 1200, 600);
        // The recorded screen at full size: window bounds are overlay points.
        overlay->setScreenBBox({0, 0, 1200, 600});
        overlay->setMainScreen({0, 0, 1200, 600});
        overlay->delegate = &delegate;
        overlay->canShow = true;
        overlay->hoveredAppChanged = [this](const QString& text) { hovered = text; };
        ASSERT_TRUE(uitest::showAndWait(host));
        windows = mnemix::HistorizedActiveWindowState(store.pool).windowStateWithoutMeasurement(store.at);
        ASSERT_EQ(windows.size(), 2u);
        overlay->setFrameWindows(windows);
        // The tabs of the moment, loaded while the details are hidden.
        menu->load(store.at);
    }
    void TearDown() override { uitest::pointerAway(); }

    // A point of the overlay in window-list coordinates (the same here).
    void pointerAt(QPointF p) {
        uitest::pointerInto(*overlay, p.toPoint());
        testsupport::spin(50);
    }
    void shot(const std::string& name) {
        testsupport::spin(400);
        uitest::shot(host, "FrameWindowOverlayTest/" + name);
    }

    detailstest::AppDatabase store;
    std::unique_ptr<WindowMenuController> menu;
    QWidget host;
    FrameWindowOverlay* overlay = nullptr;
    OverlayDelegate delegate;
    QString hovered;
    std::vector<mnemix::ActiveWindow> windows;
};

TEST_F(FrameWindowOverlayTest, OutlineFollowsThePointerAndTheEarlierWindowWins) {
    // Editor (0, 0, 800, 500) before the browser (300, 200, 900, 600).
    EXPECT_EQ(overlay->scaledBounds()[0], QRectF(0, 0, 800, 500));
    EXPECT_EQ(overlay->scaledBounds()[1], QRectF(300, 200, 900, 600));
    struct Case {
        QPointF at;
        std::optional<std::size_t> index;
        const char* name;
    };
    const Case cases[] = {
        {{500, 300}, 0, "both windows: the earlier"},
        {{1000, 300}, 1, "browser only"},
        {{100, 550}, std::nullopt, "no window"},
        {{100, 0}, 0, "the editor's top edge counts"},
        {{800, 250}, 1, "the editor's right edge does not"},
    };
    for (const Case& c : cases) {
        pointerAt(c.at);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return overlay->windowIdx() == c.index; }, testsupport::hangGuard))
            << c.name;
        EXPECT_EQ(overlay->windowFrame()->isVisible(), c.index.has_value()) << c.name;
        EXPECT_EQ(overlay->fullFrame()->isVisible(), !c.index.has_value()) << c.name;
        if (c.index) {
            EXPECT_EQ(QRectF(overlay->windowFrame()->geometry()), overlay->scaledBounds()[*c.index])
                << c.name;
        }
    }
    pointerAt({1000, 300});
    ASSERT_TRUE(testsupport::spinUntil([&] { return hovered == "Hovered app: Browser"; }));
    shot("hovered-browser");
    pointerAt({100, 550});
    shot("whole-frame");
}

TEST_F(FrameWindowOverlayTest, ClickPicksTheWindowAndShowsItsDetailsInsideALargeOutline) {
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !menu->allWebVisits().empty(); }, testsupport::hangGuard));
    pointerAt({1000, 300});
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return overlay->windowIdx() == std::optional<std::size_t>(1); }));
    uitest::click(*overlay, {1000, 300});
    ASSERT_TRUE(testsupport::spinUntil([&] { return overlay->isActive; }));
    EXPECT_EQ(delegate.changes, std::vector<bool>{true});
    auto* frame = overlay->windowFrameController();
    ASSERT_TRUE(testsupport::spinUntil([&] { return frame->embedded(); }));
    EXPECT_TRUE(frame->backGradient->isVisible());
    EXPECT_EQ(menu->geometry(), QRect(0, 0, 450, 600)) << "the left half";
    EXPECT_EQ(menu->appLabel->text(), "Browser");
    EXPECT_EQ(menu->urlLabel->text(), "https://example.org/news");
    // The outline stays on the picked window while the pointer moves on.
    pointerAt({100, 300});
    testsupport::spin(200);
    EXPECT_EQ(overlay->windowIdx(), std::optional<std::size_t>(1));
    shot("browser-picked");

    // A click on the frame outside the details lets go.
    uitest::click(*overlay, {1150, 100});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !overlay->isActive; }));
    EXPECT_EQ(delegate.changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(frame->embedded());
    EXPECT_EQ(menu->parentWidget(), nullptr);
}

TEST_F(FrameWindowOverlayTest, SmallOutlineShowsTheDetailsBesideItAndADisabledModeIgnoresClicks) {
    // 599 × 400 is too small to hold the details; 600 × 400 is not.
    std::vector<mnemix::ActiveWindow> two = windows;
    two[0].bounds = QRectF(620, 100, 599, 400);
    two[1].bounds = QRectF(10, 100, 600, 400);
    overlay->setFrameWindows(two);
    pointerAt({700, 300});
    uitest::click(*overlay, {700, 300});
    auto* frame = overlay->windowFrameController();
    ASSERT_TRUE(testsupport::spinUntil([&] { return frame->popover() && frame->popover()->isVisible(); }));
    EXPECT_FALSE(frame->embedded());
    EXPECT_FALSE(frame->backGradient->isVisible());
    EXPECT_LT(frame->popover()->geometry().right(), frame->mapToGlobal(QPoint(0, 0)).x());
    shot("editor-popover");
    // The popup closes on a click outside it; the outline is let go by the overlay.
    overlay->isActive = false;
    overlay->isActiveDidChange();
    EXPECT_FALSE(frame->popover());

    pointerAt({300, 300});
    uitest::click(*overlay, {300, 300});
    ASSERT_TRUE(testsupport::spinUntil([&] { return frame->embedded(); }));
    overlay->isActive = false;
    overlay->isActiveDidChange();

    overlay->isEnabled = false;
    delegate.changes.clear();
    uitest::click(*overlay, {300, 300});
    testsupport::spin(300);
    EXPECT_FALSE(overlay->isActive);
    EXPECT_TRUE(delegate.changes.empty());
}

}  // namespace
