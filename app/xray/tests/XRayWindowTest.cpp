// test-labels: display
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>

#include "../../../tests/support/Clipboard.h"
#include "../../../tests/support/EventLoop.h"
#include "../../../tests/support/Screenshots.h"
#include "../../ui/tests/UiTestSupport.h"
#include "NamedChild.h"
#include "timeline/window/MnemixModeWindow.h"
#include "xray/OCRBoxesInfo.h"
#include "xray/OCRWindowController.h"

using namespace tavrinox;
using mnemix::CMTime;

namespace {

// Two lines of text on a light page, and where each was drawn.
struct Page {
    QImage image;
    QRect english;
    QRect german;
};

Page renderPage() {
    Page page;
    page.image = QImage(900, 300, QImage::Format_RGB32);
    page.image.fill(QColor(250, 250, 247));
    QPainter painter(&page.image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(30);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 30));
    page.english =
        painter.boundingRect(QRect(40, 50, 820, 60), Qt::AlignLeft | Qt::AlignVCenter, "Hello Welt 123");
    painter.drawText(page.english, Qt::AlignLeft | Qt::AlignVCenter, "Hello Welt 123");
    const QString german = QString::fromUtf8("Größere Straßen über Brücken");
    page.german = painter.boundingRect(QRect(40, 180, 820, 60), Qt::AlignLeft | Qt::AlignVCenter, german);
    painter.drawText(page.german, Qt::AlignLeft | Qt::AlignVCenter, german);
    return page;
}

QRect grown(const QRect& r, int by) {
    return r.adjusted(-by, -by, by, by);
}

TEST(XRayText, BoxesTallerThanAQuarterOrNarrowUprightOnesAreDroppedAndTheRestGrow) {
    struct Case {
        const char* name;
        std::vector<QRect> boxes;
        std::vector<QRectF> expected;
    };
    const std::vector<Case> cases = {
        {"too tall for the image", {QRect(0, 0, 20, 300)}, {}},
        {"upright: three times as tall as wide", {QRect(0, 0, 10, 30)}, {}},
        {"kept and grown", {QRect(100, 50, 20, 30)}, {QRectF(97, 47, 26, 36)}},
        {"exactly a quarter and twice as tall stays", {QRect(0, 0, 125, 250)}, {QRectF(-3, -3, 131, 256)}},
        {"zero width, some height", {QRect(5, 5, 0, 4)}, {}},
        {"zero width, zero height", {QRect(5, 5, 0, 0)}, {QRectF(2, 2, 6, 6)}},
        {"engine order kept",
         {QRect(10, 10, 40, 10), QRect(0, 0, 10, 30), QRect(1, 2, 30, 20)},
         {QRectF(7, 7, 46, 16), QRectF(-2, -1, 36, 26)}},
        {"all too tall", {QRect(0, 0, 900, 400), QRect(0, 0, 900, 251)}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(OCRBoxesInfo::boxesOfText(c.boxes, 1000), c.expected) << c.name;
}

TEST(XRayText, RecognisedTextIsNormalisedUntilNothingChanges) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"Hello", "\nHello"},    {"a\n\n\n\nb", "\na\n\nb"},          {"a     b", "\na b"},
        {"a\n \nb", "\na\n\nb"}, {"a\n \n \n\n b  c", "\na\n\n b c"}, {"", "\n"},
        {"\n\n", "\n\n"},
    };
    for (const auto& c : cases) {
        const auto got = normalizeRecognizedText(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_EQ(got.find("\n\n\n"), std::string::npos);
        EXPECT_EQ(got.find("  "), std::string::npos);
        EXPECT_EQ(got.find("\n \n"), std::string::npos);
    }
}

TEST(XRayText, WordsAreJoinedByTheLinesTheyStandOn) {
    using Word = mnemix::TesseractEngine::Word;
    struct Case {
        const char* name;
        std::vector<Word> words;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"one line in three blocks",
         {{QRect(10, 10, 40, 12), "bash:"},
          {QRect(300, 11, 30, 11), "not:"},
          {QRect(600, 10, 70, 12), "command"},
          {QRect(680, 10, 20, 12), "not"},
          {QRect(710, 9, 40, 13), "found"}},
         "bash: not: command not found"},
        {"two lines, the lower read first",
         {{QRect(10, 40, 40, 12), "second"},
          {QRect(10, 10, 40, 12), "first"},
          {QRect(60, 12, 30, 12), "one"}},
         "first one\nsecond"},
        {"a descender's box reaches down, a capital's up",
         {{QRect(10, 10, 30, 16), "gypsy"}, {QRect(50, 6, 30, 14), "Hat"}, {QRect(90, 10, 20, 10), "on"}},
         "gypsy Hat on"},
        {"lines far apart keep one line feed",
         {{QRect(10, 10, 40, 12), "top"}, {QRect(10, 300, 40, 12), "bottom"}},
         "top\nbottom"},
        {"blank words dropped", {{QRect(10, 10, 40, 12), " "}, {QRect(60, 10, 40, 12), "word"}}, "word"},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(wordsInLines(c.words), c.lines) << c.name;
}

TEST(XRayText, SparseTextBoxesCoverBothRenderedLines) {
    const Page page = renderPage();
    OCRBoxesInfo info;
    std::vector<QRectF> boxes;
    bool done = false;
    info.detectTextBoxes(
        page.image, CMTime::make(600, 600), [&] { done = true; },
        [&](std::vector<QRectF> found, CMTime time) {
            boxes = std::move(found);
            EXPECT_EQ(time, CMTime::make(600, 600));
        });
    ASSERT_TRUE(done);
    ASSERT_FALSE(boxes.empty());
    for (const QRect& line : {page.english, page.german}) {
        const QPoint middle = line.center();
        bool covered = false;
        for (const auto& b : boxes) covered = covered || b.contains(middle);
        EXPECT_TRUE(covered) << "line at y " << middle.y();
    }
}

class XRayWindow : public ::testing::Test {
protected:
    Page page = renderPage();
    OCRWindowController window;

    void read(int mode, const QRect& rect) {
        window.clearHighlight();
        const QString before = window.text();
        window.recognize(mode, rect);
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return window.text().size() > before.size() && window.textIsHighlighted(); },
            testsupport::hangGuard));
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return testsupport::namedChild<QProgressBar>(window, "progressView")->isHidden(); }));
    }
    // The colour of the text view's last and first character.
    QColor colourAt(int position) {
        QTextCursor cursor(testsupport::namedChild<QTextEdit>(window, "ocrTextView")->document());
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        return cursor.charFormat().foreground().color();
    }
};

TEST_F(XRayWindow, ReadsGermanAndEnglishFromARectangleNewestResultGreen) {
    window.setCurrentFrame(page.image, CMTime::make(600, 600));
    read(3, grown(page.english, 6));
    EXPECT_TRUE(window.text().contains("Hello Welt 123")) << window.text().toStdString();
    EXPECT_FALSE(window.text().contains("Brücken"));
    EXPECT_EQ(window.windowTitle(), "X-Ray");
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(testsupport::namedChild<QLabel>(window, "ocrImageView")->pixmap().isNull());
    uitest::shot(window, "XRayWindow/english");

    EXPECT_TRUE(window.newestResult().contains("Hello Welt 123"));

    read(7, grown(page.german, 6));
    const QString text = window.text();
    EXPECT_TRUE(text.contains(QString::fromUtf8("Größere Straßen über Brücken"))) << text.toStdString();
    // What the timeline's copy command takes: the newest reading alone.
    EXPECT_TRUE(window.newestResult().contains(QString::fromUtf8("Größere Straßen über Brücken")));
    EXPECT_FALSE(window.newestResult().contains("Hello"));
    EXPECT_EQ(colourAt(1), OCRWindowController::earlierTextColor());
    EXPECT_EQ(colourAt(static_cast<int>(text.size()) - 2), OCRWindowController::highlightColor());
    uitest::shot(window, "XRayWindow/german-highlighted");

    window.clearHighlight();
    EXPECT_FALSE(window.textIsHighlighted());
    EXPECT_TRUE(window.newestResult().isEmpty()) << "a reading no longer the newest";
    EXPECT_EQ(colourAt(static_cast<int>(text.size()) - 2), OCRWindowController::earlierTextColor());
    // Nothing highlighted: nothing changes, not even the title.
    window.setWindowTitle("X-Ray (7%)");
    window.clearHighlight();
    EXPECT_EQ(window.windowTitle(), "X-Ray (7%)");

    uitest::click(*window.clearButton());
    EXPECT_TRUE(testsupport::spinUntil([&] { return window.text().isEmpty(); }));
    EXPECT_EQ(window.windowTitle(), "X-Ray");
    uitest::shot(window, "XRayWindow/cleared");
}

// Terminal lines: one whose pieces stand far apart above another, and a
// small one that Tesseract's layout cuts into blocks. Each line is read as
// one line, lines parted by one line feed.
TEST_F(XRayWindow, AReadingGivesEachLineWholeAndOneLineFeedBetweenLines) {
    const auto terminal = [](int pixels, const std::vector<std::pair<QPoint, QString>>& texts) {
        QImage image(1000, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QFont font("DejaVu Sans Mono");
        font.setPixelSize(pixels);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (const auto& [at, text] : texts) painter.drawText(at, text);
        return image;
    };
    window.setCurrentFrame(terminal(20, {{{20, 60}, "bash:"},
                                         {{330, 60}, "gone:"},
                                         {{640, 60}, "command not found"},
                                         {{20, 100}, "user@host:~$ make"}}),
                           CMTime::make(600, 600));
    read(3, QRect(10, 30, 980, 85));
    const QStringList lines = window.newestResult().split('\n');
    ASSERT_EQ(lines.size(), 2) << window.text().toStdString();
    EXPECT_EQ(lines[0], "bash: gone: command not found");
    EXPECT_TRUE(lines[1].startsWith("user@host:") && lines[1].endsWith("make")) << lines[1].toStdString();

    // Drawn and read as the text selection reads a line's box.
    QImage small(600, 100, QImage::Format_RGB32);
    small.fill(Qt::white);
    QPainter painter(&small);
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(11);
    painter.setFont(font);
    const QString command = "bash: not: command not found";
    const QRect line =
        painter.boundingRect(QRect(20, 40, 560, 40), Qt::AlignLeft | Qt::AlignVCenter, command);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, command);
    painter.end();
    window.setCurrentFrame(small, CMTime::make(1200, 600));
    read(3, line.adjusted(-6, -6, 6, 6));
    const QString one = window.newestResult();
    EXPECT_FALSE(one.contains('\n')) << window.text().toStdString();
    EXPECT_TRUE(one.startsWith("bash:") && one.endsWith("command not found")) << one.toStdString();
}

TEST_F(XRayWindow, AnEmptyReadingStillAppendsALineFeedInGreen) {
    window.setCurrentFrame(page.image, CMTime::make(600, 600));
    read(3, grown(page.english, 6));
    // A blank stretch of the page.
    read(3, QRect(600, 120, 200, 40));
    EXPECT_TRUE(window.text().endsWith('\n'));
    EXPECT_EQ(colourAt(static_cast<int>(window.text().size()) - 1), OCRWindowController::highlightColor());
}

// A user reads text off a frame of the full-screen timeline: the panel comes
// up in front of it, and what it read goes to the clipboard with Ctrl+C and
// with the text's own menu, as another program sees it.
TEST_F(XRayWindow, ShowsAboveTheFullScreenTimelineAndItsTextIsCopiedWithKeysAndMenu) {
    MnemixModeWindow timeline;
    timeline.setFullScreenPresentation(true);
    ASSERT_TRUE(uitest::showAndWait(timeline));
    ASSERT_TRUE(uitest::activate(timeline));
    ASSERT_TRUE(testsupport::spinUntil([&] { return timeline.geometry().width() >= 1900; }));
    window.setParentWindow(&timeline);
    window.setCurrentFrame(page.image, CMTime::make(600, 600));
    read(3, grown(page.english, 6));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    platform::syncPositionWithServer(&window);
    EXPECT_EQ(window.windowHandle()->transientParent(), timeline.windowHandle());

    // A real click lands in the panel only when nothing covers it.
    QTextEdit& text = *testsupport::namedChild<QTextEdit>(window, "ocrTextView");
    ASSERT_TRUE(testsupport::askUntil([&] { uitest::click(*text.viewport()); },
                                      [&] { return window.isActiveWindow() && text.hasFocus(); }));
    EXPECT_TRUE(timeline.isVisible());
    uitest::key("ctrl+a");
    ASSERT_TRUE(testsupport::spinUntil([&] { return text.textCursor().hasSelection(); }));
    uitest::key("ctrl+c");
    std::optional<QString> copied;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        copied = testsupport::clipboardSeenByOthers();
        return copied && copied->contains("Hello Welt 123");
    })) << (copied ? copied->toStdString() : "no clipboard");
    uitest::screenShot("XRayWindow/above-full-screen-timeline");

    // The text's menu offers the copy too.
    QGuiApplication::clipboard()->setText("something else");
    uitest::click(*text.viewport(), text.viewport()->rect().center(), 3);
    QMenu* menu = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    QAction* copy = nullptr;
    for (QAction* action : menu->actions())
        if (action->text().remove('&').startsWith("Copy") && !action->text().contains("Link")) copy = action;
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEnabled());
    testsupport::spinUntil([&] { return menu->windowHandle() && menu->windowHandle()->isExposed(); });
    testsupport::spin(300);
    uitest::screenShot("XRayWindow/text-menu");
    uitest::click(*menu, menu->actionGeometry(copy).center());
    ASSERT_TRUE(testsupport::spinUntil([&] {
        copied = testsupport::clipboardSeenByOthers();
        return copied && copied->contains("Hello Welt 123");
    })) << (copied ? copied->toStdString() : "no clipboard");
    window.close();
}

}  // namespace
