// test-labels: display
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "ScreenTextFixtures.h"
#include "ocr/ScreenTextRecognizer.h"
#include "ocr/TextRecognizer.h"

using namespace mnemix;

namespace {

std::string joined(const std::vector<DetectedText>& lines) {
    std::string text;
    for (const auto& l : lines) text += l.text + "\n";
    return text;
}

std::vector<std::string> onDark(const ocrfixture::Screen& screen) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < screen.texts.size(); ++i)
        if (screen.onDark[i]) out.push_back(screen.texts[i]);
    return out;
}

// The reading's line whose box holds the point (pixels, origin top-left).
const DetectedText* lineAt(const std::vector<DetectedText>& lines, QPoint point, QSize size) {
    const QPointF p(double(point.x()) / size.width(), 1.0 - double(point.y()) / size.height());
    for (const auto& l : lines)
        if (l.bounds.contains(p)) return &l;
    return nullptr;
}

// A point on the code of an editor row (right of the gutter, on the text).
QPoint codeAt(const QRect& row) {
    return QPoint(row.left() + 170, row.center().y());
}

// An editor window of the fixture desktop at a window's size, so that the
// readings stay short under the sanitizers.
ocrfixture::DesktopOptions window(ocrfixture::Theme theme) {
    ocrfixture::DesktopOptions o;
    o.theme = theme;
    o.size = QSize(1264, 704);
    return o;
}

}  // namespace

// Light on dark reads as well as dark on light: sidebar, code, terminal and
// status bar of both themes, quotes of code given back straight.
TEST(ScreenTextRecognizerTest, ReadsDarkAndLightThemesWithStraightQuotes) {
    struct Case {
        const char* name;
        ocrfixture::Theme theme;
    };
    for (const Case& c : {Case{"dark", ocrfixture::Theme::dark}, Case{"light", ocrfixture::Theme::light}}) {
        SCOPED_TRACE(c.name);
        const ocrfixture::Screen screen = ocrfixture::desktop(window(c.theme));
        ScreenTextRecognizer recognizer("eng");
        const auto lines = recognizer.detectText(screen.image);
        const std::string text = joined(lines);
        EXPECT_GE(ocrfixture::recall(screen.texts, text, true), 0.95) << text;
        const auto dark = onDark(screen);
        ASSERT_FALSE(dark.empty());
        EXPECT_GE(ocrfixture::recall(dark, text, true), 0.95) << text;

        EXPECT_EQ(text.find("\xE2\x80\x9C"), std::string::npos) << "a curly quote was left";
        EXPECT_EQ(text.find("\xE2\x80\x9D"), std::string::npos) << "a curly quote was left";
        EXPECT_NE(text.find("label = \"timeline buffer\";"), std::string::npos) << text;
        double confidence = 0;
        for (const auto& l : lines) {
            confidence += l.confidence / double(lines.size());
            EXPECT_GE(l.confidence, 0.0f);
            EXPECT_LE(l.confidence, 100.0f);
            EXPECT_FALSE(l.text.empty());
            EXPECT_GE(l.bounds.left(), 0.0);
            EXPECT_GE(l.bounds.top(), 0.0);
            EXPECT_LE(l.bounds.right(), 1.0);
            EXPECT_LE(l.bounds.bottom(), 1.0);
        }
        EXPECT_GT(confidence, 80.0) << "Tesseract's confidence in lines it read well";
    }
}

// Panes of opposite themes touching with no gap between their texts: each
// pane's lines are read against its own background, as well as alone.
TEST(ScreenTextRecognizerTest, PanesOfOppositeThemesSideBySideReadAsWellAsAlone) {
    for (const auto& [name, pair] : ocrfixture::mixedPairs()) {
        SCOPED_TRACE(name);
        const ocrfixture::MixedScreen mixed = ocrfixture::mixedPanes(pair);
        ScreenTextRecognizer recognizer("eng");
        const auto lines = recognizer.detectText(mixed.screen.image);
        const std::vector<double> recalls = ocrfixture::paneRecalls(mixed, lines);
        ASSERT_EQ(recalls.size(), 2u);
        for (std::size_t pane = 0; pane < recalls.size(); ++pane)
            EXPECT_GE(recalls[pane], 0.95) << "pane " << pane << "\n" << joined(lines);
    }
}

// A dense terminal of small monospace listings and paths reads as well as
// the larger panes, and each line keeps its own box: with a gap between the
// lines, and at the font's own line spacing, where the tall glyphs of
// neighbouring lines touch (the whole pane was one line, read as one block,
// its pieces out of order and every reading of the pane a new one).
TEST(ScreenTextRecognizerTest, DenseSmallMonospaceListingReadsAtLeastAsWellAsLargerPanes) {
    for (const int pitch : {16, 0}) {
        SCOPED_TRACE("pitch " + std::to_string(pitch));
        const ocrfixture::Screen screen = ocrfixture::listingTerminal({960, 360}, pitch);
        QFont mono("DejaVu Sans Mono");
        mono.setPixelSize(12);
        const int step = pitch ? pitch : QFontMetrics(mono).lineSpacing();
        ScreenTextRecognizer recognizer("eng");
        const auto lines = recognizer.detectText(screen.image);
        const std::string text = joined(lines);
        EXPECT_GE(ocrfixture::recall(screen.texts, text, true), 0.95) << text;
        const QSize size = screen.image.size();
        for (std::size_t i = 0; i < screen.texts.size(); ++i) {
            const DetectedText* line = lineAt(lines, QPoint(40, 14 + step * int(i)), size);
            ASSERT_NE(line, nullptr) << screen.texts[i];
            EXPECT_LT(line->bounds.height() * size.height(), pitch ? 16.0 : 1.5 * step) << line->text;
            EXPECT_GE(ocrfixture::recall({screen.texts[i]}, line->text, true), 0.8) << line->text;
        }
    }
}

// A terminal's file names, where a narrow glyph leaves a wide gap in its
// cell ("build-4. log", "yew. py"), read without a space inside them: in a
// monospace line a space is a blank cell. The spaces between the listing's
// fields stay, and so do those of proportional text.
TEST(ScreenTextRecognizerTest, NamesInAMonospaceLineGetNoSpaceInside) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 24; ++i) {
        char listing[160];
        std::snprintf(listing, sizeof listing,
                      "-rw-r--r-- 1 ada ada %d Mar %d 09:%02d /srv/orchard/logs/build-%d.log",
                      1024 * i + 37 * i * i, 1 + i % 28, 10 + i, i);
        lines.push_back(listing);
    }
    lines.push_back("lrwxrwxrwx 1 ada ada 21 Jun 7 08:14 yew.py -> /srv/quarry/lib/yew.py");
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(12);
    QImage image(640, 16 * int(lines.size()) + 12, QImage::Format_RGB32);
    image.fill(QColor(0x18, 0x18, 0x18));
    QPainter p(&image);
    p.setFont(mono);
    p.setPen(QColor(0xcc, 0xcc, 0xcc));
    for (std::size_t i = 0; i < lines.size(); ++i)
        p.drawText(4, 14 + 16 * int(i), QString::fromStdString(lines[i]));
    p.end();
    ScreenTextRecognizer recognizer("eng");
    const std::string text = joined(recognizer.detectText(image));
    std::vector<std::string> names = {"yew.py", "/srv/quarry/lib/yew.py"};
    for (int i = 1; i <= 24; ++i) names.push_back("/srv/orchard/logs/build-" + std::to_string(i) + ".log");
    EXPECT_GE(ocrfixture::recall(names, text, ocrfixture::Scoring::exactTokens), 0.95) << text;
    EXPECT_GE(ocrfixture::recall(lines, text, ocrfixture::Scoring::exactTokens), 0.95) << text;

    // Proportional text as dense keeps every space, even a line of narrow
    // letters that steps as evenly as a monospace one.
    const std::vector<std::string> prose = {
        "The quick brown fox jumps over the lazy dog while the little kitten sleeps in its basket all day "
        "long",
        "it is a truth universally acknowledged that a single man in possession of a good fortune must be in "
        "want",
        "mammoth summer hammer common moment momentum maximum wombat women welcome warm swarm",
        "if it is in it is if in it it is it if is in it it is if it is in it it is if in it if is"};
    QFont sans("DejaVu Sans");
    sans.setPixelSize(12);
    QImage page(900, 16 * int(prose.size()) + 12, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter q(&page);
    q.setFont(sans);
    q.setPen(Qt::black);
    for (std::size_t i = 0; i < prose.size(); ++i)
        q.drawText(4, 14 + 16 * int(i), QString::fromStdString(prose[i]));
    q.end();
    const std::string read = joined(ScreenTextRecognizer("eng").detectText(page));
    EXPECT_GE(ocrfixture::recall(prose, read, ocrfixture::Scoring::exactTokens), 0.95) << read;
}

// Lines the layout cannot part (their ink touches, and they are of unlike
// heights) below a terminal's small dense ones are read as a block: read
// as one raw line at the network's height they came back as garbage.
TEST(ScreenTextRecognizerTest, LinesLeftTogetherInADenseBlockReadAsABlock) {
    ocrfixture::Screen screen = ocrfixture::listingTerminal({960, 360});
    QPainter p(&screen.image);
    p.setPen(QColor(0xcc, 0xcc, 0xcc));
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(12);
    QFont sans("DejaVu Sans");
    sans.setPixelSize(20);
    const std::vector<std::pair<QFont, std::string>> tail = {
        {mono, "-rw-r--r-- 1 maren maren 77 Jun 7 08:14 quay.py"},
        {sans, "Gypsy quarry [log] /var/quay"},
        {mono, "-rw-r--r-- 1 maren maren 91 Jun 7 08:15 jetty.py"}};
    int baseline = 300;
    std::vector<std::string> drawn;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        p.setFont(tail[i].first);
        p.drawText(10, baseline, QString::fromStdString(tail[i].second));
        drawn.push_back(tail[i].second);
        // The next line's tallest ink a row into this one's lowest.
        if (i + 1 < tail.size())
            baseline += QFontMetrics(tail[i].first).descent() + QFontMetrics(tail[i + 1].first).ascent() - 3;
    }
    p.end();
    ScreenTextRecognizer recognizer("eng");
    const std::string text = joined(recognizer.detectText(screen.image));
    EXPECT_GE(ocrfixture::recall(drawn, text, true), 0.9) << text;
}

// Logs, compiler messages and a process table in an even smaller
// monospace read as well, light on dark and dark on light.
TEST(ScreenTextRecognizerTest, DenseElevenPixelLogLinesReadInBothThemes) {
    struct Case {
        const char* name;
        ocrfixture::Theme theme;
    };
    for (const Case& c : {Case{"dark", ocrfixture::Theme::dark}, Case{"light", ocrfixture::Theme::light}}) {
        SCOPED_TRACE(c.name);
        const ocrfixture::Screen screen = ocrfixture::logTerminal(c.theme);
        ScreenTextRecognizer recognizer("eng");
        const std::string text = joined(recognizer.detectText(screen.image));
        EXPECT_GE(ocrfixture::recall(screen.texts, text, true), 0.95) << text;
    }
}

// Pictures from outside: a sidebar of file names beside a white editor
// above a terminal of listings and paths, drawn by FreeType as Pillow
// draws; a web page's paragraphs and words typed into its text fields,
// drawn by chromium; lists of file names as GTK and Qt draw them under
// Xvfb (the benchmark's pictures of real programs' windows: names that
// begin and end with underscores, short names, dots, a GTK list's sizes,
// types and dates). File names, listings and the page's words read to the
// exact token (case, underscores, dots and slashes kept, no space put
// inside a name), the code to its words.
TEST(ScreenTextRecognizerTest, OutsidePicturesReadToTheExactToken) {
    struct Case {
        std::string stem;
        double least;  // of every pane
    };
    const std::string tests = std::string(PILVAR_TEST_FIXTURES) + "/";
    const std::string bench = tests + "../../../../bench/fixtures/";
    for (const Case& c : {Case{tests + "drawn-panes", 0.95}, Case{tests + "browser-fields", 0.95},
                          Case{bench + "gtk-list", 0.95}, Case{bench + "qt-list", 0.9}}) {
        SCOPED_TRACE(c.stem);
        const ocrfixture::MixedScreen fixture = ocrfixture::paneFixture(c.stem);
        ASSERT_FALSE(fixture.screen.image.isNull());
        ScreenTextRecognizer recognizer("eng");
        const auto lines = recognizer.detectText(fixture.screen.image);
        const auto recalls = ocrfixture::paneRecalls(fixture, lines);
        ASSERT_EQ(recalls.size(), fixture.screen.panes.size());
        for (std::size_t pane = 0; pane < recalls.size(); ++pane)
            EXPECT_GE(recalls[pane], c.least) << "pane " << pane << "\n" << joined(lines);
    }
}

// Letters the recognition network takes for others, on windows real
// programs drew: Chromium's text area in Liberation Serif, whose "r" touches
// the "n" after it ("zephyrnuggle" read "zephymuggle"), and "q" before a,
// b or e read "g" in a text field in Liberation Sans and in xterm's core
// font. Each word reads exact, and every pane still does (the page's
// "m", "g" and "q" of other words stay as they are); so does the "rm" of a
// terminal's "form" in DejaVu Sans Mono (a strip of `panes.png`), whose
// "m" Tesseract boxed together with the "r".
TEST(ScreenTextRecognizerTest, LettersTakenForOthersAreToldByTheirOwnInk) {
    struct Case {
        std::string stem;
        QRect strip;  // the whole picture, its panes judged, when none
        std::vector<std::string> words;
    };
    const std::string bench = std::string(PILVAR_TEST_FIXTURES) + "/../../../../bench/fixtures/";
    for (const Case& c :
         {Case{bench + "browser-liberation", QRect(), {"zephyrnuggle", "tasrixothqe", "hulmoxispqb"}},
          Case{bench + "xterm-typed", QRect(), {"tasrixothqe", "hulmoxispqb"}},
          Case{bench + "panes", QRect(1200, 0, 720, 80), {"returned", "form"}}}) {
        SCOPED_TRACE(c.stem);
        const ocrfixture::MixedScreen fixture = ocrfixture::paneFixture(c.stem);
        ASSERT_FALSE(fixture.screen.image.isNull());
        const QImage shown = c.strip.isNull() ? fixture.screen.image : fixture.screen.image.copy(c.strip);
        ScreenTextRecognizer recognizer("eng");
        const auto lines = recognizer.detectText(shown);
        const std::string text = joined(lines);
        for (const std::string& word : c.words)
            EXPECT_EQ(ocrfixture::recall({word}, text, ocrfixture::Scoring::exactTokens), 1.0) << word << "\n"
                                                                                               << text;
        if (c.strip.isNull())
            for (const double recall : ocrfixture::paneRecalls(fixture, lines))
                EXPECT_GE(recall, 0.95) << text;
    }
}

// Sidebars of file names in other sans fonts (the benchmark's picture as
// GTK drew them): a pair of underscores read as one or as three is counted
// again from its ink against the line's height, not against an advance
// taken over the misread text, and a space read after underscores that run
// on into the next glyph is dropped.
TEST(ScreenTextRecognizerTest, UnderscoresAreCountedFromTheirOwnWidth) {
    const std::string bench = std::string(PILVAR_TEST_FIXTURES) + "/../../../../bench/fixtures/";
    const ocrfixture::MixedScreen fixture = ocrfixture::paneFixture(bench + "sidebars");
    ASSERT_FALSE(fixture.screen.image.isNull());
    struct Case {
        QRect strip;
        std::vector<std::string> words;
    };
    for (const Case& c :
         {Case{QRect(300, 0, 300, 100), {"__init__.py", "__main__.py", "__pycache__", "_log.py"}},
          Case{QRect(600, 0, 300, 760), {"__init__.py", "__pycache__", "_bootstrap.py"}},
          Case{QRect(0, 0, 300, 100), {"__init__.py", "__main__.py", "__pycache__"}}}) {
        ScreenTextRecognizer recognizer("eng");
        const std::string text = joined(recognizer.detectText(fixture.screen.image.copy(c.strip)));
        for (const std::string& word : c.words)
            EXPECT_EQ(ocrfixture::recall({word}, text, ocrfixture::Scoring::exactTokens), 1.0) << word << "\n"
                                                                                               << text;
    }
}

// Long paths in a monospace terminal (xterm in an Xft font, the
// benchmark's picture as xterm drew it, read as a block): a digit read
// in front of letters gives way to the letter Tesseract held nearly as
// likely ("/usr/1ib/"), and so does a capital that begins a word of small
// letters ("Libregrtest"); digits beside digits stay ("cp1256", "python3.11"),
// and a narrow glyph's wide gap in its cell is no space ("abc. py",
// "feedparser .py", "bcppcompi ler .py").
TEST(ScreenTextRecognizerTest, PathsInAMonospaceTerminalReadToTheExactToken) {
    const ocrfixture::MixedScreen fixture =
        ocrfixture::paneFixture(std::string(PILVAR_TEST_FIXTURES) + "/../../../../bench/fixtures/xterm-xft");
    ASSERT_FALSE(fixture.screen.image.isNull());
    ScreenTextRecognizer recognizer("eng");
    const auto lines = recognizer.detectText(fixture.screen.image);
    const std::string text = joined(lines);
    for (const char* path : {"/usr/lib/python3.11/asyncio/format_helpers.py",       // "1ib"
                             "/usr/lib/python3.11/encodings/cp1256.py",             // "1ib", digits kept
                             "/usr/lib/python3.11/collections/abc.py",              // "abc. py"
                             "/usr/lib/python3.11/email/feedparser.py",             // "feedparser .py"
                             "/usr/lib/python3.11/distutils/msvccompiler.py",       // "compi ler"
                             "/usr/lib/python3.11/test/libregrtest/win_utils.py"})  // "Libregrtest"
        EXPECT_EQ(ocrfixture::recall({path}, text, ocrfixture::Scoring::exactTokens), 1.0) << path << "\n"
                                                                                           << text;
    const auto recalls = ocrfixture::paneRecalls(fixture, lines);
    ASSERT_EQ(recalls.size(), 1u);
    EXPECT_GE(recalls.front(), 0.5) << text;
}

// A list's selected row: light names on a coloured bar across a light
// list, or on a lighter bar across a dark one. The row reads as the
// others do, to the exact token.
TEST(ScreenTextRecognizerTest, ASelectedRowOfAListReadsAsTheOthers) {
    struct Case {
        const char* name;
        QColor list, text, bar, selected;
    };
    const std::vector<std::string> names = {"charset.py", "encoders.py", "feedparser.py", "headerregistry.py",
                                            "iterators.py"};
    for (const Case& c :
         {Case{"light", Qt::white, QColor(0x20, 0x20, 0x20), QColor(0x35, 0x84, 0xe4), Qt::white},
          Case{"dark", QColor(0x1e, 0x1e, 0x1e), QColor(0xcc, 0xcc, 0xcc), QColor(0x8a, 0x8a, 0x8a),
               Qt::black}}) {
        SCOPED_TRACE(c.name);
        QImage image(420, 160, QImage::Format_RGB32);
        image.fill(c.list);
        QPainter p(&image);
        QFont font("DejaVu Sans");
        font.setPixelSize(13);
        p.setFont(font);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const int top = 10 + 26 * int(i);
            if (i == 2) p.fillRect(0, top, image.width(), 26, c.bar);
            p.setPen(i == 2 ? c.selected : c.text);
            p.drawText(QRect(12, top, 400, 26), Qt::AlignVCenter, QString::fromStdString(names[i]));
        }
        p.end();
        ScreenTextRecognizer recognizer("eng");
        const std::string text = joined(recognizer.detectText(image));
        EXPECT_EQ(ocrfixture::recall(names, text, ocrfixture::Scoring::exactTokens), 1.0) << text;
    }
}

// The caret after a word typed into a text area, as chromium draws it
// while it blinks: a stroke one pixel wide, as high as the line's box; and
// xterm's block cursor after words typed at a shell's prompt (the
// benchmark's picture, as xterm drew it). The word before it reads to the
// exact token, with nothing of the caret in it.
TEST(ScreenTextRecognizerTest, ACaretAfterATypedWordIsNotReadIntoIt) {
    struct Case {
        std::string stem;
        QRect caret;  // painted black; none when the picture has its own
        std::string word;
    };
    const std::string tests = std::string(PILVAR_TEST_FIXTURES) + "/";
    // "zephyrnuggle" lies at x 12-120, its ink in rows 179-193.
    for (const Case& c : {Case{tests + "browser-fields", QRect(122, 176, 1, 19), "zephyrnuggle"},
                          Case{tests + "../../../../bench/fixtures/xterm-typed", QRect(), "quebec"}}) {
        SCOPED_TRACE(c.stem);
        const ocrfixture::MixedScreen fixture = ocrfixture::paneFixture(c.stem);
        ASSERT_FALSE(fixture.screen.image.isNull());
        QImage shown = fixture.screen.image;
        if (!c.caret.isNull()) QPainter(&shown).fillRect(c.caret, Qt::black);
        ScreenTextRecognizer recognizer("eng");
        const std::string text = joined(recognizer.detectText(shown));
        EXPECT_EQ(ocrfixture::recall({c.word}, text, ocrfixture::Scoring::exactTokens), 1.0) << text;
    }
}

// A second picture where one editor line changed: only that line is read
// again, every other line keeps its text and box exactly, and the changed
// line gives its new words. The same after the editor scrolled: lines
// that moved keep their text, at their new place.
TEST(ScreenTextRecognizerTest, OnlyChangedLinesAreReadAgainAndTheOthersKeepTextAndBox) {
    ScreenTextRecognizer recognizer("eng");
    ocrfixture::DesktopOptions options = window(ocrfixture::Theme::dark);
    const ocrfixture::Screen first = ocrfixture::desktop(options);
    const auto before = recognizer.detectText(first.image);
    ASSERT_FALSE(before.empty());

    options.editedLine = 8;
    options.editedText = "    const char* label = \"quartz meadow\";";
    const ocrfixture::Screen edited = ocrfixture::desktop(options);
    QRect editedBox;
    for (const auto& [n, box] : edited.editorLines)
        if (n == 8) editedBox = box;
    ASSERT_FALSE(editedBox.isNull());

    const ScreenTextRecognizer::Statistics start = recognizer.statistics();
    const auto after = recognizer.detectText(edited.image);
    const ScreenTextRecognizer::Statistics& end = recognizer.statistics();
    EXPECT_EQ(end.recognitions - start.recognitions, 1);
    EXPECT_EQ((end.lines - start.lines) - (end.reusedLines - start.reusedLines), 1);

    const QSize size = edited.image.size();
    const double editedTop = 1.0 - double(editedBox.bottom() + 1) / size.height();
    const double editedBottom = 1.0 - double(editedBox.top()) / size.height();
    std::vector<DetectedText> keptBefore, keptAfter;
    for (const auto& l : before)
        if (l.bounds.bottom() <= editedTop || l.bounds.top() >= editedBottom) keptBefore.push_back(l);
    for (const auto& l : after)
        if (l.bounds.bottom() <= editedTop || l.bounds.top() >= editedBottom) keptAfter.push_back(l);
    ASSERT_EQ(keptAfter.size(), keptBefore.size());
    for (std::size_t i = 0; i < keptAfter.size(); ++i) {
        EXPECT_EQ(keptAfter[i].text, keptBefore[i].text);
        EXPECT_EQ(keptAfter[i].bounds, keptBefore[i].bounds) << keptAfter[i].text;
    }
    const DetectedText* changed = lineAt(after, codeAt(editedBox), size);
    ASSERT_NE(changed, nullptr);
    EXPECT_NE(changed->text.find("quartz meadow"), std::string::npos) << changed->text;

    // Scrolled by three lines: the editor's lines are known already.
    options.editedLine = -1;
    options.editorFirstLine = 3;
    const ocrfixture::Screen scrolled = ocrfixture::desktop(options);
    const ScreenTextRecognizer::Statistics beforeScroll = recognizer.statistics();
    const auto moved = recognizer.detectText(scrolled.image);
    const ScreenTextRecognizer::Statistics& afterScroll = recognizer.statistics();
    const auto read =
        (afterScroll.lines - beforeScroll.lines) - (afterScroll.reusedLines - beforeScroll.reusedLines);
    // The three rows that came in at the bottom: code and line numbers.
    EXPECT_LE(read, 8) << "lines read again after a scroll";
    EXPECT_GE(ocrfixture::recall(scrolled.texts, joined(moved), true), 0.95);
    // Source line 10 moved up by three rows of 19 pixels.
    QRect was, now;
    for (const auto& [n, box] : first.editorLines)
        if (n == 9) was = box;
    for (const auto& [n, box] : scrolled.editorLines)
        if (n == 9) now = box;
    const DetectedText* wasLine = lineAt(before, codeAt(was), size);
    const DetectedText* nowLine = lineAt(moved, codeAt(now), size);
    ASSERT_NE(wasLine, nullptr);
    ASSERT_NE(nowLine, nullptr);
    EXPECT_EQ(nowLine->text, wasLine->text);
    EXPECT_NEAR(nowLine->bounds.y() - wasLine->bounds.y(), 3.0 * 19 / size.height(), 1e-9);
}

// A memory smaller than the picture's lines forgets, and reads again what
// it forgot, as well as the first time.
TEST(ScreenTextRecognizerTest, ASmallLineMemoryForgetsAndReadsAgain) {
    const ocrfixture::Screen screen = ocrfixture::desktop(window(ocrfixture::Theme::light));
    ScreenTextRecognizer small("eng", 4);
    EXPECT_GE(ocrfixture::recall(screen.texts, joined(small.detectText(screen.image)), true), 0.95);
    const auto recognitions = small.statistics().recognitions;
    EXPECT_GE(ocrfixture::recall(screen.texts, joined(small.detectText(screen.image)), true), 0.95);
    EXPECT_GT(small.statistics().recognitions, recognitions);

    // Without a memory every reading reads every line.
    const ocrfixture::Screen page = ocrfixture::plainPage(QSize(640, 200), 16);
    ScreenTextRecognizer none("eng", 0);
    none.detectText(page.image);
    const auto once = none.statistics().recognitions;
    EXPECT_GT(once, 0);
    none.detectText(page.image);
    EXPECT_EQ(none.statistics().recognitions, 2 * once);
    EXPECT_EQ(none.statistics().reusedLines, 0);
}

TEST(ScreenTextRecognizerTest, PicturesWithoutTextGiveNoLinesAndNoRecognition) {
    ScreenTextRecognizer recognizer("eng");
    QImage empty(800, 600, QImage::Format_RGB32);
    empty.fill(QColor(30, 30, 30));
    EXPECT_TRUE(recognizer.detectText(empty).empty());
    EXPECT_TRUE(recognizer.detectText(QImage()).empty());
    EXPECT_EQ(recognizer.statistics().recognitions, 0);
}

TEST(ScreenTextRecognizerTest, CurlyQuotesComeBackStraight) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"\xE2\x80\x98q\xE2\x80\x99", "'q'"},
        {"log(\xE2\x80\x9C"
         "encode frame\xE2\x80\x9D);",
         "log(\"encode frame\");"},
        {"na\xC3\xAFve \xE2\x80\x94 caf\xC3\xA9", "na\xC3\xAFve \xE2\x80\x94 caf\xC3\xA9"},
        {"\xE2\x80", "\xE2\x80"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(straightenQuotes(c.in), c.out) << c.in;
}

// Underscore runs of the pixels (columns, 7 pixels a character) set how
// many underscores each run of the text holds.
TEST(ScreenTextRecognizerTest, UnderscoresAreCountedFromTheirPixels) {
    struct Case {
        std::string read;
        std::vector<std::pair<int, int>> runs;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"__wicket_.py", {{0, 13}, {56, 69}}, "__wicket__.py"},  // a double read as one
        {"_init_.py", {{0, 13}, {42, 55}}, "__init__.py"},       // both
        {"ceil", {{0, 6}}, "_ceil"},                             // a leading one dropped
        {"'elio.py", {{0, 6}}, "_elio.py"},                      // read as a quote
        {"_tic_tac.py", {{0, 6}, {28, 34}}, "_tic_tac.py"},      // as read
        {"a_b", {{7, 13}, {30, 36}}, "a_b"},                     // runs the text does not hold
        {"ls -l", {}, "ls -l"},
    };
    for (const auto& c : cases) EXPECT_EQ(withUnderscoresCounted(c.read, c.runs, 0, 7.0), c.out) << c.read;
}

// xmessage under the test rig: its scroll bar, a box of a stippled pattern,
// stands three pixels left of the text, and the side of the pattern was
// read into the first word ("Hlpomegranate"), which no search then found.
TEST(ScreenTextRecognizerTest, AStippledBarBesideTheTextStaysOutOfIt) {
    const QImage xmessage(QStringLiteral(PILVAR_TEST_FIXTURES "/xmessage-stippled-scroll-bar.png"));
    ASSERT_FALSE(xmessage.isNull());
    ScreenTextRecognizer recognizer("eng");
    const std::string text = joined(recognizer.detectText(xmessage.convertToFormat(QImage::Format_RGB32)));
    EXPECT_EQ(ocrfixture::recall({"pomegranate basilisk"}, text, ocrfixture::Scoring::exactTokens), 1.0)
        << text;
}

// The engines' recogniser: the screen recogniser, or Tesseract's page
// layout with the comparison setting.
TEST(ScreenTextRecognizerTest, SettingChoosesThePageLayoutRecognizer) {
    unsetenv("OCRPageLayout");
    EXPECT_NE(dynamic_cast<ScreenTextRecognizer*>(makeScreenRecognizer().get()), nullptr);
    setenv("OCRPageLayout", "true", 1);
    EXPECT_NE(dynamic_cast<TesseractRecognizer*>(makeScreenRecognizer().get()), nullptr);
    unsetenv("OCRPageLayout");
}
