// test-labels: display
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <functional>
#include <memory>

#include "EventLoop.h"
#include "platform/x11/CGWindow.h"
#include "platform/x11/ScreenCapture.h"
#include "platform/x11/ScreenChangeWatcher.h"
#include "platform/x11/WindowList.h"

using namespace platform;

namespace {

bool sameColour(QRgb a, QRgb b) {
    return qRed(a) == qRed(b) && qGreen(a) == qGreen(b) && qBlue(a) == qBlue(b);
}

int countColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) n += sameColour(line[x], colour);
    }
    return n;
}

const QRgb red = qRgb(220, 20, 30);
const QRgb green = qRgb(10, 200, 40);
const QRgb blue = qRgb(20, 40, 210);

class ScreenCaptureTest : public ::testing::Test {
protected:
    // A top-level window painted in one colour, shown and painted on screen.
    std::unique_ptr<QWidget> solidWindow(QRgb colour, QRect geometry) {
        auto w = std::make_unique<QWidget>();
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, QColor(colour));
        w->setPalette(palette);
        w->setAutoFillBackground(true);
        w->setGeometry(geometry);
        w->show();
        const QPoint centre = geometry.center();
        EXPECT_TRUE(testsupport::spinUntil([&] {
            auto image = capturer.grab();
            return image && sameColour(image->pixel(centre), colour);
        })) << "window never painted";
        return w;
    }

    // Our windows on screen, front to back, with their frames in the image.
    std::vector<FrameWindow> frameWindows(const std::function<bool(std::uint32_t)>& keep) {
        std::vector<FrameWindow> list;
        for (const CGWindow& w : CGWindow::onScreen())
            list.push_back({w.number(), capturer.imageRect(w.bounds()), keep(w.number())});
        return list;
    }

    static std::uint32_t number(const QWidget& w) { return std::uint32_t(w.winId()); }

    // Made first, so every window below repaints into its own off-screen copy.
    WindowImageSource windowImages;
    ScreenCapturer capturer;
};

TEST_F(ScreenCaptureTest, RootGrabShowsTheWindowAtItsFrameOverEitherTransport) {
    const QRect geometry(200, 150, 320, 240);
    auto window = solidWindow(red, geometry);

    ASSERT_EQ(capturer.transport(), ScreenCapturer::Transport::sharedMemory);
    ScreenCapturer plain(XConnection::shared(), ScreenCapturer::Transport::getImage);
    ASSERT_EQ(plain.transport(), ScreenCapturer::Transport::getImage);

    for (ScreenCapturer* c : {&capturer, &plain}) {
        SCOPED_TRACE(c == &plain ? "GetImage" : "MIT-SHM");
        auto image = c->grab();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(1920, 1080));
        EXPECT_EQ(image->format(), QImage::Format_RGB32);
        // Exactly the client area is red, its neighbours are not.
        EXPECT_EQ(countColour(image->copy(geometry), red), geometry.width() * geometry.height());
        EXPECT_FALSE(sameColour(image->pixel(geometry.right() + 1, geometry.center().y()), red));
        EXPECT_FALSE(sameColour(image->pixel(geometry.center().x(), geometry.bottom() + 1), red));

        // A rectangle of the root, clipped to it.
        auto part = c->grab(QRect(geometry.topLeft() - QPoint(10, 10), QSize(20, 20)));
        ASSERT_TRUE(part);
        EXPECT_EQ(part->size(), QSize(20, 20));
        EXPECT_TRUE(sameColour(part->pixel(15, 15), red));
        EXPECT_FALSE(sameColour(part->pixel(2, 15), red));
        auto edge = c->grab(QRect(1900, 1070, 100, 100));
        ASSERT_TRUE(edge);
        EXPECT_EQ(edge->size(), QSize(20, 10));
        EXPECT_FALSE(c->grab(QRect(3000, 3000, 10, 10)));
    }
    // Both transports see the same pixels.
    EXPECT_EQ(capturer.grab()->copy(geometry), plain.grab()->copy(geometry));

    // The frame in the image is where the window list puts it.
    const auto info = windowInfo(number(*window));
    ASSERT_TRUE(info);
    EXPECT_TRUE(capturer.imageRect(CGWindow(*info).bounds()).contains(geometry));
}

// A grab copies nothing out of the shared memory the server fills, so an
// image held (a frame waiting to be read) must keep its pixels through
// later grabs, more of them than the memory kept for grabs, and outlive
// its capturer.
TEST_F(ScreenCaptureTest, HeldImagesKeepTheirPixelsThroughLaterGrabs) {
    const QRect geometry(200, 150, 320, 240);
    auto window = solidWindow(red, geometry);
    auto own = std::make_unique<ScreenCapturer>(XConnection::shared());
    std::vector<QImage> held;
    for (int i = 0; i < 10; ++i) {
        auto image = (i % 2 ? capturer : *own).grab();
        ASSERT_TRUE(image);
        held.push_back(*image);
    }
    auto cover = solidWindow(green, geometry);
    own.reset();
    std::vector<QImage> later;
    for (int i = 0; i < 10; ++i) later.push_back(*capturer.grab());
    for (const QImage& image : held) EXPECT_TRUE(sameColour(image.pixel(geometry.center()), red));
    held.clear();
    later.clear();
    for (int i = 0; i < 3; ++i) {
        auto image = capturer.grab();
        ASSERT_TRUE(image);
        EXPECT_EQ(countColour(image->copy(geometry), green), geometry.width() * geometry.height());
    }
}

TEST_F(ScreenCaptureTest, DroppedWindowLeavesNoPixelAndKeptWindowsShowOnlyWhereVisible) {
    // Back to front: blue (kept), green (dropped), red (kept).
    auto b = solidWindow(blue, {100, 100, 400, 300});
    auto g = solidWindow(green, {300, 150, 400, 300});
    auto r = solidWindow(red, {450, 200, 300, 200});
    const std::uint32_t dropped = number(*g);

    auto image = capturer.grab();
    ASSERT_TRUE(image);
    ASSERT_GT(countColour(*image, green), 0);
    const auto windows = frameWindows([&](std::uint32_t n) { return n != dropped; });
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows.front().number, number(*r));

    std::vector<std::uint32_t> asked;
    const QRegion filled = composeFrame(*image, windows, [&](std::uint32_t n) {
        asked.push_back(n);
        return windowImages.image(n);
    });

    EXPECT_EQ(countColour(*image, green), 0);
    // Only the window that reaches into the hole was asked for its pixels.
    EXPECT_EQ(asked, std::vector<std::uint32_t>{number(*b)});
    EXPECT_TRUE(sameColour(image->pixel(350, 300), blue));           // under green, not under red
    EXPECT_TRUE(sameColour(image->pixel(480, 300), red));            // red in front of both
    EXPECT_TRUE(sameColour(image->pixel(600, 300), red));            // red over green
    EXPECT_TRUE(sameColour(image->pixel(650, 430), qRgb(0, 0, 0)));  // green alone: filled
    EXPECT_TRUE(filled.contains(QPoint(650, 430)));
    EXPECT_FALSE(filled.contains(QPoint(600, 300)));
    // The blue window's own copy holds what green covered on screen.
    int visibleBlue = 0;
    for (const QRect& rect : QRegion(100, 100, 400, 300) - windows.front().rect)
        visibleBlue += rect.width() * rect.height();
    EXPECT_EQ(countColour(*image, blue), visibleBlue);
}

TEST_F(ScreenCaptureTest, WindowImageHoldsTheCoveredPartsOfAWindow) {
    ASSERT_TRUE(windowImages.isAvailable());
    auto back = solidWindow(blue, {100, 100, 300, 200});
    auto front = solidWindow(red, {150, 150, 300, 200});

    const auto info = windowInfo(number(*back));
    ASSERT_TRUE(info);
    const QRect frame = CGWindow(*info).bounds().toRect();
    std::optional<QImage> image;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        image = windowImages.image(number(*back));
        return image && countColour(*image, blue) == 300 * 200;
    }));
    EXPECT_EQ(image->size(), frame.size());
    EXPECT_EQ(countColour(*image, red), 0);

    back->hide();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !windowImages.image(number(*back)); }));
    EXPECT_FALSE(windowImages.image(0x7fffff));
}

TEST(FrameComposition, DroppedRegionCountsOnlyKeptWindowsInFront) {
    struct Case {
        const char* name;
        std::vector<FrameWindow> windows;
        QRegion expected;
    };
    const QRect a(0, 0, 100, 100), b(50, 50, 100, 100), c(200, 0, 50, 50);
    const std::vector<Case> cases = {
        {"nothing dropped", {{1, a, true}, {2, b, true}}, QRegion()},
        {"dropped alone", {{1, c, false}}, QRegion(c)},
        {"dropped behind a kept one", {{1, a, true}, {2, b, false}}, QRegion(b) - QRegion(a)},
        {"dropped in front of a kept one", {{1, b, false}, {2, a, true}}, QRegion(b)},
        {"dropped behind a dropped one", {{1, a, false}, {2, b, false}}, QRegion(a) + QRegion(b)},
        {"kept window between two dropped",
         {{1, a, false}, {2, b, true}, {3, a.translated(60, 60), false}},
         QRegion(a) + (QRegion(a.translated(60, 60)) - QRegion(b))},
    };
    for (const Case& c : cases) EXPECT_EQ(droppedRegion(c.windows), c.expected) << c.name;
}

TEST(FrameComposition, FillsOnlyInsideTheImageAndPaintsKeptWindowsFromTheirImages) {
    QImage screen(200, 100, QImage::Format_RGB32);
    screen.fill(Qt::white);
    QImage keptImage(80, 80, QImage::Format_RGB32);
    keptImage.fill(Qt::blue);
    // Front to back: a dropped window hanging off the right edge over a kept one.
    const std::vector<FrameWindow> windows = {{1, QRect(150, 10, 100, 50), false},
                                              {2, QRect(100, 0, 80, 80), true}};
    int asked = 0;
    const QRegion filled = composeFrame(screen, windows, [&](std::uint32_t n) -> std::optional<QImage> {
        ++asked;
        if (n == 2) return keptImage;
        return std::nullopt;
    });
    EXPECT_EQ(filled, QRegion(150, 10, 50, 50));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(screen.pixel(160, 20), QColor(Qt::blue).rgb());   // the kept window shows through
    EXPECT_EQ(screen.pixel(190, 70), QColor(Qt::white).rgb());  // below the dropped one: untouched
    EXPECT_EQ(screen.pixel(185, 20), QColor(Qt::black).rgb());  // beyond the kept one: filled

    // Without images the hole stays filled.
    screen.fill(Qt::white);
    composeFrame(screen, windows);
    EXPECT_EQ(screen.pixel(160, 20), QColor(Qt::black).rgb());
}

// Last: it changes the display's mode and puts it back.
TEST(ScreenChanges, ModeChangesAreReported) {
    ScreenChangeWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    int changes = 0;
    QObject::connect(&watcher, &ScreenChangeWatcher::changed, [&] { ++changes; });
    auto xrandr = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xrandr"), args);
        ASSERT_TRUE(p.waitForFinished(testsupport::hangGuardMs));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    xrandr({"--newmode", "pilvar-720", "74.25", "1280", "1390", "1430", "1650", "720", "725", "730", "750"});
    xrandr({"--addmode", "screen", "pilvar-720"});
    xrandr({"--output", "screen", "--mode", "pilvar-720"});
    EXPECT_TRUE(testsupport::spinUntil([&] { return changes > 0; }));
    ScreenCapturer capturer;
    EXPECT_EQ(capturer.grab()->size(), QSize(1280, 720));

    changes = 0;
    xrandr({"--output", "screen", "--mode", "1920x1080"});
    EXPECT_TRUE(testsupport::spinUntil([&] { return changes > 0; }));
    EXPECT_EQ(capturer.grab()->size(), QSize(1920, 1080));
}

}  // namespace
