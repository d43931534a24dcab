// Text reading cost and quality: CPU time per window crop and per
// text-dense 1920x1080 frame with the reused Tesseract engine, against the
// `tesseract` command on the same PNG (which loads its model every time),
// and the word recall against the rendered text. The summary printed at the
// end gives the ratios. Runs without a display (offscreen rendering).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ocr/TextRecognizer.h"

namespace {

struct Sample {
    QImage image;
    std::string png;
    std::vector<std::string> words;  // ground truth
};

struct Result {
    double cpuMs = 0;
    double recall = 0;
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

// Lines of words drawn from a fixed vocabulary, black on white.
Sample render(QSize size, int pixelSize, const std::string& name) {
    ensureApp();
    static const std::vector<std::string> vocabulary = {
        "meeting",  "budget",    "review",   "project", "deadline", "invoice", "customer",
        "report",   "planning",  "design",   "release", "server",   "update",  "account",
        "schedule", "marketing", "quarter",  "revenue", "hiring",   "office",  "travel",
        "contract", "partner",   "document", "summary", "feedback", "product"};
    std::mt19937 random(42);
    Sample s;
    s.image = QImage(size, QImage::Format_RGB32);
    s.image.fill(Qt::white);
    QPainter p(&s.image);
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    p.setFont(font);
    p.setPen(Qt::black);
    const int lineHeight = pixelSize * 3 / 2;
    for (int y = lineHeight; y + pixelSize / 2 < size.height(); y += lineHeight) {
        std::string line;
        int x = 20;
        while (true) {
            const std::string& w = vocabulary[random() % vocabulary.size()];
            const int width = p.fontMetrics().horizontalAdvance(QString::fromStdString(line + " " + w));
            if (20 + width > size.width() - 20) break;
            line += (line.empty() ? "" : " ") + w;
            s.words.push_back(w);
        }
        p.drawText(x, y, QString::fromStdString(line));
    }
    p.end();
    s.png = tempDir().filePath(QString::fromStdString(name + ".png")).toStdString();
    s.image.save(QString::fromStdString(s.png));
    return s;
}

const Sample& windowSample() {
    static const Sample s = render(QSize(800, 450), 18, "window");
    return s;
}
const Sample& frameSample() {
    static const Sample s = render(QSize(1920, 1080), 16, "frame");
    return s;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    return out;
}

// Matched ground-truth words (as a multiset) over their count.
double recall(const std::vector<std::string>& truth, const std::string& text) {
    std::map<std::string, int> found;
    for (auto& w : wordsOf(text)) ++found[w];
    int hit = 0;
    for (auto& w : truth)
        if (found[w]-- > 0) ++hit;
    return truth.empty() ? 1.0 : static_cast<double>(hit) / truth.size();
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

void engine(benchmark::State& state, const Sample& sample, const std::string& key) {
    mnemix::TesseractRecognizer recognizer;
    recognizer.detectText(sample.image);  // the model is loaded once per worker, before the first frame
    double cpu = 0;
    std::string text;
    for (auto _ : state) {
        const double start = processCPUms();
        const auto lines = recognizer.detectText(sample.image);
        cpu += processCPUms() - start;
        text.clear();
        for (auto& l : lines) text += l.text + "\n";
    }
    Result r{cpu / state.iterations(), recall(sample.words, text)};
    state.counters["cpu_ms"] = r.cpuMs;
    state.counters["recall"] = r.recall;
    results()[key] = r;
}

void command(benchmark::State& state, const Sample& sample, const std::string& key) {
    double cpu = 0;
    std::string text;
    for (auto _ : state) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OMP_THREAD_LIMIT", "1");
        process.setProcessEnvironment(env);
        const double start = childrenCPUms();
        process.start("tesseract",
                      {QString::fromStdString(sample.png), "stdout", "--oem", "1", "--psm", "3"});
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            state.SkipWithError("the tesseract command failed or is not installed");
            return;
        }
        cpu += childrenCPUms() - start;
        text = process.readAllStandardOutput().toStdString();
    }
    Result r{cpu / state.iterations(), recall(sample.words, text)};
    state.counters["cpu_ms"] = r.cpuMs;
    state.counters["recall"] = r.recall;
    results()[key] = r;
}

void BM_EngineWindowCrop(benchmark::State& s) {
    engine(s, windowSample(), "engine.window");
}
void BM_CommandWindowCrop(benchmark::State& s) {
    command(s, windowSample(), "command.window");
}
void BM_EngineFrame1920x1080(benchmark::State& s) {
    engine(s, frameSample(), "engine.frame");
}
void BM_CommandFrame1920x1080(benchmark::State& s) {
    command(s, frameSample(), "command.frame");
}

BENCHMARK(BM_EngineWindowCrop)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CommandWindowCrop)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EngineFrame1920x1080)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommandFrame1920x1080)->Unit(benchmark::kMillisecond)->Iterations(3);

// Printed after the runs: the figures side by side.
struct Summary {
    Summary() { results(); }  // made first, so it is still there below
    ~Summary() {
        auto& r = results();
        for (const char* what : {"window", "frame"}) {
            const auto e = r.find(std::string("engine.") + what);
            const auto c = r.find(std::string("command.") + what);
            if (e == r.end() || c == r.end() || c->second.cpuMs <= 0) continue;
            std::printf(
                "%-6s engine %.1f ms CPU, command %.1f ms CPU, ratio %.2f (target <= 0.9); "
                "word recall engine %.1f%%, command %.1f%% (target >= 95%%)\n",
                what, e->second.cpuMs, c->second.cpuMs, e->second.cpuMs / c->second.cpuMs,
                e->second.recall * 100, c->second.recall * 100);
        }
    }
} summary;

}  // namespace
