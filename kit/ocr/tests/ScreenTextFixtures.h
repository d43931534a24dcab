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
#include <map>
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

// The share of the drawn words (as a multiset) found in `read`.
inline double recall(const std::vector<std::string>& drawn, const std::string& read, bool fold) {
    std::map<std::string, int> found;
    for (const auto& w : words(read, fold)) ++found[w];
    int total = 0;
    int hit = 0;
    for (const auto& t : drawn)
        for (const auto& w : words(t, fold)) {
            ++total;
            if (found[w]-- > 0) ++hit;
        }
    return total == 0 ? 1.0 : double(hit) / total;
}

}  // namespace ocrfixture
