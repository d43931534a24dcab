// test-labels: display
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "EventLoop.h"
#include "timeline/utilities/DropShadow.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;

namespace {

QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class Plain : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(40, 120, 220)); }
};

}  // namespace

TEST(DropShadow, FollowsTheViewAndItsShape) {
    QWidget window;
    window.resize(300, 200);
    auto* view = new Plain(&window);
    view->setGeometry(50, 50, 100, 60);
    DropShadow* shadow = applyDropShadow(view);
    EXPECT_EQ(applyDropShadow(view), shadow) << "a second shadow was made";
    ASSERT_TRUE(uitest::showAndWait(window));

    QImage image = rendered(window);
    // Darker just below the view (3 points down), white far away.
    EXPECT_LT(image.pixelColor(100, 113).lightness(), 235);
    EXPECT_EQ(image.pixelColor(100, 180).lightness(), 255);
    EXPECT_EQ(image.pixelColor(100, 80), QColor(40, 120, 220)) << "the shadow covers the view";
    uitest::shot(window, "DropShadow/shadow-below-a-view");

    // It goes with the view.
    view->move(150, 100);
    image = rendered(window);
    EXPECT_EQ(image.pixelColor(100, 113).lightness(), 255);
    EXPECT_LT(image.pixelColor(200, 163).lightness(), 235);
    view->hide();
    EXPECT_FALSE(shadow->shadowView()->isVisible());
    view->show();
    EXPECT_TRUE(shadow->shadowView()->isVisible());

    // A shape of its own: only the left half casts a shadow.
    QPainterPath left;
    left.addRect(0, 0, 50, 60);
    shadow->setShadowPath(left);
    image = rendered(window);
    EXPECT_LT(image.pixelColor(175, 163).lightness(), 235);
    EXPECT_EQ(image.pixelColor(240, 170).lightness(), 255);

    // A window of its own draws none.
    QWidget top;
    EXPECT_EQ(applyDropShadow(&top)->shadowView(), nullptr);
}
