// test-labels: display
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <string>

#include "ScreenTextFixtures.h"
#include "Screenshots.h"
#include "ocr/ScreenTextLayout.h"

using namespace mnemix;

namespace {

QImage drawn(const QImage& image, const std::vector<TextBlock>& blocks) {
    QImage out = image.copy();
    QPainter p(&out);
    for (const auto& b : blocks) {
        p.setPen(Qt::red);
        p.drawRect(b.rect);
        p.setPen(Qt::green);
        for (const auto& l : b.lines) p.drawRect(l);
    }
    return out;
}

}  // namespace

// Blocks never reach across panes, take the polarity of their pane, and
// every editor line is found as a line of its own.
TEST(ScreenTextLayoutTest, BlocksStayInsideTheirPaneWithItsBackgroundInBothThemes) {
    for (const auto theme : {ocrfixture::Theme::dark, ocrfixture::Theme::light}) {
        const bool dark = theme == ocrfixture::Theme::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        ocrfixture::DesktopOptions options;
        options.theme = theme;
        const ocrfixture::Screen screen = ocrfixture::desktop(options);
        const std::vector<TextBlock> blocks = ScreenTextLayout::blocks(screen.image);
        testsupport::saveScreenshot(drawn(screen.image, blocks), dark ? "layout-dark" : "layout-light");
        ASSERT_FALSE(blocks.empty());

        for (const TextBlock& block : blocks) {
            int inside = 0;
            QRect pane;
            for (const QRect& p : screen.panes)
                if (p.contains(block.rect)) {
                    ++inside;
                    pane = p;
                }
            ASSERT_EQ(inside, 1) << "block " << block.rect.x() << "," << block.rect.y() << " "
                                 << block.rect.width() << "x" << block.rect.height()
                                 << " lies in no single pane";
            // Dark blocks on dark panes, light ones on light panes (a tab or
            // a highlight may differ in shade from the pane itself).
            const QColor paneColour = screen.image.pixelColor(pane.right() - 2, pane.bottom() - 2);
            EXPECT_EQ(QColor(block.background).lightness() < 128, paneColour.lightness() < 128);
            for (const QRect& line : block.lines) {
                EXPECT_TRUE(block.rect.contains(line));
                EXPECT_GE(line.height(), 5);
            }
        }
        const QRect editor = screen.editorRect;
        const QColor editorBackground = screen.image.pixelColor(editor.right() - 2, editor.bottom() - 2);
        EXPECT_EQ(editorBackground.lightness() < 128, dark);

        // Every non-empty source line shown is one line of the layout: the
        // code, with its number in the gutter block beside it.
        const auto& source = ocrfixture::editorSource();
        for (const auto& [n, box] : screen.editorLines) {
            if (source[std::size_t(n)].empty()) continue;
            int found = 0;
            for (const TextBlock& block : blocks)
                for (const QRect& line : block.lines)
                    if (box.contains(line.center()) && line.left() > editor.left() + 60) ++found;
            EXPECT_EQ(found, 1) << "editor line " << n + 1 << ": " << source[std::size_t(n)];
        }
    }
}

// Panes of opposite themes that touch with no empty columns between their
// texts are parted at the border: no block reaches across it, and each takes
// its own pane's background. A light bar across a dark pane (a highlighted
// line) is parted the same way, above and below.
TEST(ScreenTextLayoutTest, PanesOfOppositeThemesArePartedWhereTheBackgroundFlips) {
    for (const auto& [name, pair] : ocrfixture::mixedPairs()) {
        SCOPED_TRACE(name);
        const ocrfixture::MixedScreen mixed = ocrfixture::mixedPanes(pair);
        const QImage& image = mixed.screen.image;
        const std::vector<TextBlock> blocks = ScreenTextLayout::blocks(image);
        testsupport::saveScreenshot(drawn(image, blocks), name);
        ASSERT_FALSE(blocks.empty());
        std::vector<int> perPane(mixed.screen.panes.size(), 0);
        for (const TextBlock& block : blocks) {
            int inside = -1;
            for (std::size_t p = 0; p < mixed.screen.panes.size(); ++p)
                if (mixed.screen.panes[p].contains(block.rect)) inside = int(p);
            ASSERT_GE(inside, 0) << "block " << block.rect.x() << "," << block.rect.y() << " "
                                 << block.rect.width() << "x" << block.rect.height() << " crosses the border";
            ++perPane[std::size_t(inside)];
            const QRect pane = mixed.screen.panes[std::size_t(inside)];
            const QColor paneColour = image.pixelColor(pane.right() - 1, pane.bottom() - 1);
            EXPECT_EQ(QColor(block.background).lightness() < 128, paneColour.lightness() < 128);
        }
        for (int count : perPane) EXPECT_GT(count, 0);
    }

    QImage bar(900, 300, QImage::Format_RGB32);
    bar.fill(QColor(30, 30, 30));
    QPainter p(&bar);
    p.fillRect(0, 115, 900, 19, QColor(230, 230, 230));
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(14);
    p.setFont(mono);
    for (int y = 20; y < 300; y += 19) {
        p.setPen(y == 115 ? QColor(20, 20, 20) : QColor(212, 212, 212));
        p.drawText(10, y + 14, QStringLiteral("return frame.size() + count * 12; // keeps the ledger"));
    }
    p.end();
    const std::vector<TextBlock> blocks = ScreenTextLayout::blocks(bar);
    testsupport::saveScreenshot(drawn(bar, blocks), "mixed-highlighted-line");
    int onLight = 0;
    for (const TextBlock& block : blocks) {
        const bool light = QColor(block.background).lightness() >= 128;
        EXPECT_EQ(light, block.rect.top() >= 115 && block.rect.bottom() < 134)
            << block.rect.y() << "+" << block.rect.height();
        onLight += light;
    }
    EXPECT_EQ(onLight, 1);
}

// A dark terminal above a light page, both beside a light editor with no
// gap: the terminal's border parts the whole height, though below it light
// meets light, and editor lines clipped at the terminal's edge stay out of
// it. But a page line that crosses the border's line below the terminal is
// never cut there.
TEST(ScreenTextLayoutTest, ABorderShorterThanTheBlockPartsItWhereNoTextCrossesIt) {
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(14);
    const QString code = QStringLiteral(
        "const char* label = \"harbour ledger\"; return frame.size() + count * 12; // keeps the ledger");
    QImage panes(1000, 600, QImage::Format_RGB32);
    panes.fill(Qt::white);
    QPainter p(&panes);
    p.setFont(mono);
    p.setPen(QColor(32, 32, 32));
    for (int y = 8; y < 590; y += 22) p.drawText(10, y + 14, code);  // runs on past x = 600
    p.fillRect(600, 0, 400, 300, QColor(16, 16, 16));
    p.setPen(QColor(224, 224, 224));
    for (int y = 13; y < 290; y += 20) p.drawText(606, y + 13, QStringLiteral("$ git log --oneline -4"));
    p.fillRect(600, 300, 400, 300, QColor(250, 250, 250));
    p.setPen(QColor(34, 34, 34));
    for (int y = 311; y < 590; y += 23)
        p.drawText(610, y + 14, QStringLiteral("notes on the quarterly review"));
    p.end();
    const std::vector<TextBlock> blocks = ScreenTextLayout::blocks(panes);
    testsupport::saveScreenshot(drawn(panes, blocks), "terminal-above-page-beside-editor");
    int terminal = 0;
    for (const TextBlock& block : blocks) {
        EXPECT_TRUE(block.rect.right() < 600 || block.rect.left() > 600)
            << block.rect.x() << "," << block.rect.y() << " " << block.rect.width() << "x"
            << block.rect.height();
        const bool dark = QColor(block.background).lightness() < 128;
        EXPECT_EQ(dark, block.rect.left() > 600 && block.rect.bottom() < 300) << block.rect.y();
        terminal += dark;
        for (const QRect& line : block.lines) EXPECT_LE(line.height(), 20) << line.y();
    }
    EXPECT_GT(terminal, 0);

    QImage crossed(1000, 600, QImage::Format_RGB32);
    crossed.fill(Qt::white);
    QPainter q(&crossed);
    q.setFont(mono);
    q.fillRect(600, 0, 400, 200, QColor(16, 16, 16));
    q.setPen(QColor(224, 224, 224));
    for (int y = 13; y < 190; y += 20) q.drawText(606, y + 13, QStringLiteral("$ make"));
    q.setPen(QColor(32, 32, 32));
    q.drawText(
        50, 414,
        QStringLiteral("one line of the page runs from the left margin across the middle to the right edge"));
    q.end();
    const std::vector<TextBlock> crossing = ScreenTextLayout::blocks(crossed);
    testsupport::saveScreenshot(drawn(crossed, crossing), "page-line-below-terminal");
    int pageLines = 0;
    for (const TextBlock& block : crossing)
        for (const QRect& line : block.lines)
            if (line.top() > 300) {
                ++pageLines;
                EXPECT_LT(line.left(), 600);
                EXPECT_GT(line.right(), 600);
            }
    EXPECT_EQ(pageLines, 1);
}

// Pictures without text: nothing, and no failure on the smallest sizes.
TEST(ScreenTextLayoutTest, PlainAndTinyPicturesHaveNoBlocks) {
    QImage plain(640, 480, QImage::Format_RGB32);
    plain.fill(QColor(30, 30, 30));
    // A pane border and a rule are not text.
    QPainter p(&plain);
    p.fillRect(200, 0, 1, 480, QColor(90, 90, 90));
    p.fillRect(0, 240, 640, 2, QColor(200, 200, 200));
    p.end();
    EXPECT_TRUE(ScreenTextLayout::blocks(plain).empty());
    for (const QSize size : {QSize(1, 1), QSize(2, 2), QSize(1, 40), QSize(40, 1)}) {
        QImage tiny(size, QImage::Format_RGB32);
        tiny.fill(Qt::white);
        EXPECT_TRUE(ScreenTextLayout::blocks(tiny).empty()) << size.width() << "x" << size.height();
    }
    EXPECT_TRUE(ScreenTextLayout::blocks(QImage()).empty());
}

// xedit's file name, clipped by the rule above its text pane, ends one pixel
// above the rule, which trimming takes back in: its blocks are found once,
// not once for every cut at the rule, which filled each reading of the
// window with dozens of copies of their garbage and made every later
// reading look like the first. A picture of xedit under the test rig.
TEST(ScreenTextLayoutTest, ALineClippedByARuleAcrossThePictureIsFoundOnce) {
    const QImage xedit(QStringLiteral(PILVAR_TEST_FIXTURES "/xedit-label-above-rule.png"));
    ASSERT_FALSE(xedit.isNull());
    const std::vector<TextBlock> blocks = ScreenTextLayout::blocks(xedit);
    testsupport::saveScreenshot(drawn(xedit, blocks), "line-clipped-by-a-rule");
    EXPECT_FALSE(blocks.empty());
    int overlapping = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        for (std::size_t k = i + 1; k < blocks.size(); ++k)
            overlapping += blocks[i].rect.intersects(blocks[k].rect);
    EXPECT_EQ(overlapping, 0) << "pairs of overlapping blocks among " << blocks.size();
}

// Lines drawn at their font's own line spacing, whose brackets, slashes and
// descenders touch the next line's, are parted one by one; a single line is
// never cut at its sparse rows (descenders, capitals, brackets), at any
// size.
TEST(ScreenTextLayoutTest, LinesWhoseTallGlyphsTouchArePartedOneByOne) {
    const ocrfixture::Screen listing = ocrfixture::listingTerminal({960, 360}, 0);
    const std::vector<TextBlock> blocks = ScreenTextLayout::blocks(listing.image);
    testsupport::saveScreenshot(drawn(listing.image, blocks), "touching-lines");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].lines.size(), listing.texts.size());
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(12);
    for (const QRect& line : blocks[0].lines)
        EXPECT_LT(line.height(), 1.5 * QFontMetrics(mono).lineSpacing());

    for (const int pixels : {12, 16, 24, 40, 64}) {
        SCOPED_TRACE("single line, " + std::to_string(pixels) + " px");
        QImage single(1200, pixels * 3, QImage::Format_RGB32);
        single.fill(Qt::white);
        QPainter p(&single);
        QFont sans("DejaVu Sans");
        sans.setPixelSize(pixels);
        p.setFont(sans);
        p.setPen(Qt::black);
        p.drawText(10, pixels * 2, QStringLiteral("Gypsy quarry, pygmy [q] {y} /p/ HQ"));
        p.end();
        const std::vector<TextBlock> found = ScreenTextLayout::blocks(single);
        ASSERT_FALSE(found.empty());
        // Wide gaps part the words into blocks; a cut line would leave
        // two tall lines in one.
        for (const TextBlock& b : found)
            EXPECT_EQ(std::count_if(b.lines.begin(), b.lines.end(),
                                    [&](const QRect& l) { return l.height() >= 0.3 * pixels; }),
                      1);
    }
}
