// A soak run of the recorder engine on the current display, now and as it
// was before, side by side: two recorder processes run at the same time on
// the same screen, each as the recorder process builds it (its OCR
// recogniser wrapped to count), one as it is and one with the setting that
// restores the frame path before (each rendition converting and scaling
// the whole frame by itself with libswscale, "convertEachRendition"; the
// encoder's 8x8 transform, "finerEncoderAnalysis"). Both
// see the same load, so their ratio holds on a busy machine. Older levers
// are still there for --before: Tesseract's page layout on the raw window
// picture, "OCRPageLayout"; one encoder setting for every rendition,
// "uniformEncoderSettings"; every frame converted for the encoders, even one
// whose screen did not change, "convertUnchangedFrames". A third process shows five windows and works in
// them: typing into a dark-themed editor, a dark terminal (lines with straight quotes) and a dark terminal
// of 12-pixel listings and logs, scrolling a long text, switching windows, idle stretches. Every word it
// types is unique; afterwards each recorder's screen-text search is asked for each of them.
//
//   tests/rig/run --labels display -- bench_RecorderSoak [--minutes 10] [--only now|before]
//       [--before SETTING]...
//
// --before (repeatable) gives the "before" recorder only the named settings,
// each "true", instead of all of the earlier behaviour: one lever measured
// against today's path alone.
//
// The recall judged is that of the recorder the app runs, with the engine's
// change limits (a reading needs 5 % of the window's pixels changed and a
// text unlike the last). A third recorder stores a reading for every change
// ("OCRReadEveryChange"), shown beside it: what the recogniser reads of the
// typed words without those limits. --no-every-change leaves it out.
//
// Prints per recorder: its CPU share of one core, its memory over the run,
// the recording bytes per hour, and the share of the typed words the search
// finds, of all and of each window's (with where the others were lost),
// against the targets: each says
// met or missed, and the exit status is non-zero when one was missed or a
// recorder gave no result. Focus
// changes need a window manager (the rig starts openbox); input goes through
// xdotool (real X events, which the recorder's input watch sees). Each
// recorder's settings and state live in a private folder, so the run
// neither reads nor changes the user's own.
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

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
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "LibraryHooks.h"
#include "db/DBStorage.h"
#include "monitor/SystemMonitor.h"
#include "ocr/ScreenTextRecognizer.h"
#include "ocr/SearchScreenText.h"
#include "ocr/TextRecognizer.h"
#include "recorder/FrameCompressor.h"
#include "recorder/OCREngine.h"
#include "recorder/Recorder.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace fs = std::filesystem;
using namespace mnemix;
using nlohmann::json;

namespace {

// The whole recorder, and all but its recognition (capture, comparison,
// conversion, the three encodes, the databases).
constexpr double kCpuTarget = 0.10;
constexpr double kCpuOutsideRecognitionTarget = 0.03;
constexpr double kBytesPerHourTargetMB = 30;
// The search finds the typed words in what the app's recorder stored: of
// all of them, and of each window's. (The recorder before reads its frames
// with the same recogniser and schedule as ours, and the one that stores a
// reading at every change shows what the change limits leave out: their
// figures are the same run's baselines, not targets.)
constexpr double kRecallTarget = 0.95;
// No sentence is begun this many seconds before the recorders stop: one
// revisit of the window (8 s) and a little.
constexpr double kLastTypingBeforeEnd = 12;
// RSS counts as flat after the first minute when it grew by less than this.
constexpr double kRssGrowthToleranceMB = 16;

// The settings that bring back the path before, as environment variables
// of the "before" recorder.
const std::vector<std::pair<const char*, const char*>> kBeforeSettings = {
    {"convertEachRendition", "true"},
    {"finerEncoderAnalysis", "true"},
};

struct Options {
    double minutes = 10;
    std::optional<fs::path> folder;
    bool workload = false;
    std::optional<std::string> recorder;  // run as this recorder
    std::optional<std::string> only;      // start only this recorder
    bool everyChange = true;              // and a third with OCRReadEveryChange
    std::vector<std::string> before;      // the "before" settings, when not all of kBeforeSettings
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
        } else if (a == "--recorder" && i + 1 < argc) {
            o.recorder = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else if (a == "--no-every-change") {
            o.everyChange = false;
        } else if (a == "--before" && i + 1 < argc) {
            o.before.push_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--minutes N] [--folder DIR] [--only now|before] [--no-every-change] "
                         "[--before SETTING]...\n",
                         argv[0]);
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

// Words typed during the run, each used once; none of them appears in the
// windows' other texts.
const std::vector<std::string>& typedVocabulary() {
    static const std::vector<std::string> words = {
        "abstract",    "acoustic",  "adjective",  "aircraft",    "almanac",     "amethyst",   "anchovy",
        "antelope",    "apricot",   "aquarium",   "arbitrary",   "archive",     "armadillo",  "asparagus",
        "asteroid",    "avalanche", "backpack",   "badminton",   "balcony",     "bamboo",     "banister",
        "barometer",   "basalt",    "bathtub",    "beetroot",    "bicycle",     "biscuit",    "blizzard",
        "blueprint",   "bonfire",   "boulevard",  "bracelet",    "broccoli",    "buckwheat",  "butterfly",
        "cabbage",     "cactus",    "calendar",   "camera",      "canyon",      "cardigan",   "carnival",
        "carousel",    "cathedral", "cauldron",   "cedar",       "cellar",      "chamomile",  "chandelier",
        "cheetah",     "chestnut",  "chimney",    "chocolate",   "cinnamon",    "citadel",    "clarinet",
        "cobblestone", "coconut",   "comet",      "compass",     "concert",     "copper",     "coral",
        "corridor",    "cottage",   "cricket",    "crocodile",   "crystal",     "cucumber",   "cupboard",
        "cylinder",    "daffodil",  "dandelion",  "dolphin",     "domino",      "dragonfly",  "drizzle",
        "dungeon",     "eclipse",   "eggplant",   "elephant",    "elevator",    "emerald",    "envelope",
        "equator",     "espresso",  "falcon",     "feather",     "festival",    "fiddle",     "firefly",
        "flamingo",    "fountain",  "freckle",    "frigate",     "gadget",      "galaxy",     "gallery",
        "gargoyle",    "gazelle",   "geyser",     "ginger",      "giraffe",     "glacier",    "goblet",
        "gondola",     "gorilla",   "granite",    "grapefruit",  "grasshopper", "gravel",     "guitar",
        "hammock",     "hamster",   "harmonica",  "hazelnut",    "hedgehog",    "helicopter", "hemlock",
        "hibiscus",    "horizon",   "hurricane",  "iceberg",     "igloo",       "indigo",     "iris",
        "island",      "ivory",     "jaguar",     "jasmine",     "jellyfish",   "juniper",    "kangaroo",
        "kayak",       "kettle",    "kiwi",       "labyrinth",   "ladder",      "lagoon",     "lavender",
        "lemonade",    "leopard",   "lighthouse", "lilac",       "limestone",   "lobster",    "locomotive",
        "lullaby",     "magnolia",  "mahogany",   "mandolin",    "mango",       "marble",     "marigold",
        "marmalade",   "meadow",    "meteor",     "microscope",  "mimosa",      "mosaic",     "mountain",
        "mulberry",    "mushroom",  "nectarine",  "nightingale", "nutmeg",      "oatmeal",    "octopus",
        "olive",       "omelette",  "opal",       "origami",     "ostrich",     "otter",      "paddle",
        "pagoda",      "pancake",   "panther",    "papaya",      "parachute",   "parsley",    "peacock",
        "pebble",      "pelican",   "penguin",    "pepper",      "periscope",   "pineapple",  "pistachio",
        "planet",      "platypus",  "plum",       "porcupine",   "pretzel",     "pumpkin",    "pyramid",
        "quail",       "quilt",     "raccoon",    "radish",      "rainbow",     "raspberry",  "reindeer",
        "rhubarb",     "ribbon",    "riddle",     "saffron",     "sandal",      "sapphire",   "sardine",
        "saxophone",   "scarecrow", "seashell",   "sequoia",     "shamrock",    "skylark",    "snowflake",
        "sparrow",     "spinach",   "squirrel",   "starfish",    "strawberry",  "submarine",  "sunflower",
        "swallow",     "sycamore",  "tambourine", "tangerine",   "teapot",      "telescope",  "thimble",
        "thistle",     "thunder",   "toboggan",   "tornado",     "tortoise",    "trombone",   "trumpet",
        "tulip",       "turquoise", "umbrella",   "unicorn",     "vanilla",     "velvet",     "violin",
        "volcano",     "waffle",    "walnut",     "walrus",      "waterfall",   "whistle",    "willow",
        "windmill",    "wombat",    "xylophone",  "yogurt",      "zebra",       "zeppelin",   "zucchini",
        "accordion",   "bagpipe",   "bluebell",   "buttercup",   "cranberry"};
    return words;
}

// One minute of work, repeated: typing, idle, scrolling, window switches,
// idle. Each phase starts at the given second of the minute.
// The small-text phase types into a terminal of 12-pixel listings and logs,
// which the recogniser reads line by line as a dense block of small lines.
enum class Phase { typing, idle, scrolling, switching, smallText };

struct PhaseSpan {
    Phase phase;
    double end;  // second of the minute
};
constexpr PhaseSpan kPhases[] = {{Phase::typing, 15},    {Phase::idle, 25},      {Phase::scrolling, 37},
                                 {Phase::switching, 45}, {Phase::smallText, 55}, {Phase::idle, 60}};

Phase phaseAt(double secondOfMinute) {
    for (const PhaseSpan& span : kPhases)
        if (secondOfMinute < span.end) return span.phase;
    return Phase::idle;
}

// The second of the minute at which the phase at `secondOfMinute` ends.
double phaseEnd(double secondOfMinute) {
    for (const PhaseSpan& span : kPhases)
        if (secondOfMinute < span.end) return span.end;
    return 60;
}

std::unique_ptr<QPlainTextEdit> textWindow(const char* title, const QRect& geometry, const QString& style,
                                           const QFont& font) {
    auto window = std::make_unique<QPlainTextEdit>();
    window->setWindowTitle(title);
    window->setFont(font);
    window->setStyleSheet(style);
    window->setGeometry(geometry);
    return window;
}

int runWorkload(int argc, char** argv, double minutes) {
    QApplication app(argc, argv);
    const QFont sans("DejaVu Sans", 13);
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(14);
    const QString dark = "QPlainTextEdit, QListWidget { background: #1e1e1e; color: #d4d4d4; border: none; }";
    const QString terminalStyle = "QPlainTextEdit { background: #181818; color: #cccccc; border: none; }";
    const QString light = "QPlainTextEdit { background: #ffffff; color: #202020; border: none; }";

    auto editorWindow = textWindow("Soak notes", QRect(60, 60, 1100, 760), dark, mono);
    QPlainTextEdit* editor = editorWindow.get();
    editor->setPlainText(
        "// Notes of the week, typed below.\n"
        "const char* label = \"quarterly review\"; // straight quotes\n"
        "if (count > 3) log('a', \"winter schedule\");\n\n");
    editor->moveCursor(QTextCursor::End);

    QFont smallMono("DejaVu Sans Mono");
    smallMono.setPixelSize(12);
    auto listingWindow = textWindow("Soak listing", QRect(240, 300, 1000, 620), terminalStyle, smallMono);
    QPlainTextEdit* listing = listingWindow.get();
    {
        QString lines;
        for (int i = 1; i <= 24; ++i) {
            lines += QStringLiteral("-rw-r--r-- 1 ada ada %1 Mar %2 09:%3 /srv/orchard/logs/build-%4.log\n")
                         .arg(1024 * i + 37 * i * i)
                         .arg(1 + i % 28)
                         .arg(10 + i, 2, 10, QLatin1Char('0'))
                         .arg(i);
            lines +=
                QStringLiteral("[09:%1:%2] INFO worker-%3 flushed 128 records to /var/lib/orchard/queue\n")
                    .arg(10 + i, 2, 10, QLatin1Char('0'))
                    .arg((7 * i) % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 7);
        }
        listing->setPlainText(lines + "ada@orchard:/srv/orchard/logs$ ");
    }
    listing->moveCursor(QTextCursor::End);

    auto terminalWindow = textWindow("Soak terminal", QRect(160, 420, 1000, 560), terminalStyle, mono);
    QPlainTextEdit* terminal = terminalWindow.get();
    terminal->setPlainText(
        "ada@orchard:~/notes$ grep -rn \"harbour\" .\n"
        "./winter.txt:12: the harbour office closes at noon\n"
        "ada@orchard:~/notes$ ls -la\n"
        "-rw------- 1 ada ada 81920 Mar 14 09:13 ledger.db\n"
        "ada@orchard:~/notes$ ");
    terminal->moveCursor(QTextCursor::End);

    auto readerWindow = textWindow("Soak reading", QRect(700, 200, 1100, 800), light, sans);
    QPlainTextEdit* reader = readerWindow.get();
    reader->setReadOnly(true);
    reader->setPlainText(QString::fromStdString(longText()));

    auto tasksWindow = std::make_unique<QListWidget>();
    QListWidget* tasks = tasksWindow.get();
    tasks->setWindowTitle("Soak tasks");
    tasks->setFont(sans);
    tasks->setStyleSheet(dark);
    for (int i = 1; i <= 40; ++i)
        tasks->addItem(QStringLiteral("Task %1: follow up on the invoice batch").arg(i));
    tasks->setGeometry(300, 120, 700, 700);

    const std::vector<QWidget*> windows = {editor, reader, tasks, terminal, listing};
    for (QWidget* w : windows) w->show();

    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (xdotool.isEmpty()) {
        std::fprintf(stderr, "bench_RecorderSoak needs xdotool\n");
        return 2;
    }
    QProcess input;
    std::vector<std::string> pending;  // the words of the sentence being typed
    std::string pendingTarget;
    // A sentence counts as typed once its xdotool ends by itself; then the
    // Return key ends the line (a typed "\n" is a Linefeed key, which the
    // text field does not take, and xdotool's "type" takes every argument
    // after it as text).
    QObject::connect(&input, &QProcess::finished, [&](int code, QProcess::ExitStatus status) {
        const bool ok = status == QProcess::NormalExit && code == 0;
        if (ok && !pending.empty()) {
            std::string line = "typed " + pendingTarget;
            for (const auto& w : pending) line += " " + w;
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            pending.clear();
            input.start(xdotool, {"key", "Return"});
            return;
        }
        pending.clear();
    });
    auto runInput = [&](const QStringList& arguments) {
        if (input.state() != QProcess::NotRunning) return false;
        input.start(xdotool, arguments);
        return true;
    };
    auto stopInput = [&] {
        if (input.state() == QProcess::NotRunning) return;
        input.kill();
        input.waitForFinished(1000);
        pending.clear();
    };
    auto activate = [](QWidget* w) {
        w->raise();
        w->activateWindow();
    };

    std::size_t nextWord = 0;
    auto takeWords = [&](int n) {
        std::vector<std::string> out;
        const auto& vocabulary = typedVocabulary();
        for (int i = 0; i < n; ++i, ++nextWord) {
            std::string w = vocabulary[nextWord % vocabulary.size()];
            // A second round makes new words with a number.
            if (nextWord >= vocabulary.size()) w += std::to_string(nextWord / vocabulary.size());
            out.push_back(w);
        }
        return out;
    };

    std::size_t nextWindow = 0;
    std::optional<Phase> previous;
    int tick = 0;
    int minute = -1;
    const auto started = std::chrono::steady_clock::now();
    const double startedEpoch =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (elapsed > minutes * 60 + 30) app.quit();
        minute = static_cast<int>(elapsed / 60);
        const Phase phase = phaseAt(std::fmod(elapsed, 60.0));
        const bool entered = phase != previous;
        if (entered) stopInput();
        previous = phase;
        ++tick;
        // Odd minutes type into the terminal, even ones into the editor; the
        // small-text phase into the listing.
        QPlainTextEdit* typingInto = phase == Phase::smallText ? listing
                                     : minute % 2 == 0         ? editor
                                                               : terminal;
        switch (phase) {
            case Phase::typing:
            case Phase::smallText: {
                if (entered) activate(typingInto);
                if (input.state() != QProcess::NotRunning) break;
                // The recorders stop after `minutes`: a word typed in their
                // last seconds could not be read, one typed after them not
                // even be seen.
                if (elapsed > minutes * 60 - kLastTypingBeforeEnd) break;
                std::vector<std::string> words = takeWords(typingInto == editor ? 6 : 4);
                std::string sentence;
                if (typingInto == editor) {
                    for (const auto& w : words) sentence += w + " ";
                    sentence.back() = '.';
                } else if (typingInto == terminal) {
                    sentence =
                        "echo \"" + words[0] + " " + words[1] + "\" >> " + words[2] + ".txt # " + words[3];
                } else {
                    sentence = "grep -n " + words[0] + " build-" + words[1] + ".log | tee /tmp/" + words[2] +
                               " # " + words[3];
                }
                // Only a sentence that ends within the phase: a typing
                // xdotool killed half-way leaves its key held down, and the
                // X server repeats it.
                const double left = phaseEnd(std::fmod(elapsed, 60.0)) - std::fmod(elapsed, 60.0);
                if (double(sentence.size() + 1) * 0.11 + 1.0 > left) {
                    nextWord -= words.size();
                    break;
                }
                pending = words;
                pendingTarget = typingInto == editor     ? "editor"
                                : typingInto == terminal ? "terminal"
                                                         : "listing";
                runInput({"type", "--delay", "110", QString::fromStdString(sentence)});
                break;
            }
            case Phase::scrolling:
                if (entered) activate(reader);
                if (tick % 4 != 0) break;
                {
                    const QPoint centre = reader->frameGeometry().center();
                    runInput({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click",
                              "--repeat", "4", "--delay", "60", "5"});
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
        std::printf("ready %.3f\n", startedEpoch);
        std::fflush(stdout);
    });
    const int status = app.exec();
    stopInput();
    return status;
}

// MARK: One recorder (child process)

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

// The engine's own recogniser, counted: how often it runs, on how many
// pixels and for how much CPU, whether or not a reading is stored. Every
// text it reads goes to a file, so that the words it read can be told from
// the words that were stored.
struct CountingRecognizer : TextRecognizer {
    explicit CountingRecognizer(const fs::path& readings) : log(readings) {}
    LazyRecognizer inner{makeScreenRecognizer};
    std::ofstream log;
    std::atomic<std::int64_t> calls{0};
    std::atomic<std::int64_t> pixels{0};
    std::atomic<std::int64_t> cpuMicroseconds{0};
    // (wall time in seconds since 1970, CPU seconds) of each call.
    std::mutex mutex;
    std::vector<std::pair<double, double>> times;
    std::vector<DetectedText> detectText(const QImage& image) override {
        const double before = threadCpuNow();
        const double wall =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        auto lines = inner.detectText(image);
        const double cpu = threadCpuNow() - before;
        cpuMicroseconds += static_cast<std::int64_t>(cpu * 1e6);
        {
            std::lock_guard lock(mutex);
            times.emplace_back(wall, cpu);
        }
        pixels += std::int64_t(image.width()) * image.height();
        ++calls;
        for (const auto& l : lines) log << l.text << "\n";
        log.flush();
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

void useOwnSettingsFolders(const fs::path& world) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const fs::path p = world / name;
        fs::create_directories(p);
        ::setenv(name, p.c_str(), 1);
    }
}

// Runs the recorder for the given minutes and prints its figures as one
// "RESULT <json>" line.
int runRecorder(int argc, char** argv, const fs::path& folder, double minutes) {
    useOwnSettingsFolders(folder / "settings");
    const fs::path recordings = folder / "Recordings";
    fs::create_directories(recordings);
    // The recorder process has no widgets of its own.
    QCoreApplication app(argc, argv);

    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    RecorderServices services;
    services.startWebURLCache = [] {};
    services.parentPid = [] { return std::optional<std::int32_t>(); };
    CountingRecognizer* recognizer = nullptr;
    services.makeOCREngine = [&recognizer, folder] {
        auto counting = std::make_unique<CountingRecognizer>(folder / "recognized.txt");
        recognizer = counting.get();
        return std::make_unique<OCREngine>(OCREngine::Services::live(), std::move(counting));
    };
    auto link = std::make_shared<CountingLink>();
    auto recorder = Recorder::create(recordings, link, 300, 30, 3.0, services);
    recorder->start();

    json samples = json::array();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.push_back({elapsed(), statusBytes("VmRSS:")});
    });
    sampler.start(1000);
    QTimer::singleShot(static_cast<int>(minutes * 60'000), &app, &QCoreApplication::quit);
    app.exec();
    sampler.stop();

    const auto threads = threadCpu();
    bool closed = false;
    recorder->close([&] { closed = true; });
    const auto closing = std::chrono::steady_clock::now();
    while (!closed && std::chrono::steady_clock::now() - closing < std::chrono::minutes(2))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!closed) {
        std::fprintf(stderr, "the recorder did not close within 2 minutes\n");
        return 1;
    }
    const double wall = elapsed();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;

    std::int64_t ocrRows = 0;
    if (auto db = SystemMonitor::shared().db())
        ocrRows = db->read([](sql::Database& d) {
            return sql::fetchValue<std::int64_t>(d, "select count(*) from FrameOCR").value_or(0);
        });

    json result;
    result["wall"] = wall;
    result["cpu"] = cpu;
    result["frames"] = recorder->grabbedFramesCount();
    result["readings"] = ocrRows;
    result["notices"] = link->notices;
    result["recognitions"] = recognizer ? recognizer->calls.load() : 0;
    result["recognitionCpu"] = recognizer ? recognizer->cpuMicroseconds / 1e6 : 0.0;
    result["recognitionPixels"] = recognizer ? double(recognizer->pixels) : 0.0;
    json recognitionTimes = json::array();
    if (recognizer) {
        std::lock_guard lock(recognizer->mutex);
        for (const auto& [wall, cpuSeconds] : recognizer->times)
            recognitionTimes.push_back({wall, cpuSeconds});
    }
    result["recognitionTimes"] = recognitionTimes;
    result["rss"] = samples;
    result["peakRss"] = statusBytes("VmHWM:");
    json frameTimes = json::array();
    for (const RecordingFrame& f : recorder->frames()) frameTimes.push_back({f.pts, f.pos});
    result["frameTimes"] = frameTimes;
    json kinds = json::object();
    for (const auto& [kind, bytes] : bytesByKind(recordings)) kinds[kind] = bytes;
    result["bytes"] = kinds;
    json byThread = json::object();
    for (const auto& [name, seconds] : threads) byThread[name] = seconds;
    result["threads"] = byThread;
    result["reusedPictures"] = FrameCompressor::reusedPicturesCount();
    recorder.reset();
    std::ofstream(folder / "result.json") << result.dump(1);
    std::printf("RESULT %s\n", result.dump().c_str());
    std::fflush(stdout);
    return 0;
}

// MARK: The run (parent process)

struct RecorderRun {
    std::string name;
    fs::path folder;
    std::unique_ptr<QProcess> process;
    json result;
};

// The words of a text as the search splits and folds them.
std::set<std::string> foldedWords(const std::string& text) {
    std::set<std::string> out;
    for (const auto& w : SearchScreenText::queryTokens({text})) out.insert(w);
    return out;
}

struct Recall {
    int typed = 0;
    int found = 0;  // by the screen-text search
    int read = 0;   // in some text the recogniser read
    std::vector<std::string> missed;
    std::map<std::string, std::pair<int, int>> byWindow;  // found, typed
};

Recall recallOf(const RecorderRun& run, const std::vector<std::string>& typed,
                const std::map<std::string, std::string>& typedInto) {
    Recall r;
    r.typed = static_cast<int>(typed.size());
    std::ifstream in(run.folder / "recognized.txt");
    const std::string readText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::set<std::string> readWords = foldedWords(readText);
    std::shared_ptr<sql::DatabasePool> db;
    try {
        db = DBStorage::open(run.folder / "Recordings" / "app.db", true, nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: app.db not opened: %s\n", run.name.c_str(), e.what());
    }
    for (const auto& word : typed) {
        const bool read = readWords.count(SearchScreenText::queryTokens({word}).front()) > 0;
        bool found = false;
        if (db) {
            found = db->read([&](sql::Database& d) {
                return !SearchScreenText::find(d, std::nullopt, std::nullopt, std::vector<std::string>{word},
                                               std::nullopt, std::nullopt, SearchScreenText::FetchSort::rank,
                                               1)
                            .empty();
            });
        }
        r.read += read;
        r.found += found;
        const auto where = typedInto.find(word);
        auto& counts = r.byWindow[where == typedInto.end() ? "?" : where->second];
        counts.first += found;
        counts.second += 1;
        if (!found) r.missed.push_back(word + (read ? "(read)" : ""));
    }
    return r;
}

// The size of each packet of a movie, in order.
std::vector<std::int64_t> packetSizes(const fs::path& movie) {
    std::vector<std::int64_t> sizes;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0) return sizes;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        sizes.push_back(packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return sizes;
}

// Frames and movie bytes by the workload's phase at their capture time: what
// each kind of activity costs, scrolling above all.
void printBytesByPhase(const RecorderRun& run, double origin) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(run.folder / "Recordings", ec))
        if (entry.is_directory() && entry.path().filename() != "Extras") folders.push_back(entry.path());
    if (folders.size() != 1 || origin <= 0 || !run.result.contains("frameTimes")) return;
    std::vector<std::vector<std::int64_t>> movies;
    for (const auto& entry : fs::directory_iterator(folders.front(), ec))
        if (entry.path().extension() == ".mov") movies.push_back(packetSizes(entry.path()));
    const char* names[] = {"typing", "idle", "scrolling", "switching", "12px text"};
    std::map<int, double> seconds;  // of each minute
    for (std::size_t i = 0; i < std::size(kPhases); ++i)
        seconds[static_cast<int>(kPhases[i].phase)] += kPhases[i].end - (i ? kPhases[i - 1].end : 0);
    std::map<int, std::pair<int, double>> byPhase;  // frames, bytes
    int frames = 0;
    double bytes = 0;
    for (const auto& f : run.result["frameTimes"]) {
        const double t = f[0].get<double>() / 600.0 - origin;
        if (t < 0) continue;
        const auto index = static_cast<std::size_t>(f[1].get<std::int64_t>() / 10);
        const int phase = static_cast<int>(phaseAt(std::fmod(t, 60.0)));
        double b = 0;
        for (const auto& sizes : movies)
            if (index < sizes.size()) b += double(sizes[index]);
        byPhase[phase].first += 1;
        byPhase[phase].second += b;
        ++frames;
        bytes += b;
    }
    if (frames == 0) return;
    std::map<int, std::pair<int, double>> ocrByPhase;  // recognitions, CPU seconds
    double ocrCpu = 0;
    for (const auto& r : run.result["recognitionTimes"]) {
        const double t = r[0].get<double>() - origin;
        if (t < 0) continue;
        const int phase = static_cast<int>(phaseAt(std::fmod(t, 60.0)));
        ocrByPhase[phase].first += 1;
        ocrByPhase[phase].second += r[1].get<double>();
        ocrCpu += r[1].get<double>();
    }
    std::printf("  by phase of the workload (seconds of each minute):\n");
    for (const auto& [phase, counts] : byPhase)
        std::printf(
            "    %-9s %2.0f s: %3d frames = %3.0f %%, %6.2f MB = %3.0f %% (%5.1f KB/frame); "
            "recognitions %3d, %5.1f s CPU = %3.0f %%\n",
            names[phase], seconds[phase], counts.first, 100.0 * counts.first / frames, mb(counts.second),
            100.0 * counts.second / bytes, counts.second / counts.first / 1024, ocrByPhase[phase].first,
            ocrByPhase[phase].second, ocrCpu > 0 ? 100.0 * ocrByPhase[phase].second / ocrCpu : 0.0);
}

double rssAt(const json& samples, double seconds, bool peakAfter) {
    double value = 0;
    for (const auto& s : samples) {
        const double t = s[0].get<double>();
        const double rss = s[1].get<double>();
        if (peakAfter) {
            if (t > seconds) value = std::max(value, rss);
        } else if (t <= seconds) {
            value = rss;
        }
    }
    return value;
}

int runAll(int argc, char** argv, const Options& options) {
    QTemporaryDir world;
    if (!world.isValid()) return 1;
    const fs::path base = options.folder.value_or(fs::path(world.path().toStdString()));
    QCoreApplication app(argc, argv);

    QProcess workload;
    workload.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    workload.start(QCoreApplication::applicationFilePath(),
                   {"--workload", "--minutes", QString::number(options.minutes)});
    if (!workload.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the workload did not start\n");
        return 1;
    }
    std::vector<std::string> typed;
    std::map<std::string, std::string> typedInto;  // word -> "editor", "terminal" or "listing"
    double phaseOrigin = 0;                        // when the workload's first minute began
    auto readTyped = [&] {
        while (workload.canReadLine()) {
            const std::string line = workload.readLine().trimmed().toStdString();
            if (line.rfind("ready ", 0) == 0) phaseOrigin = std::atof(line.c_str() + 6);
            if (line.rfind("typed ", 0) != 0) continue;
            std::vector<std::string> parts;
            for (std::size_t p = 6; p < line.size();) {
                const std::size_t q = std::min(line.find(' ', p), line.size());
                parts.push_back(line.substr(p, q - p));
                p = q + 1;
            }
            for (std::size_t i = 1; i < parts.size(); ++i) {
                typed.push_back(parts[i]);
                typedInto[parts[i]] = parts[0];
            }
        }
    };
    QObject::connect(&workload, &QProcess::readyReadStandardOutput, readTyped);

    std::vector<std::pair<std::string, std::string>> beforeSettings;
    for (const std::string& name : options.before) beforeSettings.emplace_back(name, "true");
    if (beforeSettings.empty())
        for (const auto& [key, value] : kBeforeSettings) beforeSettings.emplace_back(key, value);

    std::vector<RecorderRun> runs;
    std::vector<std::string> names = {"now", "before"};
    if (options.everyChange) names.push_back("every-change");
    for (const std::string& name : names) {
        if (options.only && *options.only != name) continue;
        RecorderRun run;
        run.name = name;
        run.folder = base / name;
        fs::create_directories(run.folder);
        run.process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (run.name == "before")
            for (const auto& [key, value] : beforeSettings)
                env.insert(QString::fromStdString(key), QString::fromStdString(value));
        if (run.name == "every-change") env.insert("OCRReadEveryChange", "true");
        run.process->setProcessEnvironment(env);
        run.process->setStandardErrorFile(QString::fromStdString((run.folder / "stderr.log").string()));
        run.process->start(
            QCoreApplication::applicationFilePath(),
            {"--recorder", QString::fromStdString(name), "--folder",
             QString::fromStdString(run.folder.string()), "--minutes", QString::number(options.minutes)});
        runs.push_back(std::move(run));
    }

    const auto started = std::chrono::steady_clock::now();
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "[soak] %.0f s, %zu words typed\n", t, typed.size());
    });
    progress.start(60'000);
    // The run's minutes, then up to three more for the close and the result.
    const auto giveUp = started + std::chrono::duration<double>(options.minutes * 60 + 180);
    for (auto& run : runs) {
        while (run.process->state() != QProcess::NotRunning && std::chrono::steady_clock::now() < giveUp) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
            run.process->waitForFinished(200);
        }
        if (run.process->state() != QProcess::NotRunning) {
            std::fprintf(stderr, "%s recorder still ran 3 minutes after its end; killed\n", run.name.c_str());
            benchverdict::waitRanOut();
            run.process->kill();
            run.process->waitForFinished(5000);
        }
        const QByteArray out = run.process->readAllStandardOutput();
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("RESULT ")) run.result = json::parse(line.mid(7).toStdString());
        if (run.result.is_null()) {
            std::fprintf(stderr, "%s recorder gave no result (see %s)\n", run.name.c_str(),
                         (run.folder / "stderr.log").c_str());
            benchverdict::waitRanOut();
        }
    }
    progress.stop();
    workload.terminate();
    if (!workload.waitForFinished(5000)) {
        workload.kill();
        workload.waitForFinished(2000);
    }
    readTyped();

    std::printf("Recorder soak: %.1f min, %zu words typed; \"before\" = the same recorder with",
                options.minutes, typed.size());
    for (const auto& [key, value] : beforeSettings) std::printf(" %s=%s", key.c_str(), value.c_str());
    std::printf(", run at the same time\n");
    std::printf("%-44s", "");
    for (const auto& run : runs) std::printf(" %14s", run.name.c_str());
    std::printf(" %8s  target\n", runs.size() >= 2 ? "ratio" : "");

    std::vector<Recall> recalls;
    for (const auto& run : runs) recalls.push_back(recallOf(run, typed, typedInto));

    using Value = std::function<double(std::size_t, const RecorderRun&)>;
    // `met` judges ours (the first run's) figure, with the figures of every run.
    auto row = [&](const char* label, const Value& value, const char* format, const std::string& target,
                   const std::function<bool(double, const std::vector<double>&)>& met) {
        std::printf("%-44s", label);
        std::vector<double> values;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto& run = runs[i];
            if (run.result.is_null()) {
                std::printf(" %14s", "-");
                values.push_back(0);
                continue;
            }
            values.push_back(value(i, run));
            char cell[32];
            std::snprintf(cell, sizeof cell, format, values.back());
            std::printf(" %14s", cell);
        }
        if (values.size() >= 2 && values[1] != 0)
            std::printf(" %8.2f", values[0] / values[1]);
        else
            std::printf(" %8s", "");
        if (!target.empty() && !values.empty() && !runs.front().result.is_null())
            std::printf("  %s: %s", target.c_str(), benchverdict::judge(met(values[0], values)));
        std::printf("\n");
    };
    auto num = [](const json& j, const char* key) { return j.contains(key) ? j[key].get<double>() : 0.0; };
    auto recordingBytes = [](const RecorderRun& run) {
        double bytes = 0;
        for (const auto& [kind, value] : run.result["bytes"].items())
            if (kind.rfind("recording/", 0) == 0) bytes += value.get<double>();
        return bytes;
    };

    row(
        "CPU, % of one core",
        [&](std::size_t, const RecorderRun& r) { return 100 * num(r.result, "cpu") / num(r.result, "wall"); },
        "%.2f %%", "<= 10 %", [](double v, const auto&) { return v <= kCpuTarget * 100; });
    row(
        "  outside recognition, % of one core",
        [&](std::size_t, const RecorderRun& r) {
            return 100 * (num(r.result, "cpu") - num(r.result, "recognitionCpu")) / num(r.result, "wall");
        },
        "%.2f %%", "<= 3 %", [](double v, const auto&) { return v <= kCpuOutsideRecognitionTarget * 100; });
    row("  CPU seconds", [&](std::size_t, const RecorderRun& r) { return num(r.result, "cpu"); }, "%.1f", "",
        {});
    row("  of which recognition",
        [&](std::size_t, const RecorderRun& r) { return num(r.result, "recognitionCpu"); }, "%.1f", "", {});
    row("  recognitions", [&](std::size_t, const RecorderRun& r) { return num(r.result, "recognitions"); },
        "%.0f", "", {});
    row("  s per recognition",
        [&](std::size_t, const RecorderRun& r) {
            const double n = num(r.result, "recognitions");
            return n > 0 ? num(r.result, "recognitionCpu") / n : 0.0;
        },
        "%.2f", "", {});
    row("  frames", [&](std::size_t, const RecorderRun& r) { return num(r.result, "frames"); }, "%.0f", "",
        {});
    row("  rendition pictures reused (unchanged screen)",
        [&](std::size_t, const RecorderRun& r) { return num(r.result, "reusedPictures"); }, "%.0f", "", {});
    row("  stored readings (FrameOCR rows)",
        [&](std::size_t, const RecorderRun& r) { return num(r.result, "readings"); }, "%.0f", "", {});
    row("RSS peak, MB", [&](std::size_t, const RecorderRun& r) { return mb(num(r.result, "peakRss")); },
        "%.0f", "", {});
    row(
        "RSS growth after 1 min, MB",
        [&](std::size_t, const RecorderRun& r) {
            const auto& s = r.result["rss"];
            return s.empty() ? 0.0 : mb(s.back()[1].get<double>() - rssAt(s, 60, false));
        },
        "%.1f", "flat (< 16 MB)", [](double v, const auto&) { return v < kRssGrowthToleranceMB; });
    row(
        "recordings, MB per hour",
        [&](std::size_t, const RecorderRun& r) {
            return mb(recordingBytes(r) * 3600.0 / num(r.result, "wall"));
        },
        "%.1f", "<= 30 MB", [](double v, const auto&) { return v <= kBytesPerHourTargetMB; });
    // The recall rows judge the recorder the app runs, with its change
    // limits; the one that stores every change shows what they cost.
    const bool ours = !runs.empty() && runs.front().name == "now";
    auto recallRow = [&](const std::string& label, const char* window) {
        row(
            label.c_str(),
            [&, window](std::size_t i, const RecorderRun&) {
                const Recall& r = recalls[i];
                if (!window) return r.typed ? 100.0 * r.found / r.typed : 0.0;
                const auto counts = r.byWindow.find(window);
                return counts == r.byWindow.end() || counts->second.second == 0
                           ? 0.0
                           : 100.0 * counts->second.first / counts->second.second;
            },
            "%.1f %%", ours ? ">= 95 %" : "", [](double v, const auto&) { return v >= kRecallTarget * 100; });
    };
    recallRow("typed words found by the search, %", nullptr);
    for (const char* window : {"editor", "terminal", "listing"})
        recallRow(std::string("  of those typed into the ") + window + ", %", window);
    row("  typed words in some recognised text, %",
        [&](std::size_t i, const RecorderRun&) {
            const Recall& r = recalls[i];
            return r.typed ? 100.0 * r.read / r.typed : 0.0;
        },
        "%.1f %%", "", {});

    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& run = runs[i];
        if (run.result.is_null()) continue;
        std::printf("\n%s: bytes by file\n", run.name.c_str());
        for (const auto& [kind, bytes] : run.result["bytes"].items())
            if (bytes.get<double>() > 0)
                std::printf("    %-48s %9.2f MB\n", kind.c_str(), mb(bytes.get<double>()));
        std::vector<std::pair<double, std::string>> byCpu;
        for (const auto& [name, seconds] : run.result["threads"].items())
            byCpu.emplace_back(seconds.get<double>(), name);
        std::sort(byCpu.rbegin(), byCpu.rend());
        std::printf("  CPU by live thread (s):");
        for (std::size_t k = 0; k < byCpu.size() && k < 6; ++k)
            if (byCpu[k].first > 0) std::printf(" %s %.1f;", byCpu[k].second.c_str(), byCpu[k].first);
        std::printf("\n");
        printBytesByPhase(run, phaseOrigin);
        std::printf("  typed words found by window:");
        for (const auto& [window, counts] : recalls[i].byWindow)
            std::printf(" %s %d of %d;", window.c_str(), counts.first, counts.second);
        std::printf("\n  words not found (\"(read)\": recognised but not stored):");
        for (const auto& w : recalls[i].missed) std::printf(" %s", w.c_str());
        std::printf("\n");
    }
    return benchverdict::exitStatus();
}

}  // namespace

int main(int argc, char** argv) {
    // The hooks the app's main() fills.
    installLibraryHooks();
    const Options options = parse(argc, argv);
    if (options.workload) return runWorkload(argc, argv, options.minutes);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_RecorderSoak needs an X display (run it under the test rig)\n");
        return 2;
    }
    if (options.recorder) {
        if (!options.folder) return 2;
        return runRecorder(argc, argv, *options.folder, options.minutes);
    }
    return runAll(argc, argv, options);
}
