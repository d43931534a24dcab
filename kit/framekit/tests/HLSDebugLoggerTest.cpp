#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "PtsFixture.h"
#include "framekit/HLSDebugLogger.h"

using namespace mnemix;

namespace {

using Variables = std::map<std::string, std::string>;

HLSDebugLogger::Environment environment(const Variables& variables) {
    return [variables](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string border(const char* left, const char* right) {
    std::string text = left;
    for (int i = 0; i < 62; ++i) text += "═";
    return text + right;
}

}  // namespace

TEST(HLSDebugLogger, ConfigurationFromTheEnvironment) {
    ptsfixture::Folder folder;
    const std::string file = folder.path() + "/log.txt";
    struct Case {
        const char* name;
        Variables variables;
        bool enabled, colours;
        HLSLogLevel level;
    };
    const std::vector<Case> cases = {
        {"unset", {}, false, false, HLSLogLevel::trace},
        {"empty", {{"HLS_DEBUG", ""}, {"HLS_DEBUG_LEVEL", "3"}}, false, false, HLSLogLevel::trace},
        {"file", {{"HLS_DEBUG", file}}, true, false, HLSLogLevel::trace},
        {"colours asked", {{"HLS_DEBUG", file}, {"HLS_DEBUG_COLORS", "1"}}, true, true, HLSLogLevel::trace},
        {"colours other value",
         {{"HLS_DEBUG", file}, {"HLS_DEBUG_COLORS", "yes"}},
         true,
         false,
         HLSLogLevel::trace},
        {"device", {{"HLS_DEBUG", "/dev/null"}, {"HLS_DEBUG_COLORS", "0"}}, true, true, HLSLogLevel::trace},
        {"level 3", {{"HLS_DEBUG", file}, {"HLS_DEBUG_LEVEL", "3"}}, true, false, HLSLogLevel::warning},
        {"level +5", {{"HLS_DEBUG", file}, {"HLS_DEBUG_LEVEL", "+5"}}, true, false, HLSLogLevel::panic},
        {"level 7", {{"HLS_DEBUG", file}, {"HLS_DEBUG_LEVEL", "7"}}, true, false, HLSLogLevel::trace},
        {"level -1", {{"HLS_DEBUG", file}, {"HLS_DEBUG_LEVEL", "-1"}}, true, false, HLSLogLevel::trace},
        {"level word", {{"HLS_DEBUG", file}, {"HLS_DEBUG_LEVEL", "warn"}}, true, false, HLSLogLevel::trace},
        {"level with blank",
         {{"HLS_DEBUG", file}, {"HLS_DEBUG_LEVEL", " 2"}},
         true,
         false,
         HLSLogLevel::trace},
        {"unusable destination", {{"HLS_DEBUG", "/proc/no/such/log"}}, false, false, HLSLogLevel::trace},
    };
    for (const Case& c : cases) {
        const HLSDebugLogger logger(environment(c.variables));
        EXPECT_EQ(logger.isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(logger.shouldUseColors(), c.colours) << c.name;
        EXPECT_EQ(logger.minimumLevel(), c.level) << c.name;
        const auto it = c.variables.find("HLS_DEBUG");
        EXPECT_EQ(logger.logPath().has_value(), it != c.variables.end() && !it->second.empty()) << c.name;
    }
}

TEST(HLSDebugLogger, DisabledLoggerTouchesNothing) {
    ptsfixture::Folder folder;
    const HLSDebugLogger logger(environment({{"HLS_DEBUG", ""}}));
    logger.panic("nothing");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(HLSDebugLogger, BannerLinesAndLevels) {
    ptsfixture::Folder folder;
    const std::string path = folder.path() + "/a/deeply/nested/folder/for/the/hls.log";
    {
        const HLSDebugLogger logger(environment({{"HLS_DEBUG", path}, {"HLS_DEBUG_LEVEL", "3"}}));
        logger.trace("t");
        logger.debug("d");
        logger.info("i");
        logger.log("plain");
        logger.warning("w");
        logger.error("e");
        logger.panic("p");
        logger.log(HLSLogLevel::info, "i2");
        logger.log(HLSLogLevel::warning, "w2");
    }
    const auto all = lines(read(path));
    ASSERT_GE(all.size(), 13u) << read(path);
    EXPECT_EQ(all[0], "");
    EXPECT_EQ(all[1], border("╔", "╗"));
    EXPECT_TRUE(all[2].starts_with("║  🎬 HLS Debug Session Started - ")) << all[2];
    EXPECT_TRUE(all[2].ends_with("   ║")) << all[2];
    EXPECT_EQ(all[3], "║  📁 Log: " + path.substr(path.size() - 40) + std::string(11, ' ') + "║");
    EXPECT_EQ(all[4], "║  🎯 Level: WARN  (3)" + std::string(40, ' ') + "║");
    EXPECT_EQ(all[5], border("╚", "╝"));

    const QRegularExpression stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    const std::vector<std::string> expected = {"⚠️ WARN  w", "❌ ERROR e", "🚨 PANIC p", "⚠️ WARN  w2"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& line = all[6 + i];
        EXPECT_TRUE(stamp.match(QString::fromStdString(line)).hasMatch()) << line;
        EXPECT_TRUE(line.ends_with("] " + expected[i])) << line;
    }
    // The end banner of a logger that goes.
    EXPECT_EQ(all[10], "");
    EXPECT_EQ(all[11], border("╔", "╗"));
    EXPECT_TRUE(all[12].starts_with("║  🏁 HLS Debug Session Ended - ")) << all[12];
    EXPECT_TRUE(all[12].ends_with("     ║")) << all[12];
    EXPECT_EQ(all[13], border("╚", "╝"));
}

TEST(HLSDebugLogger, ShortPathsArePaddedAndColoursWrapEveryPiece) {
    const std::string path = QDir::tempPath().toStdString() + "/hls-" + std::to_string(::getpid()) + ".log";
    {
        const HLSDebugLogger logger(environment({{"HLS_DEBUG", path}, {"HLS_DEBUG_COLORS", "1"}}));
        logger.trace("t");
        logger.info("i");
    }
    const std::string text = read(path);
    std::filesystem::remove(path);
    const auto all = lines(text);
    ASSERT_GE(all.size(), 8u) << text;
    EXPECT_EQ(all[1], "\x1b[32m" + border("╔", "╗"));
    std::string column =
        path.size() > 40 ? path.substr(path.size() - 40) : path + std::string(40 - path.size(), ' ');
    EXPECT_EQ(all[3], "║  📁 Log: " + column + std::string(11, ' ') + "║");
    EXPECT_EQ(all[4], "║  🎯 Level: TRACE (0)" + std::string(40, ' ') + "║");
    EXPECT_EQ(all[5], border("╚", "╝") + "\x1b[0m");
    EXPECT_TRUE(all[6].starts_with("\x1b[90m[")) << all[6];
    EXPECT_TRUE(all[6].ends_with("] 🔍 TRACE t\x1b[0m")) << all[6];
    EXPECT_TRUE(all[7].starts_with("\x1b[32m[")) << all[7];
    EXPECT_TRUE(all[7].ends_with("] ℹ️ INFO  i\x1b[0m")) << all[7];
}

// The shared logger reads the real environment once; each child process is
// one run of a program.
TEST(HLSDebugLogger, SharedLoggerAppendsRunAfterRun) {
    ptsfixture::Folder folder;
    const std::string path = folder.path() + "/logs/hls.log";
    for (const char* message : {"first", "second"}) {
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::setenv("HLS_DEBUG", path.c_str(), 1);
            ::setenv("HLS_DEBUG_LEVEL", "3", 1);
            hlsDebugLogger().info("dropped");
            hlsDebugLogger().warning(message);
            ::unsetenv("HLS_DEBUG");
            hlsDebugLogger().error("still on");  // configured once
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = read(path);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_EQ(text.find("Session Ended"), std::string::npos);  // the shared logger is never destroyed
    const auto first = text.find("WARN  first"), second = text.find("WARN  second");
    const auto secondBanner = text.find("Session Started", text.find("Session Started") + 1);
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, secondBanner);
    EXPECT_LT(secondBanner, second);
    EXPECT_NE(text.find("ERROR still on"), std::string::npos);
}

TEST(HLSLogLevel, RawValuesTagsAndMarks) {
    ASSERT_EQ(allHLSLogLevels.size(), 6u);
    for (int raw = 0; raw < 6; ++raw) {
        EXPECT_EQ(hlsLogLevel(raw), allHLSLogLevels[static_cast<std::size_t>(raw)]);
        EXPECT_EQ(std::string(tag(allHLSLogLevels[static_cast<std::size_t>(raw)])).size(), 5u);
    }
    EXPECT_EQ(hlsLogLevel(-1), std::nullopt);
    EXPECT_EQ(hlsLogLevel(6), std::nullopt);
    EXPECT_STREQ(mark(HLSLogLevel::info), "\u2139\uFE0F");
    EXPECT_STREQ(colour(HLSLogLevel::panic), "\x1b[35m");
}
