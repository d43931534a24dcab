// test-labels: display
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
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
