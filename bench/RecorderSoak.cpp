// A soak run of the recorder engine on the current display: the recorder
// runs in this process as the recorder process builds it (its OCR
// recogniser wrapped to count), while a child process shows three windows of
// its own and works in them (typing into an editor, scrolling a long text,
// switching windows, idle stretches). Prints the recorder's CPU share of one
// core, its memory over the run and the recording bytes per hour against the
// targets.
//
//   tests/rig/run --labels display -- bench_RecorderSoak [--minutes 10] [--folder DIR]
//
// Focus changes need a window manager (the rig starts openbox). Input goes
// through xdotool when it is installed (real X events, which the recorder's
// input watch sees); otherwise the child edits its widgets directly. The
// recorder's settings and state live in a private folder, so the run
// neither reads nor changes the user's own.
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/SystemMonitor.h"
#include "ocr/OCREngine.h"
#include "ocr/TextRecognizer.h"
#include "recorder/Recorder.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace fs = std::filesystem;
using namespace mnemix;

namespace {

constexpr double kCpuTarget = 0.06;
constexpr double kRssTargetMB = 300;
constexpr double kBytesPerHourTargetMB = 40;
// RSS counts as flat after the first minute when it grew by less than this.
constexpr double kRssGrowthToleranceMB = 16;

struct Options {
    double minutes = 10;
    std::optional<fs::path> folder;
    bool workload = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc) {
            o.minutes = std::atof(argv[++i]);
        } else if (a == "--folder" && i + 1 < argc) {
            o.folder = fs::path(argv[++i]);
        } else if (a == "--workload") {
            o.workload = true;
        } else {
            std::fprintf(stderr, "usage: %s [--minutes N] [--folder DIR]\n", argv[0]);
            std::exit(2);
        }
    }
    if (o.minutes <= 0) o.minutes = 10;
    return o;
}

double mb(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

// MARK: Workload (child process)

std::string longText() {
    const std::vector<std::string> words = {
        "ledger",  "quarterly", "invoice", "meeting",  "budget",   "review", "harbour", "schedule", "winter",
        "project", "summary",   "draft",   "customer", "shipment", "north",  "garden",  "account",  "notes"};
    std::string text;
    unsigned seed = 7;
    for (int line = 1; line <= 4000; ++line) {
        text += std::to_string(line) + ".";
        for (int w = 0; w < 9; ++w) {
            seed = seed * 1103515245u + 12345u;
            text += " " + words[(seed >> 16) % words.size()];
        }
        text += "\n";
    }
    return text;
}

// One minute of work, repeated: typing, idle, scrolling, window switches,
// idle. Each phase starts at the given second of the minute.
enum class Phase { typing, idle, scrolling, switching };

Phase phaseAt(double secondOfMinute) {
    if (secondOfMinute < 15) return Phase::typing;
    if (secondOfMinute < 25) return Phase::idle;
    if (secondOfMinute < 37) return Phase::scrolling;
    if (secondOfMinute < 45) return Phase::switching;
    return Phase::idle;
}

int runWorkload(int argc, char** argv, double minutes) {
    QApplication app(argc, argv);
    QFont font("DejaVu Sans", 13);

    auto editorWindow = std::make_unique<QPlainTextEdit>();
    QPlainTextEdit* editor = editorWindow.get();
    editor->setWindowTitle("Soak notes");
    editor->setFont(font);
    editor->setGeometry(60, 60, 1100, 760);

    auto readerWindow = std::make_unique<QPlainTextEdit>();
    QPlainTextEdit* reader = readerWindow.get();
    reader->setWindowTitle("Soak reading");
    reader->setFont(font);
    reader->setReadOnly(true);
    reader->setPlainText(QString::fromStdString(longText()));
    reader->setGeometry(700, 200, 1100, 800);

    auto tasksWindow = std::make_unique<QListWidget>();
    QListWidget* tasks = tasksWindow.get();
    tasks->setWindowTitle("Soak tasks");
    tasks->setFont(font);
    for (int i = 1; i <= 40; ++i)
        tasks->addItem(QStringLiteral("Task %1: follow up on the invoice batch").arg(i));
    tasks->setGeometry(300, 120, 700, 700);

    const std::vector<QWidget*> windows = {editor, reader, tasks};
    for (QWidget* w : windows) w->show();

    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    QProcess input;
    // One xdotool at a time; false while the last one still runs.
    auto runInput = [&](const QStringList& arguments) {
        if (input.state() != QProcess::NotRunning) return false;
        input.start(xdotool, arguments);
        return true;
    };
    auto stopInput = [&] {
        if (input.state() == QProcess::NotRunning) return;
        input.kill();
        input.waitForFinished(1000);
    };
    auto activate = [](QWidget* w) {
        w->raise();
        w->activateWindow();
    };

    const std::vector<std::string> sentences = {
        "Call the harbour office about the winter schedule. ",
        "The quarterly budget review moves to Thursday. ",
        "Draft the customer summary before the shipment leaves. ",
    };
    std::size_t sentence = 0;
    std::size_t typed = 0;
    std::size_t nextWindow = 0;
    std::optional<Phase> previous;
    int tick = 0;
    const auto started = std::chrono::steady_clock::now();

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (elapsed > minutes * 60 + 30) app.quit();
        const Phase phase = phaseAt(std::fmod(elapsed, 60.0));
        const bool entered = phase != previous;
        if (entered) stopInput();
        previous = phase;
        ++tick;
        switch (phase) {
            case Phase::typing:
                if (entered) activate(editor);
                if (!xdotool.isEmpty()) {
                    if (runInput({"type", "--delay", "110", QString::fromStdString(sentences[sentence % 3])}))
                        ++sentence;
                } else {
                    // About eight characters a second, as the xdotool delay gives.
                    const std::string& s = sentences[sentence % 3];
                    editor->insertPlainText(QString::fromStdString(s.substr(typed, 2)));
                    typed += 2;
                    if (typed >= s.size()) {
                        typed = 0;
                        ++sentence;
                    }
                }
                break;
            case Phase::scrolling:
                if (entered) activate(reader);
                if (tick % 4 != 0) break;
                if (!xdotool.isEmpty()) {
                    const QPoint centre = reader->frameGeometry().center();
                    runInput({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click",
                              "--repeat", "4", "--delay", "60", "5"});
                } else {
                    reader->verticalScrollBar()->setValue(reader->verticalScrollBar()->value() + 12);
                }
                break;
            case Phase::switching:
                if (entered || tick % 8 == 0) activate(windows[nextWindow++ % windows.size()]);
                break;
            case Phase::idle:
                break;
        }
    });
    timer.start(250);

    QTimer::singleShot(1500, [&] {
        activate(editor);
        std::printf("ready %s\n", xdotool.isEmpty() ? "widgets" : "xdotool");
        std::fflush(stdout);
    });
    const int status = app.exec();
    stopInput();
    return status;
}

// MARK: Measurements (this process)

// The messages to the app, counted: the per-frame notices are built as in
// the recorder process.
struct CountingLink : RecorderAppLink {
    std::int64_t notices = 0;
    void permissionsDidChange() override {}
    void didCloseWritersWithBrackets(const std::vector<std::string>&) override {}
    void publishExtensionMessage(const std::string&, const std::string&,
                                 const std::optional<std::string>&) override {
        ++notices;
    }
    void updateStatistics(const RecorderStatistics&) override {}
    void callMonitorNotification(std::int64_t, std::int64_t) override {}
    void updateHardwareAcceleratedEncoding(bool) override {}
};

double threadCpuNow() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// The engine's own recogniser, counted: how often Tesseract runs, on how
// many pixels and for how much CPU, whether or not a reading is stored.
struct CountingRecognizer : TextRecognizer {
    LazyRecognizer inner{[] { return std::make_unique<TesseractRecognizer>(); }};
    std::atomic<std::int64_t> calls{0};
    std::atomic<std::int64_t> pixels{0};
    std::atomic<std::int64_t> cpuMicroseconds{0};
    std::vector<DetectedText> detectText(const QImage& image) override {
        const double before = threadCpuNow();
        auto lines = inner.detectText(image);
        cpuMicroseconds += static_cast<std::int64_t>((threadCpuNow() - before) * 1e6);
        pixels += std::int64_t(image.width()) * image.height();
        ++calls;
        return lines;
    }
};

double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A "VmRSS:" style line of /proc/self/status, in bytes.
double statusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) * 1024.0;
    return 0;
}

// CPU seconds of the live threads, by thread name.
std::map<std::string, double> threadCpu() {
    std::map<std::string, double> byName;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = stat.substr(open + 1, close - open - 1);
        // Fields after the name: state is field 3, utime 14, stime 15.
        std::vector<std::string> fields;
        std::string rest = stat.substr(close + 2);
        for (std::size_t p = 0, q; p < rest.size(); p = q + 1) {
            q = rest.find(' ', p);
            if (q == std::string::npos) q = rest.size();
            fields.push_back(rest.substr(p, q - p));
        }
        if (fields.size() < 13) continue;
        byName[name] += (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
    }
    return byName;
}

// Bytes under `folder`, by file name with digits folded, so that the
// renditions and side files of every recording folder add up together.
std::map<std::string, std::uintmax_t> bytesByKind(const fs::path& folder) {
    std::map<std::string, std::uintmax_t> kinds;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = it->path().filename().string();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
        name.erase(std::unique(name.begin(), name.end(), [](char a, char b) { return a == '#' && b == '#'; }),
                   name.end());
        const fs::path relative = fs::relative(it->path(), folder, ec);
        const bool recording = relative.has_parent_path() && *relative.begin() != "Extras";
        kinds[(recording ? "recording/" : "store/") + name] += it->file_size(ec);
    }
    return kinds;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

void useOwnSettingsFolders(const fs::path& world) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const fs::path p = world / name;
        fs::create_directories(p);
        ::setenv(name, p.c_str(), 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.workload) return runWorkload(argc, argv, options.minutes);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_RecorderSoak needs an X display (run it under xvfb-run)\n");
        return 2;
    }

    QTemporaryDir world;
    if (!world.isValid()) return 1;
    useOwnSettingsFolders(fs::path(world.path().toStdString()) / "settings");
    const fs::path folder = options.folder.value_or(fs::path(world.path().toStdString()) / "Recordings");

    // The recorder process has no widgets of its own.
    QCoreApplication app(argc, argv);

    QProcess workload;
    workload.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    workload.start(QCoreApplication::applicationFilePath(),
                   {"--workload", "--minutes", QString::number(options.minutes)});
    if (!workload.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the workload did not start\n");
        return 1;
    }
    const std::string ready = workload.readLine().trimmed().toStdString();

    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    RecorderServices services;
    services.startWebURLCache = [] {};
    services.parentPid = [] { return std::optional<std::int32_t>(); };
    CountingRecognizer* recognizer = nullptr;
    services.makeOCREngine = [&recognizer] {
        auto counting = std::make_unique<CountingRecognizer>();
        recognizer = counting.get();
        return std::make_unique<OCREngine>(OCREngine::Services::live(), std::move(counting));
    };
    auto link = std::make_shared<CountingLink>();
    auto recorder = Recorder::create(folder, link, 300, 30, 3.0, services);
    recorder->start();

    struct Sample {
        double seconds;
        double rss;
    };
    std::vector<Sample> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.push_back({elapsed(), statusBytes("VmRSS:")});
        if (samples.size() % 60 == 0)
            std::fprintf(stderr, "[soak] %.0f s: %lld frames, RSS %.0f MB, CPU %.1f %%\n", elapsed(),
                         static_cast<long long>(recorder->grabbedFramesCount()), mb(samples.back().rss),
                         100 * (cpuSeconds(RUSAGE_SELF) - cpuBefore) / elapsed());
    });
    sampler.start(1000);
    QTimer::singleShot(static_cast<int>(options.minutes * 60'000), &app, &QCoreApplication::quit);
    app.exec();
    sampler.stop();

    const auto threads = threadCpu();
    bool closed = false;
    recorder->close([&] { closed = true; });
    while (!closed) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double wall = elapsed();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;

    std::int64_t ocrRows = 0;
    if (auto db = SystemMonitor::shared().db())
        ocrRows = db->read([](sql::Database& d) {
            return sql::fetchValue<std::int64_t>(d, "select count(*) from FrameOCR").value_or(0);
        });
    const std::int64_t frames = recorder->grabbedFramesCount();
    const std::int64_t recognitions = recognizer->calls;
    const double recognitionCpu = recognizer->cpuMicroseconds / 1e6;
    const double recognitionPixels = double(recognizer->pixels);
    recorder.reset();

    workload.terminate();
    if (!workload.waitForFinished(5000)) {
        workload.kill();
        workload.waitForFinished(2000);
    }
    const double workloadCpu = cpuSeconds(RUSAGE_CHILDREN);

    double atFirstMinute = 0;
    for (const Sample& s : samples)
        if (s.seconds <= 60) atFirstMinute = s.rss;
    const double finalRss = samples.empty() ? 0 : samples.back().rss;
    double peakAfterMinute = 0;
    for (const Sample& s : samples)
        if (s.seconds > 60) peakAfterMinute = std::max(peakAfterMinute, s.rss);
    const double peakRss = statusBytes("VmHWM:");

    std::uintmax_t recordingBytes = 0, storeBytes = 0;
    const auto kinds = bytesByKind(folder);
    for (const auto& [kind, bytes] : kinds)
        (kind.rfind("recording/", 0) == 0 ? recordingBytes : storeBytes) += bytes;
    const double perHour = recordingBytes * 3600.0 / wall;

    const double share = cpu / wall;
    const bool ranPastMinute = wall > 90;
    const bool rssFlat = !ranPastMinute || mb(finalRss - atFirstMinute) < kRssGrowthToleranceMB;

    std::printf("Recorder soak: %.1f min, workload input: %s\n", wall / 60, ready.c_str());
    std::printf("  frames %lld, OCR readings %lld, notices %lld\n", static_cast<long long>(frames),
                static_cast<long long>(ocrRows), static_cast<long long>(link->notices));
    std::printf("  CPU       %.1f s = %.2f %% of one core (target < %.0f %%): %s\n", cpu, 100 * share,
                100 * kCpuTarget, verdict(share < kCpuTarget));
    std::printf("  OCR       %lld recognitions, %.1f s of CPU (%.2f s each, %.2f Mpixel each)\n",
                static_cast<long long>(recognitions), recognitionCpu,
                recognitions ? recognitionCpu / recognitions : 0.0,
                recognitions ? recognitionPixels / recognitions / 1e6 : 0.0);
    std::printf("  workload  %.1f s of CPU in the child (not counted above)\n", workloadCpu);
    std::printf("  RSS       peak %.0f MB, at 1 min %.0f MB, peak after 1 min %.0f MB, final %.0f MB\n",
                mb(peakRss), mb(atFirstMinute), mb(peakAfterMinute), mb(finalRss));
    std::printf("            < %.0f MB: %s; flat after 1 min (grew %.1f MB, tolerance %.0f MB): %s\n",
                kRssTargetMB, verdict(peakRss < kRssTargetMB * 1024 * 1024), mb(finalRss - atFirstMinute),
                kRssGrowthToleranceMB, ranPastMinute ? verdict(rssFlat) : "not measured (run < 1.5 min)");
    std::printf("  recordings %.1f MB = %.1f MB per hour (target < %.0f MB): %s; stores %.1f MB\n",
                mb(double(recordingBytes)), mb(perHour), kBytesPerHourTargetMB,
                verdict(mb(perHour) < kBytesPerHourTargetMB), mb(double(storeBytes)));
    std::printf("  bytes by file:\n");
    for (const auto& [kind, bytes] : kinds)
        if (bytes > 0) std::printf("    %-48s %9.2f MB\n", kind.c_str(), mb(double(bytes)));
    std::vector<std::pair<double, std::string>> byCpu;
    for (const auto& [name, seconds] : threads) byCpu.emplace_back(seconds, name);
    std::sort(byCpu.rbegin(), byCpu.rend());
    std::printf("  CPU by live thread (s):\n");
    for (std::size_t i = 0; i < byCpu.size() && i < 12; ++i)
        if (byCpu[i].first > 0) std::printf("    %-20s %8.1f\n", byCpu[i].second.c_str(), byCpu[i].first);
    return 0;
}
