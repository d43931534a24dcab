// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "EventLoop.h"
#include "common/views/FirstMouseHostingView.h"
#include "common/views/FirstResponderPanel.h"
#include "common/views/HostedViewAppRun.h"
#include "common/views/HostedViewWindow.h"
#include "common/views/ViewLayout.h"
#include "common/views/VisualEffectView.h"
#include "common/views/WindowStyle.h"

using namespace mnemix;

namespace {

using testsupport::spin;

bool waitExposed(QWidget* window) {
    spin(testsupport::hangGuardMs,
         [&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
    return window->windowHandle() && window->windowHandle()->isExposed();
}

bool waitActive(QWidget* window) {
    spin(testsupport::hangGuardMs, [&] { return window->isActiveWindow(); });
    return window->isActiveWindow();
}

bool xdotool(const QStringList& args) {
    return QProcess::execute("xdotool", args) == 0;
}

bool haveXdotool() {
    return !QStandardPaths::findExecutable("xdotool").isEmpty();
}

std::unique_ptr<QWidget> label(const QString& text) {
    return std::make_unique<QLabel>(text);
}

}  // namespace

class HostedViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance())); }
};

TEST_F(HostedViewWindowTest, OneWindowPerTitleUntilClosed) {
    int firstClosed = 0, secondClosed = 0;
    QPointer<QWidget> firstView, secondView;

    auto view = label("first");
    firstView = view.get();
    QPointer<HostedViewWindow> window =
        HostedViewWindow::create(std::move(view), "Registry", 400, 200, [&] { ++firstClosed; });
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Registry");
    EXPECT_EQ(window->frameAutosaveName(), "Registry");
    EXPECT_EQ(window->size(), QSize(400, 200));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isAncestorOf(firstView));
    EXPECT_EQ(HostedViewWindow::registered("Registry"), window.data());

    // Same title: the same window, the first callback; the new view is not used.
    view = label("second");
    secondView = view.get();
    auto* again = HostedViewWindow::create(std::move(view), "Registry", 800, 600, [&] { ++secondClosed; });
    EXPECT_EQ(again, window.data());
    EXPECT_FALSE(secondView);
    EXPECT_EQ(window->size(), QSize(400, 200));

    window->close();
    EXPECT_EQ(firstClosed, 1);
    EXPECT_EQ(secondClosed, 0);
    EXPECT_FALSE(HostedViewWindow::registered("Registry"));
    ASSERT_TRUE(window) << "ends only back in the event loop";
    EXPECT_FALSE(window->isVisible());
    spin(testsupport::hangGuardMs, [&] { return window.isNull(); });
    EXPECT_TRUE(window.isNull());

    // After close a new window.
    view = label("third");
    QPointer<QWidget> thirdView = view.get();
    QPointer<HostedViewWindow> third =
        HostedViewWindow::create(std::move(view), "Registry", 300, 100, [&] { ++secondClosed; });
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->isAncestorOf(thirdView));
    third->close();
    EXPECT_EQ(firstClosed, 1);
    EXPECT_EQ(secondClosed, 1);
    spin(testsupport::hangGuardMs, [&] { return third.isNull(); });
}

TEST_F(HostedViewWindowTest, TitleBarCloseTakesTheSameRoad) {
    int closed = 0;
    QPointer<HostedViewWindow> window =
        HostedViewWindow::create(label("x"), "Close button", 300, 200, [&] { ++closed; });
    ASSERT_TRUE(waitExposed(window));
    // What the window manager's close button and closeAllWindows() do.
    static_cast<QWidget*>(window.data())->close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(HostedViewWindow::registered("Close button"));
    spin(testsupport::hangGuardMs, [&] { return window.isNull(); });
    EXPECT_TRUE(window.isNull());
}

TEST_F(HostedViewWindowTest, RenamedWindowLeavesItsOldEntryAndIsNotFreed) {
    int closed = 0;
    QPointer<HostedViewWindow> window =
        HostedViewWindow::create(label("x"), "Old title", 300, 200, [&] { ++closed; });
    window->setWindowTitle("New title");
    window->close();
    EXPECT_EQ(closed, 1);
    spin(100);
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(HostedViewWindow::create(label("y"), "Old title", 10, 10, {}), window.data());
    EXPECT_TRUE(window->isVisible());

    // Closing under a title another window now holds leaves that one alone.
    QPointer<HostedViewWindow> other = HostedViewWindow::create(label("z"), "New title", 300, 200, {});
    window->close();
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(HostedViewWindow::registered("New title"), other.data());
    EXPECT_EQ(HostedViewWindow::registered("Old title"), window.data());

    window->setWindowTitle("Old title");
    window->close();
    other->close();
    spin(testsupport::hangGuardMs, [&] { return window.isNull() && other.isNull(); });
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(other.isNull());
}

TEST_F(HostedViewWindowTest, FrameIsRememberedUnderTheTitle) {
    QPointer<HostedViewWindow> window = HostedViewWindow::create(label("x"), "Frames / one", 400, 200, {});
    ASSERT_TRUE(waitExposed(window));
    window->resize(520, 310);
    spin(testsupport::hangGuardMs, [&] { return window->size() == QSize(520, 310); });
    ASSERT_EQ(window->size(), QSize(520, 310));
    window->close();
    spin(testsupport::hangGuardMs, [&] { return window.isNull(); });

    window = HostedViewWindow::create(label("x"), "Frames / one", 400, 200, {});
    EXPECT_EQ(window->size(), QSize(520, 310));
    QPointer<HostedViewWindow> otherTitle =
        HostedViewWindow::create(label("x"), "Frames / two", 400, 200, {});
    EXPECT_EQ(otherTitle->size(), QSize(400, 200));
    window->close();
    otherTitle->close();
    spin(testsupport::hangGuardMs, [&] { return window.isNull() && otherTitle.isNull(); });
}

TEST(WindowStyle, MaskBecomesWindowManagerHints) {
    const Qt::WindowFlags standard = windowFlagsFor(WindowStyleMask{0x800F});
    for (auto hint : {Qt::Window, Qt::WindowTitleHint, Qt::WindowCloseButtonHint,
                      Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        EXPECT_TRUE(standard.testFlag(hint)) << hint;
    EXPECT_FALSE(standard.testFlag(Qt::FramelessWindowHint));

    const Qt::WindowFlags titledOnly = windowFlagsFor(WindowStyleMask{WindowStyleMask::titled});
    EXPECT_FALSE(titledOnly.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(titledOnly.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(
        windowFlagsFor(WindowStyleMask{WindowStyleMask::borderless}).testFlag(Qt::FramelessWindowHint));
}

TEST(VisualEffectView, CornerMasks) {
    VisualEffectView view(VisualEffectView::Material::popover, VisualEffectView::BlendingMode::behindWindow);
    view.resize(100, 100);
    view.show();
    EXPECT_EQ(view.state(), VisualEffectView::State::active);
    EXPECT_EQ(view.cornerRadius(), 0);
    EXPECT_TRUE(view.mask().isEmpty());

    const QPoint topLeft(1, 1), topRight(98, 1), bottomLeft(1, 98), bottomRight(98, 98), middle(50, 50);
    auto rounded = [&](QPoint p) { return !view.mask().contains(p); };

    view.setCornerRadius(10);
    EXPECT_TRUE(rounded(topLeft) && rounded(topRight) && rounded(bottomLeft) && rounded(bottomRight));
    EXPECT_FALSE(rounded(middle));

    // The mask follows the size.
    view.resize(200, 80);
    EXPECT_TRUE(!view.mask().contains(QPoint(198, 1)) && !view.mask().contains(QPoint(198, 78)));
    EXPECT_TRUE(view.mask().contains(QPoint(150, 40)) && view.mask().contains(QPoint(98, 78)));

    const VisualEffectView sidebar(VisualEffectView::Material::sidebar,
                                   VisualEffectView::BlendingMode::withinWindow);
    EXPECT_EQ(static_cast<int>(sidebar.material()), 7);
}

TEST(ViewLayout, RulesPlaceChildrenAndBelongToTheParent) {
    QWidget parent;
    parent.resize(300, 200);
    parent.show();

    QWidget orphan;
    fillSuperview(&orphan);
    centerInSuperview(&orphan);
    EXPECT_TRUE(constraints(&orphan).empty());

    auto* fill = new QWidget(&parent);
    auto* centred = new QWidget(&parent);
    centred->resize(40, 20);
    fill->show();
    centred->show();

    fillSuperview(fill);
    centerInSuperview(centred);
    EXPECT_EQ(constraints(&parent).size(), 2u);
    EXPECT_EQ(fill->geometry(), QRect(0, 0, 300, 200));
    EXPECT_EQ(centred->geometry().center(), parent.rect().center());
    // Applied twice, the helpers keep one rule each and the same frames.
    fillSuperview(fill);
    centerInSuperview(centred);
    EXPECT_EQ(constraints(&parent).size(), 2u);
    EXPECT_EQ(fill->geometry(), QRect(0, 0, 300, 200));
    EXPECT_EQ(centred->geometry().center(), parent.rect().center());
    // A different rule for the same view is still added.
    centerInSuperview(fill);
    EXPECT_EQ(constraints(&parent).size(), 3u);
    delete constraints(&parent).back();

    parent.resize(500, 400);
    EXPECT_EQ(fill->geometry(), QRect(0, 0, 500, 400));
    EXPECT_EQ(centred->geometry().center(), parent.rect().center());

    // The child holds none of these.
    removeAllConstraints(fill);
    EXPECT_EQ(constraints(&parent).size(), 2u);
    removeAllConstraints(&parent);
    EXPECT_TRUE(constraints(&parent).empty());
    parent.resize(100, 100);
    EXPECT_EQ(fill->size(), QSize(500, 400));

    // Stacking: below and above a sibling.
    auto* below = new QWidget;
    auto* above = new QWidget;
    insertAutoLayoutSubviewBelow(below, fill);
    insertAutoLayoutSubviewAbove(above, fill);
    const auto order = parent.children();
    EXPECT_EQ(order.indexOf(below) + 1, order.indexOf(fill));
    EXPECT_EQ(order.indexOf(fill) + 1, order.indexOf(above));
}

TEST(FirstMouseHostingController, KeepsTheRootUntilTheViewIsWanted) {
    auto root = std::make_unique<QPushButton>("Go");
    QPointer<QWidget> rootRef = root.get();
    QPointer<QWidget> view;
    {
        FirstMouseHostingController controller(std::move(root));
        EXPECT_EQ(controller.rootView(), rootRef.data());
        EXPECT_FALSE(controller.isViewLoaded());
        view = controller.view();
        EXPECT_TRUE(controller.view()->acceptsFirstMouse());
        EXPECT_EQ(controller.view()->rootView(), rootRef.data());
        EXPECT_TRUE(view->isAncestorOf(rootRef));
    }
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(rootRef.isNull());
}

TEST(FirstMouseHostingView, FirstClickIntoAnInactiveWindowActs) {
    if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    int clicks = 0;
    auto button = std::make_unique<QPushButton>("Act");
    QObject::connect(button.get(), &QPushButton::clicked, [&] { ++clicks; });
    QPointer<QPushButton> buttonRef = button.get();
    FirstMouseHostingView hosting(std::move(button));
    hosting.setGeometry(100, 100, 200, 120);
    hosting.show();
    ASSERT_TRUE(waitExposed(&hosting));

    QWidget other;
    other.setGeometry(700, 100, 200, 120);
    other.show();
    ASSERT_TRUE(waitExposed(&other));
    other.activateWindow();
    ASSERT_TRUE(waitActive(&other));
    ASSERT_FALSE(hosting.isActiveWindow());

    const QPoint at = buttonRef->mapToGlobal(buttonRef->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    spin(testsupport::hangGuardMs, [&] { return clicks > 0; });
    EXPECT_EQ(clicks, 1);
}

TEST(FirstResponderPanel, NonActivatingPanelTakesTyping) {
    if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    FirstResponderPanel panel(QRect(200, 200, 300, 80),
                              WindowStyleMask{WindowStyleMask::titled | WindowStyleMask::nonactivatingPanel});
    EXPECT_TRUE(panel.canBecomeKeyWindow());
    EXPECT_TRUE(panel.acceptsFirstResponder());
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(panel.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(panel.size(), QSize(300, 80));

    auto* field = new QLineEdit(&panel);
    field->setGeometry(10, 10, 200, 30);
    panel.show();
    ASSERT_TRUE(waitExposed(&panel));
    panel.activateWindow();
    field->setFocus();
    ASSERT_TRUE(waitActive(&panel));

    ASSERT_TRUE(xdotool({"type", "--delay", "20", "abc"}));
    spin(testsupport::hangGuardMs, [&] { return field->text() == "abc"; });
    EXPECT_EQ(field->text(), "abc");
}

TEST(HostedViewAppRun, OpensTheContentWindowAndRunsUntilQuit) {
    QPointer<QWidget> content;
    QPointer<QWidget> window;
    QSize size;
    bool visible = false;
    Qt::WindowFlags flags;
    QTimer::singleShot(300, qApp, [&] {
        if (content) {
            window = content->window();
            size = window->size();
            visible = window->isVisible();
            flags = window->windowFlags();
        }
        QCoreApplication::quit();
    });
    const int code = HostedViewAppRun(QRect(0, 0, 640, 480), [&] {
        auto made = std::make_unique<QLabel>("content");
        content = made.get();
        return made;
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(visible) << "no window showed the content";
    EXPECT_EQ(size, QSize(640, 480));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    // The window ends with the run.
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(content.isNull());
}
