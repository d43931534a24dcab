// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "EventLoop.h"
#include "Screenshots.h"
#include "UiTestSupport.h"
#include "ui/ColorTheme.h"
#include "ui/GradientFrame.h"
#include "ui/LayerViews.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

// What the widget paints, over nothing: no window background.
QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QColor at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

TEST(LayerBackedView, GradientSublayerMadeOnceReusedFollowsSizeAndGoes) {
    LayerBackedView view;
    view.resize(60, 40);
    rendered(view);
    EXPECT_EQ(view.gradientLayer(), nullptr);
    view.setGradientTop(Qt::red);
    EXPECT_FALSE(view.layerUpdated());
    QImage image = rendered(view);
    ASSERT_NE(view.gradientLayer(), nullptr);
    const auto* layer = view.gradientLayer();
    // Only one colour set: the other end is clear. The first colour sits at
    // the gradient's start, the bottom edge of the Mac's layer.
    EXPECT_GT(at(image, 30, 38).red(), 200);
    EXPECT_LT(at(image, 30, 1).alpha(), 30);
    view.setGradientBottom(Qt::blue);
    image = rendered(view);
    EXPECT_EQ(view.gradientLayer(), layer) << "a second gradient layer was made";
    EXPECT_TRUE(near(at(image, 30, 39), QColor(Qt::red), 12));
    EXPECT_TRUE(near(at(image, 30, 0), QColor(Qt::blue), 12));
    view.resize(100, 80);
    rendered(view);
    EXPECT_EQ(view.gradientLayer(), layer);
    EXPECT_EQ(view.gradientLayer()->frame, QRectF(0, 0, 100, 80));
    view.setGradientTop(Qt::transparent);
    view.setGradientBottom(Qt::transparent);
    rendered(view);
    EXPECT_EQ(view.gradientLayer(), nullptr);
}

TEST(LayerBackedView, SettingsShowAtTheNextDisplayOnly) {
    auto w = uitest::window({200, 120});
    auto* view = new LayerBackedView(w.get());
    view->setGeometry(20, 20, 80, 60);
    view->setBackgroundColor(QColor(20, 150, 80));
    view->setBorderWidth(4);
    view->setBorderColor(Qt::black);
    ASSERT_TRUE(uitest::showAndWait(*w));
    ASSERT_TRUE(spinUntil([&] { return view->layerUpdated(); }));
    view->setCornerRadius(20);
    testsupport::spin(100);
    EXPECT_FALSE(view->layerUpdated()) << "a setter redrew the view";
    view->update();
    ASSERT_TRUE(spinUntil([&] { return view->layerUpdated(); }));
    const QImage image = rendered(*view);
    // Rounded now: the corner is outside the shape, the border inside it.
    EXPECT_EQ(at(image, 1, 1).alpha(), 0);
    EXPECT_TRUE(near(at(image, 40, 1), Qt::black, 20));
    EXPECT_TRUE(near(at(image, 40, 30), QColor(20, 150, 80)));
}

// A click into an inactive window acts on the view only when it accepts
// the first mouse; otherwise it goes no further than the view.
TEST(LayerBackedView, FirstMouseInAnInactiveWindow) {
    class Recorder : public QWidget {
    public:
        using QWidget::QWidget;
        int presses = 0;

    protected:
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    };
    auto other = uitest::window({200, 200}, {700, 100});
    ASSERT_TRUE(uitest::showAndWait(*other));
    for (bool accepts : {false, true}) {
        SCOPED_TRACE(accepts ? "accepts" : "refuses");
        auto w = uitest::window({200, 120}, {100, 100});
        auto* parent = new Recorder(w.get());
        parent->setGeometry(0, 0, 200, 120);
        auto* view = new LayerBackedView(parent);
        view->setGeometry(20, 20, 80, 60);
        view->setAcceptsFirstMouse(accepts);
        ASSERT_TRUE(uitest::showAndWait(*w));
        ASSERT_TRUE(uitest::activate(*other));
        ASSERT_FALSE(w->isActiveWindow());
        // Delivered as the window system hands it over, while inactive.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        EXPECT_EQ(parent->presses, accepts ? 1 : 0);
    }
}

TEST(TrackingButtonBackground, LoadedUnderThePointerStartsHighlighted) {
    uitest::pointerTo({160, 150});
    auto w = uitest::window({200, 120}, {100, 100});
    auto* view = new TrackingButtonBackground(w.get());
    view->setGeometry(0, 0, 200, 120);
    view->setBackgroundColor(Qt::gray);
    view->setHighlightColor(QColor(0, 120, 255));
    ASSERT_TRUE(uitest::showAndWait(*w));
    view->awakeFromNib();
    EXPECT_EQ(view->backgroundColor(), QColor(0, 120, 255));
    EXPECT_EQ(view->normalBackground(), QColor(Qt::gray));
    // The toolkit's word of the entry comes after: grey stays the colour to
    // go back to.
    QEnterEvent enter(QPointF(65, 55), QPointF(65, 55), QPointF(165, 155));
    QApplication::sendEvent(view, &enter);
    EXPECT_EQ(view->normalBackground(), QColor(Qt::gray));
    // Leaving needs the toolkit to have seen the pointer enter first; a
    // window mapped under a still pointer may not have been told yet, and
    // on a busy machine a move inside may not tell it either: the pointer
    // crosses in again until it has.
    ASSERT_TRUE(uitest::hoverUntil(*view, [&] { return view->underMouse(); }, {65, 55}));
    uitest::pointerAway();
    EXPECT_TRUE(spinUntil([&] { return view->backgroundColor() == QColor(Qt::gray); }));
}

TEST(GradientCapsule, DiagonalFromLowerLeftInACapsule) {
    GradientCapsule capsule;
    capsule.resize(120, 40);
    capsule.setColors({Qt::red, Qt::blue});
    const QImage image = rendered(capsule);
    EXPECT_EQ(at(image, 0, 0).alpha(), 0) << "corner outside the capsule";
    // Along the capsule's middle line, the left end is redder.
    EXPECT_GT(at(image, 22, 20).red(), at(image, 98, 20).red());
    EXPECT_LT(at(image, 22, 20).blue(), at(image, 98, 20).blue());
    // Lower-left is nearer the start than upper-left at the same x.
    EXPECT_GT(at(image, 40, 36).red(), at(image, 40, 4).red());
}

TEST(BlurredBackgroundView, CoversItsParentAndFilters) {
    QImage stripes(80, 40, QImage::Format_ARGB32_Premultiplied);
    stripes.fill(Qt::white);
    QPainter painter(&stripes);
    painter.fillRect(0, 0, 40, 40, QColor(255, 0, 0));
    painter.end();
    const QImage out = BlurredBackgroundView::filtered(stripes, 7, 0.75);
    // Saturation 0.75: pure red moves towards its luminance.
    const QColor far = at(out, 2, 20);
    EXPECT_LT(far.red(), 255);
    EXPECT_GT(far.green(), 0);
    EXPECT_NEAR(far.green(), std::lround(0.25 * 0.2126 * 255), 3);
    // The edge is spread over several pixels.
    EXPECT_GT(at(out, 36, 20).green(), at(out, 30, 20).green());
    EXPECT_LT(at(out, 43, 20).green(), 250);
    EXPECT_EQ(BlurredBackgroundView::filtered(stripes, 0, 1.0).pixelColor(2, 2), QColor(255, 0, 0));

    auto w = uitest::window({300, 200});
    auto* view = new BlurredBackgroundView(QRect(5, 5, 10, 10), w.get());
    view->setBackdropSource([&](const QRect&) { return std::optional<QImage>(stripes); });
    ASSERT_TRUE(uitest::showAndWait(*w));
    EXPECT_EQ(view->geometry(), w->rect());
    EXPECT_EQ(view->appearProgress(), 1.0);
    w->resize(320, 220);
    EXPECT_TRUE(spinUntil([&] { return view->geometry() == w->rect(); }));
    uitest::shot(*w, "LayerViewsTest/blurred_background");

    // Moved into a new parent with the animation on: it grows in.
    auto other = uitest::window({200, 100}, {500, 100});
    ASSERT_TRUE(uitest::showAndWait(*other));
    view->setAnimateOnAppear(true);
    view->setParent(other.get());
    view->show();
    EXPECT_LT(view->appearProgress(), 1.0);
    EXPECT_EQ(view->geometry(), other->rect());
    EXPECT_TRUE(spinUntil([&] { return view->appearProgress() == 1.0; }, testsupport::hangGuard));
}

// The blur against a Gaussian worked out in doubles, edges extended: the
// fixed-point one may round differently by one level, no more, and keeps
// every colour under its alpha. Sizes below the kernel's reach included.
TEST(BlurredBackgroundView, BlurMatchesAGaussianInDoubles) {
    struct Case {
        QSize size;
        double radius;
    };
    for (const Case& c : {Case{{13, 7}, 3}, Case{{5, 3}, 3.5}, Case{{1, 9}, 2}, Case{{40, 2}, 7}}) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " r " << c.radius);
        QImage image(c.size, QImage::Format_ARGB32_Premultiplied);
        unsigned seed = 7;
        auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 16 & 0xff; };
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int a = int(next());
                image.setPixel(x, y,
                               qRgba(int(next()) * a / 255, int(next()) * a / 255, int(next()) * a / 255, a));
            }
        const int reach = int(std::ceil(c.radius * 3));
        std::vector<double> k(2 * reach + 1);
        double sum = 0;
        for (int i = -reach; i <= reach; ++i)
            sum += k[i + reach] = std::exp(-(i * i) / (2 * c.radius * c.radius));
        const int w = image.width(), h = image.height();
        auto channel = [](QRgb p, int n) {
            return n == 0 ? qRed(p) : n == 1 ? qGreen(p) : n == 2 ? qBlue(p) : qAlpha(p);
        };
        const QImage out = BlurredBackgroundView::filtered(image, c.radius, 1.0);
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb got = out.pixel(x, y);
                for (int n = 0; n < 4; ++n) {
                    double v = 0;
                    for (int j = -reach; j <= reach; ++j)
                        for (int i = -reach; i <= reach; ++i)
                            v +=
                                k[i + reach] * k[j + reach] / (sum * sum) *
                                channel(image.pixel(std::clamp(x + i, 0, w - 1), std::clamp(y + j, 0, h - 1)),
                                        n);
                    worst = std::max(worst, std::abs(channel(got, n) - v));
                }
                EXPECT_LE(std::max({qRed(got), qGreen(got), qBlue(got)}), qAlpha(got)) << x << "," << y;
            }
        EXPECT_LE(worst, 1.5);
    }
}

TEST(BlurredScreenBackground, ThePictureThenTheBlurGoBehindTheContent) {
    auto w = uitest::window({300, 200});
    auto* first = new QWidget(w.get());
    auto* second = new QWidget(w.get());
    // Not shown yet: no window on the screen, nothing added.
    addBlurredScreenBackground(*w, true);
    EXPECT_EQ(w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly), (QList<QWidget*>{first, second}));

    ASSERT_TRUE(uitest::showAndWait(*w));
    for (const bool animate : {false, true}) {
        auto* content = new QWidget;
        content->setGeometry(10, 10, 280, 180);
        addBlurredScreenBackground(*content, animate);
        EXPECT_TRUE(content->children().isEmpty()) << "a view of no shown window";
        delete content;

        const auto before = w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        addBlurredScreenBackground(*w, animate);
        const auto after = w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(after.size(), before.size() + 2);
        auto* picture = qobject_cast<QLabel*>(after[0]);
        auto* blurred = dynamic_cast<BlurredBackgroundView*>(after[1]);
        ASSERT_TRUE(picture);
        ASSERT_TRUE(blurred);
        EXPECT_EQ(after.mid(2), before) << "earlier children keep their order in front";
        EXPECT_FALSE(picture->pixmap().isNull());
        EXPECT_TRUE(picture->hasScaledContents());
        EXPECT_EQ(picture->geometry(), w->rect());
        EXPECT_EQ(blurred->geometry(), w->rect());
        EXPECT_EQ(blurred->animateOnAppear(), animate);
    }
    uitest::shot(*w, "LayerViewsTest/blurred_screen_background");
}

TEST(AspectFillImageView, TallImageFillsTheWidth) {
    AspectFillImageView view;
    view.resize(200, 100);
    QImage tall(50, 100, QImage::Format_ARGB32);
    tall.fill(Qt::green);
    view.setImage(tall);
    EXPECT_EQ(view.imageRect(), QRectF(0, -150, 200, 400));
    const QImage image = rendered(view);
    EXPECT_EQ(at(image, 1, 1), QColor(Qt::green));
    EXPECT_EQ(at(image, 198, 98), QColor(Qt::green));
    view.setImage(std::nullopt);
    EXPECT_TRUE(view.imageRect().isNull());
}

TEST(PopoverContentView, EachMoveIntoAWindowAddsOneDarkBacking) {
    auto frame = uitest::window({200, 100});
    auto* child = new QWidget(frame.get());
    PopoverContentView content;
    EXPECT_TRUE(content.backings().empty());
    content.setParent(frame.get());
    ASSERT_EQ(content.backings().size(), 1u);
    ASSERT_TRUE(uitest::showAndWait(*frame));
    auto* backing = content.backings().front().data();
    EXPECT_EQ(backing->parentWidget(), frame.get());
    EXPECT_EQ(backing->geometry(), frame->rect());
    // Lowest of the frame's widgets: below everything else.
    const auto widgets = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_EQ(widgets.front(), backing);
    content.setParent(child);
    EXPECT_EQ(content.backings().size(), 2u);
}

TEST(GradientFrame, RingAndHole) {
    struct Case {
        const char* name;
        QSize size;
        double width;
        std::vector<QPoint> ring;
        std::vector<QPoint> hole;
    };
    const Case cases[] = {
        {"100 by 60, defaults",
         {100, 60},
         4,
         {{1, 30}, {98, 30}, {50, 1}, {50, 58}},
         {{50, 30}, {6, 6}, {94, 54}}},
        {"10 by 10, square hole", {10, 10}, 4, {{1, 5}, {8, 5}, {5, 1}}, {{4, 4}, {5, 5}}},
        {"width 0 fills", {40, 20}, 0, {{20, 10}, {2, 10}}, {}},
    };
    const auto [first, second] = colors(TNColorTheme::orange);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GradientFrame frame;
        frame.resize(c.size);
        frame.setFrameWidth(c.width);
        const QImage image = rendered(frame);
        for (QPoint p : c.ring) {
            SCOPED_TRACE(p.x() * 1000 + p.y());
            EXPECT_NEAR(at(image, p.x(), p.y()).alphaF(), 0.75, 0.03);
        }
        for (QPoint p : c.hole) EXPECT_EQ(at(image, p.x(), p.y()).alpha(), 0) << p.x() << "," << p.y();
        // The hole's corner pixel: ring where the corners are rounded (most
        // of it lies outside the 2-point arc), hole where they are square.
        const int corner = static_cast<int>(c.width);
        if (c.width > 0) {
            const bool rounded = c.size.width() - 2 * c.width >= 4;
            const int alpha = at(image, corner, corner).alpha();
            if (rounded)
                EXPECT_GT(alpha, 60);
            else
                EXPECT_EQ(alpha, 0);
        }
    }
    // The first colour is at the lower-left corner.
    GradientFrame frame;
    frame.resize(100, 60);
    frame.setRadius(0);
    QImage image = rendered(frame);
    QColor lowerLeft = at(image, 1, 58), upperRight = at(image, 98, 1);
    lowerLeft.setAlpha(255);
    upperRight.setAlpha(255);
    EXPECT_LT(std::abs(lowerLeft.green() - first.green()), std::abs(lowerLeft.green() - second.green()));
    EXPECT_LT(std::abs(upperRight.green() - second.green()), std::abs(upperRight.green() - first.green()));
    // Another theme shows at the next paint.
    frame.setTheme(TNColorTheme::usFlag);
    image = rendered(frame);
    EXPECT_GT(at(image, 98, 1).blue(), at(image, 98, 1).red());
}

}  // namespace
