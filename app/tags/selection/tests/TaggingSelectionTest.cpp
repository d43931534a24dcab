// test-labels: display
// The tagging selection over a fixture of black shapes and rendered text:
// the detectors' boxes around them, and the overlay driven by real pointer
// and key input (hover, click, a drag snapped and clamped, Alt for the raw
// rectangle, Return, Escape), also when detection fails.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>

#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "StdoutCapture.h"
#include "tags/selection/ContentDetection.h"
#include "tags/selection/SelectionOverlay.h"
#include "ui/WindowHelpers.h"

using namespace std::chrono_literals;
using tavrinox::SelectionOverlay;
using testsupport::xdotool;

namespace {

// The fixture in screen pixels (y down), drawn at the screen's size.
struct Fixture {
    QImage image;
    std::vector<QRect> shapes;  // filled, filled, outlined
    std::vector<QRect> lines;   // the ink of each text line
};

const QRect filledShape(200, 250, 240, 120);
const QRect squareShape(600, 250, 100, 100);
const QRect outlinedShape(900, 250, 300, 160);

QRect inkIn(const QImage& image, int top, int bottom) {
    QRect ink;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
    return ink;
}

Fixture makeFixture(QSize size) {
    Fixture f;
    f.image = QImage(size, QImage::Format_RGB32);
    f.image.fill(Qt::white);
    QPainter painter(&f.image);
    painter.fillRect(filledShape, Qt::black);
    painter.fillRect(squareShape, Qt::black);
    painter.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(QRectF(outlinedShape).adjusted(2, 2, -2, -2));
    QFont font;
    font.setPixelSize(30);
    painter.setFont(font);
    painter.drawText(QPoint(200, 580), "Quarterly figures for the garden shop");
    painter.drawText(QPoint(200, 660), "A second line of plainly rendered text");
    painter.end();
    f.shapes = {filledShape, squareShape, outlinedShape};
    f.lines = {inkIn(f.image, 540, 600), inkIn(f.image, 620, 680)};
    return f;
}

// Screen pixels (y down) as the overlay's points (y up).
QRectF up(const QRectF& r, double height) {
    return QRectF(r.x(), height - r.y() - r.height(), r.width(), r.height());
}

QRectF grown(const QRectF& r, double by) {
    return r.adjusted(-by, -by, by, by);
}

bool within(const QRectF& inner, const QRectF& outer) {
    return outer.contains(inner);
}

std::string text(const QRectF& r) {
    return QString("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// A box that surrounds the shape: around it, give or take `slack`.
bool surrounded(const std::vector<QRectF>& boxes, const QRectF& shape, double slack) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const QRectF& b) {
        return within(shape, grown(b, slack)) && within(b, grown(shape, slack));
    });
}

// What the boxes that overlap a text line cover of it: the line (less a
// little at its edges) is covered, and none of them leaves the line.
bool lineCovered(const std::vector<QRectF>& boxes, const QRectF& line, double slack) {
    QRectF united;
    for (const QRectF& b : boxes) {
        if (!b.intersects(line)) continue;
        if (!within(b, grown(line, slack))) return false;
        united |= b;
    }
    return within(grown(line, -slack), united);
}

TEST(ContentDetection, BoxesSurroundTheShapesAndTheTextLines) {
    const QSize size(1920, 1080);
    const Fixture f = makeFixture(size);
    const QSizeF screen(size);
    auto inPoints = [&](const std::vector<QRect>& rects) {
        std::vector<QRectF> out;
        for (const QRect& r : rects) out.push_back(up(r, size.height()));
        return out;
    };
    const auto shapes = inPoints(f.shapes);
    const auto lines = inPoints(f.lines);

    // A light screen as it is, a dark one through its inversion.
    QImage dark = f.image;
    dark.invertPixels();
    for (const QImage& image : {f.image, dark}) {
        const auto content = tavrinox::findContentBoxes(image, screen.width());
        for (const QRectF& s : shapes)
            EXPECT_TRUE(surrounded(content, s, 6)) << "content box around " << text(s);
        for (const QRectF& l : lines)
            EXPECT_TRUE(lineCovered(content, l, 6)) << "content boxes over " << text(l);
    }

    const auto rectangles = tavrinox::detectRectangles(f.image, screen);
    for (const QRectF& s : shapes)
        EXPECT_TRUE(surrounded(rectangles, s, 2)) << "rectangle around " << text(s);
    for (const QRectF& r : rectangles)
        for (const QRectF& l : lines) EXPECT_FALSE(r.intersects(l)) << "a letter as a rectangle: " << text(r);

    const auto textBoxes = tavrinox::detectTextBoxes(f.image, screen);
    for (const QRectF& l : lines)
        EXPECT_TRUE(surrounded(textBoxes, l, 6)) << "text line box around " << text(l);
    for (const QRectF& t : textBoxes) EXPECT_FALSE(t.intersects(shapes[0])) << "a shape as text: " << text(t);
}

struct Recorder : tavrinox::SelectionViewDelegate {
    int started = 0;
    int fullScreen = 0;
    int cancelled = 0;
    std::vector<QRectF> selected;
    void selectionViewDidStartSelecting() override { ++started; }
    void selectionView(const QRectF& didSelect) override { selected.push_back(didSelect); }
    void selectionViewDidSelectFullScreen() override { ++fullScreen; }
    void selectionViewDidCancel() override { ++cancelled; }
};

// The fixture on screen, outside the window manager, under the overlay.
class FixtureWindow : public QWidget {
public:
    explicit FixtureWindow(const QImage& image)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::BypassWindowManagerHint), image_(image) {
        setGeometry(QRect(QPoint(0, 0), image.size()));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

private:
    QImage image_;
};

bool highlightColour(QColor c) {
    return c.red() < 150 && c.green() > 180 && c.blue() > 140;
}

// The highlight's rim shows on both sides of `r` (screen pixels) at its
// middle row, within `reach` outside each edge.
bool rimAround(const QImage& shot, const QRect& r, int reach) {
    const int y = r.center().y();
    bool left = false, right = false;
    for (int d = 0; d <= reach; ++d) {
        left = left || highlightColour(shot.pixelColor(r.left() - d, y));
        right = right || highlightColour(shot.pixelColor(r.right() + d, y));
    }
    return left && right;
}

// Hovers `at` (a pixel or two back and forth, since boxes found later show
// only at the next move) until the highlight surrounds `r`.
bool hoverUntilHighlighted(QPoint at, const QRect& r) {
    int wiggle = 0;
    return testsupport::spinUntil(
        [&] {
            xdotool({"mousemove", QString::number(at.x() + (++wiggle % 2)), QString::number(at.y())});
            testsupport::spin(150);
            return rimAround(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), r, 12);
        },
        90s);
}

// The screen shows the fixture alone: no overlay's hint or highlight on it.
bool fixtureShown(const Fixture& f) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRect shape = f.shapes.front(), line = f.lines.front();
    const QPoint white[] = {
        {shape.left() - 4, shape.center().y()}, {line.left() - 4, line.center().y()}, {shot.width() / 2, 50}};
    return shot.pixelColor(shape.center()) == Qt::black &&
           std::all_of(std::begin(white), std::end(white),
                       [&](QPoint p) { return shot.pixelColor(p) == Qt::white; });
}

class TaggingSelection : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = QGuiApplication::primaryScreen()->geometry();
        fixture_ = makeFixture(screen_.size());
        window_ = std::make_unique<FixtureWindow>(fixture_.image);
        window_->show();
        // The overlay grabs what the screen shows: the fixture, drawn.
        ASSERT_TRUE(testsupport::spinUntil([&] { return fixtureShown(fixture_); }, testsupport::hangGuard));
    }
    void TearDown() override {
        if (SelectionOverlay* overlay = SelectionOverlay::current()) overlay->close();
        testsupport::spinUntil([] { return !SelectionOverlay::current(); }, testsupport::hangGuard);
        testsupport::spin(200);
    }

    SelectionOverlay* open(std::optional<QRectF> allowed = std::nullopt, QWidget* parent = nullptr) {
        SelectionOverlay* overlay = SelectionOverlay::show(parent, allowed);
        overlay->view()->setDelegate(&recorder_);
        EXPECT_TRUE(testsupport::spinUntil([&] { return overlay->isVisible(); }, testsupport::hangGuard));
        testsupport::spin(300);
        return overlay;
    }
    void closeOverlay() {
        if (SelectionOverlay* overlay = SelectionOverlay::current()) overlay->close();
        EXPECT_TRUE(
            testsupport::spinUntil([] { return !SelectionOverlay::current(); }, testsupport::hangGuard));
        // The fixture shows again before the next grab.
        EXPECT_TRUE(testsupport::spinUntil([&] { return fixtureShown(fixture_); }, testsupport::hangGuard));
        recorder_ = Recorder();
    }
    QRectF inPoints(const QRectF& pixels) const { return up(pixels, screen_.height()); }

    QRect screen_;
    Fixture fixture_;
    std::unique_ptr<FixtureWindow> window_;
    Recorder recorder_;
};

TEST_F(TaggingSelection, HoverLightsTheBoxUnderThePointerAndAClickTakesIt) {
    SelectionOverlay* overlay = open();
    EXPECT_EQ(SelectionOverlay::show(), overlay);
    EXPECT_EQ(tavrinox::windowLevel(overlay), SelectionOverlay::level);
    // The tagging cursor shows a moment after the overlay, over the area.
    testsupport::movePointerTo({1500, 800});
    EXPECT_TRUE(testsupport::spinUntil([&] { return overlay->view()->cursor().shape() == Qt::BitmapCursor; },
                                       testsupport::hangGuard));
    ASSERT_TRUE(hoverUntilHighlighted(filledShape.center(), filledShape));
    testsupport::saveScreenScreenshot("TaggingSelectionTest/hover-shape");
    // The whole line lights up, not only the word under the pointer.
    const QRect line = fixture_.lines[0];
    ASSERT_TRUE(hoverUntilHighlighted(line.center(), line));
    testsupport::saveScreenScreenshot("TaggingSelectionTest/hover-text-line");

    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return recorder_.selected.size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(recorder_.started, 1);
    const QRectF picked = recorder_.selected.front();
    const QRectF linePoints = inPoints(line);
    EXPECT_TRUE(within(grown(linePoints, 3), picked) && within(picked, grown(linePoints, 14)))
        << text(picked);
    // Once a box is taken, presses do nothing.
    testsupport::movePointerTo(squareShape.center());
    ASSERT_TRUE(xdotool({"click", "1"}));
    testsupport::spin(300);
    EXPECT_EQ(recorder_.started, 1);
    EXPECT_EQ(recorder_.selected.size(), 1u);
    // With a selection the arrow is back.
    EXPECT_EQ(overlay->view()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TaggingSelection, ADragAcrossABoxEdgeSnapsOutwardAndAltKeepsTheRawRectangle) {
    // From above left of the filled shape into its middle.
    const QPoint from = filledShape.topLeft() - QPoint(30, 20);
    const QPoint to = filledShape.center();
    const QRectF raw = inPoints(QRectF(QPointF(from), QPointF(to)));
    const QRectF shape = inPoints(filledShape);

    open();
    ASSERT_TRUE(hoverUntilHighlighted(filledShape.center(), filledShape));
    testsupport::dragPointer(from, to,
                             [] { testsupport::saveScreenScreenshot("TaggingSelectionTest/drag-snapped"); });
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return recorder_.selected.size() == 1; }, testsupport::hangGuard));
    const QRectF snapped = recorder_.selected.front();
    EXPECT_EQ(snapped.left(), raw.left()) << text(snapped);
    EXPECT_EQ(snapped.bottom(), raw.bottom()) << text(snapped);  // y up: the top edge
    EXPECT_NEAR(snapped.right(), shape.right(), 4) << text(snapped);
    EXPECT_NEAR(snapped.top(), shape.top(), 4) << text(snapped);
    closeOverlay();

    open();
    ASSERT_TRUE(hoverUntilHighlighted(filledShape.center(), filledShape));
    ASSERT_TRUE(xdotool({"keydown", "alt"}));
    // Alt alone puts the highlight out.
    int wiggle = 0;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            testsupport::movePointerTo(filledShape.center() + QPoint(++wiggle % 2, 0));
            testsupport::spin(100);
            return !rimAround(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), filledShape, 12);
        },
        testsupport::hangGuard));
    testsupport::dragPointer(
        from, to, [] { testsupport::saveScreenScreenshot("TaggingSelectionTest/drag-raw-with-alt"); });
    ASSERT_TRUE(xdotool({"keyup", "alt"}));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return recorder_.selected.size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(recorder_.selected.front(), raw) << text(recorder_.selected.front());
}

TEST_F(TaggingSelection, AnAllowedAreaClampsTheDragReturnTakesItAndEscapeCancels) {
    // Screen-frame points (y up) of the pixels (150, 200, 500, 500): the
    // square's right part lies outside.
    const QRectF allowedPixels(150, 200, 500, 500);
    const QRectF allowed = inPoints(allowedPixels);
    // Over a parent window, one level below it.
    QWidget parent;
    tavrinox::setWindowLevel(&parent, 20);
    SelectionOverlay* overlay = open(allowed, &parent);
    EXPECT_EQ(tavrinox::windowLevel(overlay), 19);
    ASSERT_TRUE(hoverUntilHighlighted(filledShape.center(), filledShape));
    // Hover counts inside the area only: over the square's outer part the
    // last highlight stays.
    for (int x : {680, 681, 680}) {
        testsupport::movePointerTo({x, squareShape.center().y()});
        testsupport::spin(150);
    }
    EXPECT_TRUE(rimAround(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), filledShape, 12));
    // A press outside the area does nothing.
    testsupport::movePointerTo({100, 100});
    ASSERT_TRUE(xdotool({"click", "1"}));
    testsupport::spin(300);
    EXPECT_EQ(recorder_.started, 0);
    // A click on nothing inside it brings the hint back; the selection
    // stays open for a drag from a new press.
    auto* hint = testsupport::namedChild<QWidget>(overlay, "selectionHint");
    testsupport::movePointerTo({400, 450});
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !hint->isVisible(); }, testsupport::hangGuard));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return hint->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(recorder_.started, 1);
    EXPECT_TRUE(recorder_.selected.empty());

    // Into the square: snapped to it and to the filled shape, then cut at
    // the area's right edge.
    const QPoint from = filledShape.topLeft() - QPoint(30, 20);
    testsupport::dragPointer(from, squareShape.topLeft() + QPoint(20, 50));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return recorder_.selected.size() == 1; }, testsupport::hangGuard));
    const QRectF r = recorder_.selected.front();
    EXPECT_EQ(r.left(), from.x()) << text(r);
    EXPECT_EQ(r.right(), allowed.right()) << text(r);
    EXPECT_EQ(r.bottom(), screen_.height() - from.y()) << text(r);
    EXPECT_NEAR(r.top(), inPoints(filledShape).top(), 4) << text(r);
    closeOverlay();

    // A drag leaving the area stops at its edges.
    open(allowed);
    testsupport::dragPointer({300, 400}, {900, 450});
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return recorder_.selected.size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(recorder_.selected.front(), QRectF(300, screen_.height() - 450, allowed.right() - 300, 50))
        << text(recorder_.selected.front());
    closeOverlay();

    open(allowed);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder_.fullScreen == 1; }, testsupport::hangGuard));
    testsupport::saveScreenScreenshot("TaggingSelectionTest/after-return");
    // The area is taken: a press no longer starts a selection.
    testsupport::movePointerTo({300, 300});
    ASSERT_TRUE(xdotool({"click", "1"}));
    testsupport::spin(300);
    EXPECT_EQ(recorder_.started, 0);
    EXPECT_TRUE(recorder_.selected.empty());
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return recorder_.cancelled == 1; }, testsupport::hangGuard));
}

TEST_F(TaggingSelection, AnotherAppTakingTheFocusCancels) {
    open();
    testsupport::spin(500);
    EXPECT_EQ(recorder_.cancelled, 0);
    QProcess other;
    other.start("xmessage", {"-geometry", "+1300+700", "-title", "other-app", "another app"});
    ASSERT_TRUE(other.waitForStarted(testsupport::hangGuardMs));
    ASSERT_TRUE(testsupport::spinUntil(
        [] {
            return xdotool({"search", "--name", "other-app", "windowactivate"});
        },
        testsupport::hangGuard, std::chrono::milliseconds(50)));
    EXPECT_TRUE(testsupport::spinUntil([&] { return recorder_.cancelled == 1; }, testsupport::hangGuard));
    other.kill();
    other.waitForFinished(testsupport::hangGuardMs);
}

TEST_F(TaggingSelection, AFailedDetectionLeavesDraggingAndReturn) {
    // Without Tesseract's data: no text boxes, the line of the failure, and
    // a drag over empty screen is taken as dragged.
    QTemporaryDir noData;
    const QByteArray savedPrefix = qgetenv("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", noData.path().toLocal8Bit());
    {
        testsupport::StdoutCapture out;
        open();
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return out.text().find("Error performing text detection request: ") != std::string::npos; },
            testsupport::hangGuard))
            << out.text();
        testsupport::dragPointer({1300, 500}, {1500, 700});
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return recorder_.selected.size() == 1; }, testsupport::hangGuard));
        EXPECT_EQ(recorder_.selected.front(), inPoints(QRectF(1300, 500, 200, 200)));
    }
    if (savedPrefix.isNull())
        qunsetenv("TESSDATA_PREFIX");
    else
        qputenv("TESSDATA_PREFIX", savedPrefix);
    closeOverlay();

    // Without a capture: no boxes at all; a drag into a shape does not snap,
    // Return still answers.
    {
        testsupport::StdoutCapture out;
        QWidget host(nullptr, Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        host.setGeometry(screen_);
        auto* view = new tavrinox::TaggingSelectionView(QImage(), &host);
        view->setGeometry(host.rect());
        view->setDelegate(&recorder_);
        host.show();
        ASSERT_TRUE(testsupport::spinUntil([&] { return host.isVisible(); }, testsupport::hangGuard));
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return out.text().find("Error: couldn't capture screen for OCR.\n") != std::string::npos; },
            testsupport::hangGuard))
            << out.text();
        testsupport::askUntil([&] { host.activateWindow(); },
                              [&] { return QGuiApplication::focusWindow() == host.windowHandle(); },
                              testsupport::hangGuard);
        view->setFocus();
        const QPoint from = filledShape.topLeft() - QPoint(30, 20);
        testsupport::dragPointer(from, filledShape.center());
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return recorder_.selected.size() == 1; }, testsupport::hangGuard));
        EXPECT_EQ(recorder_.selected.front(), inPoints(QRectF(QPointF(from), QPointF(filledShape.center()))));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        EXPECT_TRUE(
            testsupport::spinUntil([&] { return recorder_.fullScreen == 1; }, testsupport::hangGuard));
    }

    // A view in no window cannot say what lies below it.
    testsupport::StdoutCapture out;
    tavrinox::TaggingSelectionView alone(QImage(8, 8, QImage::Format_RGB32));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            return out.text().find("Error: window ID not known for capturing screen OCR.\n") !=
                   std::string::npos;
        },
        testsupport::hangGuard));
}

}  // namespace
