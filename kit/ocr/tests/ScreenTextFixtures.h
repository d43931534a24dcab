#pragma once

// Desktop pictures with known text for the screen-text tests and the OCR
// benchmark: menu and tab bars, a file sidebar, a syntax-coloured code editor
// with straight quotes, a terminal, a documentation pane and a status bar,
// drawn with DejaVu fonts at the sizes desktops use. The dark theme puts
// light text on dark panes (sidebar, editor, terminal), as most developers'
// desktops do; the light theme draws the same text dark on light. Needs a
// QGuiApplication (offscreen is enough).

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ocrfixture {

enum class Theme { dark, light };

struct DesktopOptions {
    Theme theme = Theme::dark;
    QSize size{1920, 1080};
    // First source line the editor shows: scrolling the editor by n lines.
    int editorFirstLine = 0;
    // A replacement for one editor line (index into the source), as when a
    // line is being edited; empty for none.
    int editedLine = -1;
    std::string editedText;
};

// A drawn picture and every text drawn on it, in drawing order.
struct Screen {
    QImage image;
    std::vector<std::string> texts;
    // Per text: drawn light on a dark background.
    std::vector<bool> onDark;
    // The editor's line boxes (pixels) by source line shown.
    std::vector<std::pair<int, QRect>> editorLines;
    QRect editorRect;
    // The panes, each of one background: menu bar, sidebar, tab bar,
    // editor, terminal, documentation, status bar.
    std::vector<QRect> panes;
};

// The source the editor shows: C++ with comments, string and character
// literals in straight quotes.
inline const std::vector<std::string>& editorSource() {
    static const std::vector<std::string> lines = [] {
        const std::vector<std::string> nouns = {
            "frame",   "window",  "movie",    "chunk",    "ledger",  "harbour", "invoice", "marker",
            "buffer",  "reading", "segment",  "cursor",   "channel", "folder",  "preview", "summary",
            "session", "bracket", "fragment", "timeline", "shelf",   "beacon",  "lantern", "orchard"};
        const std::vector<std::string> verbs = {"load",  "store", "flush", "measure", "render",
                                                "split", "merge", "trim",  "fetch",   "encode"};
        std::vector<std::string> out = {
            "#include \"recorder/FrameGrabber.h\"", "#include <string>", "", "namespace mnemix {", "",
        };
        unsigned seed = 11;
        auto pick = [&seed](const std::vector<std::string>& from) -> const std::string& {
            seed = seed * 1103515245u + 12345u;
            return from[(seed >> 16) % from.size()];
        };
        for (int f = 0; out.size() < 120; ++f) {
            const std::string verb = pick(verbs);
            const std::string noun = pick(nouns);
            const std::string other = pick(nouns);
            std::string fn = verb + noun + std::to_string(f);
            fn[verb.size()] = static_cast<char>(std::toupper(static_cast<unsigned char>(fn[verb.size()])));
            out.push_back("// Keeps the " + noun + " beside the " + other + " until the next " + pick(nouns) +
                          ".");
            out.push_back("int " + fn + "(const std::string& " + noun + ", int count) {");
            out.push_back("    const char* label = \"" + other + " " + pick(nouns) + "\";");
            out.push_back("    if (count > " + std::to_string(3 + f % 7) + ") log('" +
                          std::string(1, char('a' + f % 26)) + "', \"" + verb + " " + noun + "\");");
            out.push_back("    return " + noun + ".size() + count * " + std::to_string(10 + f) + ";");
            out.push_back("}");
            out.push_back("");
        }
        return out;
    }();
    return lines;
}

namespace detail {

struct Palette {
    QColor menuBg, menuFg, tabBg, tabFg, tabActiveBg, sideBg, sideFg, sideHead, editBg, gutterFg, code,
        keyword, string, comment, number, termBg, termFg, prompt, docBg, docFg, docHead, statusBg, statusFg,
        currentLine;
};

inline Palette palette(Theme theme) {
    if (theme == Theme::dark)
        return {QColor(235, 235, 235), QColor(30, 30, 30),    QColor(37, 37, 38),    QColor(150, 150, 150),
                QColor(30, 30, 30),    QColor(37, 37, 38),    QColor(204, 204, 204), QColor(187, 187, 187),
                QColor(30, 30, 30),    QColor(133, 133, 133), QColor(212, 212, 212), QColor(86, 156, 214),
                QColor(206, 145, 120), QColor(106, 153, 85),  QColor(181, 206, 168), QColor(24, 24, 24),
                QColor(204, 204, 204), QColor(35, 209, 139),  QColor(255, 255, 255), QColor(36, 36, 36),
                QColor(0, 0, 0),       QColor(0, 122, 204),   QColor(255, 255, 255), QColor(40, 40, 40)};
    return {QColor(235, 235, 235), QColor(30, 30, 30),    QColor(236, 236, 236), QColor(110, 110, 110),
            QColor(255, 255, 255), QColor(243, 243, 243), QColor(51, 51, 51),    QColor(97, 97, 97),
            QColor(255, 255, 255), QColor(120, 120, 120), QColor(0, 0, 0),       QColor(0, 0, 255),
            QColor(163, 21, 21),   QColor(0, 128, 0),     QColor(9, 134, 88),    QColor(255, 255, 255),
            QColor(40, 40, 40),    QColor(0, 128, 0),     QColor(255, 255, 255), QColor(36, 36, 36),
            QColor(0, 0, 0),       QColor(0, 122, 204),   QColor(255, 255, 255), QColor(245, 245, 245)};
}

inline bool isKeyword(const std::string& word) {
    static const std::vector<std::string> keywords = {"int",   "const", "char",      "return", "if",
                                                      "while", "for",   "namespace", "void",   "auto"};
    for (const auto& k : keywords)
        if (k == word) return true;
    return false;
}

// One code line in colours: keywords, literals in quotes, comments, numbers.
inline void drawCode(QPainter& p, const Palette& c, int x, int baseline, const std::string& line) {
    const QFontMetrics metrics = p.fontMetrics();
    auto put = [&](const std::string& piece, const QColor& colour) {
        p.setPen(colour);
        const QString text = QString::fromStdString(piece);
        p.drawText(x, baseline, text);
        x += metrics.horizontalAdvance(text);
    };
    const auto comment = line.find("//");
    const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
    if (!code.empty() && code[0] == '#') {
        put(code, c.keyword);
    } else {
        std::size_t i = 0;
        while (i < code.size()) {
            const char ch = code[i];
            if (ch == '"' || ch == '\'') {
                const std::size_t end = code.find(ch, i + 1);
                const std::size_t stop = end == std::string::npos ? code.size() : end + 1;
                put(code.substr(i, stop - i), c.string);
                i = stop;
            } else if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '_') {
                std::size_t j = i;
                while (j < code.size() &&
                       (std::isalnum(static_cast<unsigned char>(code[j])) || code[j] == '_'))
                    ++j;
                const std::string word = code.substr(i, j - i);
                put(word, isKeyword(word) ? c.keyword : c.code);
                i = j;
            } else if (std::isdigit(static_cast<unsigned char>(ch))) {
                std::size_t j = i;
                while (j < code.size() && std::isdigit(static_cast<unsigned char>(code[j]))) ++j;
                put(code.substr(i, j - i), c.number);
                i = j;
            } else {
                put(std::string(1, ch), c.code);
                ++i;
            }
        }
    }
    if (comment != std::string::npos) put(line.substr(comment), c.comment);
}

}  // namespace detail

inline Screen desktop(const DesktopOptions& options = {}) {
    using namespace detail;
    const Palette c = palette(options.theme);
    const int W = options.size.width();
    const int H = options.size.height();
    Screen s;
    s.image = QImage(options.size, QImage::Format_RGB32);
    s.image.fill(c.editBg);
    QPainter p(&s.image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont sans("DejaVu Sans");
    QFont mono("DejaVu Sans Mono");
    auto text = [&](int x, int baseline, const std::string& t, const QColor& colour) {
        // The raster engine paints at once: the pixel is the background.
        const bool dark =
            std::as_const(s.image).pixelColor(std::max(0, x - 3), std::max(0, baseline - 3)).lightness() <
            128;
        p.setPen(colour);
        p.drawText(x, baseline, QString::fromStdString(t));
        s.texts.push_back(t);
        s.onDark.push_back(dark);
    };

    // Menu bar.
    p.fillRect(0, 0, W, 26, c.menuBg);
    sans.setPixelSize(13);
    p.setFont(sans);
    {
        int x = 12;
        for (const char* item : {"File", "Edit", "Selection", "View", "Go", "Run", "Terminal", "Help"}) {
            text(x, 18, item, c.menuFg);
            x += p.fontMetrics().horizontalAdvance(item) + 18;
        }
        text(W - 160, 18, "Tuesday 14:32", c.menuFg);
    }

    // Sidebar with a file tree.
    const int sideW = 260;
    p.fillRect(0, 26, sideW, H - 26 - 24, c.sideBg);
    sans.setPixelSize(13);
    p.setFont(sans);
    text(16, 48, "EXPLORER", c.sideHead);
    {
        const std::vector<std::string> tree = {"pilvar",
                                               "app",
                                               "AppDelegate.cpp",
                                               "RecorderHandler.cpp",
                                               "kit",
                                               "ocr",
                                               "OCREngine.cpp",
                                               "SearchScreenText.cpp",
                                               "TextRecognizer.cpp",
                                               "recorder",
                                               "FrameGrabber.cpp",
                                               "MovieWriter.cpp",
                                               "Recorder.cpp",
                                               "framekit",
                                               "FrameReader.cpp",
                                               "MovieDecoder.cpp",
                                               "monitor",
                                               "SystemMonitor.cpp",
                                               "WindowMonitor.cpp",
                                               "platform",
                                               "x11",
                                               "ScreenCapture.cpp",
                                               "Logging.cpp",
                                               "bench",
                                               "OCRBench.cpp",
                                               "RecorderSoak.cpp",
                                               "scripts",
                                               "run.sh",
                                               "test.sh",
                                               "README.md",
                                               "ARCHITECTURE.md",
                                               "CMakeLists.txt",
                                               "harbour-notes.txt",
                                               "winter-budget.csv",
                                               "lantern.json",
                                               "orchard.yaml",
                                               "invoices",
                                               "march-ledger.pdf"};
        int y = 76;
        for (std::size_t i = 0; i < tree.size() && y < H - 40; ++i, y += 22) {
            const bool folder = tree[i].find('.') == std::string::npos;
            text(folder ? 16 : 36, y, tree[i], c.sideFg);
        }
    }

    // Tab bar.
    const int editX = sideW;
    const int docX = W * 73 / 100;
    p.fillRect(editX, 26, W - editX, 34, c.tabBg);
    {
        int x = editX;
        bool first = true;
        for (const char* name : {"FrameGrabber.cpp", "Recorder.cpp", "README.md", "notes.txt"}) {
            const int w = p.fontMetrics().horizontalAdvance(name) + 40;
            if (first) p.fillRect(x, 26, w, 34, c.tabActiveBg);
            text(x + 20, 48, name, first ? c.code : c.tabFg);
            x += w;
            first = false;
        }
    }

    // Editor with line numbers.
    const int editTop = 60;
    const int termTop = H * 64 / 100;
    s.editorRect = QRect(editX, editTop, docX - editX, termTop - editTop);
    p.fillRect(s.editorRect, c.editBg);
    mono.setPixelSize(14);
    p.setFont(mono);
    {
        const auto& source = editorSource();
        const int lineHeight = 19;
        int y = editTop + 6;
        for (int n = options.editorFirstLine; n < int(source.size()) && y + lineHeight < termTop;
             ++n, y += lineHeight) {
            const std::string& line =
                n == options.editedLine ? options.editedText : source[static_cast<std::size_t>(n)];
            const std::string number = std::to_string(n + 1);
            p.setPen(c.gutterFg);
            p.drawText(editX + 50 - p.fontMetrics().horizontalAdvance(QString::fromStdString(number)), y + 14,
                       QString::fromStdString(number));
            s.texts.push_back(number);
            drawCode(p, c, editX + 70, y + 14, line);
            s.texts.push_back(line);
            s.onDark.push_back(options.theme == Theme::dark);
            s.onDark.push_back(options.theme == Theme::dark);
            s.editorLines.push_back({n, QRect(editX, y, docX - editX, lineHeight)});
        }
    }

    // Terminal under the editor.
    p.fillRect(editX, termTop, docX - editX, H - 24 - termTop, c.termBg);
    p.fillRect(editX, termTop, docX - editX, 1, c.gutterFg);
    sans.setPixelSize(11);
    p.setFont(sans);
    text(editX + 16, termTop + 18, "TERMINAL", c.tabFg);
    text(editX + 110, termTop + 18, "PROBLEMS", c.tabFg);
    text(editX + 210, termTop + 18, "OUTPUT", c.tabFg);
    mono.setPixelSize(14);
    p.setFont(mono);
    {
        const std::vector<std::pair<bool, std::string>> lines = {
            {true, "cmake --build build/release --target Tavrinox"},
            {false, "[1/3] Building CXX object kit/ocr/TextRecognizer.cpp.o"},
            {false, "[2/3] Linking CXX shared library kit/libMnemixKit.so"},
            {false, "[3/3] Linking CXX executable app/Tavrinox"},
            {true, "git log --oneline -4"},
            {false, "c8ba909 Movie chunks: chunk names and shared definitions"},
            {false, "6d3ee95 Room rendezvous agent with waiting lookups"},
            {false, "051fbc6 Packed key container with password keys"},
            {false, "375564f Architecture notes on untrusted input"},
            {true, "grep -rn \"harbour\" notes/"},
            {false, "notes/winter.txt:12: the harbour office closes at noon"},
            {false, "notes/budget.txt:4: quarterly review of the lantern invoices"},
            {true, "ls -la recordings"},
            {false, "drwx------ 2 ada ada 4096 Mar 14 09:12 chunks"},
            {false, "-rw------- 1 ada ada 81920 Mar 14 09:13 app.db"},
        };
        int y = termTop + 40;
        for (const auto& [prompt, line] : lines) {
            if (y + 18 > H - 28) break;
            int x = editX + 16;
            if (prompt) {
                const std::string ps = "ada@orchard:~/pilvar$";
                text(x, y + 14, ps, c.prompt);
                x += p.fontMetrics().horizontalAdvance(QString::fromStdString(ps + " "));
            }
            text(x, y + 14, line, c.termFg);
            y += 18;
        }
    }

    // Documentation pane: light in both themes, prose.
    p.fillRect(docX, 60, W - docX, H - 60 - 24, c.docBg);
    p.fillRect(docX, 60, 1, H - 60 - 24, c.gutterFg);
    sans.setPixelSize(14);
    p.setFont(sans);
    {
        sans.setBold(true);
        p.setFont(sans);
        text(docX + 20, 92, "Recording notes", c.docHead);
        sans.setBold(false);
        p.setFont(sans);
        const std::vector<std::string> words = {
            "the",     "recorder", "keeps",    "every",    "window",  "readable", "while",    "budget",
            "review",  "moves",    "to",       "Thursday", "and",     "harbour",  "schedule", "changes",
            "quietly", "before",   "winter",   "lantern",  "orchard", "ledger",   "invoice",  "summary",
            "meeting", "draft",    "customer", "shipment", "north",   "garden",   "account",  "notes"};
        unsigned seed = 5;
        int y = 124;
        const int maxWidth = W - docX - 40;
        while (y < H - 40) {
            std::string line;
            while (true) {
                seed = seed * 1103515245u + 12345u;
                const std::string& w = words[(seed >> 16) % words.size()];
                const std::string next = line.empty() ? w : line + " " + w;
                if (p.fontMetrics().horizontalAdvance(QString::fromStdString(next)) > maxWidth) break;
                line = next;
            }
            text(docX + 20, y, line, c.docFg);
            y += 21;
        }
    }

    s.panes = {QRect(0, 0, W, 26),
               QRect(0, 26, sideW, H - 26 - 24),
               QRect(editX, 26, W - editX, 34),
               s.editorRect,
               QRect(editX, termTop, docX - editX, H - 24 - termTop),
               QRect(docX, 60, W - docX, H - 60 - 24),
               QRect(0, H - 24, W, 24)};

    // Status bar.
    p.fillRect(0, H - 24, W, 24, c.statusBg);
    sans.setPixelSize(12);
    p.setFont(sans);
    text(12, H - 8, "main", c.statusFg);
    text(W - 420, H - 8, "Ln 12, Col 4", c.statusFg);
    text(W - 300, H - 8, "Spaces: 4", c.statusFg);
    text(W - 200, H - 8, "UTF-8", c.statusFg);
    text(W - 130, H - 8, "C++", c.statusFg);
    p.end();
    return s;
}

// Two panes of opposite themes side by side with no gap between their texts,
// as a window of one theme shows a part of another: the longest entries of
// the left pane end a few pixels before the border, the right pane's text
// starts a few pixels after it.
enum class MixedPair {
    darkSidebarLightEditor,  // a file tree beside code
    lightGutterDarkEditor,   // line numbers beside code
    darkTerminalLightPage,   // shell output beside prose
    // Text that is mostly symbols: leading and doubled underscores, dots,
    // permission strings and absolute paths.
    darkModuleSidebarLightEditor,  // Python module files beside code
    darkListingTerminalLightPage,  // `ls -l` listings and paths beside prose
};

// Every pair with a name for its picture ("mixed-sidebar-editor").
inline const std::vector<std::pair<std::string, MixedPair>>& mixedPairs() {
    static const std::vector<std::pair<std::string, MixedPair>> pairs = {
        {"mixed-sidebar-editor", MixedPair::darkSidebarLightEditor},
        {"mixed-gutter-editor", MixedPair::lightGutterDarkEditor},
        {"mixed-terminal-page", MixedPair::darkTerminalLightPage},
        {"mixed-modules-editor", MixedPair::darkModuleSidebarLightEditor},
        {"mixed-listing-page", MixedPair::darkListingTerminalLightPage}};
    return pairs;
}

// The texts of a mixed picture by pane: texts[i] lies in panes[paneOfText[i]].
struct MixedScreen {
    Screen screen;
    std::vector<int> paneOfText;
    // Per pane: scored on the exact token whatever the recall is asked for
    // (file names, listings); none for all.
    std::vector<bool> exactPanes;
};

inline MixedScreen mixedPanes(MixedPair pair, QSize size = {1264, 400}) {
    using namespace detail;
    const Palette dark = palette(Theme::dark);
    const Palette light = palette(Theme::light);
    MixedScreen m;
    Screen& s = m.screen;
    s.image = QImage(size, QImage::Format_RGB32);
    QPainter p(&s.image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont sans("DejaVu Sans");
    QFont mono("DejaVu Sans Mono");
    // The symbol-heavy panes in the smaller sizes of file trees and
    // terminals, where thin strokes are lost first.
    const bool symbols =
        pair == MixedPair::darkModuleSidebarLightEditor || pair == MixedPair::darkListingTerminalLightPage;
    sans.setPixelSize(symbols ? 12 : 13);
    mono.setPixelSize(symbols ? 12 : 14);
    const int W = size.width(), H = size.height();
    auto put = [&](int pane, int x, int baseline, const std::string& t, const QColor& colour, bool onDark) {
        p.setPen(colour);
        p.drawText(x, baseline, QString::fromStdString(t));
        s.texts.push_back(t);
        s.onDark.push_back(onDark);
        m.paneOfText.push_back(pane);
    };
    // The left pane's texts, right-aligned or not, ending `margin` pixels
    // before `border` at the widest.
    auto widest = [&](const std::vector<std::string>& texts) {
        int w = 0;
        for (const auto& t : texts)
            w = std::max(w, p.fontMetrics().horizontalAdvance(QString::fromStdString(t)));
        return w;
    };
    const auto& source = editorSource();
    const int margin = 4;
    // The left pane's texts from `x`, one every `pitch` pixels; the border
    // `margin` pixels after the widest. Returns the border.
    auto leftPane = [&](const std::vector<std::string>& texts, int x, int pitch, const QColor& leftBg,
                        const QColor& rightBg, const QColor& colour, bool onDark) {
        const int border = x + widest(texts) + margin;
        p.fillRect(0, 0, border, H, leftBg);
        p.fillRect(border, 0, W - border, H, rightBg);
        int y = 20;
        for (std::size_t i = 0; i < texts.size() && y < H - 6; ++i, y += pitch)
            put(0, x, y, texts[i], colour, onDark);
        s.panes = {QRect(0, 0, border, H), QRect(border, 0, W - border, H)};
        return border;
    };
    // The editor's source from the border on, in the colours of `c`.
    auto code = [&](const Palette& c, int border, bool onDark) {
        p.setFont(mono);
        int y = 20;
        for (std::size_t n = 0; n < source.size() && y < H - 6; ++n, y += 19) {
            if (source[n].empty()) continue;
            drawCode(p, c, border + margin, y, source[n]);
            s.texts.push_back(source[n]);
            s.onDark.push_back(onDark);
            m.paneOfText.push_back(1);
        }
    };
    if (pair == MixedPair::darkModuleSidebarLightEditor) {
        const std::vector<std::string> modules = {"EXPLORER",
                                                  "python3.11",
                                                  "__pycache__",
                                                  "__future__.py",
                                                  "__hello__.py",
                                                  "_aix_support.py",
                                                  "_collections_abc.py",
                                                  "_compat_pickle.py",
                                                  "_compression.py",
                                                  "_markupbase.py",
                                                  "_py_abc.py",
                                                  "_pydecimal.py",
                                                  "_sitebuiltins.py",
                                                  "_strptime.py",
                                                  "_sysconfigdata__x86_64-linux-gnu.py",
                                                  "_threading_local.py",
                                                  "_weakrefset.py",
                                                  "abc.py",
                                                  "argparse.py"};
        p.setFont(sans);
        code(light, leftPane(modules, 12, 22, dark.sideBg, light.editBg, dark.sideFg, true), false);
    } else if (pair == MixedPair::darkSidebarLightEditor) {
        const std::vector<std::string> tree = {"EXPLORER",
                                               "pilvar",
                                               "ScreenTextLayout.cpp",
                                               "ScreenTextRecognizer.cpp",
                                               "SearchScreenText.cpp",
                                               "TextRecognizer.cpp",
                                               "FrameGrabber.cpp",
                                               "MovieWriter.cpp",
                                               "winter-budget.csv",
                                               "harbour-notes.txt",
                                               "march-ledger.pdf",
                                               "lantern.json",
                                               "orchard.yaml",
                                               "RecorderSoak.cpp",
                                               "CMakeLists.txt",
                                               "ARCHITECTURE.md"};
        p.setFont(sans);
        code(light, leftPane(tree, 12, 22, dark.sideBg, light.editBg, dark.sideFg, true), false);
    } else if (pair == MixedPair::lightGutterDarkEditor) {
        // Right-aligned numbers: padded on the left with figure-wide blanks.
        p.setFont(mono);
        std::vector<std::string> numbers;
        for (std::size_t n = 0; n < source.size(); ++n) {
            const std::string number = std::to_string(n + 1);
            numbers.push_back(std::string(3 - std::min<std::size_t>(3, number.size()), ' ') + number);
        }
        code(dark, leftPane(numbers, 8, 19, light.currentLine, dark.editBg, light.gutterFg, false), true);
    } else {
        const std::vector<std::string> session = {"ada@orchard:~/pilvar$ git log --oneline -3",
                                                  "c8ba909 Movie chunks: chunk names",
                                                  "6d3ee95 Room rendezvous agent",
                                                  "051fbc6 Packed key container",
                                                  "ada@orchard:~/pilvar$ ls recordings",
                                                  "chunks app.db ledger.txt",
                                                  "ada@orchard:~/pilvar$ grep -c harbour notes",
                                                  "notes/winter.txt:12",
                                                  "notes/budget.txt:4",
                                                  "ada@orchard:~/pilvar$ du -sh chunks",
                                                  "812M chunks",
                                                  "ada@orchard:~/pilvar$ date",
                                                  "Tue Mar 14 09:13:02 UTC",
                                                  "ada@orchard:~/pilvar$ uptime",
                                                  "09:13:05 up 3 days, 2 users",
                                                  "ada@orchard:~/pilvar$ whoami",
                                                  "ada"};
        const std::vector<std::string> listing = {
            "ada@orchard:/usr/lib/python3.11$ ls -l | head -7",
            "total 8712",
            "-rw-r--r-- 1 root root  5218 Mar 13 09:12 textwrap.py",
            "-rw-r--r-- 1 root root 34578 Mar 13 09:12 _collections_abc.py",
            "drwxr-xr-x 2 root root  4096 Mar 13 09:12 __pycache__",
            "-rw-r--r-- 1 root root 10943 Mar 13 09:12 _sysconfigdata__x86_64-linux-gnu.py",
            "lrwxrwxrwx 1 root root    32 Mar 13 09:12 sitecustomize.py -> /etc/python3.11/sitecustomize.py",
            "-rwxr-xr-x 1 root root  1301 Mar 13 09:12 cgi.py",
            "ada@orchard:~$ python3 -c 'import textwrap; print(textwrap.__file__)'",
            "/usr/lib/python3.11/textwrap.py",
            "ada@orchard:~$ which python3",
            "/usr/bin/python3",
            "ada@orchard:~$ ls -la ~/.config/pilvar",
            "drwx------  3 ada ada 4096 Mar 14 08:55 .",
            "drwxr-xr-x 41 ada ada 4096 Mar 14 08:02 ..",
            "-rw-------  1 ada ada  812 Mar 14 08:55 settings.json",
            "ada@orchard:~$ readlink -f /usr/bin/python3",
            "/usr/bin/python3.11",
            "ada@orchard:~$ find /var/log -name '*.gz' | wc -l",
            "17"};
        p.setFont(mono);
        const auto& shell = pair == MixedPair::darkListingTerminalLightPage ? listing : session;
        const int border = leftPane(shell, 10, 18, dark.termBg, light.docBg, dark.termFg, true);
        sans.setPixelSize(14);
        p.setFont(sans);
        const std::vector<std::string> words = {
            "the",    "recorder", "keeps",   "every",    "window", "readable", "while",    "budget",
            "review", "moves",    "to",      "Thursday", "and",    "harbour",  "schedule", "changes",
            "before", "winter",   "lantern", "orchard",  "ledger", "invoice",  "summary",  "meeting"};
        unsigned seed = 9;
        for (int y = 22; y < H - 8; y += 21) {
            std::string line;
            while (true) {
                seed = seed * 1103515245u + 12345u;
                const std::string& w = words[(seed >> 16) % words.size()];
                const std::string next = line.empty() ? w : line + " " + w;
                if (p.fontMetrics().horizontalAdvance(QString::fromStdString(next)) > W - border - 30) break;
                line = next;
            }
            put(1, border + margin, y, line, light.docFg, false);
        }
    }
    p.end();
    return m;
}

// A dark terminal of `ls -l` listings and absolute paths in a 12-pixel
// monospace, a line every `pitch` pixels, #cccccc on #1e1e1e: short fields
// ("1", "-l", "ls") between aligned columns, where the digit one was read as
// the letter l and "rw" as "tw". At the font's own line spacing (0), as
// terminals and text fields draw it, the brackets, slashes and descenders of
// one line touch the next one's. `shown` lines at most: the terminal before
// its last lines were typed.
inline Screen listingTerminal(QSize size = {960, 360}, int pitch = 16, std::size_t shown = 64) {
    Screen s;
    s.image = QImage(size, QImage::Format_RGB32);
    s.image.fill(QColor(0x1e, 0x1e, 0x1e));
    QPainter p(&s.image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(12);
    p.setFont(mono);
    p.setPen(QColor(0xcc, 0xcc, 0xcc));
    if (pitch <= 0) pitch = QFontMetrics(mono).lineSpacing();
    const std::vector<std::string> lines = {
        "maren@larch:/srv/quarry$ ls -l depot",
        "total 64",
        "-rw-r--r-- 1 maren maren  3120 Jun  7 08:14 __tally__.py",
        "-rw-r--r-- 1 maren maren   704 Jun  7 08:14 _spool_io.py",
        "drwxr-xr-x 2 maren maren  4096 Jun  7 08:12 __pycache__",
        "-rwxr-xr-x 1 maren maren   518 Jun  7 08:14 moth.py",
        "-rw-r--r-- 1 maren maren   291 Jun  7 08:14 gnat.py",
        "-rw-r--r-- 1 maren maren   106 Jun  7 08:14 rue.py",
        "lrwxrwxrwx 1 maren maren    21 Jun  7 08:14 yew.py -> /srv/quarry/lib/yew.py",
        "maren@larch:/srv/quarry$ readlink -f /usr/bin/python3",
        "/usr/bin/python3.11",
        "maren@larch:/srv/quarry$ ls -ld /var/tmp/_maren",
        "drwx------ 2 maren maren 60 Jun  7 08:20 /var/tmp/_maren",
        "maren@larch:/srv/quarry$ grep -n spool /etc/quarry/depot.cfg",
        "7:spool = /srv/quarry/_spool_io.py",
        "-rw-r--r-- 1 maren maren  1877 Jun  7 08:14 /srv/quarry/depot/_ledger.py",
        "-rw-r--r-- 1 maren maren    49 Jun  7 08:14 /srv/quarry/depot/__init__.py"};
    int baseline = 18;
    for (const auto& line : lines) {
        if (baseline > size.height() - 6 || s.texts.size() == shown) break;
        p.drawText(10, baseline, QString::fromStdString(line));
        s.texts.push_back(line);
        s.onDark.push_back(true);
        baseline += pitch;
    }
    p.end();
    return s;
}

// A terminal of log lines, compiler messages, commits and a process table
// in an 11-pixel monospace, a line every 15 pixels, light on dark or dark on
// light: timestamps, "0" and "8" side by side, "rw" and "r" in words, where
// enlarging the lines bilinearly lost a word in fifteen.
inline Screen logTerminal(Theme theme) {
    const std::vector<std::string> lines = {
        "2026-03-11 09:14:07.215 INFO  [worker-3] fetched 128 rows from ledger_2026q1 in 41 ms",
        "2026-03-11 09:14:07.390 WARN  [worker-1] retry 2/5 for /api/v2/tally?id=7731 (HTTP 503)",
        "2026-03-11 09:14:08.002 DEBUG [sched] next run at 09:15:00, queue depth 0",
        "2026-03-11 09:14:09.117 ERROR [worker-1] giving up on /api/v2/tally?id=7731 after 5 tries",
        "2026-03-11 09:14:10.480 INFO  [http] GET /healthz 200 0.4ms 10.0.3.17",
        "src/parse_opts.c:214:17: error: 'optind' undeclared (first use in this function)",
        "src/parse_opts.c:219:5: warning: implicit declaration of function 'getopt_long'",
        "make[2]: *** [CMakeFiles/harrow.dir/build.make:76: src/parse_opts.c.o] Error 1",
        "e4f09a1 Parser: long options take their value after '=' or as the next word",
        "b71c3d0 Ledger: quarterly tables are named ledger_<year>q<quarter>, 1-based",
        "09aa3f2 Merge branch 'fix/retry-budget' into main",
        "PID   USER     PR NI  VIRT   RES   SHR S %CPU %MEM   TIME+ COMMAND",
        "4117  kestrel  20  0 1.2g  301m  88m S 12.6  3.8  4:07.11 harrow_srv",
        "  41  root     20  0    0     0    0 I  0.3  0.0  0:01.90 kworker/1:1-events",
        "/home/kestrel/.cache/harrow/tiles/z14/x8191/y5460.png: 23.4 KiB",
        "sha256sum: WARNING: 1 computed checksum did NOT match"};
    const bool dark = theme == Theme::dark;
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(11);
    const QFontMetrics metrics(mono);
    int width = 0;
    for (const auto& line : lines)
        width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(line)));
    Screen s;
    s.image = QImage(width + 20, 15 * int(lines.size()) + 12, QImage::Format_RGB32);
    s.image.fill(dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xfd, 0xfd, 0xfd));
    QPainter p(&s.image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(mono);
    p.setPen(dark ? QColor(0xcc, 0xcc, 0xcc) : QColor(0x30, 0x30, 0x30));
    int baseline = 6 + metrics.ascent();
    for (const auto& line : lines) {
        p.drawText(10, baseline, QString::fromStdString(line));
        s.texts.push_back(line);
        s.onDark.push_back(dark);
        baseline += 15;
    }
    p.end();
    return s;
}

// Black-on-white lines of prose, the simplest case.
inline Screen plainPage(QSize size, int pixelSize) {
    Screen s;
    s.image = QImage(size, QImage::Format_RGB32);
    s.image.fill(Qt::white);
    QPainter p(&s.image);
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    p.setFont(font);
    p.setPen(Qt::black);
    const std::vector<std::string> vocabulary = {
        "meeting",  "budget",    "review",   "project", "deadline", "invoice", "customer",
        "report",   "planning",  "design",   "release", "server",   "update",  "account",
        "schedule", "marketing", "quarter",  "revenue", "hiring",   "office",  "travel",
        "contract", "partner",   "document", "summary", "feedback", "product"};
    unsigned seed = 42;
    const int lineHeight = pixelSize * 3 / 2;
    for (int y = lineHeight; y + pixelSize / 2 < size.height(); y += lineHeight) {
        std::string line;
        while (true) {
            seed = seed * 1103515245u + 12345u;
            const std::string& w = vocabulary[(seed >> 16) % vocabulary.size()];
            const std::string next = line.empty() ? w : line + " " + w;
            if (20 + p.fontMetrics().horizontalAdvance(QString::fromStdString(next)) > size.width() - 20)
                break;
            line = next;
        }
        p.drawText(20, y, QString::fromStdString(line));
        s.texts.push_back(line);
        s.onDark.push_back(false);
    }
    p.end();
    return s;
}

// The words of a text as the screen-text search splits them: runs of ASCII
// letters and digits and of other (non-ASCII) bytes; `fold` lower-cases them
// as the search does.
inline std::vector<std::string> words(const std::string& text, bool fold) {
    std::vector<std::string> out;
    std::string w;
    for (const char ch : text + " ") {
        const auto u = static_cast<unsigned char>(ch);
        if (std::isalnum(u) || u >= 0x80) {
            w += fold ? static_cast<char>(std::tolower(u)) : ch;
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    return out;
}

// The tokens of a text exactly as drawn: runs of anything but white space,
// case, underscores, dots and slashes kept ("__init__.py", "-rw-r--r--").
inline std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

// How a recall splits texts: into the search's words (folded or not), or
// into exact tokens.
enum class Scoring { words, foldedWords, exactTokens };

inline std::vector<std::string> split(const std::string& text, Scoring scoring) {
    return scoring == Scoring::exactTokens ? tokens(text) : words(text, scoring == Scoring::foldedWords);
}

// The share of the drawn words or tokens (as a multiset) found in `read`.
inline double recall(const std::vector<std::string>& drawn, const std::string& read, Scoring scoring) {
    std::map<std::string, int> found;
    for (const auto& w : split(read, scoring)) ++found[w];
    int total = 0;
    int hit = 0;
    for (const auto& t : drawn)
        for (const auto& w : split(t, scoring)) {
            ++total;
            if (found[w]-- > 0) ++hit;
        }
    return total == 0 ? 1.0 : double(hit) / total;
}

inline double recall(const std::vector<std::string>& drawn, const std::string& read, bool fold) {
    return recall(drawn, read, fold ? Scoring::foldedWords : Scoring::words);
}

// Per pane of a mixed picture, the share of its drawn words found in the
// lines read inside it: a line counts for the pane that holds its centre.
// Panes marked exact are scored on the exact token.
// Line is any reading with `bounds` (normalised, origin lower-left) and
// `text`.
template <typename Line>
std::vector<double> paneRecalls(const MixedScreen& m, const std::vector<Line>& lines,
                                Scoring scoring = Scoring::foldedWords) {
    const QSize size = m.screen.image.size();
    std::vector<double> out;
    for (std::size_t pane = 0; pane < m.screen.panes.size(); ++pane) {
        std::vector<std::string> drawn;
        for (std::size_t i = 0; i < m.screen.texts.size(); ++i)
            if (m.paneOfText[i] == int(pane)) drawn.push_back(m.screen.texts[i]);
        std::string read;
        for (const auto& l : lines) {
            const QPoint centre(int(l.bounds.center().x() * size.width()),
                                int((1.0 - l.bounds.center().y()) * size.height()));
            if (m.screen.panes[pane].contains(centre)) read += l.text + "\n";
        }
        const bool exact = pane < m.exactPanes.size() && m.exactPanes[pane];
        out.push_back(recall(drawn, read, exact ? Scoring::exactTokens : scoring));
    }
    return out;
}

// An outside picture and its text: `stem`.png, and `stem`.txt with each
// pane's lines after a "## <pane> x0 y0 x1 y1 [exact]" line (pixels, the
// far edges outside the pane; "exact": scored on the exact token). A null
// image when either cannot be read.
inline MixedScreen paneFixture(const std::string& stem) {
    MixedScreen m;
    m.screen.image = QImage(QString::fromStdString(stem + ".png")).convertToFormat(QImage::Format_RGB32);
    std::ifstream truth(stem + ".txt");
    if (!truth) m.screen.image = QImage();
    for (std::string line; std::getline(truth, line);) {
        if (line.rfind("## ", 0) == 0) {
            std::istringstream header(line.substr(3));
            std::string name;
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            std::string scoring;
            if (header >> name >> x0 >> y0 >> x1 >> y1) {
                m.screen.panes.push_back(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)));
                m.exactPanes.push_back(header >> scoring && scoring == "exact");
            }
        } else if (!tokens(line).empty() && !m.screen.panes.empty()) {
            m.screen.texts.push_back(line);
            m.screen.onDark.push_back(false);
            m.paneOfText.push_back(int(m.screen.panes.size()) - 1);
        }
    }
    return m;
}

}  // namespace ocrfixture
