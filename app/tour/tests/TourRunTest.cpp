// test-labels: display dbus keyring slow
// test-suites-apart: TourRun TourSkipEarly TourSkipLate TourExcludedWindow TourOverARecording
// A Secret Service of the test's own: without one, the keyring daemon the
// bus starts on the app's first secret read could leave that read, and the
// app's main thread, waiting about 50 s.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/GlobalKeybindPreferences.h"
#include "ocr/SearchScreenText.h"
#include "platform/UserDefaults.h"
#include "sql/DatabasePool.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Screenshots.h"
#include "tests/support/StatusNotifierHost.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> defaultSteps = {"HomeBaseStep",    "TaskSwitchingStep",  "TogglePauseStep",
                                               "AskStep",         "AskResponseStep",    "SearchTaskStep",
                                               "ViewerStep",      "ViewerTimelineStep", "ViewerScrollingStep",
                                               "ViewerCloseStep", "StartMagicStep"};

QString outputOf(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(testsupport::hangGuardMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xdotoolOutput(const QStringList& args) {
    return outputOf("xdotool", args);
}

bool xdotool(const QStringList& args) {
    return QProcess::execute("xdotool", args) == 0;
}

// The waits here ask X through a process or read the app's event log: asked
// every 50 ms they leave the cores to the app they wait on, and still answer
// within the 0.3 s a quick user takes.
constexpr std::chrono::milliseconds askEvery{50};

bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = testsupport::hangGuard) {
    return testsupport::spinUntil(condition, limit, askEvery);
}

// The real app on the test display, whose first start runs the tour.
class TourRun : public ::testing::Test {
protected:
    QTemporaryDir home;
    QTemporaryDir runtime{QDir::tempPath() + "/r-XXXXXX"};
    QProcess app;
    QByteArray err;
    QByteArray out;

    std::string path(const char* name) const { return home.filePath(name).toStdString(); }
    platform::UserDefaults defaults() const {
        return platform::UserDefaults("ai.t52.meta", path("config/Pilvar"));
    }

    void SetUp() override {
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { err += app.readAllStandardError(); });
        QObject::connect(&app, &QProcess::readyReadStandardOutput,
                         [this] { out += app.readAllStandardOutput(); });
    }
    void TearDown() override { stop(); }

    void start(const std::function<void(platform::UserDefaults&)>& configure = {}) {
        {
            auto store = defaults();
            store.set("isOnboardingAccessibilityDone", true);
            store.set("isOnboardingScreenRecordingDone", true);
            store.set("isTourGuideSeen", false);
            store.set("openInWindow", true);
            // Last, so a test can leave a setting as a first start has it.
            if (configure) configure(store);
        }
        std::filesystem::permissions(runtime.path().toStdString(), std::filesystem::perms::owner_all);
        auto environment = testsupport::privateHomeEnvironment(home.path(), runtime.path());
        environment.insert("PILVAR_ALERT_ANSWER", "0");
        app.setProcessEnvironment(environment);
        app.start(PILVAR_TAVRINOX, {});
        ASSERT_TRUE(app.waitForStarted(testsupport::hangGuardMs));
    }
    void stop() {
        if (app.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        if (!waitFor([&] { return app.state() == QProcess::NotRunning; }, testsupport::hangGuard)) app.kill();
        app.waitForFinished();
    }

    // The app's event log from where the current walk began: a run that
    // starts the tour again in the same app reads only its own lines.
    std::uintmax_t logStart = 0;
    std::ifstream eventLog() const {
        std::ifstream in(path("state/Pilvar/events.jsonl"));
        in.seekg(std::streamoff(logStart));
        return in;
    }
    void beginLogHere() {
        std::error_code error;
        const auto size = std::filesystem::file_size(path("state/Pilvar/events.jsonl"), error);
        logStart = error ? 0 : size;
    }

    // The event log's lines of one message, their extras.
    std::vector<nlohmann::json> events(const std::string& message) const {
        std::vector<nlohmann::json> out;
        std::ifstream in = eventLog();
        for (std::string line; std::getline(in, line);) {
            try {
                auto e = nlohmann::json::parse(line);
                if (e.value("message", "") == message)
                    out.push_back(e.value("extra", nlohmann::json::object()));
            } catch (const std::exception&) {
            }
        }
        return out;
    }
    std::vector<std::string> stepEvents() const {
        std::vector<std::string> steps;
        for (auto& e : events("Tutorial Step")) steps.push_back(e.value("step", ""));
        return steps;
    }
    bool identified(const char* trait) const {
        for (auto& e : events("identify"))
            if (e.contains(trait)) return true;
        return false;
    }

    // The tour's windows on screen: the callout and the backdrop.
    QStringList visibleTourWindows() const {
        const QString ids = xdotoolOutput({"search", "--onlyvisible", "--name", "^Pilvar tour"});
        return ids.isEmpty() ? QStringList{} : ids.split('\n');
    }
    // The closing card after the eleventh step, over its backdrop.
    bool closingCardShown() const {
        return stepEvents().size() >= 12 &&
               !xdotoolOutput({"search", "--onlyvisible", "--name", "^Pilvar tour backdrop$"}).isEmpty();
    }
    bool calloutShown() const {
        return !xdotoolOutput({"search", "--onlyvisible", "--name", "^Pilvar tour$"}).isEmpty();
    }
    // The app's windows on screen, by name.
    QStringList visibleAppWindows() const {
        QStringList names;
        const QString ids =
            xdotoolOutput({"search", "--onlyvisible", "--pid", QString::number(app.processId()), ""});
        for (const QString& id : ids.split('\n', Qt::SkipEmptyParts))
            names << xdotoolOutput({"getwindowname", id});
        names.sort();
        return names;
    }

    void screenshot(const std::string& name) {
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        testsupport::saveScreenshot(screen->grabWindow(0).toImage(), "TourRunTest/" + name);
    }

    // Presses `key` once one of the app's windows holds the keyboard: a
    // busy window manager activates a step's callout late, and a key sent
    // before that goes to another program.
    ::testing::AssertionResult press(const char* key) {
        const QString pid = QString::number(app.processId());
        if (!waitFor([&] { return xdotoolOutput({"getactivewindow", "getwindowpid"}) == pid; }))
            return ::testing::AssertionFailure() << "the app never held the keyboard for " << key;
        if (!xdotool({"key", key})) return ::testing::AssertionFailure() << "xdotool failed on " << key;
        return ::testing::AssertionSuccess();
    }

    // Return for the tour at step `n` (1-based). The Ask steps type a
    // question into the chat, which holds the keyboard: Return there is the
    // user's to send it, so the tour's Return goes to its callout.
    ::testing::AssertionResult returnToTour(std::size_t n) {
        // A busy window manager may leave no window of the app active after a
        // step opened one: the user would click the callout first.
        const bool appHolds =
            xdotoolOutput({"getactivewindow", "getwindowpid"}) == QString::number(app.processId());
        if (n == 5 || n == 11 || !appHolds) {
            QString tips;
            if (!waitFor([&] {
                    return !(tips = xdotoolOutput({"search", "--name", "^Pilvar tour$"})).isEmpty();
                }))
                return ::testing::AssertionFailure() << "no callout at step " << n;
            // Asked again while a busy window manager has not (a synchronous
            // activation can time out).
            const QString callout = tips.split('\n', Qt::SkipEmptyParts).last();
            if (!testsupport::askUntil(
                    [&] {
                        xdotool({"windowactivate", callout});
                    },
                    [&] { return xdotoolOutput({"getactivewindow"}) == callout; }, testsupport::hangGuard,
                    std::chrono::seconds(3), askEvery))
                return ::testing::AssertionFailure() << "the callout of step " << n << " was not activated";
        }
        return press("Return");
    }

    // Makes the window titled `name` the active one, asking again while a
    // busy window manager has not (a synchronous activation can time out).
    ::testing::AssertionResult activate(const QString& name) {
        if (testsupport::askUntil(
                [&] {
                    xdotool({"search", "--name", "^" + name + "$", "windowactivate"});
                },
                [&] {
                    return xdotoolOutput({"getactivewindow", "getwindowname"}) == name;
                },
                testsupport::hangGuard, std::chrono::seconds(3), askEvery))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name.toStdString() << " never became the active window";
    }

    // Whether `message` was tracked while step `n` (1-based) showed.
    bool trackedInStep(const std::string& message, std::size_t n) const {
        std::ifstream in = eventLog();
        std::size_t step = 0;
        for (std::string line; std::getline(in, line);) {
            try {
                const std::string m = nlohmann::json::parse(line).value("message", "");
                if (m == "Tutorial Step")
                    ++step;
                else if (m == message && step == n)
                    return true;
            } catch (const std::exception&) {
            }
        }
        return false;
    }

    // The Ask response step (5) hands the keyboard to the chat half a
    // second after its callout shows (later on a loaded machine), so that
    // the user can send the typed question: a Return for the tour waits for
    // that, or the chat's activation lands between the callout's and the key
    // and the Return sends the question instead.
    ::testing::AssertionResult chatHoldsTheKeyboard(std::size_t n) {
        if (!waitFor([&] {
                return trackedInStep("Open AI Chat", n) &&
                       xdotoolOutput({"getactivewindow", "getwindowname"}) == "Ask";
            }))
            return ::testing::AssertionFailure() << "the chat of step " << n << " never took the keyboard";
        return ::testing::AssertionSuccess();
    }

    // Waits for step `n` (1-based) to be tracked and its callout shown.
    ::testing::AssertionResult reached(std::size_t n,
                                       std::chrono::milliseconds wait = testsupport::hangGuard) {
        if (!waitFor([&] { return stepEvents().size() >= n && calloutShown(); }, wait))
            return ::testing::AssertionFailure()
                   << "step " << n << " not shown; events " << stepEvents().size() << "\n"
                   << err.right(3000).toStdString();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(TourRun, ElevenStepsOnReturnAgainstTheRealWindows) {
    start();
    ASSERT_TRUE(reached(1, 300s));
    for (std::size_t n = 1; n <= 11; ++n) {
        SCOPED_TRACE(defaultSteps[n - 1]);
        ASSERT_TRUE(reached(n));
        // Past the step's own delays and the callout's fade-in.
        testsupport::spin(1200);
        screenshot(std::to_string(n) + "-" + defaultSteps[n - 1]);
        if (n == 2) {
            // Return with Ctrl held is the app's, not the tour's.
            ASSERT_TRUE(press("ctrl+Return"));
            // On purpose a pause, not a wait: the check is that no step
            // follows, and a Return the tour took would move on within it.
            testsupport::spin(800);
            EXPECT_EQ(stepEvents().size(), 2u);
        }
        // With Num Lock on, Return still moves on.
        if (n == 3) {
            ASSERT_TRUE(press("Num_Lock"));
        }
        if (n == 5) {
            ASSERT_TRUE(chatHoldsTheKeyboard(n));
        }
        ASSERT_TRUE(returnToTour(n));
        if (n == 3) {
            ASSERT_TRUE(press("Num_Lock"));
        }
    }
    // Then the closing card over its backdrop, whose Return ends the tour.
    ASSERT_TRUE(waitFor([&] { return closingCardShown(); }));
    testsupport::spin(1200);
    screenshot("12-CheersStep");
    ASSERT_TRUE(press("Return"));
    auto withCard = defaultSteps;
    withCard.push_back("CheersStep");
    EXPECT_TRUE(waitFor([&] { return stepEvents() == withCard; }));
    EXPECT_TRUE(identified("tutorial_started"));
    EXPECT_TRUE(identified("tutorial_completed"));
    // The last Return ended the tour: nothing of it is left on screen.
    EXPECT_TRUE(waitFor([&] { return visibleTourWindows().isEmpty(); }))
        << visibleTourWindows().join(",").toStdString();
    testsupport::spin(1000);
    screenshot("13-after");
    EXPECT_EQ(stepEvents().size(), 12u);
    EXPECT_TRUE(defaults().boolValue("isTourGuideSeen").value_or(false));
    // The viewer steps' full screen was not kept as the user's choice.
    EXPECT_TRUE(defaults().boolValue("openInWindow").value_or(false));
}

// Skips at each step of `from` to `to` (1-based), after Return pressed
// within 0.3 s of each step before it. The first walk is the app's first
// start; each later one starts the tour again from the status menu, as a
// user does, in the same app: what the skip left behind meets it there.
class TourSkip : public TourRun {
protected:
    testsupport::StatusNotifierWatcherService watcher;

    void skipEach(std::size_t from, std::size_t to) {
        // Before the app starts: it puts its status item on the watcher it
        // finds then.
        ASSERT_TRUE(watcher.start());
        // Stops at the first step that failed: the next walk would meet
        // the tour the failed one left running.
        for (std::size_t k = from; k <= to && !HasFailure(); ++k) skipAt(k, k == from);
    }

    void skipAt(std::size_t k, bool firstStart) {
        SCOPED_TRACE("skip at " + defaultSteps[k - 1]);
        beginLogHere();
        err.clear();
        if (firstStart) {
            start();
            ASSERT_TRUE(reached(1, 300s));
        } else {
            ASSERT_TRUE(showTutorial(k));
            ASSERT_TRUE(reached(1));
        }
        // Return within 0.3 s of each step: delayed parts come due after
        // their step ended.
        for (std::size_t n = 1; n < k; ++n) {
            ASSERT_TRUE(waitFor([&] { return stepEvents().size() >= n; }));
            testsupport::spin(150);
            ASSERT_TRUE(returnToTour(n));
        }
        ASSERT_TRUE(reached(k));
        testsupport::spin(100);
        ASSERT_TRUE(press("Escape"));
        // Gone, and still gone past every delay of every step (the longest
        // is 7.5 s), which a loaded machine runs late: on purpose a pause,
        // for the delayed parts to come due.
        EXPECT_TRUE(waitFor([&] { return visibleTourWindows().isEmpty(); }));
        testsupport::spin(8500);
        EXPECT_TRUE(visibleTourWindows().isEmpty()) << visibleTourWindows().join(",").toStdString();
        // The floating button (and the unnamed windows of its parts) stays;
        // the last step leaves Ask open for the user's first question.
        for (const QString& name : visibleAppWindows())
            EXPECT_TRUE(name.isEmpty() || name == "Pilvar floating button" || name == "Openbox" ||
                        (k == 11 && name == "Ask"))
                << name.toStdString();
        screenshot("skipped-at-" + std::to_string(k));
        // From the first step on: a skip puts the tour back at its start.
        EXPECT_EQ(stepEvents(), std::vector(defaultSteps.begin(), defaultSteps.begin() + std::ptrdiff_t(k)));
        EXPECT_TRUE(defaults().boolValue("openInWindow").value_or(false));
    }

    QStringList visibleAppWindowIds() const {
        return xdotoolOutput({"search", "--onlyvisible", "--pid", QString::number(app.processId()), ""})
            .split('\n', Qt::SkipEmptyParts);
    }

    // A click on the status item, as the desktop's panel reports it, opens
    // the status menu; its "Show Tutorial" row is chosen by keyboard.
    ::testing::AssertionResult showTutorial(std::size_t k) {
        if (!waitFor([&] { return !watcher.watcher.items().isEmpty(); }))
            return ::testing::AssertionFailure() << "the app put no status item on the watcher";
        const QStringList before = visibleAppWindowIds();
        const QDBusMessage reply = testsupport::callStatusNotifierItem(
            watcher.watcher.items().front(), "org.kde.StatusNotifierItem", "Activate", {400, 300});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return ::testing::AssertionFailure() << "Activate: " << reply.errorMessage().toStdString();
        // The menu is a window of its own; it takes the keyboard as it shows.
        if (!waitFor([&] {
                for (const QString& id : visibleAppWindowIds())
                    if (!before.contains(id)) return true;
                return false;
            }))
            return ::testing::AssertionFailure() << "no status menu opened";
        screenshot("status-menu-before-" + std::to_string(k));
        if (!xdotool({"key", "Up", "Up", "Up", "Up", "Up", "Return"}))
            return ::testing::AssertionFailure() << "xdotool failed on the menu";
        return ::testing::AssertionSuccess();
    }
};

class TourSkipEarly : public TourSkip {};
class TourSkipLate : public TourSkip {};

TEST_F(TourSkipEarly, SkipAtStepsOneToSixAfterQuickReturnsLeavesNothingBehind) {
    skipEach(1, 6);
}

TEST_F(TourSkipLate, SkipAtStepsSevenToElevenAfterQuickReturnsLeavesNothingBehind) {
    skipEach(7, 11);
}

// A window the user excluded from recording lies behind the first step,
// whose popup paints a blurred picture of the screen: the recorder's text
// capture reads the window another program shows, never the excluded one.
class TourExcludedWindow : public TourRun {
protected:
    std::vector<std::unique_ptr<QProcess>> fixtures;

    void TearDown() override {
        TourRun::TearDown();
        for (auto& f : fixtures) {
            f->kill();
            f->waitForFinished();
        }
    }

    // This program in its window role, under the window class `windowClass`.
    void showWindow(const QString& title, const QString& windowClass, const QString& text, QRect at) {
        auto fixture = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PILVAR_FIXTURE_WINDOW", title);
        environment.insert("PILVAR_FIXTURE_TEXT", text);
        environment.insert("PILVAR_FIXTURE_GEOMETRY",
                           QString("%1,%2,%3,%4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height()));
        environment.insert("RESOURCE_NAME", windowClass);
        fixture->setProcessEnvironment(environment);
        fixture->start(
            QCoreApplication::applicationFilePath(),
            {"--gtest_also_run_disabled_tests", "--gtest_filter=TourFixtureWindowRole.DISABLED_Show"});
        ASSERT_TRUE(fixture->waitForStarted(testsupport::hangGuardMs));
        ASSERT_TRUE(waitFor([&] { return xdotool({"search", "--name", "^" + title + "$"}); }));
        fixtures.push_back(std::move(fixture));
    }

    std::optional<std::filesystem::path> appDb() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path("data"), error))
            if (entry.path().filename() == "app.db") return entry.path();
        return std::nullopt;
    }
    // The screen-text search's readings of `word`, with their window titles.
    std::vector<std::string> readings(const std::string& word) const {
        const auto db = appDb();
        if (!db) return {};
        try {
            mnemix::sql::Configuration configuration;
            configuration.readonly = true;
            configuration.maximumReaderCount = 1;
            auto pool = mnemix::sql::DatabasePool::open(db->string(), configuration);
            return pool->read([&](mnemix::sql::Database& d) {
                std::vector<std::string> titles;
                for (const auto& r : mnemix::SearchScreenText::find(
                         d, std::nullopt, std::nullopt, std::vector<std::string>{word}, std::nullopt,
                         std::nullopt, mnemix::SearchScreenText::FetchSort::rank, -1))
                    titles.push_back(r.title.value_or("<none>"));
                return titles;
            });
        } catch (const std::exception&) {
            return {};
        }
    }
};

TEST_F(TourExcludedWindow, ItsTextNeverReachesTheScreenTextDatabase) {
    const std::string data = path("data");
    std::filesystem::create_directories(data + "/applications");
    std::ofstream(data + "/applications/org.example.excluded.desktop")
        << "[Desktop Entry]\nType=Application\nName=Excluded "
           "Notes\nExec=true\nStartupWMClass=excludednotes\n";
    // The other program's window holds the excluded one: its text capture
    // covers the part of the backdrop where the excluded window is painted.
    showWindow("Plain notes", "plainnotes", "marigold lantern", {20, 20, 1880, 380});
    showWindow("Excluded notes", "excludednotes", "zephyr quill orchid", {40, 50, 700, 300});
    // Blocked as the capture filter's Add App blocks it.
    start([](platform::UserDefaults& store) {
        using Dictionary = platform::DefaultsValue::Dictionary;
        using Array = platform::DefaultsValue::Array;
        store.set("recorderPreferences", Dictionary{{"blockedBundleIds", Array{"org.example.excluded"}}});
        store.set("recordingPaused", false);
    });
    ASSERT_TRUE(reached(1, 300s));
    testsupport::spin(1200);
    screenshot("excluded-behind-step");
    // Another program focused mid-step: frames of it are taken and read
    // while the blurred backdrop still covers it (the step stays up as long
    // as the user works elsewhere).
    ASSERT_TRUE(activate("Plain notes"));
    EXPECT_TRUE(waitFor([&] { return !readings("marigold").empty(); }, 4 * testsupport::hangGuard))
        << "the recorder read nothing of the program it records under the step\n"
        << err.right(3000).toStdString();
    screenshot("excluded-behind-step-other-focused");
    EXPECT_TRUE(calloutShown());
    ASSERT_TRUE(activate("Pilvar tour"));
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(waitFor([&] { return visibleTourWindows().isEmpty(); }));
    // Text capture has run past the step once a later frame's text is in.
    ASSERT_TRUE(activate("Plain notes"));
    // Recognition under a loaded machine's sanitizer build is slow; this only
    // guards against a hang.
    EXPECT_TRUE(waitFor([&] { return !readings("marigold").empty(); }, 4 * testsupport::hangGuard))
        << "the recorder read nothing of the program it records\n"
        << err.right(3000).toStdString();
    for (const char* word : {"zephyr", "quill", "orchid"}) {
        SCOPED_TRACE(word);
        const auto found = readings(word);
        EXPECT_TRUE(found.empty()) << "read in '" << (found.empty() ? "" : found.front()) << "'";
    }
    for (const auto& title : readings("marigold")) EXPECT_EQ(title, "Plain notes");
    std::printf("callout text readings: %zu\n", readings("Pilvar").size());
    stop();
}

// The tour over what the real recorder stored: a white window shown all
// along, recorded before the viewer steps open the timeline.
class TourOverARecording : public TourExcludedWindow {
protected:
    // Frames the recorder flushed (one 8-byte time each in frames.pts).
    std::size_t storedFrames() const {
        std::size_t n = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path("data"), error))
            if (entry.path().filename() == "frames.pts")
                n += std::filesystem::file_size(entry.path(), error) / 8;
        return n;
    }

    // Whether the pointer moved to `at` is over `window` (the top window
    // there is its frame, which holds it).
    bool pointerOver(const QString& window, QPoint at) const {
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QString top;
        for (const QString& line : xdotoolOutput({"getmouselocation", "--shell"}).split('\n'))
            if (line.startsWith("WINDOW=")) top = line.mid(7);
        if (top.isEmpty()) return false;
        if (top == window) return true;
        const QString hex = "0x" + QString::number(window.toULongLong(), 16) + " ";
        return outputOf("xwininfo", {"-tree", "-id", top}).contains(hex);
    }

    // Return at each step before step `last` (1-based), then waits on it.
    ::testing::AssertionResult returnUntil(std::size_t last) {
        for (std::size_t n = 1; n <= last; ++n) {
            if (auto shown = reached(n); !shown) return shown << " (" << defaultSteps[n - 1] << ")";
            testsupport::spin(600);
            if (n == last) break;
            if (n == 5)
                if (auto chat = chatHoldsTheKeyboard(n); !chat) return chat;
            if (auto answered = returnToTour(n); !answered) return answered;
        }
        return ::testing::AssertionSuccess();
    }
    // The rig's window manager on this display.
    static pid_t windowManager() {
        const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            if (!std::getline(comm, name) || name != "openbox") continue;
            std::ifstream environ(entry.path() / "environ");
            for (std::string variable; std::getline(environ, variable, '\0');)
                if (QByteArray::fromStdString(variable) == display)
                    return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
        return 0;
    }
    // The first visible window titled as `pattern` says, once there is one
    // (a loaded machine maps a step's window late); empty without.
    QString visibleWindow(const QString& pattern) const {
        QString id;
        waitFor([&] { return !(id = firstVisible(pattern)).isEmpty(); });
        return id;
    }
    static QString firstVisible(const QString& pattern) {
        return xdotoolOutput({"search", "--onlyvisible", "--name", pattern}).split('\n').first();
    }
    // The frame of the window titled as `pattern` says, on the root, once it
    // is shown and placed (a callout waits as a point until its step places
    // it); empty without.
    QRect windowRect(const QString& pattern) const {
        QRect r;
        waitFor([&] {
            r = geometryOf(firstVisible(pattern));
            return r.width() > 1 && r.height() > 1;
        });
        return r;
    }
    static QRect geometryOf(const QString& id) {
        if (id.isEmpty()) return {};
        QRect r;
        for (const QString& line : xdotoolOutput({"getwindowgeometry", "--shell", id}).split('\n')) {
            if (line.startsWith("X=")) r.moveLeft(line.mid(2).toInt());
            if (line.startsWith("Y=")) r.moveTop(line.mid(2).toInt());
            if (line.startsWith("WIDTH=")) r.setWidth(line.mid(6).toInt());
            if (line.startsWith("HEIGHT=")) r.setHeight(line.mid(7).toInt());
        }
        return r;
    }
    // The share of black pixels in `area` of the screen now, or of bright
    // ones: the white window as the timeline plays it back, where "no
    // frame" shows black.
    double share(QRect area, const std::string& name, bool bright) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return 0;
        const QImage shot = screen->grabWindow(0).toImage();
        testsupport::saveScreenshot(shot, "TourRunTest/" + name);
        std::size_t counted = 0, all = 0;
        for (int y = area.top(); y <= area.bottom(); y += 4)
            for (int x = area.left(); x <= area.right(); x += 4, ++all)
                if (bright ? qGray(shot.pixel(x, y)) > 120 : qGray(shot.pixel(x, y)) < 8) ++counted;
        return all ? double(counted) / double(all) : 0;
    }
    double brightShare(QRect area, const std::string& name) { return share(area, name, true); }
    double darkShare(QRect area, const std::string& name) { return share(area, name, false); }
};

TEST_F(TourOverARecording, TheFloatingIconShowsThroughTheBackdropAndTheViewerPlaysTheRecordedFrames) {
    // Low on the screen: the viewer's window above it shows it only in the
    // recorded frames it plays.
    showWindow("Plain notes", "plainnotes", "marigold lantern", {20, 660, 1880, 380});
    // As a first start has it: the timeline made at start-up is a full-screen
    // one, which the viewer step turns into its window above the backdrop.
    start([](platform::UserDefaults& store) {
        store.set("recordingPaused", false);
        store.remove("openInWindow");
    });
    ASSERT_TRUE(reached(1, 300s));
    testsupport::spin(1200);
    screenshot("recorded-1-HomeBaseStep");
    // The icon the step's text points at is above the backdrop: the
    // pointer over it is over the icon's window, so a click reaches it.
    const QString button = visibleWindow("^Pilvar floating button$");
    ASSERT_FALSE(button.isEmpty());
    const QRect at = windowRect("^Pilvar floating button$");
    ASSERT_FALSE(at.isEmpty());
    // Once the server has the pointer there and names the top window.
    EXPECT_TRUE(waitFor([&] { return pointerOver(button, at.center()); }));
    for (std::size_t n = 1; n <= 6; ++n) {
        ASSERT_TRUE(reached(n));
        testsupport::spin(300);
        if (n == 5) {
            ASSERT_TRUE(chatHoldsTheKeyboard(n));
        }
        // A few flushes of the recorder (every 30 s) before the viewer
        // opens; the steps before it go on meanwhile.
        if (n == 6) {
            ASSERT_TRUE(waitFor([&] { return storedFrames() >= 10; }, 180s))
                << "the recorder stored " << storedFrames() << " frames\n"
                << err.right(3000).toStdString();
        }
        ASSERT_TRUE(returnToTour(n));
    }
    ASSERT_TRUE(reached(7));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect whole = screen->geometry();
    // The viewer in its window above the backdrop, then full screen. It
    // shows the recorded frames once they are read and decoded, which a
    // loaded machine takes seconds to do after the step shows.
    const auto plays = [&](QRect area, const std::string& shot) {
        double share = 0;
        if (waitFor([&] { return (share = brightShare(area, shot)) > 0.05; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << shot << ": bright share " << share;
    };
    EXPECT_TRUE(
        plays(QRect(whole.x() + 40, whole.y() + 100, whole.width() - 80, 520), "recorded-7-ViewerStep"));
    ASSERT_TRUE(returnToTour(7));
    ASSERT_TRUE(reached(8));
    // Past the switch to full screen, whose place the windowed viewer and
    // the white window below it would fill before.
    testsupport::spin(2500);
    EXPECT_TRUE(plays(whole.adjusted(40, 60, -40, -300), "recorded-8-ViewerTimelineStep"));
    // The scrolling step asks for the wheel: turned over the frame, it moves
    // the viewer back in time, which the slider's end (its time and knob,
    // right of the callout) shows.
    ASSERT_TRUE(returnToTour(8));
    ASSERT_TRUE(reached(9));
    const QRect sliderEnd(whole.x() + 1160, whole.bottom() - 95, whole.width() - 1170, 90);
    const auto shown = [&] { return screen->grabWindow(0).toImage().copy(sliderEnd); };
    // Once the step has placed and painted what the wheel will move: the
    // same in two pictures a moment apart.
    QImage before;
    ASSERT_TRUE(waitFor([&] {
        const QImage earlier = shown();
        testsupport::spin(300);
        return (before = shown()) == earlier && calloutShown();
    }));
    screenshot("recorded-9-ViewerScrollingStep");
    ASSERT_TRUE(
        xdotool({"mousemove", QString::number(whole.center().x()), QString::number(whole.y() + 340)}));
    for (int click = 0; click < 6; ++click) {
        ASSERT_TRUE(xdotool({"click", "4"}));
        testsupport::spin(100);
    }
    EXPECT_TRUE(waitFor([&] { return shown() != before; })) << "the wheel moved nothing";
    screenshot("recorded-9-ViewerScrollingStep-scrolled");
    ASSERT_TRUE(press("Escape"));
    EXPECT_TRUE(waitFor([&] { return visibleTourWindows().isEmpty(); }));
    stop();
}

// Over a white window across the screen, as the user's own work behind the
// tour: the closing card's picture of the screen and what stays once the
// tour has ended show that window where the last step's callout was, never
// the black the server leaves there for a moment after the callout closed.
// Then the first hot-key open after the tour is the run's first: it loads
// the newest frames, as after a start, where it stood on the moment the
// tour's viewer left (a reopen's refresh, kept for 45 minutes after a
// close). One walk through the tour serves both.
TEST_F(TourOverARecording, NoBlackBlockWhereTheLastStepWasAndTheNextOpenLoadsTheNewestFrames) {
    showWindow("Plain notes", "plainnotes", "marigold lantern", {0, 0, 1920, 1080});
    start([](platform::UserDefaults& store) {
        store.set("recordingPaused", false);
        // The timeline's key has no default: Ctrl+Alt+M.
        tavrinox::GlobalKeybindPreferences key;
        key.command = key.option = true;
        key.characters = "m";
        key.keyCode = 46;
        key.carbonFlags =
            tavrinox::GlobalKeybindPreferences::cmdKey | tavrinox::GlobalKeybindPreferences::optionKey;
        const std::string json = key.toJSON().dump();
        store.set("mnemixShortcut", platform::DefaultsData(json.begin(), json.end()));
    });
    ASSERT_TRUE(reached(1, 300s));
    ASSERT_TRUE(returnUntil(11));
    const QRect callout = windowRect("^Pilvar tour$");
    ASSERT_FALSE(callout.isEmpty());
    screenshot("white-11-StartMagicStep");
    // A busy window manager: the callout's frame is still up, empty, when
    // the closing card takes its picture of the screen.
    const pid_t manager = windowManager();
    ASSERT_GT(manager, 0);
    ASSERT_TRUE(activate("Pilvar tour"));
    ::kill(manager, SIGSTOP);
    const bool pressed = press("Return");
    const bool cardMade = waitFor([&] { return stepEvents().size() >= 12; });
    testsupport::spin(1000);
    ::kill(manager, SIGCONT);
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(cardMade);
    ASSERT_TRUE(waitFor([&] { return closingCardShown(); }));
    // Once the card is painted: a black block in its picture stays as long
    // as the card does.
    double dark = 1;
    EXPECT_TRUE(waitFor([&] { return (dark = darkShare(callout, "white-12-CheersStep")) < 0.05; }))
        << "dark share " << dark;
    ASSERT_TRUE(press("Return"));
    // The card's picture fades out over a second in its place.
    EXPECT_LT(darkShare(callout, "white-13-farewell"), 0.05);
    ASSERT_TRUE(waitFor([&] { return visibleTourWindows().isEmpty(); }));
    // Once the window below has painted where the card was.
    EXPECT_TRUE(waitFor([&] { return (dark = darkShare(QRect(0, 0, 1920, 1080), "white-14-after")) < 0.05; }))
        << "dark share " << dark;

    // The tour's end may ask the recorder for frames of its own; its answer
    // is in before the hot key's request is counted.
    const auto answered = [&] {
        return err.count("request for frames since") == 2 * err.count(" with PTS: ");
    };
    ASSERT_TRUE(waitFor(answered));
    ASSERT_TRUE(activate("Plain notes"));
    const auto reopens = out.count("REFREH START");
    const auto asked = err.count("request for frames since");
    const auto closed = out.count("VIEW DID DISAPPEAR");
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+alt+m"}));
    ASSERT_TRUE(waitFor([&] { return err.count("request for frames since") > asked; }))
        << "the hot key asked the recorder for no frames\n"
        << err.right(3000).toStdString();
    // On purpose a pause, not a wait: the check is that no refresh starts.
    // The timeline shows once the newest frames are in (a bounded wait of
    // 5 s); a reopen's refresh would have started by then.
    testsupport::spin(6000);
    screenshot("first-open-after-the-tour");
    EXPECT_EQ(out.count("REFREH START"), reopens) << "the open stood on the frame the tour's viewer left";
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+alt+m"}));
    EXPECT_TRUE(waitFor([&] { return out.count("VIEW DID DISAPPEAR") > closed; }))
        << "the hot key opened no timeline";
    stop();
}

}  // namespace

// This program started again as another program's window: titled
// $PILVAR_FIXTURE_WINDOW, showing $PILVAR_FIXTURE_TEXT, until it is ended.
TEST(TourFixtureWindowRole, DISABLED_Show) {
    const QString title = qEnvironmentVariable("PILVAR_FIXTURE_WINDOW");
    if (title.isEmpty()) GTEST_SKIP() << "only as a child of the excluded window's test";
    QLabel window(qEnvironmentVariable("PILVAR_FIXTURE_TEXT"));
    window.setWindowTitle(title);
    window.setAlignment(Qt::AlignCenter);
    window.setStyleSheet("QLabel { background: white; color: black; font-size: 56px; }");
    const QStringList at = qEnvironmentVariable("PILVAR_FIXTURE_GEOMETRY").split(',');
    if (at.size() == 4) window.setGeometry(at[0].toInt(), at[1].toInt(), at[2].toInt(), at[3].toInt());
    window.show();
    QApplication::exec();
}
