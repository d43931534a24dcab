// test-labels: threads
//
// The shared log file, written by real processes: this test program started
// again in a child role, the way the app starts the recorder and the agent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "platform/LogFile.h"
#include "platform/Logging.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(childLog, "ai.t52.meta.LogFileTest")

// "2025-06-01 12:34:56.789 role[pid] [category] level: text", or a
// continuation line of the one before.
const std::regex logLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [a-z-]+\[\d+\] \[[^\]]+\] )"
                         R"((debug|info|warning|error|fault): .*$|^    .*$)");

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<fs::path> logFiles(const fs::path& log) {
    std::vector<fs::path> files;
    for (const auto& name : {log.string(), log.string() + ".1", log.string() + ".2", log.string() + ".3"})
        if (fs::exists(name)) files.push_back(name);
    return files;
}

struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    qint64 pid = 0;

    // `act` names what the child does (see ChildRole below); its standard
    // error goes to the null device like a child of the app.
    void start(const fs::path& log, const QString& act, const QString& role, qint64 maximumSize = 8 << 20) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PILVAR_LOG_TEST_FILE", QString::fromStdString(log.string()));
        environment.insert("PILVAR_LOG_TEST_ACT", act);
        environment.insert("PILVAR_LOG_TEST_ROLE", role);
        environment.insert("PILVAR_LOG_TEST_SIZE", QString::number(maximumSize));
        process->setProcessEnvironment(environment);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(QCoreApplication::applicationFilePath(),
                       {"--gtest_also_run_disabled_tests", "--gtest_filter=LogFileChild.DISABLED_Run"});
    }
    bool finish() {
        if (!process->waitForStarted(testsupport::hangGuardMs)) return false;
        pid = process->processId();
        return process->waitForFinished(120000);
    }
};

class LogFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path log() const { return fs::path(dir.path().toStdString()) / "state" / "Pilvar" / "Pilvar.log"; }
};

TEST_F(LogFileTest, ChildWithDiscardedStreamsLeavesEveryLineOnceWithItsRoleAndPrivateModes) {
    Child child;
    child.start(log(), "talk", "recorder");
    ASSERT_TRUE(child.process->waitForStarted(testsupport::hangGuardMs));
    ASSERT_TRUE(child.finish());
    EXPECT_EQ(child.process->exitCode(), 0);

    const auto lines = linesOf(log());
    ASSERT_FALSE(lines.empty());
    // Raw text has lines of its own; the log's lines are whole.
    for (const auto& line : lines) {
        if (line.find("] [ai.t52.meta.") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, logLine)) << line;
        }
    }
    const std::string pid = std::to_string(child.pid);
    const auto count = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // Each log line once, though the handler would also write it to the
    // (captured) standard error.
    EXPECT_EQ(count("recorder[" + pid + "] [ai.t52.meta.LogFileTest] info: first line"), 1);
    EXPECT_EQ(count("recorder[" + pid + "] [ai.t52.meta.LogFileTest] warning: a warning"), 1);
    EXPECT_EQ(count("    second line of the same record"), 1) << "continuations are indented";
    EXPECT_EQ(count("a debug line"), 0) << "debug lines stay out of the file";
    // What the program wrote past the handler is kept too: standard error
    // as it was written, printed lines as log lines of their own.
    EXPECT_EQ(count("raw standard error text"), 1);
    EXPECT_EQ(count("recorder[" + pid + "] [stdout] info: raw standard output text"), 1);

    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(log().c_str(), &file), 0);
    ASSERT_EQ(::stat(log().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// A subsystem's records are read back whole and in order, the lines of
// other categories and those before the date left out.
TEST_F(LogFileTest, ASubsystemsRecordsAreReadBackSinceADate) {
    const double start =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    Child child;
    child.start(log(), "talk", "recorder");
    ASSERT_TRUE(child.finish());
    EXPECT_EQ(platform::readLogFileRecords(log().parent_path() / "missing.log", "ai.t52.meta", 0), std::nullopt);

    const auto records = platform::readLogFileRecords(log(), "ai.t52.meta", start - 1);
    ASSERT_TRUE(records);
    std::vector<std::string> messages;
    for (const auto& record : *records) {
        messages.push_back(record.message);
        EXPECT_GE(record.time, start - 1);
        EXPECT_LT(record.time, start + 600);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"first line", "a warning",
                                                  "one record\nsecond line of the same record"}));
    EXPECT_TRUE(platform::readLogFileRecords(log(), "ai.t52.meta", start + 3600)->empty());
    EXPECT_TRUE(platform::readLogFileRecords(log(), "ai.t52", start - 1)->empty())
        << "a subsystem is the whole name before the category's own";
}

// Every abnormal end leaves its cause in the log and a fatal event in the
// events file beside it: a signal, a fatal message, and an exit() that a
// library makes behind the process's back.
TEST_F(LogFileTest, AnAbnormalEndLeavesItsCauseInTheLogAndTheEvents) {
    struct Case {
        const char* act;
        const char* logged;  // after "ended by "
        const char* event;   // in the event's message
    };
    for (const Case& c :
         {Case{"segv", "SIGSEGV", "agent ended by SIGSEGV"},
          Case{"abort", "SIGABRT", "agent ended by SIGABRT"},
          Case{"qfatal", "SIGABRT", "agent ended by a fatal message: the engine gave up"},
          Case{"exit", "exit() before its own end", "agent ended by exit() before its own end"}}) {
        SCOPED_TRACE(c.act);
        fs::remove(log());
        fs::remove(log().parent_path() / "events.jsonl");
        Child child;
        child.start(log(), c.act, "agent");
        ASSERT_TRUE(child.finish());
        // A sanitizer's handler may end the process with its own status
        // after its report; either way it did not end normally.
        EXPECT_TRUE(child.process->exitStatus() == QProcess::CrashExit || child.process->exitCode() != 0);
        const auto lines = linesOf(log());
        const std::string pid = std::to_string(child.pid);
        const auto last = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("info: about to crash") != std::string::npos;
        });
        ASSERT_NE(last, lines.end()) << "the line written just before the crash";
        const auto ended = std::find_if(last, lines.end(), [&](const std::string& line) {
            return line.find("agent[" + pid + "] [Pilvar.Crash] fault: ended by " + c.logged) !=
                   std::string::npos;
        });
        ASSERT_NE(ended, lines.end()) << "no line names " << c.logged;
        EXPECT_TRUE(std::regex_match(*ended, logLine)) << *ended;

        const auto events = linesOf(log().parent_path() / "events.jsonl");
        const auto fatal = std::find_if(events.begin(), events.end(), [&](const std::string& line) {
            const auto event = nlohmann::json::parse(line, nullptr, false);
            return event.is_object() && event.value("level", "") == "fatal" &&
                   event.value("message", "").find(c.event) == 0 && event.value("pid", 0LL) == child.pid &&
                   std::regex_match(event.value("time", ""),
                                    std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"));
        });
        EXPECT_NE(fatal, events.end()) << "no fatal event says " << c.event;
    }
}

// A process that ends the way it means to leaves no such event.
TEST_F(LogFileTest, AnExpectedExitIsNoEvent) {
    Child child;
    child.start(log(), "expected-exit", "app");
    ASSERT_TRUE(child.finish());
    EXPECT_EQ(child.process->exitCode(), 0);
    EXPECT_FALSE(fs::exists(log().parent_path() / "events.jsonl"));
    for (const auto& line : linesOf(log())) EXPECT_EQ(line.find("ended by"), std::string::npos) << line;
}

// Four processes write at once into a small file: it rotates, every line
// stays whole, and no file grows far past the limit.
TEST_F(LogFileTest, ProcessesWritingAtOnceRotateWithinTheBound) {
    constexpr qint64 limit = 64 * 1024;
    std::vector<Child> children(4);
    for (auto& child : children) child.start(log(), "flood", "app", limit);
    for (auto& child : children) ASSERT_TRUE(child.finish());
    for (auto& child : children) EXPECT_EQ(child.process->exitCode(), 0);

    const auto files = logFiles(log());
    ASSERT_EQ(files.size(), 3u) << "the file and two older ones";
    std::size_t lines = 0;
    // Oldest first: each process's lines keep their order across the files.
    std::map<std::string, int> lastNumber;
    const std::regex numbered(R"( (app\[\d+\]) .* line (\d+) x+$)");
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        SCOPED_TRACE(file->filename().string());
        // A line or two of each process may land after the limit, in the
        // file just renamed away.
        EXPECT_LE(fs::file_size(*file), std::uintmax_t(limit + 4 * 2 * 200));
        for (const auto& line : linesOf(*file)) {
            // The test program's own report on its standard output.
            if (line.find("] [ai.t52.meta.") == std::string::npos) continue;
            EXPECT_TRUE(std::regex_match(line, logLine)) << line;
            std::smatch match;
            ASSERT_TRUE(std::regex_search(line, match, numbered)) << line;
            const int number = std::stoi(match[2]);
            auto [previous, first] = lastNumber.try_emplace(match[1], number);
            if (!first) {
                EXPECT_GT(number, std::exchange(previous->second, number)) << line;
            }
            ++lines;
        }
    }
    EXPECT_GT(lines, 900u);
}

// The child roles of the tests above.
TEST(LogFileChild, DISABLED_Run) {
    const QString act = qEnvironmentVariable("PILVAR_LOG_TEST_ACT");
    if (act.isEmpty()) GTEST_SKIP() << "only as a child of the log file tests";
    platform::LogFileSettings settings;
    settings.path = qEnvironmentVariable("PILVAR_LOG_TEST_FILE").toStdString();
    settings.maximumSize = qEnvironmentVariable("PILVAR_LOG_TEST_SIZE").toULongLong();
    ASSERT_TRUE(platform::openLogFile(qEnvironmentVariable("PILVAR_LOG_TEST_ROLE").toStdString(),
                                      platform::StandardStreams::captureWhenDiscarded, settings));
    ASSERT_TRUE(platform::logFileCapturesStandardStreams());
    if (act == "talk") {
        qCInfo(childLog, "first line");
        qCWarning(childLog, "a warning");
        qCDebug(childLog, "a debug line");
        qCInfo(childLog, "one record\nsecond line of the same record");
        std::fprintf(stderr, "raw standard error text\n");
        std::fflush(stderr);
        std::printf("raw standard output text\n");
        std::fflush(stdout);
    } else if (act == "segv" || act == "abort" || act == "qfatal" || act == "exit") {
        platform::reportUnexpectedExit();
        qCInfo(childLog, "about to crash");
        if (act == "abort") std::abort();
        if (act == "qfatal") qFatal("the engine gave up");
        if (act == "exit") std::exit(1);
        std::raise(SIGSEGV);
    } else if (act == "expected-exit") {
        platform::reportUnexpectedExit();
        qCInfo(childLog, "ending");
        platform::expectEnd();
        std::exit(0);
    } else if (act == "flood") {
        const std::string padding(60, 'x');
        for (int i = 0; i < 2000; ++i) qCInfo(childLog, "line %d %s", i, padding.c_str());
    }
}

}  // namespace
