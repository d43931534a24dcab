// test-labels: display dbus keyring audio slow
// test-suites-apart: EndToEndRecording EndToEndWindows
//
// The whole product on the test display, in two runs that share nothing and
// run side by side, each in a program of its own (one suite each). In both
// the real app launches the real recorder while two editor windows (this
// program started again in its editor role) are typed into and focused in
// turn. In the recording run a loopback client plays a browser extension's
// visits, the recorder is killed once mid-chunk and relaunched by the app,
// and the floating button's task switcher and menu pause capture. The
// windows run uses what
// it recorded through the app's windows and keys: the timeline, the search,
// Ask, the recordings window, a Zoom meeting the recorder detects (stored in
// EdgeDB through the tool's stand-in when it ends), the audio-capture key and
// the pause key. Both runs end with the
// app's quit path. A run happens once for its suite; each test checks one
// thing it must have left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../kit/calls/monitor/tests/MeetingStandIn.h"
#include "Clipboard.h"
#include "EditorWindowRole.h"
#include "FakeChatServer.h"
#include "NamedChild.h"
#include "NoDesktopPolicy.h"
#include "RoleWindow.h"
#include "WebEngineProcesses.h"
#include "account/backend/LocalBackend.h"
#include "common/CalendarRanges.h"
#include "common/NotificationCenter.h"
#include "config/AppConfig.h"
#include "config/GlobalKeybindPreferences.h"
#include "db/FocusedWindow.h"
#include "db/Window.h"
#include "dock/DockModeManager.h"
#include "framekit/FrameReader.h"
#include "framekit/MovieDecoder.h"
#include "history/HistorizedActiveWindowState.h"
#include "monitor/ActivityQueries.h"
#include "monitor/SystemMonitor.h"
#include "moviechunks/FrameUnchunker.h"
#include "moviechunks/FrameVerifier.h"
#include "moviechunks/MovieChunkTask.h"
#include "ocr/SearchScreenText.h"
#include "ocr/TesseractEngine.h"
#include "platform/UserDefaults.h"
#include "platform/x11/WindowDesktops.h"
#include "platform/x11/WindowList.h"
#include "recordings/RecordingsViewController.h"
#include "recordings/VisualSearchController.h"
#include "recordings/views/RecordingsView.h"
#include "recordings/views/VisualSearchView.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"
#include "tags/capture/WindowDetails.h"
#include "tests/support/EventLoop.h"
#include "tests/support/OtherUser.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Screenshots.h"
#include "timeline/controller/FrameAnnotations.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/details/FrameWindowOverlay.h"
#include "timeline/details/WindowMenuController.h"
#include "timeline/window/MnemixModeWindow.h"
#include "ui/GradientFrame.h"
#include "ui/tests/UiTestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Seconds since 1970, the clock the stored dates and frame times count in.
double wallNow() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}
std::int64_t wallMillis() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The recorder checks the focus 0.15 s after the window monitor reports a
// change; its main thread, which also grabs and encodes the frames, can hold
// that check a second or two under the sanitizers on a loaded machine.
constexpr double focusLag = 4.0;
// How long each editor keeps the focus in the switching phase at least.
constexpr double minimumDwell = 6.0;
// The recorder flushes its movies every 30 s.
constexpr double flushPeriod = 30.0;
// The quiet stretches (pointer moves, no typing) early in the run and right
// after the relaunch, in which the recorder captures on its timer alone.
constexpr double quietSeconds = 12.0;

// ---------------------------------------------------------------------------
// Reading the stored files

namespace stored {

// Folders of the recordings folder that hold a recording (frame times or
// movies), by name, which sorts them by their first frame.
std::vector<fs::path> writerFolders(const fs::path& recordings) {
    std::vector<fs::path> folders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(recordings, error)) {
        if (!entry.is_directory()) continue;
        bool movies = fs::exists(entry.path() / "frames.pts");
        for (const auto& file : fs::directory_iterator(entry.path(), error))
            movies = movies || file.path().extension() == ".mov";
        if (movies) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::vector<fs::path> movies(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(folder, error))
        if (file.path().extension() == ".mov") out.push_back(file.path());
    std::sort(out.begin(), out.end());
    return out;
}

// "frames.pts": one little-endian int64 per flushed frame, seconds since 1970
// at 600 per second. Returned as seconds.
std::vector<double> frameTimes(const fs::path& folder) {
    std::vector<double> times;
    std::ifstream in(folder / "frames.pts", std::ios::binary);
    std::int64_t value = 0;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value)) times.push_back(value / 600.0);
    return times;
}

// How many frames decode from the start of the movie, frame k at position
// k x 10, stopping at the first that does not or at `limit`.
std::size_t decodableFrames(const fs::path& movie, std::size_t limit, std::string* error = nullptr) {
    mnemix::MovieDecoder decoder(movie.string());
    std::size_t count = 0;
    try {
        while (count < limit && decoder.frameAt(static_cast<std::int64_t>(count) * 10)) ++count;
    } catch (const mnemix::MovieDecoderError& e) {
        if (error) *error = e.what();
    }
    return count;
}

struct Decoded {
    std::size_t frames = 0;
    std::string error;
};

// Decodes the movies side by side, each once for the whole suite: under
// AddressSanitizer one full-size movie takes seconds.
std::vector<Decoded> decodeAll(const std::vector<std::pair<fs::path, std::size_t>>& movies) {
    static std::map<std::pair<fs::path, std::size_t>, Decoded> done;
    std::vector<std::future<Decoded>> running;
    for (const auto& request : movies) {
        if (done.count(request)) continue;
        running.push_back(std::async(std::launch::async, [request] {
            Decoded d;
            d.frames = decodableFrames(request.first, request.second, &d.error);
            return d;
        }));
    }
    std::size_t next = 0;
    std::vector<Decoded> out;
    for (const auto& request : movies) {
        if (!done.count(request)) done[request] = running[next++].get();
        out.push_back(done[request]);
    }
    return out;
}

std::optional<QImage> lastFrame(const fs::path& movie, std::size_t frames) {
    if (frames == 0) return std::nullopt;
    try {
        mnemix::MovieDecoder decoder(movie.string());
        return decoder.frameAt(static_cast<std::int64_t>(frames - 1) * 10);
    } catch (const mnemix::MovieDecoderError&) {
        return std::nullopt;
    }
}

std::vector<fs::path> databases(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.path().extension() == ".db") out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `fn` on a read-only connection of the database.
template <class F>
auto read(const fs::path& path, F&& fn) {
    mnemix::sql::Configuration configuration;
    configuration.readonly = true;
    configuration.maximumReaderCount = 1;
    auto pool = mnemix::sql::DatabasePool::open(path.string(), configuration);
    return pool->read(fn);
}

std::string integrity(const fs::path& path) {
    try {
        return read(path, [](mnemix::sql::Database& db) {
            return mnemix::sql::fetchValue<std::string>(db, "PRAGMA integrity_check").value_or("<no answer>");
        });
    } catch (const std::exception& e) {
        return std::string("cannot check: ") + e.what();
    }
}

std::int64_t count(const fs::path& db, const std::string& sql,
                   const mnemix::sql::StatementArguments& args = {}) {
    try {
        return read(db, [&](mnemix::sql::Database& d) {
            return mnemix::sql::fetchValue<std::int64_t>(d, sql, args).value_or(-1);
        });
    } catch (const std::exception& e) {
        std::printf("[e2e] %s: %s\n", sql.c_str(), e.what());
        return -1;
    }
}

// The crash-event log, one JSON object per line.
std::vector<json> crashEvents(const fs::path& file) {
    std::vector<json> events;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) events.push_back(json::parse(line, nullptr, false));
    return events;
}

// The holder of an flock on `file` as /proc/locks lists it; none when
// nobody holds one.
std::optional<pid_t> flockHolder(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, device;
        fields >> number >> kind;
        if (kind == "->") fields >> kind;  // a waiter
        fields >> mode >> access >> pid >> device;
        if (kind != "FLOCK") continue;
        const auto colon = device.rfind(':');
        if (colon == std::string::npos) continue;
        if (std::stoull(device.substr(colon + 1)) != info.st_ino) continue;
        return static_cast<pid_t>(std::stol(pid));
    }
    return std::nullopt;
}

// Whether another process holds the lock: a non-blocking attempt of our
// own, released at once when it succeeds.
bool lockedByAnother(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (taken) ::flock(fd, LOCK_UN);
    ::close(fd);
    return !taken;
}

}  // namespace stored

// ---------------------------------------------------------------------------
// Processes

// A /proc file's text; empty when the process ended while it was read
// (the read then fails with ESRCH, which the stream reports by throwing).
std::string procText(const fs::path& file) {
    try {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    } catch (const std::exception&) {
        return {};
    }
}

// The running recorders the app launched (zombies have no command line).
std::vector<pid_t> recorderPids(pid_t app) {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = procText(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent != app) continue;
        const std::string cmdline = procText(entry.path() / "cmdline");
        if (cmdline.find("-mode=recorder") != std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
}

bool runTool(const QString& program, const QStringList& arguments,
             std::chrono::milliseconds limit = testsupport::hangGuard) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForStarted(testsupport::hangGuardMs)) return false;
    testsupport::spinUntil([&] { return tool.state() == QProcess::NotRunning; }, limit);
    if (tool.state() != QProcess::NotRunning) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The title of the window that has the keyboard, as the window manager
// says; empty when none or xdotool fails.
std::string activeWindowTitle() {
    QProcess tool;
    tool.start("xdotool", {"getactivewindow", "getwindowname"});
    if (!tool.waitForFinished(testsupport::hangGuardMs) || tool.exitCode() != 0) return {};
    return tool.readAllStandardOutput().trimmed().toStdString();
}

// A window of another program to type into: this test program in its
// editor role.
struct Editor : testsupport::RoleWindow {
    QString title;
    QRect geometry;
    std::vector<std::string> words;  // one pair of words per visit before the kill
    // Light text on a dark background, as terminals and dark themes show it.
    bool dark = false;
    qint64 pid = 0;
    // Where the window manager put it, as the display lists it.
    QRectF bounds;

    bool start() {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PILVAR_E2E_TITLE", title);
        if (dark) environment.insert("PILVAR_E2E_DARK", "1");
        environment.insert("PILVAR_E2E_GEOMETRY", geometryText(geometry));
        const bool shown = startRole("EditorRole.DISABLED_Show", environment);
        pid = process ? process->processId() : 0;
        return shown;
    }

    void stop() { stopRole(); }
};

// A browser extension on loopback: calls the recorder and answers its calls
// by rule.
struct Extension {
    using Rule = std::function<std::optional<json>(const json& call)>;

    explicit Extension(std::uint16_t port) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            received(json::parse(text.toStdString(), nullptr, false));
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }

    bool connected() {
        return testsupport::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                                      testsupport::hangGuard);
    }

    std::optional<json> call(const std::string& function, const json& args) {
        const std::string id = "c" + std::to_string(++nextId);
        socket.sendTextMessage(QString::fromStdString(
            json{{"id", id}, {"type", "call"}, {"time", wallMillis()}, {"call", function}, {"args", args}}
                .dump()));
        if (!testsupport::spinUntil([&] { return answers.count(id) > 0; }, testsupport::hangGuard))
            return std::nullopt;
        return answers[id];
    }

    // One event of the browser; true when the recorder took it.
    bool event(const std::string& name, const std::vector<json>& args) {
        auto answer = call("app:listenerCalled", json{{"name", name}, {"args", json(args)}});
        return answer && answer->value("reply", json()) == json({{"ok", 1}});
    }

    void received(const json& message) {
        if (!message.is_object()) return;
        const std::string type = message.value("type", "");
        if (type == "reply" || type == "error") {
            answers[message.value("id", "")] = message;
            return;
        }
        if (type != "call") return;
        auto rule = rules.find(message.value("call", ""));
        if (rule == rules.end()) return;
        auto answer = rule->second(message);
        if (!answer) return;
        json out = *answer;
        out["id"] = message["id"];
        out["type"] = answer->contains("reply") ? "reply" : "error";
        out["time"] = wallMillis();
        socket.sendTextMessage(QString::fromStdString(out.dump()));
    }

    QWebSocket socket;
    std::map<std::string, Rule> rules;
    std::map<std::string, json> answers;
    int nextId = 0;
};

json tabJSON(std::int64_t id, std::int64_t windowId, std::int64_t index, bool active, const std::string& url,
             const std::string& title) {
    return {{"id", id},         {"windowId", windowId}, {"index", index},
            {"active", active}, {"url", url},           {"title", title}};
}

// ---------------------------------------------------------------------------
// The world: one run of the whole product

struct FocusSwitch {
    std::size_t editor = 0;
    double at = 0;
};

struct World {
    enum class Run { recording, windows };
    explicit World(Run kind) : kind(kind) {}
    const Run kind;

    // A short path: the rendezvous socket under XDG_RUNTIME_DIR must fit
    // the 108 bytes of a Unix socket address.
    QTemporaryDir home{QDir::tempPath() + "/e2e-XXXXXX"};
    std::unique_ptr<QProcess> app;
    QByteArray appErr, appOut;
    std::vector<Editor> editors;
    std::unique_ptr<QLabel> browserWindow;
    std::uint16_t webSocketPort = 0;
    double startedAt = wallNow();

    // What the run saw while it happened.
    std::vector<std::string> problems;  // steps that did not happen
    std::vector<FocusSwitch> switches;
    int typedKeys = 0;
    std::string sessionGuid;
    std::vector<std::string> visitEventsRefused;
    bool visitsPlayed = false;
    pid_t firstRecorder = 0, secondRecorder = 0;
    // The shared libraries of the first recorder's start that draw with GL.
    std::vector<std::string> recorderGLLibraries;
    double killedAt = 0;
    fs::path killedFolder;
    std::size_t flushedBeforeKill = 0;
    std::map<std::string, std::string> integrityAfterKill;
    std::optional<pid_t> lockHolder;
    bool lockBusy = false;
    struct Span {
        double from = 0, to = 0;
    };
    Span quietBefore, quietAfter;
    // Typed into the first editor after the relaunch.
    const std::string lateWords = "pepper thimble";
    // The words typed last, which the newest frames show.
    std::string lastWords;

    // The timeline opened on the run's frames (openTimeline).
    std::uint32_t timelineWindowId = 0;
    bool timelineAsked = false;
    // The X-Ray panel, from a drag over the timeline's frame until the
    // timeline closes it.
    bool xRayAsked = false;
    bool timelineBlockedBeforeShown = false;
    bool timelineOpened = false;
    bool timelineShowedNewest = false;
    // At the scale's left end: the span's first frame, before any typing
    // when the span began before it (none when the run crossed into a new
    // hour after the typing began).
    std::optional<bool> timelineEarlyFrameUntyped;
    bool timelineBackToNewest = false;
    // Ctrl+- zooms the strip out to the week, Ctrl+= back
    // (checkTimelineControls).
    bool timelineZoomedToWeek = false;
    bool timelineZoomedBackToDay = false;
    bool timelineLiked = false;
    // A dragged selection of the newest frame read in the X-Ray panel and
    // copied from it with Ctrl+C (copyFrameText).
    bool frameTextRead = false;
    bool frameTextCopied = false;
    bool timelineClosed = false;
    // The timeline, opened after the relaunch, asked for frames.
    bool timelineAskedAfterRelaunch = false;
    // Every window of the app seen on screen, by number.
    std::set<std::uint32_t> appWindowsSeen;
    // The search panel opened by its key (pressSearchKey, searchTypedWord).
    bool searchAsked = false;
    bool searchFoundTypedWord = false;
    // While the search panel stood after the timeline was shown and hidden
    // (searchTypedWord): the screen twice while nothing moved, and where the
    // app's windows and the others were.
    struct ScreenMoment {
        double from = 0, to = 0;
        QImage before, after;
        std::map<std::uint32_t, QRect> blocked;  // by window number
        std::vector<std::pair<std::string, QRect>> ordinary;
    };
    std::optional<ScreenMoment> searchMoment;
    // While the search panel had the keyboard (searchTypedWord).
    std::optional<Span> searchHadKeyboard;
    pid_t appPid = 0;
    // The Ask window over a fake model server (askAboutHistory): what its
    // SQL tool read of the recorded history and what the chat store kept.
    testsupport::FakeChatServer askModel;
    bool askAsked = false;
    bool askOpened = false;
    // The Transcription Models window opened by its address and read the
    // app's Models folder.
    bool modelsAsked = false;
    bool modelsOpened = false;
    bool modelsRefreshed = false;
    bool extensionsAsked = false;
    bool extensionsOpened = false;
    // The intro page, a web page window; the app still runs after it, also
    // as root.
    bool introAsked = false;
    bool introShown = false;
    bool runningAfterIntro = false;
    // Whether the app had the GL driver loaded before its first web page,
    // and after it.
    bool glDriverBeforeIntro = true;
    bool glDriverAfterIntro = false;
    bool webEngineBeforeIntro = true;
    bool webEngineAfterIntro = false;
    bool appWithoutEngineAfterIntro = false;
    std::string askToolResult;
    bool askAnswered = false;
    std::vector<std::string> askStored;
    // When the folder being written last grew at a flush.
    double lastFlushAt = 0;
    std::size_t lastFlushSize = 0;
    QTimer flushWatch;
    // The pause key (pauseAndResume): when the app had stopped capture and
    // when the key asked for it again.
    bool pausedByKey = false, resumedByKey = false, pauseAnsweredLate = false;
    double pausedAt = 0, resumeAskedAt = 0;
    bool framesAfterResume = false;
    // The pause a stopped recorder does not answer (pauseUnanswered).
    bool unansweredFailureLogged = false, unansweredFailureShown = false;
    bool lateAnswerStopped = false, resumedAfterFailure = false;
    bool statusPopupsAsked = false;
    // A Zoom meeting the recorder detects (callPrompt): the app's question
    // about it, and "Call ended!" when it ends.
    bool callPromptAsked = false;
    bool callPromptShown = false;
    bool callEndedShown = false;
    // The audio-capture key started and stopped a recording (captureKey).
    bool captureKeyStarted = false, captureKeyStopped = false;
    // The tag key's flow (tagKey): its windows are asked for while it runs.
    bool taggingAsked = false;
    bool tagKeyOverlay = false, tagKeyKinds = false, tagKeyStored = false;
    bool tagKeyFolderPage = false, tagKeyFolderMade = false;
    // A stored tag is confirmed in the status popup ("Tag saved!"), which
    // is asked for until it has gone.
    bool tagConfirmationAsked = false, tagKeyConfirmed = false;
    // The timeline's tag button tags the frame it shows (tagShownFrame).
    bool shownFrameTagged = false;
    double shownFrameTagPressedAt = 0;
    bool quitCleanly = false;
    int appExitCode = -1;
    bool recorderGoneAfterQuit = false;
    // The recorder answered the quit and ended by itself, not killed.
    bool recorderEndedNormally = false;

    // --- The fresh start as a user meets it: the log and the windows.
    // Windows of the app or a recorder on screen after the start-up ended.
    std::vector<std::string> unaskedWindows;
    // The floating button's window and what was seen of it and its menu.
    std::uint32_t floatingButtonNumber = 0;
    bool floatingMenuAsked = false;
    bool floatingOnAllDesktops = false;
    bool floatingAbove = false;
    bool floatingMenuOpened = false;
    bool floatingMenuPaused = false;
    bool floatingMenuResumed = false;
    // What a hover and a click on the button showed: the switcher's hint,
    // then the switcher, whose capture toggle pauses and resumes.
    bool switcherAsked = false;
    bool floatingHintShown = false;
    bool switcherOpened = false;
    bool switcherPaused = false;
    bool switcherResumed = false;
    bool switcherClosed = false;
    int windowSamples = 0;
    std::optional<double> startupEndedAt;
    QTimer windowWatch;
    // How much of the log the fresh start wrote (until the first recorder
    // had captured on its own for a while).
    std::uintmax_t freshStartLogSize = 0;
    // The app's TCP and UDP sockets after the fresh start, and those not on
    // the loopback.
    int appSockets = 0;
    std::vector<std::string> foreignSockets;

    // The one log file's text now.
    std::string logText() const {
        std::ifstream in(logFile());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path logFile() const {
        return fs::path(home.filePath("state").toStdString()) / "Pilvar" / "Pilvar.log";
    }

    // Samples the windows on screen once a second from two seconds after the
    // start-up ended (its "Preparing" panel fades then) until the app quits.
    void watchForUnaskedWindows() {
        QObject::connect(&windowWatch, &QTimer::timeout, [this] {
            if (!app || app->state() == QProcess::NotRunning) return;
            if (!startupEndedAt) {
                if (appErr.contains("zuvivOrez done")) startupEndedAt = wallNow();
                return;
            }
            if (wallNow() < *startupEndedAt + 2) return;
            const pid_t appPid = static_cast<pid_t>(app->processId());
            auto owners = recorderPids(appPid);
            owners.push_back(appPid);
            ++windowSamples;
            for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionOnScreenOnly)) {
                const auto owner = w.windowInfoDict.value(platform::WindowKey::ownerPID).toInt();
                if (std::find(owners.begin(), owners.end(), owner) == owners.end()) continue;
                const auto number = w.windowInfoDict.value(platform::WindowKey::number).toUInt();
                if (owner == appPid) appWindowsSeen.insert(number);
                // The status popup, once a pause was left unanswered (also
                // when a loaded machine kept the recorder past the bound).
                if ((statusPopupsAsked || appErr.contains("togglePausePlayRecording failed")) &&
                    w.title() == "Pilvar status")
                    continue;
                // The floating button is always there; its menu while hovered.
                if (w.title() == "Pilvar floating button") {
                    floatingButtonNumber = w.windowInfoDict.value(platform::WindowKey::number).toUInt();
                    continue;
                }
                if (floatingMenuAsked && w.title() == "Pilvar menu") continue;
                // The overlay, the kinds and the popover of the tag key.
                if (taggingAsked) continue;
                if (tagConfirmationAsked && w.title() == "Pilvar status") continue;
                if (switcherAsked && w.title() == "Pilvar task switcher") continue;
                if (callPromptAsked && w.title() == "Pilvar call details") continue;
                // The search panel, while its key asked for it.
                if (searchAsked && w.title() == "Search") continue;
                if (askAsked && w.title() == "Ask") continue;
                if (modelsAsked && w.title() == "Transcription Models") continue;
                if (extensionsAsked && w.title() == "Extensions") continue;
                // The intro window and the hint its closing shows.
                if (introAsked) continue;
                if (xRayAsked && w.title().rfind("X-Ray", 0) == 0) continue;
                // The timeline, while its key asked for it.
                if (timelineAsked && number == timelineWindowId) continue;
                const auto bounds =
                    platform::boundsFromDictionary(w.windowInfoDict.value(platform::WindowKey::bounds));
                const std::string seen = "'" + w.title() + "' of pid " + std::to_string(owner) + " at " +
                                         QString::number(wallNow() - startedAt, 'f', 1).toStdString() + " s" +
                                         (bounds ? " (" + std::to_string(int(bounds->width())) + "x" +
                                                       std::to_string(int(bounds->height())) + ")"
                                                 : std::string());
                if (std::find(unaskedWindows.begin(), unaskedWindows.end(), seen) == unaskedWindows.end())
                    unaskedWindows.push_back(seen);
            }
        });
        windowWatch.start(1000);
    }

    void markFreshStartEnd() {
        std::error_code error;
        freshStartLogSize = fs::file_size(logFile(), error);
        progress("the fresh start wrote " + std::to_string(freshStartLogSize) + " bytes of log");
    }

    // The base folder is named by the desktop account's uid.
    fs::path recordings() const {
        return fs::path(home.filePath("data").toStdString()) / "Tirnel" /
               ("Pilvar-" + mnemix::backend::desktopAccount()->uid) / "Recordings";
    }
    fs::path appDb() const { return recordings() / "app.db"; }
    fs::path edgeDBState() const { return fs::path(home.filePath("edgedb-standin").toStdString()); }
    static fs::path edgeDBStandIn() {
        return fs::path(PILVAR_TEST_FIXTURES).parent_path().parent_path() /
               "edgedb/tests/fixtures/edgedb-standin";
    }
    // The calls the EdgeDB stand-in holds.
    json edgeDBCalls() const {
        std::ifstream in(edgeDBState() / "calls.json");
        const json calls = json::parse(in, nullptr, false);
        return calls.is_array() ? calls : json::array();
    }
    fs::path eventLog() const {
        return fs::path(home.filePath("state").toStdString()) / "Pilvar" / "events.jsonl";
    }

    // The screen under the run's own name.
    void screenshot(const std::string& what) const {
        testsupport::saveScreenScreenshot(
            (kind == Run::recording ? "EndToEndRecording-" : "EndToEndWindows-") + what);
    }

    void progress(const std::string& text) const {
        std::printf("[e2e %6.1fs] %s\n", wallNow() - startedAt, text.c_str());
        std::fflush(stdout);
    }

    bool step(bool ok, const std::string& what) {
        if (!ok) {
            problems.push_back(what);
            progress("FAILED: " + what);
        }
        return ok;
    }

    std::size_t flushedFrames() const {
        std::size_t n = 0;
        for (const auto& folder : stored::writerFolders(recordings())) n += stored::frameTimes(folder).size();
        return n;
    }

    // The newest folder being written (it has a recorder's "recorder.pid";
    // a killed recorder leaves its own behind).
    std::optional<fs::path> openFolder() const {
        const auto folders = stored::writerFolders(recordings());
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
            if (fs::exists(*folder / "recorder.pid")) return *folder;
        return std::nullopt;
    }

    int handshakes() const { return static_cast<int>(appErr.count("recorderProcess.onHandshake")); }

    void wait(double seconds) { testsupport::spin(static_cast<int>(seconds * 1000)); }
    void waitUntil(double wallTime) {
        if (const double left = wallTime - wallNow(); left > 0) wait(left);
    }

    bool activate(std::size_t editor) {
        return runTool("xdotool", {"windowactivate", "--sync", QString::number(editors[editor].windowId)});
    }
    bool type(const std::string& text) {
        typedKeys += static_cast<int>(text.size());
        return runTool("xdotool", {"type", "--delay", "120", QString::fromStdString(text)});
    }

    void run() {
        QDir().mkpath(home.filePath("run"));
        QFile::setPermissions(home.filePath("run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!step(startWindows(), "the editor and browser windows show")) return;
        watchForUnaskedWindows();
        if (!step(startApp(), "the app starts and its recorder captures")) return quit();
        if (kind == Run::recording)
            recordingRun();
        else
            windowsRun();
        quit();
    }

    // The app's sockets that reach beyond this machine: a TCP socket of
    // the app whose far or near end is not the loopback.
    void checkAppSockets() {
        const std::string pid = std::to_string(app->processId());
        std::set<std::string> inodes;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + pid + "/fd", fs::directory_options::skip_permission_denied)) {
            std::error_code error;
            const std::string target = fs::read_symlink(fd.path(), error).string();
            if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
        }
        for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
            std::ifstream in("/proc/" + pid + "/net/" + table);
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                    timeout >> inode;
                if (!inodes.contains(inode)) continue;
                ++appSockets;
                // 127.x in the kernel's little-endian hex, ::1, or unbound.
                const auto loopback = [](const std::string& end) {
                    const std::string address = end.substr(0, end.find(':'));
                    return address.ends_with("7F") || address == "00000000000000000000000001000000" ||
                           address == "0000000000000000FFFF00000100007F" ||
                           address.find_first_not_of('0') == std::string::npos;
                };
                if (!loopback(local) || !loopback(remote))
                    foreignSockets.push_back(std::string(table) + " " + line);
            }
        }
    }

    void recordingRun() {
        // Flushed with the first chunk: the cadence the relaunch is compared to.
        quietStretch(quietBefore);
        markFreshStartEnd();
        if (!step(app->state() == QProcess::Running, "the app runs through the quiet stretch")) {
            progress("app log:\n" + appErr.right(6000).toStdString());
            return;
        }
        checkAppSockets();
        playVisits();
        switchFocus(4);
        pressSearchKey();
        screenshot("typed");
        if (killRecorderMidChunk() && step(awaitRelaunch(), "the app relaunches the recorder")) {
            checkLockAndDatabases();
            if (step(awaitNewFolder(), "the relaunched recorder starts a new folder"))
                quietStretch(quietAfter);
            typeAfterRelaunch();
        }
        floatingButton();
        timelineAfterRelaunch();
    }

    // Last, as it pauses capture while it is open: the timeline opened once
    // the recorder was relaunched asks the new recorder for its frames.
    void timelineAfterRelaunch() {
        if (killedFolder.empty() || !secondRecorder) return;
        progress("opening the timeline after the relaunch");
        const auto made = QRegularExpression("timeline window (\\d+)").match(QString::fromUtf8(appErr));
        if (!step(made.hasMatch(), "the app made the timeline window")) return;
        timelineWindowId = made.captured(1).toUInt();
        const auto asked = appErr.count("with PTS:");
        const auto countInLog = [&] {
            const std::string text = logText();
            std::size_t n = 0;
            for (auto at = text.find("with PTS:"); at != std::string::npos;
                 at = text.find("with PTS:", at + 1))
                ++n;
            return n;
        };
        const std::size_t askedInLog = countInLog();
        timelineAsked = true;
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+alt+m"});
        timelineAskedAfterRelaunch = testsupport::spinUntil(
            [&] { return appErr.count("with PTS:") > asked || countInLog() > askedInLog; },
            testsupport::hangGuard);
        wait(2);
        screenshot("timeline-after-relaunch");
        const auto disappeared = appOut.count("VIEW DID DISAPPEAR");
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+alt+m"});
        testsupport::spinUntil([&] { return appOut.count("VIEW DID DISAPPEAR") > disappeared; },
                               testsupport::hangGuard);
        wait(1);
        timelineAsked = false;
        step(timelineAskedAfterRelaunch, "the timeline asks the relaunched recorder for its frames");
    }

    // The first editor typed into twice, the second once between: enough
    // recorded for the windows to find, in stretches to cut by.
    void windowsRun() {
        switchFocus(3);
        openTimeline();
        searchTypedWord();
        askAboutHistory();
        transcriptionModels();
        extensionsWindow();
        introPage();
        callPrompt();
        captureKey();
        tagKey();
        pauseAndResume();
        pauseUnanswered();
    }

    bool startWindows() {
        progress("showing the windows");
        // The browser window is this program's; the extension below names
        // it with its bounds.
        browserWindow = std::make_unique<QLabel>("Pilvar news page");
        browserWindow->setWindowTitle("Pilvar news page");
        browserWindow->setGeometry(520, 620, 700, 380);
        browserWindow->show();
        editors.resize(2);
        editors[0].title = "Alder ledger";
        editors[0].geometry = QRect(40, 60, 600, 90);
        editors[0].words = {"lantern walnut", "harbor orchard"};
        editors[1].title = "Birch notebook";
        editors[1].geometry = QRect(980, 60, 600, 90);
        editors[1].words = {"violin copper", "meadow saddle"};
        editors[1].dark = true;
        for (auto& editor : editors)
            if (!editor.start()) return false;
        // Both editors are listed by the window manager.
        return testsupport::spinUntil(
            [&] {
                int found = 0;
                for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionAll))
                    for (auto& editor : editors)
                        if (w.title() == editor.title.toStdString()) {
                            ++found;
                            editor.bounds = platform::boundsFromDictionary(
                                                w.windowInfoDict.value(platform::WindowKey::bounds))
                                                .value_or(QRectF());
                        }
                return found == 2 && browserBounds().has_value();
            },
            testsupport::hangGuard);
    }

    std::optional<QRectF> browserBounds() const {
        for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionAll))
            if (w.title() == "Pilvar news page")
                return platform::boundsFromDictionary(w.windowInfoDict.value(platform::WindowKey::bounds));
        return std::nullopt;
    }

    bool startApp() {
        {
            platform::UserDefaults defaults("ai.t52.meta", home.filePath("config/Pilvar").toStdString());
            defaults.set("isOnboardingAccessibilityDone", true);
            defaults.set("isOnboardingScreenRecordingDone", true);
            // A returning user: the first start's product tour has its own test.
            defaults.set("isTourGuideSeen", true);
            defaults.set("recordingPaused", false);
            // The timeline's key has no default: Ctrl+Alt+M for this run.
            tavrinox::GlobalKeybindPreferences key;
            key.command = true;
            key.option = true;
            key.characters = "m";
            key.keyCode = 46;
            key.carbonFlags =
                tavrinox::GlobalKeybindPreferences::cmdKey | tavrinox::GlobalKeybindPreferences::optionKey;
            const std::string keyJSON = key.toJSON().dump();
            defaults.set("mnemixShortcut", platform::DefaultsData(keyJSON.begin(), keyJSON.end()));
            // The pause key: Ctrl+Alt+P.
            tavrinox::GlobalKeybindPreferences pause = key;
            pause.characters = "p";
            pause.keyCode = 35;
            const std::string pauseJSON = pause.toJSON().dump();
            defaults.set("pauseShortcut", platform::DefaultsData(pauseJSON.begin(), pauseJSON.end()));
            // The tag key: Ctrl+Alt+T.
            tavrinox::GlobalKeybindPreferences tag = key;
            tag.characters = "t";
            tag.keyCode = 17;
            const std::string tagJSON = tag.toJSON().dump();
            defaults.set("tagShortcut", platform::DefaultsData(tagJSON.begin(), tagJSON.end()));
            // The windows run has an EdgeDB: the tool's stand-in, whose state
            // folder keeps the calls its server was sent.
            if (kind == Run::windows) {
                fs::create_directories(edgeDBState());
                defaults.set("edgedbCLIPath", edgeDBStandIn().c_str());
            }
        }
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) return false;
            webSocketPort = probe.serverPort();
        }
        // The Ask window's model: a fake server that the registry's custom
        // backend names, read once at the launch.
        askModel.fallback = [](const testsupport::FakeChatServer::Request& request) {
            const auto messages = request.json()["messages"];
            if (messages.back().value("role", "") != "tool")
                return testsupport::FakeChatServer::Answer{
                    200,
                    {},
                    {testsupport::FakeChatServer::toolCall(
                         "e2e-1", 0, "call-1", "sql",
                         R"({"db":"history","sql":"select text from FrameOCR where text like '%lantern%' limit 1"})"),
                     testsupport::FakeChatServer::finish("e2e-1", "tool_calls")},
                    0,
                    {},
                    std::nullopt,
                    std::nullopt};
            return testsupport::FakeChatServer::textAnswer(
                "e2e-2", {"Your history shows: ", messages.back().value("content", "")}, 200);
        };
        const fs::path base = recordings().parent_path();
        fs::create_directories(base);
        fs::permissions(base, fs::perms::owner_all);
        if (kind == Run::recording) {
            // Folders others may enter, as an older version left them, on
            // a path another user can walk: the app closes them at start.
            fs::create_directories(recordings());
            for (const auto& folder : {base, recordings()}) ::chmod(folder.c_str(), 0755);
            for (fs::path up = base.parent_path(); up != fs::path(home.path().toStdString()).parent_path();
                 up = up.parent_path())
                ::chmod(up.c_str(), 0711);
        }
        {
            std::ofstream llms(base / "llms.json");
            llms << nlohmann::json{{"openRouterBackend", {{"key", ""}}},
                                   {"customBackends",
                                    {{{"id", "e2e"},
                                      {"name", "Test box"},
                                      {"scheme", "http"},
                                      {"host", "127.0.0.1"},
                                      {"path", "/v1"},
                                      {"port", askModel.port()},
                                      {"key", ""},
                                      {"supportedModels",
                                       {{{"_displayName", "Box model"},
                                         {"_apiName", "box/m"},
                                         {"_backendID", "e2e"},
                                         {"_reasoningEffort", "low"}}}}}}}}
                        .dump();
        }
        app = std::make_unique<QProcess>();
        QObject::connect(app.get(), &QProcess::readyReadStandardError,
                         [this] { appErr += app->readAllStandardError(); });
        QObject::connect(app.get(), &QProcess::readyReadStandardOutput,
                         [this] { appOut += app->readAllStandardOutput(); });
        auto environment = testsupport::privateHomeEnvironment(home.path(), home.filePath("run"));
        environment.insert("PILVAR_ALERT_ANSWER", "0");
        environment.insert("WEBSOCKET_PORT", QString::number(webSocketPort));
        if (kind == Run::windows)
            environment.insert("EDGEDB_STANDIN_STATE", QString::fromStdString(edgeDBState().string()));
        app->setProcessEnvironment(environment);
        progress("starting the app");
        app->start(PILVAR_TAVRINOX, {});
        if (!app->waitForStarted(testsupport::hangGuardMs)) return false;
        appPid = static_cast<pid_t>(app->processId());
        const bool capturing = testsupport::spinUntil(
            [&] { return openFolder().has_value() || app->state() == QProcess::NotRunning; }, 150s);
        const auto recorders = recorderPids(static_cast<pid_t>(app->processId()));
        if (!capturing || !openFolder() || recorders.size() != 1) {
            progress("app log:\n" + appErr.right(4000).toStdString());
            return false;
        }
        firstRecorder = recorders.front();
        std::istringstream maps(procText("/proc/" + std::to_string(firstRecorder) + "/maps"));
        for (std::string mapping; std::getline(maps, mapping);)
            for (const char* gl : {"/dri/", "libGLX_mesa", "libLLVM", "libEGL_mesa"})
                if (mapping.find(gl) != std::string::npos &&
                    std::find(recorderGLLibraries.begin(), recorderGLLibraries.end(), gl) ==
                        recorderGLLibraries.end())
                    recorderGLLibraries.push_back(gl);
        QObject::connect(&flushWatch, &QTimer::timeout, [this] {
            const auto folder = openFolder();
            const std::size_t size = folder ? stored::frameTimes(*folder).size() : 0;
            if (size > lastFlushSize) lastFlushAt = wallNow();
            lastFlushSize = size;
        });
        flushWatch.start(200);
        progress("recorder " + std::to_string(firstRecorder) + " writes " +
                 openFolder()->filename().string());
        return true;
    }

    // Connects as a browser extension with one window over the browser
    // window, then opens, replaces and closes visits and goes away.
    void playVisits() {
        progress("playing the extension's visits on port " + std::to_string(webSocketPort));
        const auto bounds = browserBounds();
        if (!step(bounds.has_value(), "the browser window is listed")) return;
        Extension ext(webSocketPort);
        if (!step(ext.connected(), "the extension connects")) return;
        const std::string news = "https://news.example/", docs = "https://docs.example/",
                          story = "https://news.example/story";
        const json window{
            {"id", 1},
            {"incognito", false},
            {"left", static_cast<int>(bounds->x())},
            {"top", static_cast<int>(bounds->y())},
            {"width", static_cast<int>(bounds->width())},
            {"height", static_cast<int>(bounds->height())},
            {"tabs",
             {tabJSON(11, 1, 0, true, news, "Pilvar news page"), tabJSON(12, 1, 1, false, docs, "Docs")}}};
        ext.rules["getAllWindows"] = [window](const json&) {
            return std::optional<json>(json{{"reply", json::array({json::array({window})})}});
        };
        ext.rules["getWindowEx"] = [window](const json&) {
            return std::optional<json>(json{{"reply", json::array({window})}});
        };
        ext.rules["activeTabForWindow"] = [](const json&) {
            return std::optional<json>(json{{"reply", json::array({{{"tab", {{"id", 11}}}}})}});
        };
        const std::int64_t started = wallMillis();
        ext.rules["getVisits"] = [news, started](const json& call) {
            json visits = json::array();
            if (call["args"].value("url", "") == news)
                visits.push_back({{"visitTime", started - 60'000}, {"transition", "typed"}});
            return std::optional<json>(json{{"reply", json::array({visits})}});
        };
        sessionGuid = "e2e-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const json args{{"userAgent",
                         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/120.0.0.0 Safari/537.36"},
                        {"sessionGuid", sessionGuid},
                        {"portName", "port-1"},
                        {"extensionId", "ext-1"},
                        {"version", "1.0.13"},
                        {"sessionStartedAt", started}};
        const auto connected = ext.call("connect", args);
        if (!step(
                connected && connected->value("type", "") == "reply",
                "the recorder answers connect: " + (connected ? connected->dump() : std::string("nothing"))))
            return;

        // The navigation of the news tab to the story replaces its visit.
        const std::int64_t at = wallMillis();
        const json nav{
            {"tabId", 11}, {"frameId", 0}, {"parentFrameId", -1}, {"url", story}, {"timeStamp", at}};
        json committed = nav;
        committed["transitionType"] = "link";
        committed["transitionQualifiers"] = json::array();
        // The window state is built after "connect": events wait for it.
        const bool ready =
            testsupport::spinUntil([&] { return ext.event("webNavigation.onBeforeNavigate", {nav}); },
                                   testsupport::hangGuard, 500ms);
        if (!step(ready, "the recorder takes the extension's events (its window state is built)")) return;
        const std::vector<std::pair<std::string, std::vector<json>>> events{
            {"webNavigation.onCommitted", {committed}},
            {"webNavigation.onDOMContentLoaded", {nav}},
            {"tabs.onUpdated",
             {11, {{"status", "complete"}}, tabJSON(11, 1, 0, true, story, "Pilvar news page")}},
            {"tabs.onRemoved", {12, {{"windowId", 1}, {"isWindowClosing", false}}}},
        };
        for (const auto& [name, eventArgs] : events)
            if (!ext.event(name, eventArgs)) visitEventsRefused.push_back(name);
        visitsPlayed = true;
        // The tab's new visit is written a moment later; a connection that
        // ends before drops the write with the tab.
        step(testsupport::spinUntil(
                 [&] {
                     return stored::count(appDb(), "SELECT count(*) FROM WebURL WHERE url = ?", {story}) > 0;
                 },
                 testsupport::hangGuard, 200ms),
             "the story's visit is stored while the extension is connected");
        // The extension goes: the story's visit ends as lost.
        ext.socket.close();
        step(testsupport::spinUntil(
                 [&] {
                     return stored::count(appDb(),
                                          "SELECT count(*) FROM WebURLVisit v JOIN WebURL u ON u.id = "
                                          "v.webURLId WHERE u.url = ? AND v.closeReason = 'lost'",
                                          {story}) > 0;
                 },
                 testsupport::hangGuard, 200ms),
             "the story's visit ends as lost when the extension goes");
        progress("visits played, refused events: " + std::to_string(visitEventsRefused.size()));
    }

    // Replaces the editor's text with `words` and waits until the recorder
    // has read them from the window. A window is read at most every 8 s and
    // only when more than 5 % of it changed: the small editors show one line
    // of a new pair of words per visit, typed after the capture that follows
    // the focus change (the timer's 2 s and a margin), so that reading sees
    // the old words and the next one all of the new.
    bool typeAndAwaitReading(std::size_t editor, const std::string& words) {
        const std::string title = editors[editor].title.toStdString();
        // On purpose, not a wait for a state: the capture after the focus
        // change must see the old words (2 s timer, and a margin).
        wait(2.5);
        typedKeys += 1;  // ctrl+a: the modifier is no key-down
        if (!step(runTool("xdotool", {"key", "--clearmodifiers", "ctrl+a"}) && type(words),
                  "xdotool types into " + title))
            return false;
        lastWords = words;
        const std::string first = words.substr(0, words.find(' '));
        return step(
            testsupport::spinUntil([&] { return hasReading(title, first); }, testsupport::hangGuard, 500ms),
            "the recorder reads '" + first + "' in " + title + " within 60 s");
    }

    bool hasReading(const std::string& title, const std::string& word) const {
        try {
            return stored::count(appDb(), "SELECT count(*) FROM FrameOCR WHERE title = ? AND text LIKE ?",
                                 {title, "%" + word + "%"}) > 0;
        } catch (const std::exception&) {
            return false;
        }
    }

    // A default global key pressed while an editor has the focus reaches
    // the app, whose search panel does not exist yet and says so.
    // The search panel's window on screen, if it is.
    bool searchPanelOnScreen() const {
        for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionOnScreenOnly))
            if (w.title() == "Search") return true;
        return false;
    }

    // The search key opens the panel over the editor; Escape hides it again.
    void pressSearchKey() {
        progress("pressing the search key");
        searchAsked = true;
        const bool shown =
            runTool("xdotool", {"key", "--clearmodifiers", "super+space"}) &&
            testsupport::spinUntil([&] { return searchPanelOnScreen(); }, testsupport::hangGuard);
        if (step(shown, "the search key opens the search panel while an editor has the focus")) {
            // Escape goes to the active window: on a busy machine the panel
            // is on screen a moment before it has the keyboard.
            if (!testsupport::spinUntil([&] { return activeWindowTitle() == "Search"; },
                                        testsupport::hangGuard))
                progress("the search panel is on screen but the keyboard is with '" + activeWindowTitle() +
                         "'");
            runTool("xdotool", {"key", "Escape"});
            step(testsupport::spinUntil([&] { return !searchPanelOnScreen(); }, testsupport::hangGuard),
                 "Escape hides the search panel");
        }
        searchAsked = false;
    }

    // A word typed in the first editor is found, and its tile's picture is
    // that editor's screen: the results read as one of the words typed there.
    void searchTypedWord() {
        progress("searching for a typed word");
        searchAsked = true;
        const std::string word = "lantern";
        const std::vector<std::string> editorWords{"lantern", "walnut", "harbor", "orchard"};
        // The window manager hands the keyboard back to an editor once the
        // timeline has gone; a panel shown before that loses it again.
        const auto editorActive = [&] {
            const std::string title = activeWindowTitle();
            return std::any_of(editors.begin(), editors.end(),
                               [&](const Editor& e) { return e.title.toStdString() == title; });
        };
        if (!testsupport::spinUntil(editorActive, testsupport::hangGuard))
            progress("no editor has the keyboard but '" + activeWindowTitle() + "'");
        // Typed keys go to the active window: on a busy machine the panel
        // can be on screen before it has the keyboard.
        const bool shown =
            runTool("xdotool", {"key", "--clearmodifiers", "super+space"}) &&
            testsupport::spinUntil([&] { return searchPanelOnScreen() && activeWindowTitle() == "Search"; },
                                   testsupport::hangGuard);
        if (!shown)
            progress(std::string("search panel ") + (searchPanelOnScreen() ? "on screen" : "not on screen") +
                     ", the keyboard with '" + activeWindowTitle() + "'");
        if (step(shown, "the search key opens the search panel with the keyboard")) {
            const double keyboardFrom = wallNow();
            runTool("xdotool", {"type", "--delay", "60", QString::fromStdString(word)});
            runTool("xdotool", {"key", "Return"});
            std::string text;
            searchFoundTypedWord = testsupport::spinUntil(
                [&] {
                    text = resultsText();
                    return std::any_of(editorWords.begin(), editorWords.end(),
                                       [&](const std::string& w) { return contains(text, w); });
                },
                testsupport::hangGuard);
            screenshot("search");
            // The timeline was shown and hidden, the floating button hidden
            // while it showed and shown again: the recorder must still leave
            // the button and the panel out.
            grabScreenMoment();
            step(searchFoundTypedWord,
                 "the search finds '" + word + "' with its screen as the thumbnail: " + text);
            if (activeWindowTitle() == "Search") searchHadKeyboard = Span{keyboardFrom, wallNow()};
            runTool("xdotool", {"key", "Escape"});
            testsupport::spinUntil([&] { return !searchPanelOnScreen(); }, testsupport::hangGuard);
        }
        searchAsked = false;
    }

    // The screen twice while nothing moves, with where the app's windows and
    // the others are: the frames recorded meanwhile are compared with it.
    void grabScreenMoment() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        ScreenMoment moment;
        for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionOnScreenOnly)) {
            const auto bounds =
                platform::boundsFromDictionary(w.windowInfoDict.value(platform::WindowKey::bounds));
            if (!bounds) continue;
            const QRect rect = bounds->toAlignedRect() & screen;
            const auto number = w.windowInfoDict.value(platform::WindowKey::number).toUInt();
            if (w.title() == "Search" || w.title() == "Pilvar floating button") moment.blocked[number] = rect;
            const bool editor = std::any_of(editors.begin(), editors.end(), [&](const Editor& e) {
                return e.title.toStdString() == w.title();
            });
            if (editor || w.title() == "Pilvar news page") moment.ordinary.emplace_back(w.title(), rect);
        }
        // Once the tiles' pictures have loaded: the screen the same in two
        // pictures a second apart (a text cursor's blink, on and off each
        // half second, looks the same then).
        const auto screenNow = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
        testsupport::spinUntil(
            [&] {
                const QImage earlier = screenNow();
                wait(1);
                return (moment.before = screenNow()) == earlier;
            },
            testsupport::hangGuard);
        moment.from = wallNow();
        // The panel stands until the recorder has stored a frame captured a
        // second in, which the frame check reads, and half a second before
        // the moment's end.
        testsupport::spinUntil(
            [&] {
                const double now = wallNow();
                for (const auto& folder : stored::writerFolders(recordings()))
                    for (const double t : stored::frameTimes(folder))
                        if (t >= moment.from + 1 && t <= now - 0.5) return true;
                return false;
            },
            testsupport::hangGuard, std::chrono::milliseconds(500));
        moment.after = screenNow();
        moment.to = wallNow();
        searchMoment = std::move(moment);
    }

    // A second start in the app's own world hands the address over.
    // By default a second start of the app; `launcher` names a desktop
    // launcher (xdg-open) that finds the app through the handler it
    // registered at its start.
    void openAddress(const QString& address, const QString& launcher = PILVAR_TAVRINOX) {
        QProcess second;
        second.setProcessEnvironment(app->processEnvironment());
        second.start(launcher, {address});
        testsupport::spinUntil([&] { return second.state() == QProcess::NotRunning; },
                               testsupport::hangGuard);
        if (second.state() != QProcess::NotRunning) second.kill();
        second.waitForFinished();
    }

    // "pilvar://transcriptionModels" opens the speech-model list, which reads
    // the availability of every model from the app's Models folder.
    void transcriptionModels() {
        progress("opening the transcription models");
        modelsAsked = true;
        const auto refreshesBefore = appOut.count("REFRESH STATUS");
        openAddress("pilvar://transcriptionModels", "xdg-open");
        modelsOpened = testsupport::spinUntil(
            [&] { return appWindowBounds("Transcription Models").has_value(); }, testsupport::hangGuard);
        if (step(modelsOpened,
                 "xdg-open pilvar://transcriptionModels opens the Transcription Models window")) {
            modelsRefreshed = testsupport::spinUntil(
                [&] { return appOut.count("REFRESH STATUS") > refreshesBefore; }, testsupport::hangGuard);
            step(modelsRefreshed, "the window reads the models' availability when it shows");
            wait(1);
            screenshot("transcription-models");
            runTool("xdotool", {"search", "--name", "^Transcription Models$", "windowclose"});
            testsupport::spinUntil([&] { return !appWindowBounds("Transcription Models"); },
                                   testsupport::hangGuard);
        }
        modelsAsked = false;
    }

    // "Extension Manager"'s address opens the Extensions window.
    void extensionsWindow() {
        progress("opening the extensions window");
        extensionsAsked = true;
        openAddress("pilvar://extensions", "xdg-open");
        std::optional<QRectF> bounds;
        extensionsOpened = testsupport::spinUntil(
            [&] { return (bounds = appWindowBounds("Extensions")).has_value(); }, testsupport::hangGuard);
        if (step(extensionsOpened, "xdg-open pilvar://extensions opens the Extensions window")) {
            wait(1);
            screenshot("extensions");
            runTool("xdotool", {"search", "--name", "^Extensions$", "windowclose"});
            testsupport::spinUntil([&] { return !appWindowBounds("Extensions"); }, testsupport::hangGuard);
        }
        extensionsAsked = false;
    }

    // "pilvar://intro" opens the intro, whose video is a web page: the web
    // windows' process starts with it and its web engine, which, as root,
    // would end that process at once with its sandbox on.
    void introPage() {
        progress("opening the intro page");
        introAsked = true;
        glDriverBeforeIntro = appMaps({"_dri.so", "libLLVM"});
        webEngineBeforeIntro = appMaps({"libQt6WebEngine"});
        openAddress("pilvar://intro", "xdg-open");
        introShown = testsupport::spinUntil(
            [&] { return webWindowBounds(" ").has_value() || app->state() == QProcess::NotRunning; },
            testsupport::hangGuard);
        // A bound, not a guard: an engine that ends its process (as root,
        // with its sandbox on) does so in its first seconds; a later end
        // would be missed here, never a pass refused.
        const bool engineLoaded = testsupport::spinUntil(
            [&] {
                const auto web = webWindowsProcess();
                return app->state() == QProcess::NotRunning || (web && maps(*web, {"libQt6WebEngineCore"}));
            },
            testsupport::hangGuard, 100ms);
        if (!engineLoaded) progress("the web engine was not loaded");
        // The page draws with the GL driver once the engine runs its page.
        glDriverAfterIntro = testsupport::spinUntil(
            [&] {
                const auto web = webWindowsProcess();
                return app->state() == QProcess::NotRunning || (web && maps(*web, {"_dri.so", "libLLVM"}));
            },
            testsupport::hangGuard, 100ms);
        const auto web = webWindowsProcess();
        runningAfterIntro = app->state() == QProcess::Running && web.has_value();
        glDriverAfterIntro = glDriverAfterIntro && runningAfterIntro;
        webEngineAfterIntro = runningAfterIntro && maps(*web, {"libQt6WebEngineCore"});
        appWithoutEngineAfterIntro = runningAfterIntro && !appMaps({"libQt6WebEngine", "_dri.so", "libLLVM"});
        if (step(introShown && runningAfterIntro,
                 "xdg-open pilvar://intro shows the intro and the app keeps running")) {
            screenshot("intro");
            // Asked again while a busy process has not closed it. The window
            // goes without its close (the hint a close shows would stand in
            // the next steps' way); the web windows' process's own test ends
            // one by a close.
            testsupport::askUntil(
                [&] {
                    runTool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(*web), "--name",
                                        "^ $", "windowclose"});
                },
                [&] { return !webWindowBounds(" "); }, testsupport::hangGuard, 10s, 100ms);
        }
        introAsked = false;
    }

    // Whether one of the files (with `all`: each of them) is in the maps of
    // the process: Mesa's driver and the LLVM of its software one, the web
    // engine.
    static bool maps(qint64 pid, const std::vector<std::string>& files, bool all = false) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::set<std::string> found;
        for (std::string line; std::getline(maps, line);)
            for (const auto& file : files)
                if (line.find(file) != std::string::npos) found.insert(file);
        return all ? found.size() == files.size() : !found.empty();
    }
    bool appMaps(const std::vector<std::string>& files, bool all = false) const {
        return maps(app->processId(), files, all);
    }
    // The app's web windows' process, while it runs.
    std::optional<qint64> webWindowsProcess() const {
        return testsupport::childRunning(app->processId(), QStringLiteral("TavrinoxWebWindows"));
    }

    std::size_t logCount(const std::string& line) const {
        const std::string log = logText();
        std::size_t n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }

    // A Zoom meeting starts: the recorder's call monitor finds it and the
    // app asks about it beside the floating button (the default "ask"
    // setting); when the meeting ends it says "Call ended!".
    void callPrompt() {
        progress("a Zoom meeting starts");
        callPromptAsked = true;
        statusPopupsAsked = true;
        meetingtest::MeetingStandIn meeting;
        if (!step(meeting.start(), "the meeting stand-in shows")) return;
        callPromptShown =
            testsupport::spinUntil([&] { return appWindowBounds("Pilvar call details").has_value(); }, 90s);
        if (step(callPromptShown, "the app asks about the detected meeting")) screenshot("call-prompt");
        if (!step(meeting.end(), "the meeting ends")) return;
        callEndedShown = testsupport::spinUntil([&] { return appWindowBounds("Pilvar status").has_value(); },
                                                testsupport::hangGuard);
        // Once it has faded in.
        if (step(callEndedShown, "the end of the call is shown")) {
            wait(1);
            screenshot("call-ended");
        }
        // The recording's end waits for its audio to be written, which on a
        // loaded machine took over a minute: this only guards against a hang.
        step(testsupport::spinUntil(
                 [&] { return logText().find("received: recordingStopped") != std::string::npos; },
                 3 * testsupport::hangGuard),
             "the meeting's recording stops");
        step(testsupport::spinUntil([&] { return !edgeDBCalls().empty(); }, testsupport::hangGuard),
             "the ended call reaches EdgeDB");
        // The status popup goes after its five seconds, before the next popup.
        testsupport::spinUntil([&] { return !appWindowBounds("Pilvar status"); }, testsupport::hangGuard);
    }

    // The audio-capture key (Ctrl+Alt+R by default) starts a recording
    // through the same switch as the menus, and stops it again.
    void captureKey() {
        progress("pressing the audio-capture key");
        const auto started = logCount("received: recordingStarted");
        const auto stopped = logCount("received: recordingStopped");
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+alt+r"});
        captureKeyStarted = testsupport::spinUntil(
            [&] { return logCount("received: recordingStarted") > started; }, testsupport::hangGuard);
        if (!step(captureKeyStarted, "the audio-capture key starts a recording")) return;
        // On purpose: a recording of a few seconds' sound, not an empty one.
        wait(2);
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+alt+r"});
        captureKeyStopped = testsupport::spinUntil(
            [&] { return logCount("received: recordingStopped") > stopped; }, testsupport::hangGuard);
        step(captureKeyStopped, "the key stops it again");
        testsupport::spinUntil([&] { return !appWindowBounds("Pilvar status"); }, testsupport::hangGuard);
    }

    // The tag key over the first editor: a drag across its text, "5" for a
    // todo, a typed note and the popover's Save (Return only breaks the
    // note's line) store the tag through the recorder.
    void tagKey() {
        progress("tagging with the tag key");
        taggingAsked = true;
        const auto shown = [](const char* title) {
            return runTool("xdotool", {"search", "--onlyvisible", "--name", title});
        };
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+alt+t"});
        tagKeyOverlay = testsupport::spinUntil([&] { return shown("^Pilvar tagging selection$"); },
                                               testsupport::hangGuard);
        if (!step(tagKeyOverlay, "the tag key opens the tagging selection")) {
            taggingAsked = false;
            return;
        }
        wait(1.5);
        const QRect& editor = editors[0].geometry;
        const QPoint from = editor.topLeft() + QPoint(10, 10);
        const QPoint to = editor.topLeft() + QPoint(300, 70);
        runTool("xdotool",
                {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"});
        for (int i = 1; i <= 4; ++i) {
            const QPoint at = from + (to - from) * i / 4;
            runTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
        }
        runTool("xdotool", {"mouseup", "1"});
        tagKeyKinds =
            testsupport::spinUntil([&] { return shown("^Pilvar tag kinds$"); }, testsupport::hangGuard);
        screenshot("tag-kinds");
        if (step(tagKeyKinds, "a drag on the selection opens the tag kinds")) {
            runTool("xdotool", {"key", "5"});
            wait(1.5);
            runTool("xdotool", {"type", "--delay", "60", "buy milk"});
            runTool("xdotool", {"key", "Return"});
            screenshot("tag-note");
            // The folder line (first after the note) opens the folder page;
            // its add row at the bottom makes "Groceries", which opens with
            // "File here" under its path bar. Those rows take no keyboard, so
            // they are clicked inside the popover, found among the app's
            // windows by its size (the page, its margins and the arrow).
            runTool("xdotool", {"key", "Tab", "space"});
            const auto findPopover = [&]() -> std::optional<QRect> {
                QProcess search;
                search.start("xdotool",
                             {"search", "--onlyvisible", "--pid", QString::number(app->processId())});
                if (!search.waitForFinished(testsupport::hangGuardMs)) return std::nullopt;
                for (const QByteArray& id : search.readAllStandardOutput().split('\n')) {
                    if (id.trimmed().isEmpty()) continue;
                    QProcess geometry;
                    geometry.start("xdotool",
                                   {"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())});
                    if (!geometry.waitForFinished(testsupport::hangGuardMs)) continue;
                    std::map<QByteArray, int> value;
                    for (const QByteArray& line : geometry.readAllStandardOutput().split('\n'))
                        if (const auto at = line.indexOf('='); at > 0)
                            value[line.left(at)] = line.mid(at + 1).toInt();
                    const QRect bounds(value["X"], value["Y"], value["WIDTH"], value["HEIGHT"]);
                    if (std::abs(bounds.width() - 340) <= 8 && std::abs(bounds.height() - 372) <= 8)
                        return bounds;
                }
                return std::nullopt;
            };
            // A loaded machine shows the page late: wait for it.
            std::optional<QRect> popover;
            testsupport::spinUntil(
                [&] {
                    popover = findPopover();
                    return popover.has_value();
                },
                testsupport::hangGuard, 200ms);
            screenshot("tag-folder-page");
            tagKeyFolderPage = step(popover.has_value(), "the folder line opens the popover's folder page");
            if (tagKeyFolderPage) {
                const auto click = [](QPoint at) {
                    runTool("xdotool",
                            {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
                };
                click(QPoint(popover->center().x(), popover->bottom() - 31));
                wait(1);
                runTool("xdotool", {"type", "--delay", "60", "Groceries"});
                screenshot("tag-folder-name");
                runTool("xdotool", {"key", "Return"});
                tagKeyFolderMade = testsupport::spinUntil(
                    [&] {
                        return stored::count(appDb(),
                                             "SELECT count(*) FROM Folder WHERE name = 'Groceries'") > 0;
                    },
                    testsupport::hangGuard);
                step(tagKeyFolderMade, "the add row of the folder page makes \"Groceries\"");
                wait(1.5);
                screenshot("tag-folder-groceries");
                click(QPoint(popover->center().x(), popover->top() + 90));
                wait(1.5);
                screenshot("tag-folder-filed");
            }
            // Back on the form the note has the keyboard again: the folder
            // row, Cancel, then Save.
            runTool("xdotool", {"key", "Tab", "Tab", "Tab", "space"});
            tagKeyStored = testsupport::spinUntil(
                [&] {
                    return stored::count(appDb(),
                                         "SELECT count(*) FROM TaggedMoment WHERE type = 'tag:todo' AND "
                                         "CAST(data AS TEXT) LIKE '%\"notes\":\"buy milk\"%'") > 0;
                },
                testsupport::hangGuard);
            if (step(tagKeyStored, "the kind, the note and Save store the todo")) {
                tagConfirmationAsked = true;
                tagKeyConfirmed = testsupport::spinUntil(
                    [&] { return appWindowBounds("Pilvar status").has_value(); }, testsupport::hangGuard);
                step(tagKeyConfirmed, "the stored todo is confirmed beside the floating button");
            }
        }
        runTool("xdotool", {"key", "Escape"});
        wait(2);
        taggingAsked = false;
        awaitTagConfirmationGone();
    }

    void awaitTagConfirmationGone() {
        if (!tagConfirmationAsked) return;
        testsupport::spinUntil([&] { return !appWindowBounds("Pilvar status"); }, testsupport::hangGuard);
        tagConfirmationAsked = false;
    }

    // The timeline's own tag button, clicked: Return takes the whole shown
    // screen, "1" the plain tag, and Save stores it for the frame shown.
    // The button sits third from the right of the toolbar: the settings
    // button 24 from the edge, then the location and tag buttons, each 40
    // wide with 16 between, 40 from the top.
    void tagShownFrame() {
        progress("tagging the shown frame");
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QPoint button(screen.right() + 1 - 24 - 40 - 2 * (16 + 40) + 20, screen.top() + 40 + 20);
        shownFrameTagPressedAt = wallNow();
        runTool("xdotool",
                {"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"});
        const bool overlay = testsupport::spinUntil(
            [&] {
                return runTool("xdotool",
                               {"search", "--onlyvisible", "--name", "^Pilvar tagging selection$"});
            },
            testsupport::hangGuard);
        if (!step(overlay, "the timeline's tag button opens the tagging selection")) return;
        wait(1.5);
        runTool("xdotool", {"key", "Return"});
        wait(1.5);
        screenshot("timeline-tag-kinds");
        runTool("xdotool", {"key", "1"});
        wait(1.5);
        runTool("xdotool", {"key", "Tab", "Tab", "Tab", "space"});
        shownFrameTagged = testsupport::spinUntil(
            [&] {
                return stored::count(appDb(), "SELECT count(*) FROM TaggedMoment WHERE type = 'tag:tag'") > 0;
            },
            testsupport::hangGuard);
        screenshot("timeline-tagged");
        if (step(shownFrameTagged, "the timeline's tag button stores a tag of the shown frame"))
            tagConfirmationAsked = true;
        wait(1);
        awaitTagConfirmationGone();
    }

    // "pilvar://chat" from a second start opens Ask in the running app; the
    // model picked there is the fake server's, which asks for one SQL call
    // over the recorded history and then answers with what it got.
    void askAboutHistory() {
        progress("asking about the history");
        askAsked = true;
        auto& model = askModel;
        const fs::path base = recordings().parent_path();
        openAddress("pilvar://chat");
        std::optional<QRectF> window;
        askOpened = testsupport::spinUntil([&] { return (window = appWindowBounds("Ask")).has_value(); },
                                           testsupport::hangGuard);
        if (!step(askOpened, "pilvar://chat opens the Ask window")) {
            askAsked = false;
            return;
        }
        wait(1);
        // Clicks at points of the window's own area (900 by 700): the
        // model picker at the toolbar's left, the input field at the bottom.
        const auto clickAt = [&](int x, int y) {
            return runTool("xdotool",
                           {"search", "--name", "^Ask$", "windowactivate", "--sync", "mousemove", "--window",
                            "%1", QString::number(x), QString::number(y), "click", "1"});
        };
        clickAt(150, 17);
        wait(1);
        runTool("xdotool", {"type", "--delay", "60", "Box"});
        runTool("xdotool", {"key", "Return"});
        wait(1);
        clickAt(400, 664);
        runTool("xdotool", {"type", "--delay", "40", "What did I type about lanterns?"});
        runTool("xdotool", {"key", "Return"});
        askAnswered = testsupport::spinUntil(
            [&] {
                if (model.requests.size() < 2) return false;
                const auto last = model.requests[1].json()["messages"].back();
                askToolResult = last.value("content", "");
                return true;
            },
            testsupport::hangGuard);
        wait(2);
        screenshot("ask");
        step(askAnswered, "the question runs the SQL tool over the recorded history: " + askToolResult);
        if (!askAnswered) progress("the app's output:\n" + appOut.right(3000).toStdString());
        const fs::path store = base / "CoreData" / "Pilvar.sqlite";
        testsupport::spinUntil(
            [&] {
                askStored.clear();
                try {
                    auto pool = mnemix::sql::DatabasePool::open(store.string(), [] {
                        mnemix::sql::Configuration c;
                        c.readonly = true;
                        return c;
                    }());
                    pool->read([&](mnemix::sql::Database& db) {
                        auto s = db.makeStatement("select text from AIChatMessage order by id");
                        while (s.step()) askStored.push_back(s.columnValue(0).toText());
                    });
                } catch (const std::exception&) {
                }
                return askStored.size() >= 3;
            },
            testsupport::hangGuard);
        runTool("xdotool", {"mousemove", "5", "5"});
        runTool("xdotool", {"search", "--name", "^Ask$", "windowclose"});
        testsupport::spinUntil([&] { return !appWindowBounds("Ask"); }, testsupport::hangGuard);
        askAsked = false;
    }

    // The text Tesseract reads off the search panel's results, below its
    // query field and filter buttons (the top 130 points), enlarged so that
    // the thumbnails' small text reads too. A thumbnail's picture is read
    // only on white: the dark panel and the thumbnails' dark margins (all
    // that is dark and reaches the area's corners) turn white first.
    std::string resultsText() const {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return {};
        for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionOnScreenOnly)) {
            if (w.title() != "Search") continue;
            const auto bounds =
                platform::boundsFromDictionary(w.windowInfoDict.value(platform::WindowKey::bounds));
            if (!bounds) return {};
            const QRect area = bounds->toRect().adjusted(0, 130, 0, 0);
            QImage image = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
            std::vector<bool> seen(static_cast<std::size_t>(image.width()) * image.height());
            // From each corner: a window frame's light edge can lie on one.
            const int right = image.width() - 6, bottom = image.height() - 6;
            std::vector<QPoint> next{{5, 5}, {right, 5}, {5, bottom}, {right, bottom}};
            while (!next.empty()) {
                const QPoint p = next.back();
                next.pop_back();
                if (!image.rect().contains(p)) continue;
                const auto index = static_cast<std::size_t>(p.y()) * image.width() + p.x();
                if (seen[index] || qGray(image.pixel(p)) >= 90) continue;
                seen[index] = true;
                image.setPixel(p, qRgb(255, 255, 255));
                next.insert(next.end(),
                            {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)});
            }
            mnemix::TesseractEngine engine("eng");
            engine.setImage(image.scaled(image.size() * 3, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            return engine.recognize().value_or("");
        }
        return {};
    }

    // The editors get the focus in turn, new words at each visit.
    void switchFocus(std::size_t visits) {
        progress("switching focus between the editors");
        for (std::size_t visit = 0; visit < visits; ++visit) {
            const std::size_t editor = visit % 2;
            if (!step(activate(editor), "xdotool activates " + editors[editor].title.toStdString())) return;
            const double at = wallNow();
            switches.push_back({editor, at});
            typeAndAwaitReading(editor, editors[editor].words[visit / 2]);
            waitUntil(at + minimumDwell);
            progress("visit " + std::to_string(visit + 1) + " of " + editors[editor].title.toStdString() +
                     ": " + QString::number(wallNow() - at, 'f', 1).toStdString() + " s");
        }
        progress("switching done, " + std::to_string(flushedFrames()) + " frames flushed so far");
    }

    // Kills the recorder a few seconds after a flush, well before the next,
    // so that its folder holds flushed frames and unflushed ones.
    bool killRecorderMidChunk() {
        progress("waiting for the middle of a chunk");
        const auto folder = openFolder();
        if (!step(folder.has_value(), "a folder is being written before the kill")) return false;
        const bool mid = testsupport::spinUntil(
            [&] {
                const double since = wallNow() - lastFlushAt;
                return lastFlushAt > 0 && since >= 4 && since <= flushPeriod - 10;
            },
            testsupport::hangGuard);
        if (!step(mid, "the recorder flushes on its period")) return false;
        const std::size_t flushed = stored::frameTimes(*folder).size();
        const auto recorders = recorderPids(static_cast<pid_t>(app->processId()));
        if (!step(recorders == std::vector<pid_t>{firstRecorder}, "the first recorder still runs"))
            return false;
        killedAt = wallNow();
        ::kill(firstRecorder, SIGKILL);
        killedFolder = *folder;
        flushedBeforeKill = stored::frameTimes(*folder).size();
        step(flushedBeforeKill == flushed, "no flush at the moment of the kill");
        progress("killed recorder " + std::to_string(firstRecorder) + " " +
                 QString::number(killedAt - lastFlushAt, 'f', 1).toStdString() + " s after a flush, with " +
                 std::to_string(flushedBeforeKill) + " frames flushed in " + folder->filename().string());
        return true;
    }

    bool awaitRelaunch() {
        const int before = handshakes();
        const bool relaunched = testsupport::spinUntil(
            [&] {
                const auto pids = recorderPids(static_cast<pid_t>(app->processId()));
                if (pids.size() == 1 && pids.front() != firstRecorder) secondRecorder = pids.front();
                return secondRecorder != 0 && handshakes() > before;
            },
            90s);
        if (!relaunched) {
            progress("app log:\n" + appErr.right(4000).toStdString());
            return false;
        }
        progress("recorder " + std::to_string(secondRecorder) + " relaunched");
        return true;
    }

    void checkLockAndDatabases() {
        const fs::path lock = recordings() / "recorder.lock";
        testsupport::spinUntil([&] { return (lockHolder = stored::flockHolder(lock)) == secondRecorder; },
                               testsupport::hangGuard);
        lockBusy = stored::lockedByAnother(lock);
        progress("recorder.lock held by " +
                 (lockHolder ? std::to_string(*lockHolder) : std::string("nobody")));
        for (const auto& db : stored::databases(recordings()))
            integrityAfterKill[fs::relative(db, recordings()).string()] = stored::integrity(db);
    }

    bool awaitNewFolder() {
        return testsupport::spinUntil(
            [&] {
                const auto folder = openFolder();
                return folder && *folder != killedFolder;
            },
            testsupport::hangGuard);
    }

    // No typing for a while: the recorder captures on its timer alone. The
    // pointer moves, as a user's would.
    void quietStretch(Span& span) {
        progress("quiet stretch");
        span.from = wallNow() + 1;
        for (int i = 0; wallNow() < span.from + quietSeconds; ++i) {
            runTool("xdotool",
                    {"mousemove", QString::number(200 + 60 * (i % 10)), QString::number(700 + 20 * (i % 3))});
            wait(2);
        }
        span.to = wallNow();
    }

    void typeAfterRelaunch() {
        progress("typing after the relaunch");
        if (!step(activate(0), "xdotool activates the first editor after the relaunch")) return;
        typeAndAwaitReading(0, lateWords);
        screenshot("late");
    }

    // The text Tesseract reads off the whole screen.
    static std::string screenText() {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return {};
        mnemix::TesseractEngine engine("eng");
        engine.setImage(screen->grabWindow(0).toImage());
        return engine.recognize().value_or("");
    }
    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    // Clicks the slider's time scale at `fraction` of its length: the slider
    // runs 20 points from the view's sides, 10 above its bottom; its scale
    // 24 inside the slider's sides, 32 below its top, 26 high.
    void clickScale(double fraction) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const int left = screen.left() + 20 + 24;
        const int right = screen.right() + 1 - 20 - 24;
        const int x = left + static_cast<int>(fraction * (right - left));
        const int y = screen.bottom() + 1 - 10 - MnemixSliderHeight + 32 + 13;
        runTool("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
    }
    static constexpr int MnemixSliderHeight = 68;

    // The strip follows the zoom keys: the range label at week zoom and back
    // at day zoom.
    void checkTimelineControls() {
        // This week by the calendar the app counts weeks with.
        const int week = mnemix::component(mnemix::Date::now(), mnemix::CalendarComponent::weekOfYear);
        const std::string weekTitle = "Week " + std::to_string(week);
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+minus"});
        timelineZoomedToWeek =
            testsupport::spinUntil([&] { return contains(screenText(), weekTitle); }, testsupport::hangGuard);
        screenshot("timeline-week");
        step(timelineZoomedToWeek, "Ctrl+- zooms the strip out to this week");
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+equal"});
        timelineZoomedBackToDay = testsupport::spinUntil([&] { return !contains(screenText(), weekTitle); },
                                                         testsupport::hangGuard);
        step(timelineZoomedBackToDay, "Ctrl+= zooms back in to the day");
    }

    // The timeline's hot key opens the timeline full screen on the frames the
    // run recorded; the slider moves it to the span's first frame and back to
    // the newest; the key closes it again.
    void openTimeline() {
        progress("opening the timeline");
        const auto made = QRegularExpression("timeline window (\\d+)").match(QString::fromUtf8(appErr));
        if (!step(made.hasMatch(), "the app made the timeline window")) return;
        timelineWindowId = made.captured(1).toUInt();
        // Named to the recorder (which logs it to the one log file) before
        // the key shows it.
        const std::string blocked = "blockWindowID " + std::to_string(timelineWindowId);
        timelineBlockedBeforeShown = testsupport::spinUntil(
            [&] {
                std::ifstream in(logFile());
                const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                return log.find(blocked) != std::string::npos;
            },
            testsupport::hangGuard);
        const std::string firstWord = lastWords.substr(0, lastWords.find(' '));
        timelineAsked = true;
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+alt+m"});
        // The hide-controls hint is the timeline's own text on the screen.
        std::string text;
        timelineOpened = testsupport::spinUntil(
            [&] { return contains(text = screenText(), "latest frames") && contains(text, firstWord); }, 90s);
        screenshot("timeline-newest");
        if (!step(timelineOpened, "the hot key opens the timeline on the newest frame")) {
            progress("screen text: " + text);
            return;
        }
        timelineShowedNewest = true;

        // The span is the hour of now; its first recorded frame comes before
        // the first typing when the run began in this hour.
        const QDateTime now = QDateTime::currentDateTime();
        const double hourStart = QDateTime(now.date(), QTime(now.time().hour(), 0)).toSecsSinceEpoch();
        double firstInHour = 0;
        for (const auto& folder : stored::writerFolders(recordings()))
            for (const double t : stored::frameTimes(folder))
                if (t >= hourStart && (firstInHour == 0 || t < firstInHour)) firstInHour = t;
        const bool beforeTyping =
            firstInHour > 0 && !switches.empty() && firstInHour < switches.front().at - 1;
        clickScale(0.0);
        const std::string early = editors[0].words[0].substr(0, editors[0].words[0].find(' '));
        const bool moved = testsupport::spinUntil([&] { return !contains(text = screenText(), firstWord); },
                                                  testsupport::hangGuard);
        screenshot("timeline-first");
        step(moved, "the slider's left end shows a frame from before the last typing");
        if (moved && beforeTyping) timelineEarlyFrameUntyped = !contains(text, early);
        clickScale(0.995);
        timelineBackToNewest =
            testsupport::spinUntil([&] { return contains(screenText(), firstWord); }, testsupport::hangGuard);
        screenshot("timeline-last");
        step(timelineBackToNewest, "the slider's right end shows the last typing again");
        copyFrameText(lastWords);
        searchTimeline();
        checkTimelineControls();
        likeTimelineFrame();
        tagShownFrame();

        const auto disappeared = appOut.count("VIEW DID DISAPPEAR");
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+alt+m"});
        timelineClosed = testsupport::spinUntil(
            [&] { return appOut.count("VIEW DID DISAPPEAR") > disappeared; }, testsupport::hangGuard);
        // The window watcher may flag it again only while it is on screen.
        const auto timelineOnScreen = [&] {
            for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionOnScreenOnly))
                if (w.windowInfoDict.value(platform::WindowKey::number).toUInt() == timelineWindowId)
                    return true;
            return false;
        };
        if (timelineClosed)
            testsupport::spinUntil([&] { return !timelineOnScreen(); }, testsupport::hangGuard);
        timelineAsked = false;
        xRayAsked = false;
        step(timelineClosed, "the hot key closes the timeline");
    }

    // A drag over the shown frame reads its text in the X-Ray panel, which
    // comes up in front of the full-screen timeline; a click into its text,
    // Ctrl+A and Ctrl+C put the text on the clipboard another program reads.
    void copyFrameText(const std::string& words) {
        progress("copying the text of the frame");
        xRayAsked = true;
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Below the toolbar, above the slider, the whole width of the frame.
        const QPoint from = screen.topLeft() + QPoint(12, 100), to = screen.bottomRight() - QPoint(12, 180);
        const auto drag = [&] {
            runTool("xdotool",
                    {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"});
            for (int i = 1; i <= 6; ++i) {
                const QPoint at = from + (to - from) * i / 6;
                runTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
            }
            runTool("xdotool", {"mouseup", "1"});
        };
        std::optional<std::uint32_t> panel;
        const auto panelShown = [&] {
            QProcess search;
            search.start("xdotool", {"search", "--onlyvisible", "--name", "^X-Ray$"});
            if (!search.waitForFinished(testsupport::hangGuardMs) || search.exitCode() != 0) return false;
            const auto ids = search.readAllStandardOutput().trimmed().split('\n');
            panel = ids.isEmpty() ? std::nullopt : std::optional(ids.last().toUInt());
            return panel && *panel != 0;
        };
        // The text selection takes frames once their text boxes are found,
        // which a loaded machine does late: a drag before that selects
        // nothing, and is made again.
        frameTextRead = testsupport::askUntil(drag, panelShown, 120s, 15s, 100ms);
        // The title reads "X-Ray" again once the engine has read.
        if (frameTextRead) testsupport::spinUntil([] { return false; }, 3s);
        screenshot("xray-over-timeline");
        if (!step(frameTextRead, "a drag over the frame opens the X-Ray panel above the timeline")) return;
        QProcess geometry;
        geometry.start("xdotool", {"getwindowgeometry", "--shell", QString::number(*panel)});
        geometry.waitForFinished(testsupport::hangGuardMs);
        int x = 0, y = 0, width = 0, height = 0;
        for (const QByteArray& line : geometry.readAllStandardOutput().split('\n')) {
            const auto value = line.mid(line.indexOf('=') + 1).toInt();
            if (line.startsWith("X=")) x = value;
            if (line.startsWith("Y=")) y = value;
            if (line.startsWith("WIDTH=")) width = value;
            if (line.startsWith("HEIGHT=")) height = value;
        }
        // The text lies in the panel's lower half, above the Clear button;
        // asked again while the engine has not filled it yet.
        const auto copy = [&] {
            runTool("xdotool", {"mousemove", QString::number(x + width / 2),
                                QString::number(y + height * 3 / 5), "click", "1"});
            runTool("xdotool", {"key", "--clearmodifiers", "ctrl+a"});
            runTool("xdotool", {"key", "--clearmodifiers", "ctrl+c"});
        };
        // Any of the words typed last: the panel reads what the frame shows.
        const QStringList typed = QString::fromStdString(words).split(' ', Qt::SkipEmptyParts);
        std::optional<QString> copied;
        frameTextCopied = testsupport::askUntil(
            copy,
            [&] {
                copied = testsupport::clipboardSeenByOthers();
                if (!copied) return false;
                for (const QString& word : typed)
                    if (copied->contains(word)) return true;
                return false;
            },
            testsupport::hangGuard, 10s, 100ms);
        screenshot("xray-copied");
        if (!frameTextCopied) {
            QProcess targets;
            targets.start("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"});
            targets.waitForFinished(testsupport::hangGuardMs);
            progress("clipboard: " + (copied ? "'" + copied->toStdString() + "'" : std::string("none")) +
                     ", targets " + targets.readAllStandardOutput().simplified().toStdString() +
                     ", in front '" + activeWindowTitle() + "'");
        }
        step(frameTextCopied, "Ctrl+C in the X-Ray panel puts the frame's text on the clipboard");
        // The panel closes with the window manager's close key, and the
        // timeline takes the keys again.
        runTool("xdotool", {"windowactivate", "--sync", QString::number(*panel)});
        runTool("xdotool", {"key", "--clearmodifiers", "alt+F4"});
        const bool panelClosed = testsupport::spinUntil(
            [&] {
                return !runTool("xdotool", {"search", "--onlyvisible", "--name", "^X-Ray$"});
            },
            testsupport::hangGuard);
        if (!panelClosed) progress("the X-Ray panel stayed open");
        runTool("xdotool", {"windowactivate", "--sync", QString::number(timelineWindowId)});
    }

    // L likes the shown frame: the recorder stores the moment, the timeline
    // reads its moments again, marks it and shows its hint.
    void likeTimelineFrame() {
        progress("liking the shown frame");
        runTool("xdotool", {"key", "--clearmodifiers", "l"});
        // The recorder stores the like; the hint it brings ("This frame was
        // liked.") is too small a line for the screen's OCR: the screenshot
        // shows it.
        timelineLiked = testsupport::spinUntil(
            [&] {
                return stored::count(appDb(), "SELECT count(*) FROM TaggedMoment WHERE type = 'tag:like'") >
                       0;
            },
            testsupport::hangGuard);
        if (timelineLiked)
            testsupport::spinUntil([&] { return false; }, 2s);  // the marks follow the stored like
        screenshot("timeline-liked");
        step(timelineLiked, "L likes the shown frame through the recorder");
    }

    // The timeline's search bar: its toolbar button opens it, Return narrows
    // the timeline to the periods a window of that title had the focus and
    // says so in the hint; Escape drops the search again.
    void searchTimeline() {
        progress("searching the timeline");
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const auto focused = appOut.count("searchField\n");
        runTool("xdotool", {"mousemove", QString::number(screen.left() + 80 + 20),
                            QString::number(screen.top() + 40 + 20), "click", "1"});
        // Keys typed before the field has the keyboard would go to the
        // timeline's own keys.
        if (!testsupport::spinUntil([&] { return appOut.count("searchField\n") > focused; },
                                    testsupport::hangGuard))
            progress("the search field did not say it has the keyboard");
        // The field taking the keyboard opens the filter panel under the bar,
        // its first section listing the recorded applications (the editors'
        // program; the app's own windows are never recorded). The panel's
        // small type reads unevenly, each word missed now and then: the
        // program's name and two of the panel's other words are enough.
        std::string panelText;
        // The editors are this test program's windows: the application the
        // recorder names is the program's file name.
        const std::string programName =
            QCoreApplication::applicationFilePath().section('/', -1).toStdString();
        const bool panel = testsupport::spinUntil(
            [&] {
                panelText = screenText();
                const auto read =
                    std::ranges::count_if(std::array{"Application", "Date", "Location", "Clear all"},
                                          [&](const char* w) { return contains(panelText, w); });
                return read >= 2 && contains(panelText, programName);
            },
            testsupport::hangGuard);
        screenshot("timeline-filters");
        if (!step(panel, "the timeline's search bar opens the filter panel"))
            progress("screen text: " + panelText);
        const std::string word = editors[1].title.toStdString().substr(0, editors[1].title.indexOf(' '));
        runTool("xdotool", {"type", "--delay", "30", QString::fromStdString(word)});
        runTool("xdotool", {"key", "Return"});
        std::string text;
        const bool found = testsupport::spinUntil(
            [&] { return contains(text = screenText(), "Search: " + word); }, testsupport::hangGuard);
        screenshot("timeline-search");
        if (!step(found, "the timeline's search bar finds the periods of a window by its title"))
            progress("screen text: " + text);
        runTool("xdotool", {"key", "Escape"});
        step(testsupport::spinUntil([&] { return !contains(screenText(), "Search: " + word); },
                                    testsupport::hangGuard),
             "Escape in the timeline's search bar drops the search");
    }

    // The frames stored with a capture time after `after`.
    std::size_t framesAfter(double after) const {
        std::size_t n = 0;
        for (const auto& folder : stored::writerFolders(recordings()))
            for (const double t : stored::frameTimes(folder)) n += t > after;
        return n;
    }

    // Presses the pause key and waits for the app to log the request that
    // brings the recorder in line ("stop()" or "start()").
    bool pressPauseKey(const char* request) {
        const auto before = appErr.count(request);
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+alt+p"});
        return testsupport::spinUntil([&] { return appErr.count(request) > before; }, testsupport::hangGuard);
    }

    // The pause key stops capture; a while later it starts it again, and
    // frames are stored again.
    void pauseAndResume() {
        progress("pausing with the pause key");
        const auto failures = appErr.count("togglePausePlayRecording failed");
        pausedByKey = pressPauseKey("recorderCommunicator?.stop()");
        if (!step(pausedByKey, "the pause key stops capture")) return;
        pausedAt = wallNow();
        // Long enough for several frames at the 2 s cadence.
        wait(15);
        resumeAskedAt = wallNow();
        resumedByKey = pressPauseKey("recorderCommunicator?.start()");
        if (!step(resumedByKey, "the pause key starts capture again")) return;
        // A loaded machine can keep the recorder's answer past the key's
        // bound: then the failure is shown and the late answer still acts,
        // which the stored frames below prove as well.
        pauseAnsweredLate = appErr.count("togglePausePlayRecording failed") > failures;
        if (pauseAnsweredLate) progress("the recorder answered the pause key after its bound");
        framesAfterResume = testsupport::spinUntil([&] { return framesAfter(resumeAskedAt) > 0; }, 90s);
        step(framesAfterResume, "frames are stored again after the resume");
        progress("paused " + QString::number(resumeAskedAt - pausedAt, 'f', 1).toStdString() + " s");
    }

    // A recorder that does not answer (stopped with SIGSTOP): the pause key
    // gives up after its bound and says so on screen; the answer that comes
    // once the recorder runs again still stops capture. The key then
    // resumes it.
    void pauseUnanswered() {
        const pid_t recorder = secondRecorder ? secondRecorder : firstRecorder;
        if (!step(recorder != 0 && ::kill(recorder, SIGSTOP) == 0, "the recorder is stopped")) return;
        progress("pausing while the recorder does not answer");
        statusPopupsAsked = true;
        const auto stops = appErr.count("recorderCommunicator?.stop()");
        unansweredFailureLogged = pressPauseKey("togglePausePlayRecording failed");
        // The status popup: its bounds while it is on screen.
        const auto popupBounds = [&]() -> std::optional<QRectF> {
            for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionOnScreenOnly))
                if (w.title() == "Pilvar status" &&
                    w.windowInfoDict.value(platform::WindowKey::ownerPID).toInt() == app->processId())
                    return platform::boundsFromDictionary(
                        w.windowInfoDict.value(platform::WindowKey::bounds));
            return std::nullopt;
        };
        std::optional<QRectF> bounds;
        std::string text;
        // Its words, read off the screen once drawn: light on dark, so
        // inverted, and enlarged for the small type.
        const auto readPopup = [&] {
            const QRect area = bounds->toAlignedRect();
            QImage shot = QGuiApplication::primaryScreen()
                              ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
            // Dark or light, after where it sits: read both ways.
            mnemix::TesseractEngine engine("eng");
            engine.setImage(shot.scaled(shot.size() * 3, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            std::string text = engine.recognize().value_or("");
            shot.invertPixels();
            engine.setImage(shot.scaled(shot.size() * 3, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            return text + " " + engine.recognize().value_or("");
        };
        if (testsupport::spinUntil([&] { return (bounds = popupBounds()).has_value(); },
                                   testsupport::hangGuard) &&
            testsupport::spinUntil([&] { return contains(text = readPopup(), "answer"); },
                                   testsupport::hangGuard))
            screenshot("pause-unanswered");
        unansweredFailureShown = bounds.has_value() && contains(text, "answer");
        if (!unansweredFailureShown) progress("status popup text: " + text);
        ::kill(recorder, SIGCONT);
        step(unansweredFailureLogged, "an unanswered pause is logged as failed");
        step(unansweredFailureShown, "an unanswered pause says so on screen");
        lateAnswerStopped = testsupport::spinUntil(
            [&] { return appErr.count("recorderCommunicator?.stop()") > stops; }, testsupport::hangGuard);
        step(lateAnswerStopped, "the late answer still stops capture");
        resumedAfterFailure = pressPauseKey("recorderCommunicator?.start()");
        step(resumedAfterFailure, "the pause key resumes after the failure");
    }

    // The app's window of a title on screen: its bounds.
    std::optional<QRectF> appWindowBounds(const std::string& title) const {
        return windowBounds(title, app->processId());
    }
    // A window of the web windows' process.
    std::optional<QRectF> webWindowBounds(const std::string& title) const {
        const auto web = webWindowsProcess();
        return web ? windowBounds(title, *web) : std::nullopt;
    }
    static std::optional<QRectF> windowBounds(const std::string& title, qint64 owner) {
        for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionOnScreenOnly))
            if (w.title() == title &&
                w.windowInfoDict.value(platform::WindowKey::ownerPID).toLongLong() == owner)
                return platform::boundsFromDictionary(w.windowInfoDict.value(platform::WindowKey::bounds));
        return std::nullopt;
    }

    // Whether a window of that name is mapped, override-redirect ones (the
    // hints) included, which the window list leaves out.
    bool mappedWindowNamed(const QString& name) const {
        QProcess tree;
        tree.start("xwininfo", {"-root", "-tree"});
        tree.waitForFinished(testsupport::hangGuardMs);
        return QString::fromUtf8(tree.readAllStandardOutput()).contains("\"" + name + "\"");
    }

    // The floating button floats above on every desktop; a hover shows the
    // task switcher's hint and a click opens the switcher, whose capture
    // toggle pauses and resumes capture through the recorder; a right
    // click opens its menu, whose pause button does the same.
    void floatingButton() {
        progress("hovering the floating button");
        std::optional<QRectF> button;
        if (!step(testsupport::spinUntil(
                      [&] { return (button = appWindowBounds("Pilvar floating button")).has_value(); },
                      testsupport::hangGuard),
                  "the floating button is on screen"))
            return;
        floatingOnAllDesktops = testsupport::spinUntil(
            [&] { return platform::windowDesktop(floatingButtonNumber) == platform::allDesktops; },
            testsupport::hangGuard);
        QProcess xprop;
        xprop.start("xprop", {"-id", QString::number(floatingButtonNumber), "_NET_WM_STATE"});
        xprop.waitForFinished(testsupport::hangGuardMs);
        floatingAbove = xprop.readAllStandardOutput().contains("_NET_WM_STATE_ABOVE");
        // A status popup on screen keeps the menu shut: the pause's is let go first.
        step(
            testsupport::spinUntil([&] { return !appWindowBounds("Pilvar status"); }, testsupport::hangGuard),
            "the status popup closes by itself");
        floatingMenuAsked = true;
        switcherAsked = true;
        const QPoint centre = button->center().toPoint();
        const QString cx = QString::number(centre.x()), cy = QString::number(centre.y());
        runTool("xdotool", {"mousemove", "5", "5"});
        runTool("xdotool", {"mousemove", cx, cy});
        floatingHintShown = testsupport::spinUntil(
            [&] { return mappedWindowNamed("Pilvar task switcher hint"); }, testsupport::hangGuard);
        screenshot("floating-hover");
        step(floatingHintShown, "a hover over the floating button shows the task switcher's hint");

        runTool("xdotool", {"click", "1"});
        std::optional<QRectF> panel;
        switcherOpened = testsupport::spinUntil(
            [&] { return (panel = appWindowBounds("Pilvar task switcher")).has_value(); },
            testsupport::hangGuard);
        if (step(switcherOpened, "a click on the floating button opens the task switcher")) {
            wait(1);
            screenshot("task-switcher");
            // The capture switch sits at the toggles column's top right.
            const QPoint capture = (panel->topRight() + QPointF(-54, 50)).toPoint();
            const QString px = QString::number(capture.x()), py = QString::number(capture.y());
            const auto stops = appErr.count("recorderCommunicator?.stop()");
            runTool("xdotool", {"mousemove", px, py, "click", "1"});
            switcherPaused = testsupport::spinUntil(
                [&] { return appErr.count("recorderCommunicator?.stop()") > stops; }, testsupport::hangGuard);
            step(switcherPaused, "the switcher's capture toggle stops capture");
            // The toggle follows the recorder's answer (polled each second)
            // before it is moved back.
            wait(3);
            const auto starts = appErr.count("recorderCommunicator?.start()");
            runTool("xdotool", {"mousemove", px, py, "click", "1"});
            switcherResumed =
                testsupport::spinUntil([&] { return appErr.count("recorderCommunicator?.start()") > starts; },
                                       testsupport::hangGuard);
            step(switcherResumed, "the switcher's capture toggle starts capture again");
            wait(3);
            runTool("xdotool", {"key", "Escape"});
            switcherClosed = testsupport::spinUntil([&] { return !appWindowBounds("Pilvar task switcher"); },
                                                    testsupport::hangGuard);
            step(switcherClosed, "Escape closes the task switcher");
        }
        switcherAsked = false;

        runTool("xdotool", {"mousemove", cx, cy, "click", "3"});
        std::optional<QRectF> menu;
        floatingMenuOpened = testsupport::spinUntil(
            [&] { return (menu = appWindowBounds("Pilvar menu")).has_value(); }, testsupport::hangGuard);
        if (!step(floatingMenuOpened, "a right click on the floating button opens its menu")) return;
        wait(1);
        screenshot("floating-menu");
        // The pause button sits at the menu's top left.
        const QPoint pause = (menu->topLeft() + QPointF(30, 22)).toPoint();
        const auto stops = appErr.count("recorderCommunicator?.stop()");
        runTool("xdotool",
                {"mousemove", QString::number(pause.x()), QString::number(pause.y()), "click", "1"});
        floatingMenuPaused = testsupport::spinUntil(
            [&] { return appErr.count("recorderCommunicator?.stop()") > stops; }, testsupport::hangGuard);
        step(floatingMenuPaused, "the menu's pause button stops capture");
        const auto starts = appErr.count("recorderCommunicator?.start()");
        runTool("xdotool",
                {"mousemove", QString::number(pause.x()), QString::number(pause.y()), "click", "1"});
        floatingMenuResumed = testsupport::spinUntil(
            [&] { return appErr.count("recorderCommunicator?.start()") > starts; }, testsupport::hangGuard);
        step(floatingMenuResumed, "the menu's resume button starts capture again");
        runTool("xdotool", {"mousemove", "5", "5"});
        step(testsupport::spinUntil([&] { return !appWindowBounds("Pilvar menu"); }, testsupport::hangGuard),
             "leaving the menu closes it");
        floatingMenuAsked = false;
    }

    void quit() {
        if (!app || app->state() == QProcess::NotRunning) return;
        progress("quitting the app, " + std::to_string(flushedFrames()) + " frames flushed so far");
        const pid_t recorder = secondRecorder ? secondRecorder : firstRecorder;
        ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
        quitCleanly = testsupport::spinUntil([&] { return app->state() == QProcess::NotRunning; },
                                             testsupport::hangGuard);
        if (!quitCleanly) {
            app->kill();
            app->waitForFinished();
        } else {
            appExitCode = app->exitStatus() == QProcess::NormalExit ? app->exitCode() : -1;
        }
        recorderGoneAfterQuit =
            // Its close flushes the last chunk: slow while the machine is loaded.
            recorder == 0 ||
            testsupport::spinUntil([&] { return ::kill(recorder, 0) != 0; }, testsupport::hangGuard);
        progress("app ended (exit " + std::to_string(appExitCode) + "), " + std::to_string(flushedFrames()) +
                 " frames stored");
        if (appExitCode != 0) {
            // A sanitizer's report says where in its first lines; its tail is
            // only the event loop's frames.
            const auto report = appErr.indexOf("ERROR: AddressSanitizer");
            progress("the app's last words: " +
                     (report >= 0 ? appErr.mid(report, 8000) : appErr.right(3000)).toStdString());
        }
        // A recorder that did not end by itself: what it logged after it was asked.
        recorderEndedNormally = appErr.contains("applicationShouldTerminate: Terminating normally");
        if (!recorderEndedNormally) {
            std::ifstream in(logFile());
            bool asked = false;
            for (std::string line; std::getline(in, line);) {
                asked = asked || line.find("recorderCommunicator.terminate") != std::string::npos;
                if (asked && line.find("recorder[") != std::string::npos &&
                    line.find("FFmpeg") == std::string::npos)
                    progress("the recorder after the terminate: " + line.substr(0, 300));
            }
        }
    }

    void stop() {
        flushWatch.stop();
        windowWatch.stop();
        if (app && app->state() != QProcess::NotRunning) {
            app->kill();
            app->waitForFinished();
        }
        for (auto& editor : editors) editor.stop();
        browserWindow.reset();
    }
};

World* world = nullptr;

// ---------------------------------------------------------------------------
// The checks

class EndToEnd : public ::testing::Test {
protected:
    static void runWorld(World::Run kind) {
        world = new World(kind);
        // PILVAR_E2E_KEEP=1 keeps the run's home for a look afterwards.
        if (qEnvironmentVariable("PILVAR_E2E_KEEP") == "1") {
            world->home.setAutoRemove(false);
            world->progress("the run's home stays at " + world->home.path().toStdString());
        }
        world->run();
        world->stop();
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(world->home.isValid()); }

    const World& w() const { return *world; }

    struct Stretch {
        std::string title;
        std::string app;
        double start = 0;
        std::optional<double> end;
    };
    std::vector<Stretch> focusStretches() const {
        return stored::read(w().appDb(), [](mnemix::sql::Database& db) {
            std::vector<Stretch> out;
            for (const auto& row :
                 mnemix::FocusedWindow::fetchAll(db, "SELECT * FROM FocusedWindow ORDER BY id")) {
                Stretch s{row.windowTitle, row.applicationName, row.startedAt.timeIntervalSince1970(),
                          std::nullopt};
                if (row.endedAt) s.end = row.endedAt->timeIntervalSince1970();
                out.push_back(s);
            }
            return out;
        });
    }

    void expectEveryStep() const {
        for (const auto& problem : w().problems) ADD_FAILURE() << problem;
    }
    // The quit path ends the app with success and takes the recorder along,
    // which answers and ends by itself (its last frames written) instead of
    // being killed after the wait.
    void expectCleanQuit() const {
        EXPECT_TRUE(w().quitCleanly);
        EXPECT_EQ(w().appExitCode, 0);
        EXPECT_TRUE(w().recorderGoneAfterQuit);
        EXPECT_TRUE(w().recorderEndedNormally);
    }
    // No window of Pilvar stays on screen that nobody asked for.
    void expectNoWindowUnasked() const {
        EXPECT_GT(w().windowSamples, 10) << "the windows were hardly looked at";
        for (const auto& window : w().unaskedWindows)
            ADD_FAILURE() << "a window nobody asked for: " << window;
    }
};

class EndToEndRecording : public EndToEnd {
protected:
    static void SetUpTestSuite() { runWorld(World::Run::recording); }
};

class EndToEndWindows : public EndToEnd {
protected:
    static void SetUpTestSuite() { runWorld(World::Run::windows); }
};

TEST_F(EndToEndRecording, EveryStepOfTheRunHappened) {
    expectEveryStep();
}

TEST_F(EndToEndWindows, EveryStepOfTheRunHappened) {
    expectEveryStep();
}

TEST_F(EndToEndRecording, TheAppQuitsThroughItsQuitPathAndEndsTheRecorder) {
    expectCleanQuit();
}

TEST_F(EndToEndWindows, TheAppQuitsThroughItsQuitPathAndEndsTheRecorder) {
    expectCleanQuit();
}

TEST_F(EndToEndWindows, NoWindowShowsUnasked) {
    expectNoWindowUnasked();
}

// The recorder's call notices reach the app with their call: the prompt and
// "Call ended!" show, and no stop finds the call missing.
TEST_F(EndToEndWindows, ADetectedMeetingIsAskedAboutAndItsEndShown) {
    EXPECT_TRUE(w().callPromptShown);
    EXPECT_TRUE(w().callEndedShown);
    const std::string log = w().logText();
    EXPECT_NE(log.find("received: callStarted"), std::string::npos);
    EXPECT_EQ(log.find("call is nil"), std::string::npos);
}

// Each call the call recorder stored (the meeting and the audio-capture
// key's recording) was upserted in EdgeDB when it ended, through the
// stand-in's server: one row per call, with the call's fields.
TEST_F(EndToEndWindows, TheEndedCallsAreStoredInEdgeDB) {
    struct Stored {
        std::int64_t id = 0;
        std::string appName;
        bool ended = false;
    };
    const auto recorded =
        stored::read(w().recordings() / "Extras" / "extras.db", [](mnemix::sql::Database& db) {
            std::vector<Stored> out;
            auto statement = db.makeStatement("select id, appName, endDate is not null from Call");
            while (statement.step())
                out.push_back({statement.columnValue(0).toInt64(), statement.columnValue(1).toText(),
                               statement.columnValue(2).toInt64() != 0});
            return out;
        });
    ASSERT_EQ(recorded.size(), 2u);
    const json calls = w().edgeDBCalls();
    ASSERT_EQ(calls.size(), recorded.size()) << calls.dump();
    // Dates in the client's "yyyy-MM-ddTHH:mm:ss.SSSZ".
    const QRegularExpression isoDate(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    const std::string log = w().logText();
    for (const Stored& call : recorded) {
        SCOPED_TRACE(call.appName + " " + std::to_string(call.id));
        EXPECT_TRUE(call.ended);
        const auto row = std::find_if(calls.begin(), calls.end(), [&](const json& c) {
            return c.value("callID", std::int64_t(-1)) == call.id;
        });
        ASSERT_NE(row, calls.end()) << calls.dump();
        EXPECT_EQ(row->value("appName", ""), call.appName);
        const std::string start = row->value("startDate", ""), end = row->value("endDate", "");
        EXPECT_TRUE(isoDate.match(QString::fromStdString(start)).hasMatch()) << start;
        EXPECT_TRUE(isoDate.match(QString::fromStdString(end)).hasMatch()) << end;
        EXPECT_LT(start, end);
        // The meeting's people as its tiles name them; a recording by key has none.
        EXPECT_EQ((*row)["participants"],
                  call.appName == "Zoom" ? json::array({"Ann", "Bob", "Carol"}) : json::array());
        EXPECT_NE(log.find("Call successfully stored in EdgeDB with callID: " + std::to_string(call.id)),
                  std::string::npos);
    }
    EXPECT_EQ(
        std::count_if(recorded.begin(), recorded.end(), [](const Stored& c) { return c.appName == "Zoom"; }),
        1);
}

TEST_F(EndToEndWindows, TheAudioCaptureKeyStartsAndStopsARecording) {
    EXPECT_TRUE(w().captureKeyStarted);
    EXPECT_TRUE(w().captureKeyStopped);
    EXPECT_EQ(w().logText().find("the audio-capture switch is not available"), std::string::npos);
}

// The tag key's flow stores a todo of the present moment with the dragged
// area and the note, filed into a folder made on the popover's folder page,
// confirms it on screen, and the event log counts the start and the tag.
TEST_F(EndToEndWindows, TheTagKeyStoresATodoWithItsAreaAndNote) {
    ASSERT_TRUE(w().tagKeyOverlay);
    ASSERT_TRUE(w().tagKeyKinds);
    ASSERT_TRUE(w().tagKeyStored);
    EXPECT_TRUE(w().tagKeyConfirmed) << "no \"Tag saved!\" after the todo was stored";
    const auto data = stored::read(w().appDb(), [](mnemix::sql::Database& db) {
        return mnemix::sql::fetchValue<std::string>(
                   db, "SELECT CAST(data AS TEXT) FROM TaggedMoment WHERE type = 'tag:todo' ORDER BY id DESC")
            .value_or("");
    });
    const auto info = nlohmann::json::parse(data, nullptr, false);
    ASSERT_TRUE(info.is_object()) << data;
    EXPECT_EQ(info.value("notes", ""), "buy milk");
    for (const char* key : {"cropRectX", "cropRectY", "cropRectWidth", "cropRectHeight", "screen", "screens"})
        EXPECT_TRUE(info.contains(key)) << key;
    EXPECT_GT(std::stod(info.value("cropRectWidth", "0")), 100);
    // Filed into the folder made on the folder page: both ids are the
    // folder's 16 raw bytes.
    EXPECT_TRUE(w().tagKeyFolderPage);
    EXPECT_TRUE(w().tagKeyFolderMade);
    const auto [folderId, todoFolderId] = stored::read(w().appDb(), [](mnemix::sql::Database& db) {
        return std::pair(
            mnemix::sql::fetchValue<std::string>(
                db, "SELECT CASE WHEN length(id) = 16 THEN hex(id) END FROM Folder WHERE name = 'Groceries'")
                .value_or(""),
            mnemix::sql::fetchValue<std::string>(
                db,
                "SELECT CASE WHEN typeof(folderId) = 'blob' THEN hex(folderId) "
                "END FROM TaggedMoment WHERE type = 'tag:todo' ORDER BY id DESC")
                .value_or(""));
    });
    EXPECT_EQ(folderId.size(), 32u) << folderId;
    EXPECT_EQ(todoFolderId, folderId);
    bool started = false, created = false;
    for (const auto& event : stored::crashEvents(w().eventLog())) {
        if (!event.is_object()) continue;
        started = started || event.value("message", "") == "Tagging Flow";
        created = created || (event.value("message", "") == "Create Tag" && event.contains("extra") &&
                              event["extra"].value("tagType", "") == "todo");
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(created);
}

// The timeline's tag button tags the frame shown, not the present moment:
// the tag's date is a recorded frame's, taken before the timeline paused
// capture, and its window is the editor that had the focus at that frame.
// No browser had the focus then, so no tab's address is stored.
TEST_F(EndToEndWindows, TheTimelinesTagButtonTagsTheShownFrameWithItsWindow) {
    ASSERT_TRUE(w().shownFrameTagged);
    const auto [data, date] = stored::read(w().appDb(), [](mnemix::sql::Database& db) {
        return std::pair(
            mnemix::sql::fetchValue<std::string>(
                db, "SELECT CAST(data AS TEXT) FROM TaggedMoment WHERE type = 'tag:tag'")
                .value_or(""),
            mnemix::sql::fetchValue<double>(
                db, "SELECT (julianday(date) - 2440587.5) * 86400.0 FROM TaggedMoment WHERE type = 'tag:tag'")
                .value_or(0));
    });
    const auto info = nlohmann::json::parse(data, nullptr, false);
    ASSERT_TRUE(info.is_object()) << data;
    EXPECT_EQ(info.value("cropRectX", ""), "0.0");
    EXPECT_EQ(info.value("cropRectY", ""), "0.0");
    EXPECT_EQ(info.value("screen", ""), "0");

    // The present moment would be after the click.
    EXPECT_LT(date, w().shownFrameTagPressedAt - 5) << std::fixed << date;
    double nearest = 1e9;
    for (const auto& folder : stored::writerFolders(w().recordings()))
        for (const double t : stored::frameTimes(folder)) nearest = std::min(nearest, std::abs(t - date));
    EXPECT_LT(nearest, 0.05) << "the tag's date is no recorded frame's: " << std::fixed << date;

    // The editor focused last before the frame; within the focus lag of a
    // switch the one before still counts.
    std::set<std::string> focused;
    for (std::size_t i = 0; i < w().switches.size(); ++i) {
        const auto& sw = w().switches[i];
        if (sw.at > date) break;
        const bool last = i + 1 == w().switches.size() || w().switches[i + 1].at > date;
        if (last) {
            focused.insert(w().editors[sw.editor].title.toStdString());
            if (date - sw.at < focusLag && i > 0)
                focused.insert(w().editors[w().switches[i - 1].editor].title.toStdString());
        }
    }
    ASSERT_FALSE(focused.empty()) << "no focus switch before " << std::fixed << date;
    EXPECT_TRUE(focused.contains(info.value("title", ""))) << data;
    EXPECT_FALSE(info.contains("url")) << data;
}

TEST_F(EndToEndWindows, TheTimelineOpensOnTheRecordedFramesAndTheSliderSeeks) {
    EXPECT_NE(w().timelineWindowId, 0u);
    EXPECT_TRUE(w().timelineBlockedBeforeShown) << "the recorder is told of the window before it shows";
    EXPECT_TRUE(w().timelineOpened);
    EXPECT_TRUE(w().timelineShowedNewest);
    if (w().timelineEarlyFrameUntyped) {
        EXPECT_TRUE(*w().timelineEarlyFrameUntyped)
            << "the span's first frame was recorded before any typing";
    }
    EXPECT_TRUE(w().timelineBackToNewest);
    EXPECT_TRUE(w().timelineZoomedToWeek);
    EXPECT_TRUE(w().timelineZoomedBackToDay);
    EXPECT_TRUE(w().timelineLiked) << "a liked frame shows its hint";
    EXPECT_TRUE(w().frameTextRead) << "a dragged selection opens the X-Ray panel";
    EXPECT_TRUE(w().frameTextCopied) << "the panel's text reaches the clipboard";
    EXPECT_TRUE(w().timelineClosed);
}

// Every window of the app that came on screen (the timeline, the search
// panel and the floating button shown, hidden and shown again among them)
// was named to the recorder, which logs each id it blocks.
TEST_F(EndToEndWindows, EveryWindowOfTheAppOnScreenIsBlockedFromRecording) {
    EXPECT_TRUE(w().appWindowsSeen.contains(w().timelineWindowId));
    EXPECT_TRUE(w().appWindowsSeen.contains(w().floatingButtonNumber));
    const std::string log = w().logText();
    for (const std::uint32_t number : w().appWindowsSeen)
        EXPECT_NE(log.find("blockWindowID " + std::to_string(number)), std::string::npos)
            << "window " << number << " of the app was never named to the recorder";
    // The "Preparing" panel shows before the recorder's link is up: it is
    // named once the link is, before the capture starts, or the first frames
    // hold it.
    int launches = 0;
    bool panel = false, linked = false, named = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Showing 'Preparing Pilvar' message") != std::string::npos) {
            panel = true;
        } else if (panel && line.find("Did start and connect recorder") != std::string::npos) {
            linked = true;
            named = false;
        } else if (linked && line.find("blockWindowID") != std::string::npos) {
            named = true;
        } else if (linked && line.find("Starting...") != std::string::npos) {
            ++launches;
            EXPECT_TRUE(named) << "the capture started before the launch panel was named: " << line;
            panel = linked = false;
        }
    }
    EXPECT_GT(launches, 0) << "no launch with its panel started the capture";
    const auto panelRead = stored::read(w().appDb(), [](mnemix::sql::Database& db) {
        return mnemix::SearchScreenText::find(db, std::nullopt, std::nullopt,
                                              std::vector<std::string>{"Preparing"}, std::nullopt,
                                              std::nullopt, mnemix::SearchScreenText::FetchSort::rank, -1);
    });
    EXPECT_TRUE(panelRead.empty()) << "the launch panel was read as a window of the screen";
}

// How far two pictures differ inside `rect`: the mean over its pixels of
// the largest colour difference, 0 to 255.
double meanDifference(const QImage& a, const QImage& b, const QRect& rect) {
    const QImage first = a.convertToFormat(QImage::Format_RGB32),
                 second = b.convertToFormat(QImage::Format_RGB32);
    const QRect inside = rect & first.rect() & second.rect();
    if (inside.isEmpty()) return -1;
    double sum = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(first.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(second.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            sum += std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                             std::abs(qBlue(p[x]) - qBlue(q[x]))});
    }
    return sum / (double(inside.width()) * inside.height());
}

// After the timeline was shown and hidden (the floating button hidden with
// it and shown again), a frame the recorder stored while the search panel
// stood shows neither the panel nor the floating button where they were on
// screen, and shows the other programs' windows as the screen did: the
// recorder blocks the ids the windows have now.
TEST_F(EndToEndWindows, AFrameRecordedAfterHideAndShowLeavesTheAppsWindowsOut) {
    ASSERT_TRUE(w().searchMoment) << "the search panel did not show its hits";
    const auto& moment = *w().searchMoment;
    ASSERT_FALSE(moment.blocked.empty());
    const std::string log = w().logText();
    for (const auto& [number, rect] : moment.blocked)
        EXPECT_NE(log.find("blockWindowID " + std::to_string(number)), std::string::npos)
            << "window " << number << " on screen was not named to the recorder";
    // The first frame stored a second into the moment, in full size.
    std::optional<QImage> frame;
    for (const auto& folder : stored::writerFolders(w().recordings())) {
        const auto times = stored::frameTimes(folder);
        for (std::size_t i = 0; i < times.size() && !frame; ++i) {
            if (times[i] < moment.from + 1 || times[i] > moment.to - 0.5) continue;
            for (const auto& movie : stored::movies(folder))
                if (movie.filename().string().find("high") != std::string::npos) {
                    mnemix::MovieDecoder decoder(movie.string());
                    frame = decoder.frameAt(static_cast<std::int64_t>(i) * 10);
                }
        }
    }
    ASSERT_TRUE(frame && !frame->isNull()) << "no frame was stored while the panel stood";
    const QImage recorded =
        frame->scaled(moment.before.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    testsupport::saveScreenshot(recorded, "EndToEndWindows-recorded-after-hide-show");
    for (const auto& [number, rect] : moment.blocked) {
        SCOPED_TRACE("window " + std::to_string(number));
        const double steady = meanDifference(moment.before, moment.after, rect);
        const double shown = meanDifference(moment.before, recorded, rect);
        std::printf("[e2e] app window %u at %dx%d+%d+%d: screen moved %.1f, frame differs %.1f\n", number,
                    rect.width(), rect.height(), rect.x(), rect.y(), steady, shown);
        EXPECT_GT(shown, steady + 15) << "the frame shows the window's pixels";
    }
    // Only where no window of the app lies over them.
    int compared = 0;
    for (const auto& [title, rect] : moment.ordinary) {
        if (std::any_of(moment.blocked.begin(), moment.blocked.end(),
                        [&rect = rect](const auto& b) { return b.second.intersects(rect); }))
            continue;
        SCOPED_TRACE(title);
        const double steady = meanDifference(moment.before, moment.after, rect);
        const double shown = meanDifference(moment.before, recorded, rect);
        std::printf("[e2e] '%s': screen moved %.1f, frame differs %.1f\n", title.c_str(), steady, shown);
        EXPECT_LT(shown, steady + 8) << "the frame does not show the window as the screen did";
        ++compared;
    }
    EXPECT_GT(compared, 0) << "no other window lay clear of the app's windows";
}

// While paused no frame is stored: the 15 s pause at the 2 s cadence
// leaves a gap (3 s allowed for a capture already under way when the
// recorder was told); once resumed frames are stored again.
TEST_F(EndToEndWindows, ThePauseKeyStopsCaptureUntilItResumesIt) {
    ASSERT_TRUE(w().pausedByKey);
    ASSERT_TRUE(w().resumedByKey);
    if (w().pauseAnsweredLate) std::printf("[e2e] the pause key's answer came after its bound\n");
    std::vector<double> whilePaused;
    for (const auto& folder : stored::writerFolders(w().recordings()))
        for (const double t : stored::frameTimes(folder))
            if (t > w().pausedAt + 3 && t < w().resumeAskedAt) whilePaused.push_back(t - w().pausedAt);
    EXPECT_TRUE(whilePaused.empty()) << whilePaused.size() << " frames stored while paused, the first "
                                     << (whilePaused.empty() ? 0 : whilePaused.front())
                                     << " s after the pause";
    EXPECT_TRUE(w().framesAfterResume);
}

TEST_F(EndToEndWindows, APauseTheRecorderDoesNotAnswerIsShownAndStillHappens) {
    EXPECT_TRUE(w().unansweredFailureLogged);
    EXPECT_TRUE(w().unansweredFailureShown);
    EXPECT_TRUE(w().lateAnswerStopped);
    EXPECT_TRUE(w().resumedAfterFailure);
}

TEST_F(EndToEndRecording, TheFloatingButtonFloatsEverywhereAndItsMenuPausesCapture) {
    EXPECT_NE(w().floatingButtonNumber, 0u);
    EXPECT_TRUE(w().floatingOnAllDesktops);
    EXPECT_TRUE(w().floatingAbove);
    EXPECT_TRUE(w().floatingMenuOpened);
    EXPECT_TRUE(w().floatingMenuPaused);
    EXPECT_TRUE(w().floatingMenuResumed);
}

TEST_F(EndToEndRecording, TheFloatingButtonOpensTheTaskSwitcherWhoseToggleDrivesCapture) {
    EXPECT_TRUE(w().floatingHintShown);
    EXPECT_TRUE(w().switcherOpened);
    EXPECT_TRUE(w().switcherPaused);
    EXPECT_TRUE(w().switcherResumed);
    EXPECT_TRUE(w().switcherClosed);
}

TEST_F(EndToEndWindows, TheSearchFindsATypedWordWithItsScreen) {
    EXPECT_TRUE(w().searchFoundTypedWord);
}

// The app's windows are never recorded, so nothing recorded names them: no
// window row of the app's process, no entry for the app in the timeline's
// application filter, and the frames taken while the search panel had the
// keyboard show no window in front in their details (the panel is not in
// the picture).
TEST_F(EndToEndWindows, FramesTakenWhileTheAppHasTheKeyboardNameNoneOfItsWindows) {
    ASSERT_NE(w().appPid, 0);
    const auto ownRows = stored::read(w().appDb(), [&](mnemix::sql::Database& db) {
        std::vector<std::string> out;
        for (const auto& row : mnemix::sql::Row::fetchAll(
                 db,
                 "SELECT w.number, w.name, w.firstSeenAt, w.lastSeenAt FROM ApplicationWindow w JOIN "
                 "ApplicationRun r ON r.id = w.applicationRunId WHERE r.processIdentifier = ?",
                 {static_cast<std::int64_t>(w().appPid)}))
            out.push_back(std::to_string(row.get<std::int64_t>(0).value_or(0)) + " '" +
                          row.get<std::string>(1).value_or("") + "' " + row.get<std::string>(2).value_or("") +
                          " .. " + row.get<std::string>(3).value_or(""));
        return out;
    });
    for (const auto& row : ownRows) ADD_FAILURE() << "a window row of the app: " << row;
    mnemix::sql::Configuration configuration;
    configuration.readonly = true;
    auto pool = mnemix::sql::DatabasePool::open(w().appDb().string(), configuration);
    const std::string appName = QFileInfo(PILVAR_TAVRINOX).fileName().toStdString();
    const auto names = mnemix::ActivityQueries(pool).getLocalizedApplicationNames();
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(std::count(names.begin(), names.end(), appName), 0) << "the filter lists " << appName;

    ASSERT_TRUE(w().searchHadKeyboard) << "the search panel never had the keyboard";
    const auto span = *w().searchHadKeyboard;
    std::size_t frames = 0;
    for (const auto& folder : stored::writerFolders(w().recordings()))
        for (const double t : stored::frameTimes(folder)) {
            // A moment's margin at each end for a capture under way.
            if (t < span.from + 1.0 || t > span.to - 1.0) continue;
            ++frames;
            const auto at = mnemix::Date::fromTimeIntervalSince1970(t);
            const auto windows = tavrinox::overlayWindows(
                mnemix::HistorizedActiveWindowState(pool).windowStateWithoutMeasurement(at));
            for (const auto& window : windows) EXPECT_NE(window.localizedName, appName);
            const mnemix::ActiveWindow* front = tavrinox::frontWindow(windows);
            EXPECT_FALSE(front) << "frame at " << t << " names " << front->localizedName << " '"
                                << front->title.value_or("") << "' in front";
        }
    EXPECT_GT(frames, 0u) << "no frame was taken while the search panel had the keyboard";
}

// The X-Ray mode over a frame the run recorded: the timeline on the run's
// recordings and activity database (screens and windows as the recorder
// stored them), the pointer moved over the dark editor's place in the frame,
// outlines that editor's rectangle, not the whole frame.
TEST_F(EndToEndWindows, TheXRayOutlinesTheWindowUnderThePointerOnARecordedFrame) {
    const Editor& editor = w().editors[1];
    ASSERT_FALSE(editor.bounds.isEmpty());
    // A frame well inside a stretch in which that editor had the focus.
    std::optional<double> inStretch;
    for (std::size_t i = 0; i + 1 < w().switches.size() && !inStretch; ++i)
        if (w().switches[i].editor == 1 && w().switches[i + 1].at - w().switches[i].at > focusLag + 2)
            inStretch = w().switches[i].at + focusLag;
    ASSERT_TRUE(inStretch) << "no focus stretch of the dark editor";

    mnemix::SystemMonitor::shared().openRO(w().appDb());
    QTemporaryDir configDir;
    platform::UserDefaults defaults("e2e.xray", configDir.filePath("config").toStdString());
    tavrinox::AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment =
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", configDir.path().toStdString()}};
    tavrinox::AppConfig config(std::move(environment));
    config.setHideControlsHintDismissed(true);
    tavrinox::NoDesktopPolicy policy;
    tavrinox::DockModeManager dock(policy, mnemix::makeQtMainTimer);
    mnemix::FrameReader reader(w().recordings().string(), nullptr, true);
    tavrinox::MnemixModeServices services;
    services.config = &config;
    services.recorder = tavrinox::MnemixRecorderLink{};
    services.isAudioRecording = [] { return false; };
    services.dock = &dock;
    services.frameReader = [&reader] { return &reader; };
    tavrinox::MnemixModeController controller(services);
    tavrinox::MnemixModeWindow window;
    controller.setMnemixWindow(&window);
    controller.showWindow(false, false, true);
    controller.launch(false, tavrinox::MnemixMode::regular(), true);
    auto* player = controller.framePlayer();
    ASSERT_TRUE(player);
    ASSERT_TRUE(testsupport::spinUntil([&] { return player->frameCount() > 0 && player->getImage(); },
                                       testsupport::hangGuard));
    const auto& frames = player->allFrames();
    const auto found = std::find_if(frames.begin(), frames.end(),
                                    [&](std::int64_t pts) { return pts / 600.0 >= *inStretch; });
    ASSERT_NE(found, frames.end());
    player->pauseAndSeek(static_cast<int>(found - frames.begin()));
    controller.toggleXRay();

    auto* outlines = controller.view()->findChild<tavrinox::FrameWindowOverlay*>("frameWindowOverlay");
    ASSERT_TRUE(outlines);
    std::optional<std::size_t> index;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto& windows = outlines->frameWindows();
            for (std::size_t i = 0; i < windows.size(); ++i)
                if (windows[i].title == editor.title.toStdString()) index = i;
            return index && outlines->isVisible() && outlines->scaledBounds().size() == windows.size();
        },
        testsupport::hangGuard))
        << "the frame's windows never reached the outlines";
    const auto& stored = outlines->frameWindows()[*index];
    ASSERT_TRUE(stored.bounds);
    EXPECT_NEAR(stored.bounds->x(), editor.bounds.x(), 1);
    EXPECT_NEAR(stored.bounds->y(), editor.bounds.y(), 1);
    EXPECT_NEAR(stored.bounds->width(), editor.bounds.width(), 1);
    EXPECT_NEAR(stored.bounds->height(), editor.bounds.height(), 1);

    const QRect rect = outlines->scaledBounds()[*index].toRect();
    ASSERT_TRUE(uitest::hoverUntil(
        *outlines, [&] { return outlines->windowIdx() == index; }, rect.center(), testsupport::hangGuard))
        << "the pointer over the editor outlined window "
        << (outlines->windowIdx() ? std::to_string(*outlines->windowIdx()) : std::string("none"));
    // The outline's colours run from light blue to green, far from the
    // greys and the black of the frame: much more green and blue than red.
    // Two pixels inside each edge of the rectangle, at its middle, once
    // the outline is painted (a loaded machine paints late).
    const QRect global(outlines->mapToGlobal(rect.topLeft()), rect.size());
    QImage screen;
    const auto outlined = [&](QPoint at) {
        const QColor c = screen.pixelColor(at);
        return c.green() - c.red() > 60 && c.blue() - c.red() > 15;
    };
    const QPoint centre = global.center();
    const std::array edges{QPoint(centre.x(), global.top() + 2), QPoint(centre.x(), global.bottom() - 2),
                           QPoint(global.left() + 2, centre.y()), QPoint(global.right() - 2, centre.y())};
    testsupport::spinUntil(
        [&] {
            screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return std::all_of(edges.begin(), edges.end(), outlined);
        },
        testsupport::hangGuard, 100ms);
    uitest::shot(window, "EndToEndWindows/xray-outline-over-recorded-frame");
    for (const QPoint at : edges)
        EXPECT_TRUE(outlined(at)) << "no outline at " << at.x() << "," << at.y() << ": "
                                  << screen.pixelColor(at).name().toStdString();
    // Not the whole frame: its edges, away from the editor, show no outline.
    const QRect frame(outlines->mapToGlobal(QPoint(0, 0)), outlines->size());
    EXPECT_FALSE(outlines->fullFrame()->isVisible());
    EXPECT_FALSE(outlined(QPoint(frame.left() + 2, frame.center().y())));
    EXPECT_FALSE(outlined(QPoint(frame.center().x() - frame.width() / 4, frame.bottom() - 2)));
    uitest::pointerAway();
    controller.quit();
}

TEST_F(EndToEndWindows, AskAnswersFromTheRecordedHistoryThroughItsTools) {
    EXPECT_TRUE(w().askOpened);
    EXPECT_TRUE(w().askAnswered);
    EXPECT_NE(w().askToolResult.find("lantern"), std::string::npos) << w().askToolResult;
    ASSERT_GE(w().askStored.size(), 3u);
    EXPECT_EQ(w().askStored[0], "What did I type about lanterns?");
    EXPECT_NE(w().askStored.back().find("Your history shows: "), std::string::npos);
}

TEST_F(EndToEndWindows, TheTranscriptionModelsWindowOpensByItsAddressAndReadsTheModelsFolder) {
    EXPECT_TRUE(w().modelsOpened);
    EXPECT_TRUE(w().modelsRefreshed);
}

TEST_F(EndToEndWindows, TheExtensionsWindowOpensByItsAddress) {
    EXPECT_TRUE(w().extensionsOpened);
}

// A web page window works when the app runs as root: the web engine's
// sandbox is off then, and the log says so once. The engine and the GL
// driver the page draws with run in the web windows' process, started with
// the first page; the app itself never loads them.
TEST_F(EndToEndWindows, TheIntroPageOpensAndTheAppKeepsRunning) {
    EXPECT_TRUE(w().introShown);
    EXPECT_TRUE(w().runningAfterIntro);
    EXPECT_FALSE(w().glDriverBeforeIntro);
    EXPECT_TRUE(w().glDriverAfterIntro);
    EXPECT_FALSE(w().webEngineBeforeIntro);
    EXPECT_TRUE(w().webEngineAfterIntro);
    EXPECT_TRUE(w().appWithoutEngineAfterIntro);
    EXPECT_EQ(w().logCount("running as root: web pages open without the web engine's sandbox"),
              ::geteuid() == 0 ? 1u : 0u);
}

TEST_F(EndToEndRecording, EveryMovieDecodesWithOneFrameTimePerFrame) {
    const auto folders = stored::writerFolders(w().recordings());
    ASSERT_GE(folders.size(), 2u) << "one folder before the kill and one after";
    // One frame past the entries too, unless the movie was cut by the kill.
    std::vector<std::pair<fs::path, std::size_t>> requests;
    for (const auto& folder : folders) {
        const std::size_t entries = stored::frameTimes(folder).size();
        for (const auto& movie : stored::movies(folder))
            requests.emplace_back(movie, folder == w().killedFolder ? entries : entries + 1);
    }
    const auto results = stored::decodeAll(requests);
    std::size_t next = 0;
    bool savedFrame = false;
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.filename().string());
        const std::size_t entries = stored::frameTimes(folder).size();
        EXPECT_GT(entries, 0u);
        const auto movies = stored::movies(folder);
        EXPECT_EQ(movies.size(), 3u) << "high, half and small";
        const bool killed = folder == w().killedFolder;
        for (const auto& movie : movies) {
            SCOPED_TRACE(movie.filename().string());
            const auto& decoded = results[next++];
            EXPECT_EQ(decoded.frames, entries) << decoded.error;
            if (!savedFrame && !killed && movie.filename().string().find("high") != std::string::npos) {
                if (auto image = stored::lastFrame(movie, entries))
                    savedFrame = !testsupport::saveScreenshot(*image, "EndToEndRecording-recorded").empty();
            }
        }
        std::printf("[e2e] %s: %zu frames in %zu movies%s\n", folder.filename().c_str(), entries,
                    movies.size(), killed ? " (killed)" : "");
    }
}

TEST_F(EndToEndRecording, AKilledRecorderIsRelaunchedAndLeavesSoundFiles) {
    EXPECT_NE(w().firstRecorder, 0);
    EXPECT_NE(w().secondRecorder, 0);
    EXPECT_NE(w().secondRecorder, w().firstRecorder);
    // What was flushed before the kill still decodes, in every rendition.
    ASSERT_FALSE(w().killedFolder.empty());
    ASSERT_GT(w().flushedBeforeKill, 0u);
    EXPECT_EQ(stored::frameTimes(w().killedFolder).size(), w().flushedBeforeKill);
    const auto movies = stored::movies(w().killedFolder);
    std::vector<std::pair<fs::path, std::size_t>> requests;
    for (const auto& movie : movies) requests.emplace_back(movie, w().flushedBeforeKill);
    const auto results = stored::decodeAll(requests);
    for (std::size_t i = 0; i < movies.size(); ++i) {
        SCOPED_TRACE(movies[i].filename().string());
        EXPECT_EQ(results[i].frames, w().flushedBeforeKill) << results[i].error;
    }
    // The databases survived the kill, and the whole run.
    EXPECT_FALSE(w().integrityAfterKill.empty());
    for (const auto& [name, result] : w().integrityAfterKill)
        EXPECT_EQ(result, "ok") << name << " after the kill";
    const auto databases = stored::databases(w().recordings());
    EXPECT_GE(databases.size(), 2u) << "app.db and extras.db at least";
    for (const auto& db : databases) EXPECT_EQ(stored::integrity(db), "ok") << db;
}

// The timeline opened after the relaunch holds the frames the killed
// recorder flushed to its folder after the last the app had heard of: the
// new recorder knows only its own folder, so they come from the killed
// one's file, without a restart of the app.
TEST_F(EndToEndRecording, TheTimelineTakesTheKilledRecordersFramesWithoutARestart) {
    ASSERT_FALSE(w().killedFolder.empty());
    ASSERT_TRUE(w().timelineAskedAfterRelaunch);
    // The app's standard error, else its log file.
    const QString log = QString::fromUtf8(
        w().appErr.contains("with PTS:") ? w().appErr : QByteArray::fromStdString(w().logText()));
    // The timeline's request: since the newest frame the app knew then.
    QRegularExpressionMatch request;
    for (auto it = QRegularExpression("with PTS: (-?\\d+) returned").globalMatch(log); it.hasNext();)
        request = it.next();
    ASSERT_TRUE(request.hasMatch());
    const std::int64_t known = request.captured(1).toLongLong();
    std::size_t unheard = 0;
    for (const double t : stored::frameTimes(w().killedFolder))
        if (std::llround(t * 600) > known) ++unheard;
    std::printf("[e2e] %zu frames of the killed recorder's folder after the last the app knew\n", unheard);
    const QString folder = QString::fromStdString(w().killedFolder.filename().string());
    const auto taken = QRegularExpression("took (\\d+) frames that an ended recording left in \\S*" +
                                          QRegularExpression::escape(folder) + "/frames.pts")
                           .match(log);
    if (unheard == 0) {
        EXPECT_FALSE(taken.hasMatch());
        return;
    }
    ASSERT_TRUE(taken.hasMatch()) << "the killed recorder's frames stayed out of the timeline";
    EXPECT_EQ(taken.captured(1).toULongLong(), unheard);
}

// What the run left in the recordings folder is the user's alone: the
// folders that were open are closed, no file or folder grants others a bit,
// and another user reading any of the files is refused.
TEST_F(EndToEndRecording, NoOtherUserReadsTheRecordings) {
    const fs::path base = w().recordings().parent_path();
    const std::string log = w().appErr.toStdString();
    for (const auto& folder : {base, w().recordings()}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
        EXPECT_NE(log.find("The folder " + folder.string() + " was open to other users (mode 0755)"),
                  std::string::npos)
            << folder;
    }
    QStringList files;
    for (const auto& entry : fs::recursive_directory_iterator(w().recordings())) {
        const auto bits =
            fs::symlink_status(entry.path()).permissions() & (fs::perms::group_all | fs::perms::others_all);
        EXPECT_EQ(bits, fs::perms::none) << entry.path();
        if (entry.is_regular_file()) files << QString::fromStdString(entry.path().string());
    }
    ASSERT_GT(files.size(), 10) << "app.db, extras.db, movies, frame times, sound";
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "runuser needs root";
    // Prints each file the other user could open.
    auto reader = testsupport::startPythonAsOtherUser(
        "import sys\n"
        "for p in sys.argv[1:]:\n"
        "    try:\n"
        "        open(p, 'rb').read(1); print('READ', p)\n"
        "    except OSError as e:\n"
        "        print('REFUSED', e.errno)\n",
        files);
    ASSERT_TRUE(reader->waitForFinished(testsupport::hangGuardMs));
    const QString output = QString::fromUtf8(reader->readAllStandardOutput());
    EXPECT_EQ(output.count("REFUSED 13"), files.size()) << output.toStdString();
    EXPECT_FALSE(output.contains("READ")) << output.toStdString();
}

// The recorder listens on WEBSOCKET_PORT; every browser's native host
// runs the proxy named after that port.
TEST_F(EndToEndRecording, TheNativeHostsNameThePortTheRecorderListensOn) {
    const fs::path home = w().home.path().toStdString();
    const std::string proxy = "nmhProxy_ws_127.0.0.1_" + std::to_string(w().webSocketPort);
    for (const auto& manifest : {home / "config/google-chrome/NativeMessagingHosts/ai.t52.meta.46382.json",
                                 home / "config/chromium/NativeMessagingHosts/ai.t52.meta.46382.json",
                                 home / ".mozilla/native-messaging-hosts/ai.t52.meta.46382.json"}) {
        std::ifstream in(manifest);
        const auto json = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(json.is_object()) << manifest;
        const fs::path path = json.value("path", "");
        EXPECT_EQ(path.filename().string(), proxy) << manifest;
        EXPECT_TRUE(fs::exists(path)) << path;
    }
}

TEST_F(EndToEndRecording, TheRelaunchedRecorderHoldsTheLock) {
    ASSERT_NE(w().secondRecorder, 0);
    EXPECT_EQ(w().lockHolder, std::optional<pid_t>(w().secondRecorder))
        << "the flock on recorder.lock in /proc/locks";
    EXPECT_TRUE(w().lockBusy) << "a non-blocking flock of recorder.lock succeeded";
    EXPECT_TRUE(fs::exists(w().recordings() / "recorder.lock")) << "the lock file stays";
}

TEST_F(EndToEndRecording, TheRelaunchedRecorderKeepsItsCadence) {
    // The frames of the two quiet stretches (pointer moves, no typing): one
    // early in the first recorder's run, one right after the relaunch.
    const auto framesIn = [&](const World::Span& span) {
        std::vector<double> times;
        for (const auto& folder : stored::writerFolders(w().recordings()))
            for (double t : stored::frameTimes(folder))
                if (t >= span.from && t <= span.to) times.push_back(t);
        std::sort(times.begin(), times.end());
        return times;
    };
    // The longest wait for a frame in the span, its edges included.
    const auto longestGap = [](const World::Span& span, const std::vector<double>& times) {
        double gap = 0, last = span.from;
        for (double t : times) gap = std::max(gap, t - std::exchange(last, t));
        return std::max(gap, span.to - last);
    };
    ASSERT_GT(w().quietBefore.to, w().quietBefore.from);
    ASSERT_GT(w().quietAfter.to, w().quietAfter.from);
    const auto before = framesIn(w().quietBefore);
    const auto after = framesIn(w().quietAfter);
    const double gapBefore = longestGap(w().quietBefore, before);
    const double gapAfter = longestGap(w().quietAfter, after);
    std::printf(
        "[e2e] quiet stretches of %.0f s: %zu frames before the kill (longest wait %.1f s), %zu after the "
        "relaunch (longest wait %.1f s)\n",
        quietSeconds, before.size(), gapBefore, after.size(), gapAfter);
    ASSERT_GE(before.size(), 3u) << "the first recorder did not capture on its timer";
    // About the same rate: half at least, as the sanitizers slow single grabs.
    EXPECT_GE(2 * after.size(), before.size()) << "the relaunched recorder stopped capturing";
    EXPECT_LE(gapAfter, 2 * gapBefore + 1) << "the relaunched recorder paused its capture";
}

TEST_F(EndToEndRecording, TypedWordsAreFoundInTheirWindows) {
    struct Case {
        std::size_t editor;
        std::string words;
        const char* when;
    };
    std::vector<Case> cases;
    for (std::size_t i = 0; i < w().editors.size(); ++i)
        for (const auto& words : w().editors[i].words) cases.push_back({i, words, "before the kill"});
    cases.push_back({0, w().lateWords, "after the relaunch"});
    const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    for (const auto& c : cases) {
        const std::string title = w().editors[c.editor].title.toStdString();
        std::istringstream words(c.words);
        for (std::string word; words >> word;) {
            SCOPED_TRACE("'" + word + "' typed into " + title + " " + c.when);
            const auto readings = stored::read(w().appDb(), [&](mnemix::sql::Database& db) {
                return mnemix::SearchScreenText::find(
                    db, std::nullopt, std::nullopt, std::vector<std::string>{word}, std::nullopt,
                    std::nullopt, mnemix::SearchScreenText::FetchSort::rank, -1);
            });
            EXPECT_FALSE(readings.empty()) << "the screen-text search does not find it";
            for (const auto& reading : readings) {
                EXPECT_EQ(reading.title.value_or("<none>"), title);
                EXPECT_EQ(reading.appName.value_or("<none>"), program)
                    << "reading at " << reading.date.timeIntervalSince1970() - w().startedAt << " s";
            }
        }
    }
    const auto readings = stored::count(w().appDb(), "SELECT count(*) FROM FrameOCR");
    std::printf("[e2e] %lld window readings\n", static_cast<long long>(readings));
}

TEST_F(EndToEndRecording, FocusStretchesFollowTheSwitches) {
    const auto stretches = focusStretches();
    for (const auto& s : stretches)
        std::printf(
            "[e2e] focus '%s' of '%s' from %+.1f s to %s\n", s.title.c_str(), s.app.c_str(),
            s.start - w().startedAt,
            s.end ? QString::asprintf("%+.1f s", *s.end - w().startedAt).toUtf8().constData() : "open");
    ASSERT_EQ(w().switches.size(), 4u);
    for (const auto& s : stretches) {
        if (s.end) {
            EXPECT_GE(*s.end, s.start) << "'" << s.title << "' ends before it starts";
        }
    }
    // A stretch starts only when the focus changes, except that the first
    // focus check after a recorder starts writes the focus again: at most one
    // split per recorder start (the first and the relaunched one). Split
    // stretches are joined before the durations are compared.
    std::vector<Stretch> joined;
    int splits = 0;
    for (const auto& s : stretches) {
        if (!joined.empty() && joined.back().end == s.start && joined.back().title == s.title &&
            joined.back().app == s.app) {
            ++splits;
            joined.back().end = s.end;
            std::printf("[e2e] focus '%s' split at %+.1f s\n", s.title.c_str(), s.start - w().startedAt);
            continue;
        }
        joined.push_back(s);
    }
    EXPECT_LE(splits, 2) << "a stretch of one window was split where the focus did not change";
    for (const auto& editor : w().editors) {
        const std::string title = editor.title.toStdString();
        EXPECT_TRUE(
            std::any_of(joined.begin(), joined.end(), [&](const auto& s) { return s.title == title; }))
            << "no stretch names " << title;
        for (const auto& s : joined) {
            if (s.title == title) {
                EXPECT_TRUE(s.app != "" && s.app != "?" && s.app != "<none>") << s.app;
            }
        }
    }
    double storedTotal = 0;
    for (std::size_t i = 0; i + 1 < w().switches.size(); ++i) {
        const auto& sw = w().switches[i];
        const std::string title = w().editors[sw.editor].title.toStdString();
        SCOPED_TRACE("switch " + std::to_string(i) + " to " + title);
        // The stretch that began with this switch.
        const Stretch* match = nullptr;
        for (const auto& s : joined)
            if (s.title == title && s.start >= sw.at - 0.5 && s.start <= sw.at + focusLag) match = &s;
        ASSERT_TRUE(match) << "no stretch starts within " << focusLag << " s of the switch";
        ASSERT_TRUE(match->end);
        const double expected = w().switches[i + 1].at - sw.at;
        EXPECT_NEAR(*match->end - match->start, expected, focusLag + 0.5);
        storedTotal += *match->end - match->start;
    }
    // Back to back, the stretches add up to the time the switches took.
    EXPECT_NEAR(storedTotal, w().switches.back().at - w().switches.front().at, focusLag + 0.5);
}

TEST_F(EndToEndRecording, ApplicationsWindowsAndInputAreStored) {
    for (const auto& editor : w().editors) {
        SCOPED_TRACE(editor.title.toStdString());
        EXPECT_GT(
            stored::count(w().appDb(), "SELECT count(*) FROM ApplicationRun WHERE processIdentifier = ?",
                          {static_cast<std::int64_t>(editor.pid)}),
            0)
            << "no application run";
        EXPECT_GT(
            stored::count(w().appDb(),
                          "SELECT count(*) FROM ApplicationWindow w JOIN ApplicationRun r ON r.id = "
                          "w.applicationRunId WHERE w.number = ? AND w.name = ? AND r.processIdentifier = ?",
                          {static_cast<std::int64_t>(editor.windowId), editor.title.toStdString(),
                           static_cast<std::int64_t>(editor.pid)}),
            0)
            << "no window row with its title and run";
    }
    const auto keys = stored::count(w().appDb(), "SELECT count(*) FROM HIDEvent WHERE type = 'keyDown'");
    std::printf("[e2e] %lld key-down events stored for %d typed keys\n", static_cast<long long>(keys),
                w().typedKeys);
    // Every key typed while a recorder ran is counted. (The per-minute and
    // ten-minute tables are brought up to date only when the app asks for
    // frames or a flush, which this run's app does not.)
    EXPECT_GE(keys, w().typedKeys);
}

TEST_F(EndToEndRecording, ThePlayedVisitsAreStored) {
    ASSERT_TRUE(w().visitsPlayed);
    EXPECT_TRUE(w().visitEventsRefused.empty()) << w().visitEventsRefused.front();
    const auto visits = stored::read(w().appDb(), [&](mnemix::sql::Database& db) {
        std::map<std::string, std::optional<std::string>> out;
        for (const auto& row :
             mnemix::sql::Row::fetchAll(db,
                                        "SELECT u.url, v.closeReason FROM WebURLVisit v JOIN WebURL u ON "
                                        "u.id = v.webURLId JOIN WebSession s "
                                        "ON s.id = v.webSessionId WHERE s.guid = ?",
                                        {w().sessionGuid}))
            out[row.get<std::string>(0).value_or("")] = row.get<std::string>(1);
        return out;
    });
    const std::map<std::string, std::optional<std::string>> expected{
        {"https://news.example/", "replaced"},
        {"https://docs.example/", "close"},
        {"https://news.example/story", "lost"},
    };
    EXPECT_EQ(visits, expected);
}

// The window details of a recorded moment: between two focus switches the
// window that had focus is the editor switched to, and the details the
// timeline shows for it name its application and say it has no address or
// tabs. The panel is photographed on those recorded rows.
TEST_F(EndToEndRecording, TheWindowDetailsOfAMomentNameTheFocusedEditor) {
    ASSERT_GE(w().switches.size(), 2u);
    mnemix::sql::Configuration configuration;
    configuration.readonly = true;
    auto pool = mnemix::sql::DatabasePool::open(w().appDb().string(), configuration);
    tavrinox::WindowMenuServices services;
    services.windowsAt = [pool](mnemix::Date at) {
        mnemix::HistorizedActiveWindowState::Result result;
        mnemix::HistorizedActiveWindowState(pool).windowState(
            at, [&](mnemix::HistorizedActiveWindowState::Result r) { result = std::move(r); });
        return result;
    };
    services.visitsAt = [pool](mnemix::Date at) {
        return pool->read([&](mnemix::sql::Database& db) { return tavrinox::tabVisitsAt(db, at); });
    };
    tavrinox::WindowMenuController panel(services);
    for (std::size_t i = 0; i + 1 < w().switches.size(); ++i) {
        const auto& sw = w().switches[i];
        const std::string title = w().editors[sw.editor].title.toStdString();
        SCOPED_TRACE("switch " + std::to_string(i) + " to " + title);
        // Well inside the stretch: after the focus lag, before the next switch.
        const double t = std::min(sw.at + focusLag + 1.0, w().switches[i + 1].at - 0.5);
        const auto at = mnemix::Date::fromTimeIntervalSince1970(t);
        const auto windows = mnemix::HistorizedActiveWindowState(pool).windowStateWithoutMeasurement(at);
        const auto focused =
            std::find_if(windows.begin(), windows.end(), [](const auto& x) { return x.focus; });
        ASSERT_NE(focused, windows.end()) << "no window had focus";
        EXPECT_EQ(focused->title.value_or(""), title);
        const auto texts = tavrinox::windowDetailsTexts(*focused, nullptr);
        EXPECT_FALSE(texts.app.isEmpty());
        EXPECT_EQ(texts.app.toStdString(), focused->localizedName);
        EXPECT_EQ(texts.url, "n/a");
        const auto tabs = tavrinox::tabsByWindow(
            windows, pool->read([&](mnemix::sql::Database& db) { return tavrinox::tabVisitsAt(db, at); }));
        EXPECT_EQ(tabs.count(focused->id), 0u) << "an editor has no tabs";
        if (i == 0) {
            QWidget host;
            host.resize(460, 300);
            QPalette palette = host.palette();
            palette.setColor(QPalette::Window, QColor(60, 60, 70));
            host.setPalette(palette);
            host.setAutoFillBackground(true);
            panel.setParent(&host);
            panel.setGeometry(20, 20, 420, 260);
            host.show();
            testsupport::spinUntil([&] { return host.windowHandle() && host.windowHandle()->isExposed(); },
                                   testsupport::hangGuard);
            panel.load(at);
            panel.selectedWindow = *focused;
            panel.updateContent();
            // The text is set at once; the photograph is of the screen, so
            // it waits until the name is painted there (light on the dark
            // panel), not only set.
            const auto nameOnScreen = [&] {
                const QRect place(panel.appLabel->mapToGlobal(QPoint(0, 0)), panel.appLabel->size());
                if (place.isEmpty()) return false;
                const QImage shown = QGuiApplication::primaryScreen()
                                         ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                                         .toImage();
                for (int y = 0; y < shown.height(); ++y)
                    for (int x = 0; x < shown.width(); ++x)
                        if (qGray(shown.pixel(x, y)) > 200) return true;
                return false;
            };
            testsupport::spinUntil(
                [&] {
                    return panel.appLabel->text().toStdString() == focused->localizedName && nameOnScreen();
                },
                testsupport::hangGuard, 100ms);
            EXPECT_EQ(panel.appLabel->text().toStdString(), focused->localizedName);
            EXPECT_TRUE(nameOnScreen()) << "the application's name is not on the screen";
            QDir().mkpath(testsupport::screenshotFolder() + "/EndToEndRecording");
            testsupport::saveScreenshot(host, "EndToEndRecording/window-details-of-a-recorded-moment");
            panel.setParent(nullptr);
        }
    }
}

// A fresh start as a user meets it. The one log file holds whole lines of
// the app, the recorder and the agent (nothing spliced in), none of them a
// warning or an error, each storage check once, the frame count of the
// start-up check as a count, no alert for a migration there is nothing to
// migrate; no window of Pilvar stays on screen that nobody asked for. The
// kill later in the run is logged with its signal.
TEST_F(EndToEndRecording, AFreshStartLogsNoFalseAlarmAndShowsNoWindowUnasked) {
    expectNoWindowUnasked();

    struct stat info {};
    ASSERT_EQ(::stat(w().logFile().c_str(), &info), 0) << w().logFile();
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_GT(w().freshStartLogSize, 0u);
    std::ifstream in(w().logFile());
    std::string freshStart(w().freshStartLogSize, '\0');
    in.read(freshStart.data(), static_cast<std::streamsize>(freshStart.size()));
    std::string rest((std::istreambuf_iterator<char>(in)), {});

    static const std::regex line(
        R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ([a-z-]+)\[(\d+)\] \[([^\]]+)\] )"
        R"((debug|info|warning|error|fault): (.*)$)");
    std::set<std::string> roles;
    // The last storage check of each process: its text and when.
    std::map<std::string, std::pair<std::string, double>> lastCheck;
    std::istringstream lines(freshStart);
    for (std::string text; std::getline(lines, text);) {
        if (text.starts_with("    ")) continue;  // a record's further line
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            ADD_FAILURE() << "not a log line: " << text;
            continue;
        }
        roles.insert(m[2]);
        const std::string level = m[5], message = m[6];
        EXPECT_TRUE(level != "warning" && level != "error" && level != "fault") << text;
        EXPECT_EQ(message.find("group migration"), std::string::npos) << text;
        if (message.starts_with("FrameChecker: ") && message.ends_with(" frames to check")) {
            EXPECT_TRUE(std::regex_match(message, std::regex(R"(FrameChecker: \d+ frames to check)")))
                << text;
        }
        if (message.starts_with("LocalStorageManager.checkStorage() ")) {
            const std::string time = m[1];
            const double seconds = std::stod(time.substr(17));  // seconds of the minute
            auto& [previous, at] = lastCheck[m[3]];
            EXPECT_FALSE(previous == message && std::abs(seconds - at) < 0.5)
                << "one check logged twice: " << text;
            previous = message;
            at = seconds;
        }
    }
    for (const char* role : {"agent", "app", "recorder"})
        EXPECT_TRUE(roles.contains(role)) << "nothing logged by the " << role;
    EXPECT_NE(rest.find("] [ai.t52.meta.Lifecycle] warning: Recorder " + std::to_string(w().firstRecorder) +
                        " quit unexpectedly: SIGKILL"),
              std::string::npos)
        << "the kill is not in the log";
}

// The one error is the test's own kill -9, recorded with its signal.
// The recorder draws nothing with GL; the web engine the executable links
// must not load the GL driver into it.
TEST_F(EndToEndRecording, TheRecorderLoadsNoGLDriver) {
    ASSERT_NE(w().firstRecorder, 0);
    EXPECT_TRUE(w().recorderGLLibraries.empty()) << testing::PrintToString(w().recorderGLLibraries);
}

TEST_F(EndToEndRecording, TheCrashEventLogHoldsNoErrorButTheKill) {
    int kills = 0;
    for (const auto& event : stored::crashEvents(w().eventLog())) {
        ASSERT_TRUE(event.is_object()) << "a line that is not JSON";
        const std::string level = event.value("level", "");
        if (level == "error" && event.value("message", "") == "Recorder quit unexpectedly: SIGKILL" &&
            event.contains("extra") && event["extra"].value("pid", "") == std::to_string(w().firstRecorder)) {
            ++kills;
            continue;
        }
        // No account session exists yet: every start says it takes the
        // user-independent folder.
        if (level == "error" &&
            event.value("message", "") == "No user ID found for base URL, falling back to old path")
            continue;
        // The recording run's world has no EdgeDB tool: every start says it
        // could not install the instance.
        if (level == "error" && event.value("message", "").rfind("EdgeDB installation error: ", 0) == 0)
            continue;
        EXPECT_TRUE(level != "error" && level != "fatal") << event.dump();
    }
    EXPECT_EQ(kills, 1);
}

// At start the app made its visit-tree model and read the browsing threads
// through app.db's read-only pool, before the start-up ended.
TEST_F(EndToEndRecording, TheAppStartedItsVisitTreesAndThreads) {
    const auto ready = w().appErr.indexOf("BrowserTreesViewModel: ready");
    ASSERT_GE(ready, 0);
    EXPECT_LT(ready, w().appErr.indexOf("zuvivOrez done"));
    EXPECT_FALSE(w().appOut.contains("no activity database is open")) << "the thread load had no database";
}

// The app's login entry: an XDG autostart entry that starts this very
// executable (autoStart is on by default).
TEST_F(EndToEndRecording, TheLoginEntryStartsThisTavrinox) {
    const fs::path entry =
        fs::path(w().home.filePath("config").toStdString()) / "autostart" / "ai.t52.meta.desktop";
    std::ifstream in(entry);
    ASSERT_TRUE(in) << entry;
    std::string line, exec;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
    EXPECT_EQ(fs::weakly_canonical(exec), fs::weakly_canonical(PILVAR_TAVRINOX));
    EXPECT_FALSE(fs::exists(entry.parent_path() / "ai.t52.meta.launcher.desktop"));
}

// The global keys answer while another program has the focus. Without a
// backend configuration the desktop user is signed in from the start: no
// installer is looked for (that is for a start without an account), the
// status menu holds the signed-in rows but no "Log Out", and nothing of the
// app reaches beyond the loopback.
TEST_F(EndToEndRecording, TheAppAnswersItsHotKeysAndSignsInTheDesktopUserLocally) {
    std::ifstream in(w().logFile());
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("track Open Search"), std::string::npos) << "the search key opened the search panel";
    EXPECT_EQ(log.find("t52DownloadParams: retreiving"), std::string::npos);
    EXPECT_NE(log.find("track Did launch app"), std::string::npos);
    const auto rows = log.find("Status menu rows: ");
    ASSERT_NE(rows, std::string::npos);
    const std::string menu = log.substr(rows, log.find('\n', rows) - rows);
    for (const char* row :
         {"| Open Ask |", "| Open Search |", "| Open Viewer |", "| Screen Capture |", "| Audio Capture |",
          "| Display Floating Icon |", "| Settings |", "| Quit Pilvar"})
        EXPECT_NE(menu.find(row), std::string::npos) << row << " in " << menu;
    EXPECT_EQ(menu.find("Log Out"), std::string::npos) << menu;
    EXPECT_GT(w().appSockets, 0) << "the app's own loopback sockets were not found";
    EXPECT_TRUE(w().foreignSockets.empty()) << w().foreignSockets.front();
}

// ---------------------------------------------------------------------------
// Movie chunks: a copy of a finished recording folder is cut into chunks by
// the chunk task the app's factory makes, every chunk pair passes the
// verifier, and the chunks rebuild movies with the same decoded pictures.

TEST_F(EndToEndRecording, RecordedMoviesChunkAndRebuildWithTheSamePictures) {
    std::optional<fs::path> recorded;
    for (const auto& folder : stored::writerFolders(w().recordings()))
        if (folder != w().killedFolder && !stored::frameTimes(folder).empty() &&
            stored::movies(folder).size() == 3)
            recorded = folder;
    ASSERT_TRUE(recorded) << "a finished recording folder";
    QTemporaryDir scratch;
    const fs::path copy = fs::path(scratch.path().toStdString()) / recorded->filename();
    fs::copy(*recorded, copy);
    const std::size_t entries = stored::frameTimes(copy).size();

    mnemix::installMovieChunkTask();
    const auto factory = mnemix::createChunkTask();
    ASSERT_TRUE(factory);
    auto queue = mnemix::ObservableOperationQueue::create("e2eChunks");
    const fs::path rebuilt = fs::path(scratch.path().toStdString()) / "rebuilt";
    fs::create_directory(rebuilt);
    fs::copy_file(copy / "frames.pts", rebuilt / "frames.pts");
    for (const auto& movie : stored::movies(copy)) {
        SCOPED_TRACE(movie.filename().string());
        std::optional<std::string> error;
        std::vector<std::string> paths;
        auto task = factory(mnemix::Path(movie.string()),
                            [&](const mnemix::Path&, mnemix::OpResult<std::vector<mnemix::Path>> result) {
                                if (!result) {
                                    error = mnemix::errorTextForm(result.error());
                                    return;
                                }
                                for (const auto& p : result.value()) paths.push_back(p.string());
                            });
        queue->addOperation(task);
        task->waitUntilFinished();
        ASSERT_FALSE(error) << *error;
        const fs::path chunks = movie.string() + "-chunked";
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.back(), (chunks / "log").string());
        EXPECT_EQ(paths.size() % 2, 1u) << "chunk pairs and the log";
        for (const auto& p : paths) {
            if (fs::path(p).extension() != ".mov") continue;
            EXPECT_NO_THROW(
                mnemix::FrameVerifier(p, false, true, fs::path(p).replace_extension(".pts")).process())
                << p;
        }
        mnemix::FrameUnchunker unchunker(chunks, rebuilt, false, true, true);
        unchunker.process();
        std::printf("[e2e] %s: %zu chunk pairs\n", movie.filename().c_str(), paths.size() / 2);

        const fs::path again = rebuilt / movie.filename();
        ASSERT_TRUE(fs::exists(again));
        mnemix::MovieDecoder original(movie.string());
        mnemix::MovieDecoder fromChunks(again.string());
        for (std::size_t k = 0; k < entries; ++k) {
            const auto position = static_cast<std::int64_t>(k) * 10;
            const auto a = original.frameAt(position);
            const auto b = fromChunks.frameAt(position);
            ASSERT_TRUE(a && b) << "frame " << k;
            ASSERT_TRUE(*a == *b) << "frame " << k << " differs";
        }
    }
}

// The recordings window on the session's own recording: it plays the
// recorded frames, cuts them by its scales, and exports the frames of two
// focus stretches as pictures of the focused editor with their index; the
// visual search window finds an editor by its title and shows its frames.
TEST_F(EndToEndWindows, TheRecordingsWindowPlaysTheSessionAndExportsItsFrames) {
    ASSERT_GE(w().switches.size(), 3u);
    mnemix::sql::Configuration configuration;
    configuration.readonly = true;
    auto pool = mnemix::sql::DatabasePool::open(w().appDb().string(), configuration);
    mnemix::FrameReader reader(w().recordings().string(), nullptr, true);
    const auto frames = reader.currentResult().frames;
    ASSERT_GE(frames.size(), 20u);
    tavrinox::ActiveWindowState windowState;
    mnemix::NotificationCenter notifications;
    QTemporaryDir exportDir;
    const fs::path folder = fs::path(exportDir.path().toStdString()) / "export";
    fs::create_directories(folder);
    QPointer<tavrinox::VisualSearchController2> search;

    tavrinox::RecordingsServices services;
    services.frameReader = &reader;
    services.db = pool;
    services.windowState = &windowState;
    services.notifications = &notifications;
    services.chooseExportFolder = [&](QWidget*) { return std::optional<fs::path>(folder); };
    services.showVisualSearch = [&] {
        tavrinox::VisualSearchServices s;
        s.frameReader = &reader;
        s.db = pool;
        search = tavrinox::VisualSearchController2::showVisualSearchWindow(std::move(s));
    };
    QPointer<tavrinox::RecordingsViewController> controller =
        tavrinox::RecordingsViewController::showRecordingsWindow(services);
    ASSERT_TRUE(controller);
    QWidget* window = controller->window();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    auto* view = testsupport::namedChild<tavrinox::RecordingsView>(controller->window(), "recordingView");
    EXPECT_TRUE(window->windowTitle().startsWith(QString::number(frames.size()) + " '"));
    // Every frame lies in one segment of the day and of the hour scales.
    for (int scale : {0, 2}) {
        ASSERT_TRUE(uitest::choose(*view->scalePopup, scale));
        std::size_t inSegments = 0;
        for (const auto& segment : controller->segments()) inSegments += segment->frames.size();
        EXPECT_EQ(inSegments, frames.size()) << view->scalePopup->currentText().toStdString();
    }
    EXPECT_FALSE(controller->activityCounts().empty()) << "the typing was counted";
    ASSERT_TRUE(uitest::choose(*view->scalePopup, 1));
    EXPECT_EQ(view->framePlayer->allFrames(), frames);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto image = view->framePlayer->getImage();
        return image && !image->isNull();
    }));
    uitest::click(*view->rightButton);
    EXPECT_TRUE(testsupport::spinUntil([&] { return view->framePlayer->frameIndex() >= 2; }));
    uitest::click(*view->pauseButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return view->speedInfo->text() == "paused"; }));
    uitest::paintedShot(*window, "EndToEndWindows/recordings-window");

    // The frames of the first two focus stretches, well inside them.
    std::vector<mnemix::DateRange> stretches;
    for (std::size_t i = 0; i < 2; ++i)
        stretches.push_back({mnemix::Date::fromTimeIntervalSince1970(w().switches[i].at + focusLag),
                             mnemix::Date::fromTimeIntervalSince1970(w().switches[i + 1].at - 0.5)});
    notifications.post({"showIntervals", std::map<std::string, std::any>{{"interval", stretches}}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return view->scalePopup->currentText() == "Filtered"; }));
    const auto exported = view->framePlayer->allFrames();
    ASSERT_GE(exported.size(), 2u);
    // The player stays on the frame it showed when the filtered list holds
    // it, else it starts at the list's first; the info line follows.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const int at = view->framePlayer->frameIndex();
        return at >= 0 && view->frameInfo->text() == QStringLiteral("abs:%1").arg(at);
    })) << view->frameInfo->text().toStdString();
    uitest::click(*view->exportButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->isExportingFrames(); }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->isExportingFrames(); }, 120s));

    std::ifstream in(folder / "frames.json");
    const json index = json::parse(in);
    ASSERT_EQ(index.size(), exported.size()) << index.dump();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (std::size_t i = 0; i < exported.size(); ++i) {
        SCOPED_TRACE(i);
        const auto at = mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(exported[i]) / 600.0);
        EXPECT_EQ(index[i]["id"], i + 1);
        EXPECT_NEAR(index[i]["time"].get<double>() + mnemix::Date::referenceSince1970,
                    at.timeIntervalSince1970(), 1e-6);
        const auto windows = mnemix::HistorizedActiveWindowState(pool).windowStateWithoutMeasurement(at);
        const auto focused =
            std::find_if(windows.begin(), windows.end(), [](const auto& x) { return x.focus; });
        ASSERT_NE(focused, windows.end());
        EXPECT_EQ(index[i]["title"], focused->title.value_or("?"));
        EXPECT_EQ(index[i]["app"], focused->localizedName);
        const std::size_t editor =
            i < exported.size() && at.timeIntervalSince1970() < w().switches[1].at ? 0 : 1;
        EXPECT_EQ(index[i]["title"], w().editors[w().switches[editor].editor].title.toStdString());
        const QImage png(QString::fromStdString((folder / (std::to_string(i + 1) + ".png")).string()));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.size(), (focused->bounds->toAlignedRect() & QRect(QPoint(0, 0), screen.size())).size());
        if (i == 0) uitest::shot(png, "EndToEndWindows/exported-first-frame");
    }

    // "?" opens the visual search, which finds the first editor by its title.
    uitest::click(*view->visualSearchButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return search && search->window()->isVisible(); }));
    QLineEdit* field =
        testsupport::namedChild<tavrinox::VisualSearchView>(search->window(), "visualSearchView")
            ->queryTextField;
    uitest::click(*field);
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->hasFocus(); }));
    const QString word = w().editors[0].title.split(' ').front();
    uitest::type(word);
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->text() == word; }));
    uitest::key("Return");
    ASSERT_TRUE(testsupport::spinUntil([&] { return search->rowCount() > 0; }));
    EXPECT_EQ(search->window()->windowTitle(), QString::number(search->rowCount()));
    for (const auto& hit : search->frameList().frames())
        EXPECT_NE(hit.title.value_or("").find(word.toStdString()), std::string::npos);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return !search->data(search->index(0), Qt::DecorationRole).value<QImage>().isNull(); },
        testsupport::hangGuard))
        << "the newest hit shows its frame";
    testsupport::spin(500);
    uitest::paintedShot(*search->window(), "EndToEndWindows/visual-search");
    search->window()->close();
    window->close();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !controller && !search; }));
}
}  // namespace

// This program started again as one of the typed-into windows: a large-font
// editor titled $PILVAR_E2E_TITLE at $PILVAR_E2E_GEOMETRY ("x,y,w,h"), light
// on dark with $PILVAR_E2E_DARK set. It
// prints "ready <window id>" once shown and runs until it is terminated.
TEST(EditorRole, DISABLED_Show) {
    const QString title = qEnvironmentVariable("PILVAR_E2E_TITLE");
    if (title.isEmpty()) GTEST_SKIP() << "only as a child of the end-to-end test";
    testsupport::runEditorWindow(title, qEnvironmentVariable("PILVAR_E2E_GEOMETRY"), 48,
                                 qEnvironmentVariableIsSet("PILVAR_E2E_DARK"));
}
