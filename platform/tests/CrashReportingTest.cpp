#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/CrashReporting.h"

using namespace platform;

namespace {

std::vector<nlohmann::json> lines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

struct Capture : CrashReporter {
    std::vector<std::pair<CrashEventLevel, std::string>> events;
    void event(CrashEventLevel level, const std::string& message) override {
        events.emplace_back(level, message);
    }
};

}  // namespace

TEST(EventLogCrashReporter, AppendsOneJSONObjectPerEventToAPrivateFile) {
    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("state/Pilvar/events.jsonl").toStdString();
    EventLogCrashReporter reporter(file);
    reporter.event(CrashEventLevel::warning, "DataBase locked.\nPath:'/a b/app.db'\nSleep: 0");
    reporter.event(CrashEventLevel::error, std::string("bad \xff utf8"));

    auto events = lines(file);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["level"], "warning");
    EXPECT_EQ(events[0]["message"], "DataBase locked.\nPath:'/a b/app.db'\nSleep: 0");
    EXPECT_EQ(events[0]["pid"], static_cast<long long>(::getpid()));
    EXPECT_TRUE(events[0]["time"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(events[1]["level"], "error");  // kept despite the bad byte

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(EventLogCrashReporter, ExtrasGoBesideTheMessage) {
    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("events.jsonl").toStdString();
    EventLogCrashReporter reporter(file);
    CrashReporter& base = reporter;
    base.event(CrashEventLevel::error, "DataBase still locked.", {{"info", "fuser -f /a b/app.db:\n 42"}});
    base.event(CrashEventLevel::error, "no extras", {});

    auto events = lines(file);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["message"], "DataBase still locked.") << "the diagnostic stays out of the text";
    EXPECT_EQ(events[0]["extra"], nlohmann::json({{"info", "fuser -f /a b/app.db:\n 42"}}));
    EXPECT_FALSE(events[1].contains("extra"));
}

TEST(CrashReporter, ReporterWithoutExtrasGetsThemInTheText) {
    Capture capture;
    CrashReporter& base = capture;
    base.event(CrashEventLevel::error, "locked", {{"info", "ps output"}, {"path", "/x/app.db"}});
    ASSERT_EQ(capture.events.size(), 1u);
    EXPECT_EQ(capture.events[0].second, "locked\ninfo: ps output\npath: /x/app.db");
}

TEST(EventLogCrashReporter, DefaultFileIsInTheStateFolder) {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (!state) GTEST_SKIP() << "runs under the test rig";
    EXPECT_EQ(EventLogCrashReporter::defaultPath(), std::filesystem::path(state) / "Pilvar" / "events.jsonl");
}

TEST(CrashReporter, SharedReporterIsReplaceable) {
    auto capture = std::make_shared<Capture>();
    auto previous = CrashReporter::setShared(capture);
    CrashReporter::shared()->event(CrashEventLevel::info, "hello");
    EXPECT_EQ(capture->events.size(), 1u);
    EXPECT_EQ(CrashReporter::setShared(previous), capture);
    CrashReporter::setShared(nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<EventLogCrashReporter>(CrashReporter::shared()));
}
