// test-labels: threads
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>

#include "EventLoop.h"
#include "ExtensionTestFiles.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "extensions/Extension.h"

namespace fs = std::filesystem;
using namespace tavrinox::extensions;

using extensiontest::readFile;
using testsupport::spinUntil;

namespace {

// Extensions whose main.py is one of the Python fixtures, with a clock and
// an alert the test reads.
class ExtensionProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
    }
    fs::path folder(const std::string& fixture, const std::string& manifest = R"({"id":"E1","name":"Demo",
        "description":"d","version":"1.0"})") {
        const fs::path f = root / ("ext-" + std::to_string(count++));
        fs::create_directories(f);
        if (!fixture.empty()) fs::copy_file(fs::path(PILVAR_TEST_FIXTURES) / fixture, f / "main.py");
        std::ofstream(f / "manifest.json") << manifest;
        return f;
    }
    Extension::Services services() {
        Extension::Services s;
        s.interpreter = "/usr/bin/python3.11";
        s.bus = [] { return BusAddress{"/nonexistent/socket", "secret"}; };
        s.now = [this] {
            const double t = clock.empty() ? last : clock.front();
            if (!clock.empty()) clock.pop_front();
            last = t;
            return t;
        };
        s.alert = [this](const std::string& title, const std::string& text) {
            alerts.push_back(title + "|" + text);
        };
        return s;
    }
    std::shared_ptr<Extension> make(const std::string& fixture) {
        return Extension::load(folder(fixture), false, services());
    }

    QTemporaryDir dir;
    fs::path root;
    int count = 0;
    std::deque<double> clock;
    double last = 0;
    std::vector<std::string> alerts;
};

TEST_F(ExtensionProcessTest, ExitsAtStartRelaunchTwiceThenDisable) {
    auto extension = make("exit_at_once.py");
    ASSERT_TRUE(extension);
    int launches = 0;
    QObject::connect(extension.get(), &Extension::willLaunch, [&] { ++launches; });
    clock = {0, 1, 2};
    extension->setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return !extension->enabled(); }));
    EXPECT_EQ(launches, 3);
    ASSERT_EQ(alerts.size(), 1u);
    // The alert names the extension and shows the last ten lines it wrote.
    std::string lastTen;
    for (int n = 3; n <= 12; ++n) lastTen += "\nline " + std::to_string(n);
    EXPECT_EQ(alerts[0],
              "Extension Error|The extension \"Demo\" has terminated 3 times in under one minute. It has "
              "been disabled.\n\nIts last output:" +
                  lastTen);
}

// Ends while the bus is down are not counted, and their relaunches come
// less and less often (twice as long each time, up to a minute) instead
// of every second.
TEST_F(ExtensionProcessTest, EndsWhileTheBusIsDownAreRelaunchedLessAndLessOften) {
    testsupport::ManualTimers timers;
    auto s = services();
    s.timers = timers.factory();
    s.busTroubled = [] { return true; };
    auto extension = Extension::load(folder("exit_at_once.py"), false, s);
    ASSERT_TRUE(extension);
    int launches = 0;
    QObject::connect(extension.get(), &Extension::willLaunch, [&] { ++launches; });
    extension->setEnabled(true);
    for (const double gap : {1, 2, 4, 8, 16, 32, 60, 60}) {
        SCOPED_TRACE(gap);
        ASSERT_TRUE(spinUntil([&] { return !extension->processId(); }));
        const int before = launches;
        timers.advance(gap - 0.01);
        EXPECT_EQ(launches, before);
        timers.advance(0.01);
        EXPECT_EQ(launches, before + 1);
    }
    EXPECT_TRUE(extension->enabled());
    EXPECT_TRUE(alerts.empty());
    extension->setEnabled(false);
}

// What the app logged under its extensions category while it lives.
struct LoggedLines {
    LoggedLines() {
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            lines().push_back(text.toStdString());
        });
    }
    ~LoggedLines() { qInstallMessageHandler(previous); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> kept;
        return kept;
    }
    QtMessageHandler previous;
};

TEST_F(ExtensionProcessTest, EachEndIsLoggedWithItsCauseAndWhatWasDoneAlsoInItsLogView) {
    struct Case {
        const char* name;
        int signal;  // sent from outside; 0: the program exits by itself
        std::string cause;
    };
    const Case cases[] = {
        {"exit status", 0, "exited with status 3"},
        {"killed", SIGKILL, "was ended by signal 9 (SIGKILL, Killed)"},
        // Only a stop of ours is no end to tell; a SIGTERM from elsewhere is.
        {"terminated from outside", SIGTERM, "was ended by signal 15 (SIGTERM, Terminated)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = folder("");
        std::ofstream(f / "main.py") << (c.signal ? "import time\nprint('up', flush=True)\ntime.sleep(600)\n"
                                                  : "import sys\nprint('up', flush=True)\nsys.exit(3)\n");
        auto extension = Extension::load(f, false, services());
        LoggedLines logged;
        int launches = 0;
        QObject::connect(extension.get(), &Extension::willLaunch, [&] { ++launches; });
        clock = {0, 100, 200};
        extension->setEnabled(true);
        ASSERT_TRUE(spinUntil([&] { return extension->logs().contains("up"); }));
        if (c.signal) kill(static_cast<pid_t>(*extension->processId()), c.signal);
        const std::string told = "[Pilvar] The program " + c.cause + "; started again.";
        ASSERT_TRUE(spinUntil([&] { return extension->logs().contains(QString::fromStdString(told)); }))
            << extension->logs().toStdString();
        ASSERT_TRUE(spinUntil([&] { return launches >= 2; }));
        EXPECT_TRUE(extension->enabled());
        const std::string line = "Extension " + f.string() + " " + c.cause + "; started again";
        EXPECT_NE(std::find(LoggedLines::lines().begin(), LoggedLines::lines().end(), line),
                  LoggedLines::lines().end())
            << (LoggedLines::lines().empty() ? "" : LoggedLines::lines().back());
        for (const auto& text : LoggedLines::lines())
            EXPECT_EQ(text.find("uncaught signal"), std::string::npos) << text;
        extension->setEnabled(false);
    }
}

TEST_F(ExtensionProcessTest, TheMinuteCountsItsLastSecond) {
    struct Case {
        double apart;
        bool disabled;
    };
    for (const Case c : {Case{30, true}, Case{31, false}}) {
        alerts.clear();
        auto extension = make("exit_at_once.py");
        int launches = 0;
        QObject::connect(extension.get(), &Extension::willLaunch, [&] { ++launches; });
        clock = {0, c.apart, 2 * c.apart, 3 * c.apart, 4 * c.apart, 5 * c.apart};
        extension->setEnabled(true);
        ASSERT_TRUE(spinUntil([&] { return !extension->enabled() || launches >= 6; })) << c.apart;
        EXPECT_EQ(!extension->enabled(), c.disabled) << c.apart;
        EXPECT_EQ(alerts.size(), c.disabled ? 1u : 0u) << c.apart;
        if (c.disabled) {
            EXPECT_EQ(launches, 3);
        }
        extension->setEnabled(false);
    }
}

TEST_F(ExtensionProcessTest, DisablingTerminatesWithoutRelaunch) {
    auto extension = make("sleeps.py");
    int launches = 0;
    QObject::connect(extension.get(), &Extension::willLaunch, [&] { ++launches; });
    extension->setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return extension->logs().contains("up"); }));
    const qint64 pid = *extension->processId();
    // Exactly the two variables, nothing inherited.
    const std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_EQ(environ, std::string("EXTENSION_ID=E1\0REDIS_PORT=6381\0", 32));
    extension->setEnabled(false);
    ASSERT_TRUE(spinUntil([&] { return kill(static_cast<pid_t>(pid), 0) != 0; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ExtensionProcessTest, OutputKeepsSplitCharactersAndIsCapped) {
    auto utf8 = make("utf8_bytes.py");
    utf8->setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return utf8->logs().contains('\n'); }));
    EXPECT_EQ(utf8->logs(), QString::fromUtf8("é\n"));
    utf8->setEnabled(false);

    auto flood = make("flood.py");
    flood->setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return flood->logs().contains("the last line"); }));
    EXPECT_LE(flood->logs().size(), Extension::logsLimit);
    EXPECT_TRUE(flood->logs().endsWith("line 199999 of the flood\nthe last line\n"));
    flood->setEnabled(false);
}

TEST_F(ExtensionProcessTest, ManifestIdsAndSaves) {
    // A missing id is made upper-case, written and kept on reload.
    const fs::path f = folder("", R"({"name":"N","description":"d","version":"1"})");
    auto first = Extension::load(f, false, services());
    ASSERT_TRUE(first);
    const std::string id = first->id();
    EXPECT_EQ(QString::fromStdString(id).toUpper().toStdString(), id);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(Extension::load(f, false, services())->id(), id);
    EXPECT_EQ(first->minPilvarVersion(), "1.2.8291");

    // Missing required keys skip the folder.
    for (const char* bad : {R"({"name":"N","description":"d"})", R"({"description":"d","version":"1"})",
                            R"({"name":"N","version":"1"})", "not json",
                            R"({"id":5,"name":"N","description":"d","version":"1"})"})
        EXPECT_FALSE(Extension::load(folder("", bad), false, services())) << bad;

    // Three edits within half a second: one write, 0.75 s after the last.
    const auto before = fs::last_write_time(f / "manifest.json");
    QElapsedTimer timer;
    timer.start();
    first->setName("A");
    first->setName("B");
    first->setName("C");
    ASSERT_TRUE(spinUntil([&] { return fs::last_write_time(f / "manifest.json") != before; }));
    EXPECT_GE(timer.elapsed(), 700);
    const auto saved = nlohmann::ordered_json::parse(readFile(f / "manifest.json"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "version", "minPilvarVersion"}));
    EXPECT_EQ(saved["name"], "C");
    EXPECT_EQ(saved["id"], id);
    EXPECT_EQ(saved["minPilvarVersion"], "1.2.8291");
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(f)) ++entries;
    EXPECT_EQ(entries, 1);
}

// A manifest is read only up to a size and a depth, and each folder
// skipped says why in the log.
TEST_F(ExtensionProcessTest, ManifestsAreBoundedAndEachRefusalIsLogged) {
    const std::string valid = R"({"name":"N","description":"d","version":"1"})";
    struct Case {
        const char* name;
        std::string manifest;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"past the size", valid + std::string(64 * 1024, ' '), "more than 65536"},
        {"nested past the depth",
         R"({"name":"N","description":"d","version":"1","x":)" + std::string(1000, '[') +
             std::string(1000, ']') + "}",
         "nests deeper than 64"},
        {"not JSON", "not json", "no JSON"},
        {"no object", "[1]", "no JSON object"},
        {"a name of another type", R"({"name":5,"description":"d","version":"1"})",
         "\"name\" is missing or no text"},
        {"no version", R"({"name":"N","description":"d"})", "\"version\" is missing or no text"},
        {"an id of another type", R"({"id":5,"name":"N","description":"d","version":"1"})",
         "\"id\" is no text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture logs;
        const fs::path f = folder("", c.manifest);
        EXPECT_FALSE(Extension::load(f, false, services()));
        EXPECT_TRUE(logs.contains("Extension manifest " + (f / "manifest.json").string() + " skipped: "));
        EXPECT_TRUE(logs.contains(c.reason));
    }
    // Just under the size still loads.
    EXPECT_TRUE(
        Extension::load(folder("", valid + std::string(64 * 1024 - valid.size(), ' ')), false, services()));
}

TEST_F(ExtensionProcessTest, AManifestSaveKilledHalfwayLeavesTheOldOrTheNew) {
    struct Case {
        const char* what;
        bool killHalfway;
        const char* expectedName;
    };
    for (const Case& c : {Case{"killed halfway", true, "Old"}, Case{"left to finish", false, "New"}}) {
        const fs::path f = folder("", R"({"id":"K1","name":"Old","description":"d","version":"1"})");
        auto extension = Extension::load(f, false, services());
        ASSERT_TRUE(extension);
        int halfway[2];
        ASSERT_EQ(pipe(halfway), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The writer reports that half the text is written, then waits
            // there to be killed (or, left alone, finishes the save).
            close(halfway[0]);
            const bool wait = c.killHalfway;
            Extension::manifestWriteHook() = [&] {
                const char byte = 'h';
                (void)!write(halfway[1], &byte, 1);
                while (wait) pause();
            };
            extension->setName("New");
            extension->saveManifest();
            _exit(0);
        }
        close(halfway[1]);
        char byte = 0;
        ASSERT_EQ(read(halfway[0], &byte, 1), 1) << c.what;
        close(halfway[0]);
        if (c.killHalfway) kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(c.killHalfway ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                : WIFEXITED(status) && WEXITSTATUS(status) == 0,
                  true)
            << c.what;

        const auto json = nlohmann::json::parse(readFile(f / "manifest.json"), nullptr, false);
        ASSERT_TRUE(json.is_object()) << c.what << ": " << readFile(f / "manifest.json");
        EXPECT_EQ(json.value("name", ""), c.expectedName) << c.what;
        const auto reloaded = Extension::load(f, false, services());
        ASSERT_TRUE(reloaded) << c.what;
        EXPECT_EQ(reloaded->id(), "K1");
        EXPECT_EQ(reloaded->name(), c.expectedName);
    }
}

TEST_F(ExtensionProcessTest, AddPythonScriptWritesTheTemplate) {
    const fs::path f = folder("");
    const fs::path helper = root / "pilvar.py";
    std::ofstream(helper) << "# helper\n";
    auto s = services();
    s.helperModule = helper;
    auto extension = Extension::load(f, false, s);
    ASSERT_TRUE(extension);
    EXPECT_FALSE(extension->hasPython());
    std::ofstream(f / "main.py") << "old program";
    extension->addPythonScript();
    EXPECT_TRUE(extension->hasPython());
    EXPECT_FALSE(extension->enabled());
    const std::string script = readFile(f / "main.py");
    EXPECT_EQ(script.size(), 247u);
    EXPECT_EQ(script,
              "import pilvar\nimport asyncio\n\n# Create a MessageCenter instance\n"
              "loop = asyncio.get_event_loop()\nmessage_center = pilvar.MessageCenter(loop)\n\n"
              "# Your code here\n\npilvar.log(\"Listening for incoming messages...\")\n"
              "message_center.run() # Will run forever");
    EXPECT_EQ(readFile(f / "pilvar.py"), "# helper\n");

    // An existing helper module is kept; main.py is replaced again.
    std::ofstream(f / "pilvar.py", std::ios::trunc) << "# the user's own";
    std::ofstream(f / "main.py", std::ios::trunc) << "edited";
    extension->addPythonScript();
    EXPECT_EQ(readFile(f / "pilvar.py"), "# the user's own");
    EXPECT_EQ(readFile(f / "main.py").size(), 247u);
    EXPECT_TRUE(Extension::load(f, false, services())->hasPython());
}

}  // namespace
