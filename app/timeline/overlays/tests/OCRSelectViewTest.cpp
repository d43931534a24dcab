// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "../../../../tests/support/EventLoop.h"
#include "../../../../tests/support/ManualTimers.h"
#include "../../../../tests/support/Screenshots.h"
#include "../../../ui/tests/UiTestSupport.h"
#include "framekit/MovieDecoder.h"
#include "timeline/overlays/OCRSelectView.h"
#include "xray/OCRWindowController.h"

using namespace tavrinox;
using mnemix::CMTime;

namespace {

// The X-Ray window, noting what the selection asks of it; `forward` lets
// it read for real.
class RecordingXRay : public OCRWindowController {
public:
    bool forward = false;
    std::vector<std::pair<int, QRect>> recognized;
    std::vector<CMTime> frames;
    int clears = 0;

    void recognize(int mode, const QRect& rect) override {
        recognized.emplace_back(mode, rect);
        if (forward) OCRWindowController::recognize(mode, rect);
    }
    void clearHighlight() override {
        ++clears;
        OCRWindowController::clearHighlight();
    }
    void setCurrentFrame(const QImage& image, CMTime time) override {
        frames.push_back(time);
        OCRWindowController::setCurrentFrame(image, time);
    }
};

struct RecordingDelegate : OCRSelectViewDelegate {
    int outside = 0;
    std::optional<bool> canShow;
    void ocrSelectView(OCRSelectView*, bool value) override { canShow = value; }
    void ocrSelectViewDidClickOutsideText(OCRSelectView*) override { ++outside; }
};

// Real pointer input through the X server.
void hoverIn(OCRSelectView* view, QPoint p, std::optional<QRectF> expected) {
    uitest::pointerInto(*view, p);
    EXPECT_TRUE(testsupport::spinUntil([&] { return view->activeOCRBox() == expected; }))
        << "hover at " << p.x() << "," << p.y();
}

void press(OCRSelectView* view, QPoint p) {
    uitest::mouseDown(*view, p);
    EXPECT_TRUE(testsupport::spinUntil([&] { return view->pressed(); }));
}

void release(OCRSelectView* view) {
    uitest::mouseUp();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !view->pressed(); }));
}

// Alt goes down once the button is held, so the window manager's Alt-drag
// does not take the press.
void dragIn(OCRSelectView* view, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers) {
    const bool alt = modifiers & Qt::AltModifier;
    press(view, from);
    if (alt) uitest::xdotool({"keydown", "alt"});
    uitest::pointerInto(*view, (from + to) / 2);
    uitest::pointerInto(*view, to);
    EXPECT_TRUE(testsupport::spinUntil([&] { return view->selectedRect().has_value(); }));
    release(view);
    if (alt) uitest::xdotool({"keyup", "alt"});
}

void clickIn(OCRSelectView* view, QPoint p) {
    press(view, p);
    release(view);
}

// The view at half the image's size, so every position is scaled.
class SelectionFixture : public ::testing::Test {
public:
    QWidget host;
    RecordingXRay xray;
    RecordingDelegate delegate;
    OCRSelectView* view = nullptr;
    QImage frame{1200, 600, QImage::Format_RGB32};

    void SetUp() override {
        host.resize(600, 300);
        host.setStyleSheet("background: #303036;");
        view = new OCRSelectView(&host, &xray);
        view->setGeometry(0, 0, 600, 300);
        view->setDelegate(&delegate);
        host.move(100, 100);
        ASSERT_TRUE(uitest::showAndWait(host));
        ASSERT_TRUE(uitest::activate(host));
        frame.fill(Qt::white);
    }
    void giveBoxes(std::vector<QRectF> boxes, CMTime time = CMTime::make(600, 600)) {
        view->requestBoundingBoxes(time);
        view->applyBoundingBoxes(std::move(boxes), frame, time);
    }
    // Image pixels to the view's positions.
    QPoint at(double x, double y) { return QPoint(static_cast<int>(x / 2), static_cast<int>(y / 2)); }
    void hover(QPoint p, std::optional<QRectF> expected) { hoverIn(view, p, expected); }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers) { dragIn(view, from, to, modifiers); }
    void click(QPoint p) { clickIn(view, p); }
};

const QRectF boxA(100, 100, 200, 40);
const QRectF boxB(400, 100, 150, 40);
const QRectF boxC(100, 300, 300, 40);

TEST_F(SelectionFixture, PressDragReleaseSequencesAskForTheRightRecognition) {
    struct Case {
        const char* name;
        std::function<void(SelectionFixture&)> act;
        std::vector<std::pair<int, QRect>> recognized;
        int outside;
    };
    const std::vector<Case> cases = {
        {"click on a hovered box reads it as one line",
         [](SelectionFixture& f) {
             f.hover(f.at(200, 120), boxA);
             f.click(f.at(200, 120));
         },
         {{7, boxA.toRect()}},
         0},
        {"click on empty space reaches the delegate",
         [](SelectionFixture& f) {
             f.hover(f.at(200, 120), boxA);
             f.hover(f.at(1000, 500), std::nullopt);
             f.click(f.at(1000, 500));
         },
         {},
         1},
        {"a point on a box's edge hovers nothing",
         [](SelectionFixture& f) {
             f.hover(f.at(200, 120), boxA);
             f.hover(f.at(100, 120), std::nullopt);
             f.click(f.at(100, 120));
         },
         {},
         1},
        {"a drag grows to every box it touches",
         [](SelectionFixture& f) { f.drag(f.at(120, 110), f.at(440, 120), Qt::NoModifier); },
         {{3, QRect(100, 100, 450, 40)}},
         0},
        {"a drag with Alt keeps the dragged rectangle",
         [](SelectionFixture& f) { f.drag(f.at(120, 110), f.at(440, 130), Qt::AltModifier); },
         {{3, QRect(120, 110, 320, 20)}},
         0},
        {"a drag down over two lines takes both whole",
         [](SelectionFixture& f) { f.drag(f.at(150, 120), f.at(160, 320), Qt::NoModifier); },
         {{3, QRect(100, 100, 300, 240)}},
         0},
        {"a tiny drag over a box only clears",
         [](SelectionFixture& f) {
             f.hover(f.at(200, 120), boxA);
             f.drag(f.at(200, 120), f.at(204, 122), Qt::NoModifier);
         },
         {},
         0},
        {"a click while a selection shows only clears it; the next reaches the delegate",
         [](SelectionFixture& f) {
             f.drag(f.at(120, 110), f.at(440, 120), Qt::NoModifier);
             f.hover(f.at(1000, 500), std::nullopt);
             f.click(f.at(1000, 500));
             EXPECT_EQ(f.delegate.outside, 0);
             EXPECT_FALSE(f.view->selectionShown());
             f.click(f.at(1000, 500));
         },
         {{3, QRect(100, 100, 450, 40)}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        giveBoxes({boxA, boxB, boxC});
        xray.recognized.clear();
        delegate.outside = 0;
        c.act(*this);
        EXPECT_EQ(xray.recognized, c.recognized);
        EXPECT_EQ(delegate.outside, c.outside);
    }
}

TEST_F(SelectionFixture, TheWindowOverlayMayShowOnlyWithNothingSelectedOrHovered) {
    giveBoxes({boxA});
    hover(at(200, 120), boxA);
    EXPECT_EQ(delegate.canShow, false);
    hover(at(1000, 500), std::nullopt);
    EXPECT_EQ(delegate.canShow, true);
    drag(at(120, 110), at(440, 130), Qt::NoModifier);
    EXPECT_EQ(delegate.canShow, false);
    uitest::shot(host, "OCRSelectView/selection");
    // Hiding clears the selection and the X-Ray highlight.
    const int clears = xray.clears;
    view->hide();
    EXPECT_FALSE(view->selectionShown());
    EXPECT_FALSE(view->selectedRect());
    EXPECT_GT(xray.clears, clears);
}

TEST_F(SelectionFixture, DetectionsForAFrameNoLongerWantedAreDropped) {
    view->requestBoundingBoxes(CMTime::make(1200, 600));
    view->applyBoundingBoxes({boxA}, frame, CMTime::make(600, 600));
    EXPECT_TRUE(view->textlines().empty());
    EXPECT_TRUE(xray.frames.empty());
    view->applyBoundingBoxes({boxA}, frame, CMTime::make(1200, 600));
    EXPECT_EQ(view->textlines(), std::vector<QRectF>{boxA});
    EXPECT_EQ(view->imageSize(), QSizeF(1200, 600));
    EXPECT_EQ(xray.frames, std::vector<CMTime>{CMTime::make(1200, 600)});
    // No frame wanted: nothing is taken.
    view->requestBoundingBoxes(std::nullopt);
    view->applyBoundingBoxes({boxA}, frame, CMTime::make(1200, 600));
    EXPECT_TRUE(view->textlines().empty());
}

TEST(SelectionDetection, ScrubbingFasterThanHalfASecondDetectsOnlyTheFrameItStopsOn) {
    testsupport::ManualTimers timers;
    RecordingXRay xray;
    OCRSelectView view(nullptr, &xray, timers.factory());
    std::vector<std::int64_t> asked;
    view.setFrameSource([&]() -> std::optional<std::pair<QImage, CMTime>> {
        asked.push_back(static_cast<std::int64_t>(asked.size()));
        return std::nullopt;  // no image: nothing is detected
    });
    for (int frame = 0; frame < 6; ++frame) {
        view.requestBoundingBoxes(CMTime::make(600 * frame, 600));
        timers.advance(0.3);
    }
    EXPECT_TRUE(asked.empty());
    timers.advance(0.2);
    EXPECT_EQ(asked.size(), 1u);
    timers.advance(5);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(view.textlines().empty());
}

TEST(SelectionDetection, AFrameShownWhileTheViewIsHiddenIsDetectedWhenItIsShownAgain) {
    testsupport::ManualTimers timers;
    RecordingXRay xray;
    QWidget host;
    host.resize(300, 200);
    auto* view = new OCRSelectView(&host, &xray, timers.factory());
    view->setGeometry(0, 0, 300, 200);
    std::vector<CMTime> asked;
    std::optional<CMTime> shown;
    view->setFrameSource([&]() -> std::optional<std::pair<QImage, CMTime>> {
        if (shown) asked.push_back(*shown);
        return std::nullopt;
    });
    ASSERT_TRUE(uitest::showAndWait(host));
    shown = CMTime::make(600, 600);
    view->requestBoundingBoxes(shown);
    timers.advance(0.5);
    EXPECT_EQ(asked, std::vector<CMTime>{CMTime::make(600, 600)});
    // The timeline hidden: frames still change, nothing is detected.
    host.hide();
    shown = CMTime::make(1200, 600);
    view->requestBoundingBoxes(shown);
    timers.advance(5);
    EXPECT_EQ(asked.size(), 1u);
    // Shown again: the frame that came while hidden, once, after the pause.
    ASSERT_TRUE(uitest::showAndWait(host));
    EXPECT_EQ(asked.size(), 1u);
    timers.advance(0.5);
    EXPECT_EQ(asked, (std::vector<CMTime>{CMTime::make(600, 600), CMTime::make(1200, 600)}));
    timers.advance(5);
    EXPECT_EQ(asked.size(), 2u);
}

TEST(SelectionOutline, NarrowOrLowRectanglesHaveSquareCornersOnThatAxis) {
    struct Case {
        QRectF rect;
        bool rounded;
    };
    for (const auto& c :
         std::vector<Case>{{{0, 0, 20, 20}, true}, {{0, 0, 5, 20}, false}, {{0, 0, 20, 5}, false}}) {
        const QPainterPath path = OCRSelectView::outline(c.rect);
        // A rounded corner leaves the very corner point outside.
        EXPECT_EQ(!path.contains(QPointF(0.2, 0.2)), c.rounded) << c.rect.width() << "x" << c.rect.height();
    }
}

// --- A recorded frame

struct TextPage {
    QImage image;
    QRect english;  // image pixels
    QRect german;
    QRect lastWord;  // "Brücken"
};

TextPage renderText() {
    TextPage page;
    page.image = QImage(1200, 600, QImage::Format_RGB32);
    page.image.fill(QColor(252, 252, 250));
    QPainter painter(&page.image);
    QFont font("DejaVu Sans");
    font.setPixelSize(36);
    painter.setFont(font);
    painter.setPen(QColor(15, 15, 25));
    const QFontMetrics metrics(font);
    const QString english = "Hello Welt 123";
    const QString german = QString::fromUtf8("Größere Straßen über Brücken");
    painter.drawText(QPoint(80, 150), english);
    painter.drawText(QPoint(80, 400), german);
    page.english = QRect(80, 150 - metrics.ascent(), metrics.horizontalAdvance(english), metrics.height());
    page.german = QRect(80, 400 - metrics.ascent(), metrics.horizontalAdvance(german), metrics.height());
    const int wordStart = metrics.horizontalAdvance(german.left(german.size() - 7));
    page.lastWord = QRect(80 + wordStart, page.german.y(), page.german.width() - wordStart, metrics.height());
    return page;
}

// Image pixels to positions of the view at half size.
QPoint half(QPointF p) {
    return QPoint(static_cast<int>(p.x() / 2), static_cast<int>(p.y() / 2));
}

// A one-frame movie of `image` at time 0, timescale 600, as our recorder writes them.
QImage recordedFrame(const QImage& image, const QString& folder) {
    image.save(folder + "/page.png");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-i", folder + "/page.png", "-c:v", "libx264",
                            "-pix_fmt", "yuv444p", "-video_track_timescale", "600", folder + "/movie.mp4"});
    EXPECT_TRUE(ffmpeg.waitForFinished(testsupport::hangGuardMs));
    mnemix::MovieDecoder decoder((folder + "/movie.mp4").toStdString());
    decoder.open();
    return decoder.frameAt(0).value_or(QImage());
}

// A jump decodes for a while, and the player has no picture of the new
// frame yet when the pause ends (or still the frame before's): the
// detection waits for the picture instead of never running.
TEST(SelectionDetection, ADetectionDueBeforeTheFrameIsDecodedRunsWhenItsPictureComes) {
    testsupport::ManualTimers timers;
    RecordingXRay xray;
    OCRSelectView view(nullptr, &xray, timers.factory());
    const QImage picture = renderText().image;
    const CMTime wanted = CMTime::make(1200, 600);
    std::optional<std::pair<QImage, CMTime>> decoded;
    int asked = 0;
    view.setFrameSource([&] {
        ++asked;
        return decoded;
    });
    view.pictureDidChange();
    EXPECT_EQ(asked, 0) << "nothing wanted yet";
    view.requestBoundingBoxes(wanted);
    timers.advance(0.5);
    EXPECT_EQ(asked, 1);
    // The frame before's picture, then the wanted one.
    decoded = std::pair(picture, CMTime::make(600, 600));
    view.pictureDidChange();
    EXPECT_EQ(asked, 2);
    decoded = std::pair(picture, wanted);
    view.pictureDidChange();
    EXPECT_EQ(asked, 3);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !xray.frames.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(xray.frames, std::vector<CMTime>{wanted});
    // Detected once: later pictures of the frame ask nothing.
    view.pictureDidChange();
    timers.advance(5);
    EXPECT_EQ(asked, 3);
}

TEST(SelectionOnARecordedFrame, ClicksAndDragsReadTheWordsThatWereOnScreen) {
    QTemporaryDir dir;
    const TextPage page = renderText();
    const QImage frame = recordedFrame(page.image, dir.path());
    ASSERT_FALSE(frame.isNull());
    RecordingXRay xray;
    xray.forward = true;
    QWidget host;
    host.resize(600, 300);
    auto* image = new QWidget(&host);
    image->setGeometry(0, 0, 600, 300);
    image->setAutoFillBackground(true);
    QPalette palette;
    palette.setBrush(QPalette::Window,
                     QBrush(frame.scaled(600, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    image->setPalette(palette);
    auto* view = new OCRSelectView(&host, &xray);
    view->setGeometry(0, 0, 600, 300);
    view->setFrameSource([&] { return std::make_optional(std::make_pair(frame, CMTime::make(0, 600))); });
    host.move(100, 100);
    ASSERT_TRUE(uitest::showAndWait(host));
    ASSERT_TRUE(uitest::activate(host));

    view->requestBoundingBoxes(CMTime::make(0, 600));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return view->textlines().size() >= 2; }, testsupport::hangGuard));
    EXPECT_EQ(xray.frames, std::vector<CMTime>{CMTime::make(0, 600)});

    auto readBack = [&](const std::function<void()>& act) {
        xray.clearHighlight();
        const QString before = xray.text();
        act();
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return xray.textIsHighlighted() && xray.text().size() > before.size(); },
            testsupport::hangGuard));
        return xray.text().mid(before.size());
    };

    // A drag from inside "Hello" to inside "Welt" grows to whole words.
    const QString line = readBack([&] {
        // Some room above and below: Tesseract's page layout wants a margin.
        const QPoint from = half(QPointF(page.english.x() + 12, page.english.top() - 16));
        const QPoint to =
            half(QPointF(page.english.x() + page.english.width() * 0.55, page.english.bottom() + 16));
        dragIn(view, from, to, Qt::NoModifier);
    });
    // The drag ended inside "Welt"; the selection took the whole words.
    EXPECT_TRUE(line.contains("Hello Welt"))
        << "read [" << line.toStdString() << "] from " << xray.recognized.back().second.x() << ","
        << xray.recognized.back().second.y() << " " << xray.recognized.back().second.width() << "x"
        << xray.recognized.back().second.height();
    EXPECT_EQ(xray.recognized.back().first, 3);
    uitest::shot(host, "OCRSelectView/recorded-drag");

    // With Alt exactly the dragged rectangle: around the German line's last word only.
    const QString word = readBack([&] {
        const QRect around = page.lastWord.adjusted(-8, -10, 14, 10);
        dragIn(view, half(around.topLeft()), half(around.bottomRight()), Qt::AltModifier);
    });
    EXPECT_TRUE(word.contains(QString::fromUtf8("Brücken"))) << word.toStdString();
    EXPECT_FALSE(word.contains(QString::fromUtf8("Größere"))) << word.toStdString();
    uitest::shot(host, "OCRSelectView/recorded-alt-drag");

    // A click on the hovered German line reads it as one line.
    const QString german = readBack([&] {
        const QPoint onGerman = half(QPointF(page.german.x() + 40, page.german.center().y()));
        uitest::pointerInto(*view, onGerman);
        ASSERT_TRUE(testsupport::spinUntil([&] { return view->activeOCRBox().has_value(); }));
        uitest::shot(host, "OCRSelectView/recorded-hover");
        clickIn(view, onGerman);
    });
    EXPECT_EQ(xray.recognized.back().first, 7);
    EXPECT_TRUE(german.contains(QString::fromUtf8("Größere"))) << german.toStdString();
    uitest::shot(xray, "OCRSelectView/xray-after-click");
}

}  // namespace
