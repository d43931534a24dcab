// Text reading cost and quality on screen pictures: CPU time per picture and
// word recall for the screen recogniser (our own layout in front of
// Tesseract, with its line memory), for Tesseract's page layout in process
// (the recogniser before it) and for the `tesseract` command with default
// settings on the same PNG, all in the same run so that the ratios hold on a
// loaded machine. Pictures: a text-dense 1920x1080 desktop in a dark theme
// (light text on dark sidebar, editor and terminal, code with straight
// quotes) and in a light theme, the same panes as a 1264x704 window, and plain
// black-on-white prose. Then the change-driven cases, each after a reading
// of the dark desktop: the same picture again, one edited editor line, the
// editor scrolled by three lines. And a terminal of 12-pixel listings at the
// font's own line spacing, where the lines' tall glyphs touch: read alone,
// and after the same terminal one line shorter (a line typed; target: under
// 150 ms). And the dark desktop at half size as the
// half rendition gets it before encoding: how much of the text that size
// still shows. And five pictures of two panes of opposite themes touching
// with no gap between their texts (a dark sidebar against a light editor,
// light line numbers against a dark editor, a dark terminal beside a light
// page; and text that is mostly symbols in 12-pixel fonts: a dark sidebar of
// Python module files, a dark terminal of `ls -l` listings and absolute
// paths), with the recall of each pane (target: every pane at least 95%).
//
// And an outside picture no fixture or test here was made from (chromium
// under Xvfb, four panes of mixed themes with this repository's text; see
// bench/fixtures/make-panes.py): read alone, and with one editor line
// changed after a reading of it (target: under 150 ms); recall counts its
// file list and editor lines.
//
// And an outside picture of text that is mostly symbols (chromium under
// Xvfb, see bench/fixtures/make-symbol-panes.py): a file tree of names that
// begin with underscores and short names, an editor, a terminal of `ls -l`
// listings and absolute paths in a 12-pixel monospace, a status bar; the
// recall of each pane (target: every pane at least 95%).
//
// And two outside pictures: a file sidebar beside a white editor above a
// terminal of listings, drawn by FreeType as Pillow draws
// (kit/ocr/tests/fixtures/make-drawn-panes.py), and a web page's text and
// words typed into its text fields, drawn by chromium
// (kit/ocr/tests/fixtures/make-browser-fields.py).
//
// And windows that real programs draw under Xvfb, cropped to their panes
// (bench/fixtures/make-program-windows.py): xterm in its core font (`ls -l`;
// words typed at a shell's prompt and echoed) and in Liberation Mono (paths
// from `find`), a GTK list of a folder (names;
// sizes, types and dates), a Qt list of file names, a page in Liberation
// Serif and Sans with words in its text fields, sidebars of file names in
// three sans fonts, sizes and colour pairs.
//
// Recall counts the drawn words (as the screen-text search splits and folds
// them) found in the output; "on dark" only those drawn light on dark;
// "exact" the drawn tokens found exactly (case, punctuation, underscores,
// dots and slashes kept, no space put inside a name): what a search for the
// word as the user saw it finds. Every pane of a picture read pane by pane
// is judged on the exact token (target: at least 95% each).
// Targets: recall at least 95% at no more than 2x the command's CPU per
// frame on each picture the command reads too, and under 150 ms for the
// picture with one changed line. A picture that cannot be read or a
// command that fails is a missed set-up. The
// summary at the end prints the figures side by side. Runs without a display
// (offscreen rendering).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "ocr/ScreenTextLayout.h"
#include "ocr/ScreenTextRecognizer.h"
#include "ocr/TextRecognizer.h"
#include "ocr/tests/ScreenTextFixtures.h"

namespace {

struct Sample {
    std::string name;
    ocrfixture::Screen screen;
    std::string png;
    std::vector<int> paneOfText;   // mixed pictures only
    std::vector<bool> exactPanes;  // scored on the exact token
};

struct Result {
    double cpuMs = 0;
    double recall = 0;
    double exact = 0;                 // on the exact token
    double recallOnDark = -1;         // none drawn on dark
    std::vector<double> paneRecalls;  // per pane, as search words (exact panes exact)
    std::vector<double> paneExact;    // every pane on the exact token, as judged
    std::string note;
};

std::map<std::string, Result>& results() {
    static std::map<std::string, Result> r;
    return r;
}

void ensureApp() {
    static int argc = 1;
    static char name[] = "bench_OCRBench";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
}

QTemporaryDir& tempDir() {
    static QTemporaryDir dir;
    return dir;
}

Sample make(const std::string& name, ocrfixture::Screen screen) {
    Sample s{name, std::move(screen), {}, {}, {}};
    s.png = tempDir().filePath(QString::fromStdString(name + ".png")).toStdString();
    s.screen.image.save(QString::fromStdString(s.png));
    return s;
}

// The outside pictures read pane by pane, each with the folder it lies in:
// chromium's symbol panes, and those scored on the exact token (FreeType
// as Pillow draws, a web page's text fields).
const std::vector<std::pair<std::string, std::string>>& outsidePictures() {
    static const std::vector<std::pair<std::string, std::string>> pictures = {
        {"symbol-panes", PILVAR_BENCH_FIXTURES},       {"drawn-panes", PILVAR_OCR_TEST_FIXTURES},
        {"browser-fields", PILVAR_OCR_TEST_FIXTURES},  {"xterm-core", PILVAR_BENCH_FIXTURES},
        {"xterm-xft", PILVAR_BENCH_FIXTURES},          {"xterm-typed", PILVAR_BENCH_FIXTURES},
        {"gtk-list", PILVAR_BENCH_FIXTURES},           {"qt-list", PILVAR_BENCH_FIXTURES},
        {"browser-liberation", PILVAR_BENCH_FIXTURES}, {"sidebars", PILVAR_BENCH_FIXTURES},
    };
    return pictures;
}

const std::string editedText = "    const char* label = \"quartz meadow\"; // edited by Marguerite";

const Sample& sample(const std::string& name) {
    static std::map<std::string, Sample> samples;
    if (auto it = samples.find(name); it != samples.end()) return it->second;
    ensureApp();
    ocrfixture::DesktopOptions options;
    ocrfixture::Screen screen;
    if (name == "desktop-dark") {
        screen = ocrfixture::desktop(options);
    } else if (name == "desktop-light") {
        options.theme = ocrfixture::Theme::light;
        screen = ocrfixture::desktop(options);
    } else if (name == "window-dark") {
        // An editor window: the same panes at a window's size.
        options.size = QSize(1264, 704);
        screen = ocrfixture::desktop(options);
    } else if (name == "plain") {
        screen = ocrfixture::plainPage(QSize(1920, 1080), 16);
    } else if (name == "edited") {
        options.editedLine = 8;
        options.editedText = editedText;
        screen = ocrfixture::desktop(options);
    } else if (name == "scrolled") {
        options.editorFirstLine = 3;
        screen = ocrfixture::desktop(options);
    } else if (name == "terminal") {
        // Listings at the font's own line spacing, their lines touching,
        // before and after a last line was typed.
        screen = ocrfixture::listingTerminal({960, 360}, 0);
    } else if (name == "terminal-before-typing") {
        screen = ocrfixture::listingTerminal({960, 360}, 0, sample("terminal").screen.texts.size() - 1);
    } else if (name == "desktop-dark-half") {
        // The half rendition's picture before encoding: each pixel the mean
        // of four (the best the half rendition can show).
        screen = ocrfixture::desktop(options);
        screen.image =
            screen.image.scaled(screen.image.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (name == "panes" || name == "panes-edited") {
        const std::string path = std::string(PILVAR_BENCH_FIXTURES) + "/" + name;
        screen.image = QImage(QString::fromStdString(path + ".png")).convertToFormat(QImage::Format_RGB32);
        QFile truth(QString::fromStdString(path + ".txt"));
        if (truth.open(QIODevice::ReadOnly))
            for (const QByteArray& line : truth.readAll().split('\n'))
                if (!line.trimmed().isEmpty()) screen.texts.push_back(line.toStdString());
        screen.onDark.assign(screen.texts.size(), false);
    }
    std::vector<int> paneOfText;
    std::vector<bool> exactPanes;
    for (const auto& [outside, folder] : outsidePictures())
        if (name == outside) {
            ocrfixture::MixedScreen fixture = ocrfixture::paneFixture(folder + "/" + name);
            if (fixture.screen.image.isNull()) {
                std::printf("set-up: the picture %s/%s.png or its text cannot be read: %s\n", folder.c_str(),
                            name.c_str(), benchverdict::judge(false));
                fixture.screen.image = QImage(64, 64, QImage::Format_RGB32);
                fixture.screen.image.fill(Qt::white);
            }
            screen = std::move(fixture.screen);
            paneOfText = std::move(fixture.paneOfText);
            exactPanes = std::move(fixture.exactPanes);
            if (name == "symbol-panes") screen.onDark.assign(screen.texts.size(), true);
        }
    for (const auto& [mixedName, pair] : ocrfixture::mixedPairs())
        if (name == mixedName) {
            ocrfixture::MixedScreen mixed = ocrfixture::mixedPanes(pair);
            screen = std::move(mixed.screen);
            paneOfText = std::move(mixed.paneOfText);
        }
    Sample made = make(name, std::move(screen));
    made.paneOfText = std::move(paneOfText);
    made.exactPanes = std::move(exactPanes);
    return samples.emplace(name, std::move(made)).first->second;
}

// The words of each pane of a mixed picture found anywhere in `text` (the
// command's output has no places).
std::vector<double> paneRecallsOfText(const Sample& s, const std::string& text, ocrfixture::Scoring scoring) {
    std::vector<double> out;
    for (std::size_t pane = 0; pane < s.screen.panes.size() && !s.paneOfText.empty(); ++pane) {
        std::vector<std::string> drawn;
        for (std::size_t i = 0; i < s.screen.texts.size(); ++i)
            if (s.paneOfText[i] == int(pane)) drawn.push_back(s.screen.texts[i]);
        const bool exact = pane < s.exactPanes.size() && s.exactPanes[pane];
        out.push_back(ocrfixture::recall(drawn, text, exact ? ocrfixture::Scoring::exactTokens : scoring));
    }
    return out;
}

std::string joined(const std::vector<mnemix::DetectedText>& lines) {
    std::string text;
    for (const auto& l : lines) text += l.text + "\n";
    return text;
}

Result score(const ocrfixture::Screen& screen, const std::string& text, double cpuMs) {
    Result r;
    r.cpuMs = cpuMs;
    r.recall = ocrfixture::recall(screen.texts, text, true);
    r.exact = ocrfixture::recall(screen.texts, text, ocrfixture::Scoring::exactTokens);
    std::vector<std::string> dark;
    for (std::size_t i = 0; i < screen.texts.size(); ++i)
        if (screen.onDark[i]) dark.push_back(screen.texts[i]);
    if (!dark.empty()) r.recallOnDark = ocrfixture::recall(dark, text, true);
    return r;
}

double processCPUms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double childrenCPUms() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The `tesseract` command with its defaults (page segmentation 3), one
// thread, model loading included.
void command(benchmark::State& state, const std::string& name) {
    const Sample& s = sample(name);
    double cpu = 0;
    std::string text;
    for (auto _ : state) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OMP_THREAD_LIMIT", "1");
        process.setProcessEnvironment(env);
        const double start = childrenCPUms();
        process.start("tesseract", {QString::fromStdString(s.png), "stdout"});
        if (!process.waitForFinished(300000) || process.exitCode() != 0) {
            state.SkipWithError("the tesseract command failed or is not installed");
            std::printf("set-up: the tesseract command on %s: %s\n", name.c_str(),
                        benchverdict::judge(false));
            return;
        }
        cpu += childrenCPUms() - start;
        text = process.readAllStandardOutput().toStdString();
    }
    Result r = score(s.screen, text, cpu / double(state.iterations()));
    r.paneRecalls = paneRecallsOfText(s, text, ocrfixture::Scoring::foldedWords);
    r.paneExact = paneRecallsOfText(s, text, ocrfixture::Scoring::exactTokens);
    state.counters["cpu_ms"] = r.cpuMs;
    state.counters["recall"] = r.recall;
    results()["command." + name] = r;
}

// A recogniser made fresh for every iteration (no line memory carried over),
// optionally primed with another picture first; only the reading of the
// sample is timed.
void reading(benchmark::State& state, const std::string& key, const std::string& name,
             const std::function<std::unique_ptr<mnemix::TextRecognizer>()>& make,
             const std::string& primedWith = {}) {
    const Sample& s = sample(name);
    const Sample* primer = primedWith.empty() ? nullptr : &sample(primedWith);
    double cpu = 0;
    std::string text;
    std::string note;
    std::vector<double> paneRecalls;
    std::vector<double> paneExact;
    for (auto _ : state) {
        state.PauseTiming();
        auto recognizer = make();
        if (primer) recognizer->detectText(primer->screen.image);
        const auto* screen = dynamic_cast<mnemix::ScreenTextRecognizer*>(recognizer.get());
        const mnemix::ScreenTextRecognizer::Statistics before =
            screen ? screen->statistics() : mnemix::ScreenTextRecognizer::Statistics{};
        state.ResumeTiming();
        const double start = processCPUms();
        const auto lines = recognizer->detectText(s.screen.image);
        cpu += processCPUms() - start;
        text = joined(lines);
        if (!s.paneOfText.empty()) {
            const ocrfixture::MixedScreen panes{s.screen, s.paneOfText, s.exactPanes};
            paneRecalls = ocrfixture::paneRecalls(panes, lines);
            paneExact = ocrfixture::paneRecalls(panes, lines, ocrfixture::Scoring::exactTokens);
        }
        if (screen) {
            const auto& after = screen->statistics();
            char buffer[160];
            std::snprintf(buffer, sizeof buffer, "%lld of %lld lines reused, %lld recognitions, %.1f Mpixel",
                          static_cast<long long>(after.reusedLines - before.reusedLines),
                          static_cast<long long>(after.lines - before.lines),
                          static_cast<long long>(after.recognitions - before.recognitions),
                          double(after.recognizedPixels - before.recognizedPixels) / 1e6);
            note = buffer;
        }
    }
    // What was read, to see the misses: PILVAR_OCRBENCH_TEXT=1.
    if (qEnvironmentVariableIsSet("PILVAR_OCRBENCH_TEXT"))
        std::fprintf(stderr, "=== %s\n%s=== end\n", key.c_str(), text.c_str());
    Result r = score(s.screen, text, cpu / double(state.iterations()));
    r.note = note;
    r.paneRecalls = paneRecalls;
    r.paneExact = paneExact;
    state.counters["cpu_ms"] = r.cpuMs;
    state.counters["recall"] = r.recall;
    results()[key] = r;
}

std::unique_ptr<mnemix::TextRecognizer> screenRecognizer() {
    return std::make_unique<mnemix::ScreenTextRecognizer>();
}
std::unique_ptr<mnemix::TextRecognizer> pageRecognizer() {
    return std::make_unique<mnemix::TesseractRecognizer>();
}

void BM_CommandDesktopDark(benchmark::State& s) {
    command(s, "desktop-dark");
}
void BM_CommandDesktopLight(benchmark::State& s) {
    command(s, "desktop-light");
}
void BM_CommandWindowDark(benchmark::State& s) {
    command(s, "window-dark");
}
void BM_CommandPlain(benchmark::State& s) {
    command(s, "plain");
}
void BM_PageLayoutDesktopDark(benchmark::State& s) {
    reading(s, "page.desktop-dark", "desktop-dark", pageRecognizer);
}
void BM_ScreenDesktopDark(benchmark::State& s) {
    reading(s, "screen.desktop-dark", "desktop-dark", screenRecognizer);
}
void BM_ScreenDesktopLight(benchmark::State& s) {
    reading(s, "screen.desktop-light", "desktop-light", screenRecognizer);
}
void BM_ScreenWindowDark(benchmark::State& s) {
    reading(s, "screen.window-dark", "window-dark", screenRecognizer);
}
void BM_ScreenPlain(benchmark::State& s) {
    reading(s, "screen.plain", "plain", screenRecognizer);
}
void BM_ScreenDesktopDarkHalf(benchmark::State& s) {
    reading(s, "screen.desktop-dark-half", "desktop-dark-half", screenRecognizer);
}
void BM_ScreenUnchangedAfterReading(benchmark::State& s) {
    reading(s, "screen.unchanged", "desktop-dark", screenRecognizer, "desktop-dark");
}
void BM_ScreenOneLineEditedAfterReading(benchmark::State& s) {
    reading(s, "screen.edited", "edited", screenRecognizer, "desktop-dark");
}
void BM_ScreenOutsidePanes(benchmark::State& s) {
    reading(s, "screen.panes", "panes", screenRecognizer);
}
void BM_ScreenOutsidePanesEditedAfterReading(benchmark::State& s) {
    reading(s, "screen.panes-edited", "panes-edited", screenRecognizer, "panes");
}
void BM_ScreenScrolledAfterReading(benchmark::State& s) {
    reading(s, "screen.scrolled", "scrolled", screenRecognizer, "desktop-dark");
}
void BM_ScreenTerminal(benchmark::State& s) {
    reading(s, "screen.terminal", "terminal", screenRecognizer);
}
void BM_ScreenTerminalTypedAfterReading(benchmark::State& s) {
    reading(s, "screen.terminal-typed", "terminal", screenRecognizer, "terminal-before-typing");
}

// The layout alone on the dark desktop, with the pane borders and without
// them (as before they were looked for), in turns in the same loop so that
// both see the same load: what finding them costs.
void BM_LayoutDesktopDark(benchmark::State& state) {
    const Sample& s = sample("desktop-dark");
    mnemix::ScreenTextLayout::Parameters withBorders, gapsOnly;
    gapsOnly.paneBorder = 0;
    double cpu[2] = {0, 0};
    std::int64_t turn = 0;
    for (auto _ : state) {
        const int k = turn++ % 2;
        const double start = processCPUms();
        benchmark::DoNotOptimize(
            mnemix::ScreenTextLayout::blocks(s.screen.image, k ? gapsOnly : withBorders));
        cpu[k] += processCPUms() - start;
    }
    const double each = double(std::max<std::int64_t>(1, state.iterations() / 2));
    results()["layout.borders"].cpuMs = cpu[0] / each;
    results()["layout.gaps"].cpuMs = cpu[1] / each;
    state.counters["borders_cpu_ms"] = cpu[0] / each;
    state.counters["gaps_cpu_ms"] = cpu[1] / each;
}

BENCHMARK(BM_CommandDesktopDark)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PageLayoutDesktopDark)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenDesktopDark)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommandDesktopLight)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenDesktopLight)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommandWindowDark)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenWindowDark)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommandPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenDesktopDarkHalf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenUnchangedAfterReading)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScreenOneLineEditedAfterReading)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScreenScrolledAfterReading)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenTerminal)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenTerminalTypedAfterReading)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScreenOutsidePanes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenOutsidePanesEditedAfterReading)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LayoutDesktopDark)->Unit(benchmark::kMillisecond)->Iterations(40);
// Each mixed picture and each outside picture (read pane by pane) by the
// command and by the screen recogniser.
[[maybe_unused]] const bool perPaneRegistered = [] {
    std::vector<std::pair<std::string, std::string>> pictures;
    for (const auto& [name, pair] : ocrfixture::mixedPairs()) pictures.emplace_back("Mixed/", name);
    for (const auto& [name, folder] : outsidePictures()) pictures.emplace_back("Outside/", name);
    for (const auto& [kind, name] : pictures) {
        benchmark::RegisterBenchmark(("BM_Command" + kind + name).c_str(),
                                     [name = name](benchmark::State& s) { command(s, name); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark(
            ("BM_Screen" + kind + name).c_str(),
            [name = name](benchmark::State& s) { reading(s, "screen." + name, name, screenRecognizer); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    return true;
}();

std::string percent(double v) {
    if (v < 0) return "   -  ";
    char b[16];
    std::snprintf(b, sizeof b, "%5.1f%%", v * 100);
    return b;
}

// Printed after the runs: the figures side by side, each target judged.
struct Summary {
    // CPU per frame: the screen recogniser's on one picture against the
    // command's on the same PNG in the same run.
    static void cpuJudged(const std::string& picture, double ours, double command) {
        const double ratio = command > 0 ? ours / command : 0;
        std::printf("%s: CPU per frame %.0f ms, %.2fx the command's %.0f ms (target <= 2x): %s\n",
                    picture.c_str(), ours, ratio, command, benchverdict::judge(command > 0 && ratio <= 2.0));
    }

    void print() {
        auto& r = results();
        std::printf("\n%-34s %9s %7s %8s %8s %8s\n", "picture / path", "CPU ms", "x cmd", "recall", "exact",
                    "on dark");
        for (const char* picture : {"desktop-dark", "desktop-light", "window-dark", "plain"}) {
            const auto c = r.find(std::string("command.") + picture);
            for (const char* path : {"command.", "page.", "screen."}) {
                const auto e = r.find(path + std::string(picture));
                if (e == r.end()) continue;
                const double ratio =
                    c != r.end() && c->second.cpuMs > 0 ? e->second.cpuMs / c->second.cpuMs : 0;
                std::printf("%-34s %9.0f %7.2f %8s %8s %8s\n", (path + std::string(picture)).c_str(),
                            e->second.cpuMs, ratio, percent(e->second.recall).c_str(),
                            percent(e->second.exact).c_str(), percent(e->second.recallOnDark).c_str());
            }
        }
        for (const char* picture : {"desktop-light", "window-dark", "plain"}) {
            const auto c = r.find(std::string("command.") + picture);
            const auto e = r.find(std::string("screen.") + picture);
            if (c != r.end() && e != r.end()) cpuJudged(picture, e->second.cpuMs, c->second.cpuMs);
        }
        std::vector<std::string> perPane;
        for (const auto& [picture, pair] : ocrfixture::mixedPairs()) perPane.push_back(picture);
        for (const auto& [picture, folder] : outsidePictures()) perPane.push_back(picture);
        auto panes = [](const std::vector<double>& recalls, bool& met) {
            std::string out;
            met = !recalls.empty();
            for (double v : recalls) {
                out += (out.empty() ? "" : " / ") + percent(v);
                met = met && v >= 0.95;
            }
            return out;
        };
        for (const std::string& picture : perPane) {
            const auto c = r.find("command." + picture);
            for (const char* path : {"command.", "screen."}) {
                const auto e = r.find(path + picture);
                if (e == r.end()) continue;
                bool foldedMet = false, exactMet = false;  // judged on the exact token
                const std::string folded = panes(e->second.paneRecalls, foldedMet);
                const std::string tokens = panes(e->second.paneExact, exactMet);
                const bool ours = path == std::string("screen.");
                std::printf(
                    "%-34s %9.0f %7s %8s %8s  per pane on the exact token %s (target >= 95%% each): %s; "
                    "as search words %s\n",
                    (path + picture).c_str(), e->second.cpuMs, "", percent(e->second.recall).c_str(),
                    percent(e->second.exact).c_str(), tokens.c_str(),
                    ours ? benchverdict::judge(exactMet) : (exactMet ? "met" : "MISSED"), folded.c_str());
                if (ours && c != r.end()) cpuJudged(picture, e->second.cpuMs, c->second.cpuMs);
            }
        }
        if (const auto g = r.find("layout.gaps"), b = r.find("layout.borders"); g != r.end() && b != r.end())
            std::printf("layout of desktop-dark: %.1f ms CPU with pane borders, %.1f ms without\n",
                        b->second.cpuMs, g->second.cpuMs);
        for (const char* change :
             {"unchanged", "edited", "scrolled", "panes", "panes-edited", "terminal", "terminal-typed"}) {
            const auto e = r.find(std::string("screen.") + change);
            if (e == r.end()) continue;
            std::printf("%-34s %9.1f %7s %8s %8s %8s  %s\n", (std::string("screen.") + change).c_str(),
                        e->second.cpuMs, "", percent(e->second.recall).c_str(),
                        percent(e->second.exact).c_str(), percent(e->second.recallOnDark).c_str(),
                        e->second.note.c_str());
        }
        const auto c = r.find("command.desktop-dark");
        const auto s = r.find("screen.desktop-dark");
        if (c != r.end() && s != r.end() && c->second.cpuMs > 0) {
            const double ratio = s->second.cpuMs / c->second.cpuMs;
            std::printf(
                "desktop-dark: recall %s (target >= 95%%): %s; CPU %.2fx the command (target <= 2x): %s\n",
                percent(s->second.recall).c_str(), benchverdict::judge(s->second.recall >= 0.95), ratio,
                benchverdict::judge(ratio <= 2.0));
        }
        if (const auto h = r.find("screen.desktop-dark-half"); h != r.end() && s != r.end()) {
            std::printf(
                "desktop-dark at half size, before encoding: recall %s, %.0f ms CPU; %.0f%% of the words "
                "read "
                "at full size (the half rendition's target is 90%% of the full rendition's)\n",
                percent(h->second.recall).c_str(), h->second.cpuMs,
                s->second.recall > 0 ? 100 * h->second.recall / s->second.recall : 0.0);
        }
        if (const auto e = r.find("screen.edited"); e != r.end())
            std::printf("one edited line: %.1f ms CPU (target < 150 ms): %s\n", e->second.cpuMs,
                        benchverdict::judge(e->second.cpuMs < 150));
        if (const auto e = r.find("screen.panes-edited"); e != r.end())
            std::printf("one changed line on the outside picture: %.1f ms CPU (target < 150 ms): %s\n",
                        e->second.cpuMs, benchverdict::judge(e->second.cpuMs < 150));
        if (const auto e = r.find("screen.terminal"); e != r.end())
            std::printf("terminal at its font's line spacing: recall %s (target >= 95%%): %s\n",
                        percent(e->second.recall).c_str(), benchverdict::judge(e->second.recall >= 0.95));
        if (const auto e = r.find("screen.terminal-typed"); e != r.end())
            std::printf("a line typed into that terminal: %.1f ms CPU (target < 150 ms): %s\n",
                        e->second.cpuMs, benchverdict::judge(e->second.cpuMs < 150));
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summary().print();
    return benchverdict::exitStatus();
}
