#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/RunningApplication.h"

using namespace platform;

TEST(ProcStatText, StartTimeIsField22CountedFromTheLastParenthesis) {
    struct Case {
        const char* name;
        std::string stat;
        std::optional<std::uint64_t> startTime;
        std::optional<std::string> command;
    };
    // Fields 3 to 21 are filler; 22 is the start time.
    const std::string middle = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
    const std::vector<Case> cases = {
        {"plain name", "1234 (editor)" + middle + "98765 4096 77", 98765, "editor"},
        {"name with blanks and parentheses", "1234 (my (odd) app) x)" + middle + "42 4096", 42,
         "my (odd) app) x"},
        {"cut short", "1234 (editor) S 1 2 3", std::nullopt, "editor"},
        {"no name", "garbage", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(startTimeFromProcPidStat(c.stat), c.startTime) << c.name;
        EXPECT_EQ(commandFromProcPidStat(c.stat), c.command) << c.name;
    }
    EXPECT_EQ(bootTimeFromProcStatText("cpu  1 2 3\nbtime 1700000000\nprocesses 5\n"), 1700000000);
    EXPECT_EQ(bootTimeFromProcStatText("cpu  1 2 3\n"), std::nullopt);
}

TEST(RunningApplicationOfProcess, OwnProcess) {
    auto app = RunningApplication::fromProcess(::getpid());
    ASSERT_TRUE(app);
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(app->processIdentifier, ::getpid());
    EXPECT_EQ(app->bundleIdentifier, exe.filename().string());
    EXPECT_EQ(app->bundleURL, exe.parent_path().string());
    EXPECT_EQ(app->executableURL, exe.string());
    ASSERT_TRUE(app->launchDateMs);

    // The same launch reads the same to the millisecond, within boot and now.
    EXPECT_EQ(RunningApplication::fromProcess(::getpid())->launchDateMs, app->launchDateMs);
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_GE(*app->launchDateMs, *bootTimeSince1970() * 1000);
    EXPECT_LE(*app->launchDateMs, nowMs + 1000);
}

TEST(RunningApplicationOfProcess, DesktopEntryWinsWhenKnown) {
    auto app = RunningApplication::fromProcess(::getpid(), "org.example.Editor",
                                               "/usr/share/applications/org.example.Editor.desktop");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier, "org.example.Editor");
    EXPECT_EQ(app->bundleURL, "/usr/share/applications/org.example.Editor.desktop");
    // Empty texts are no identity: the executable stands in.
    auto blank = RunningApplication::fromProcess(::getpid(), "", "");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->bundleIdentifier->empty());
    EXPECT_FALSE(blank->bundleURL->empty());
}

TEST(RunningApplicationOfProcess, GoneProcessGivesNone) {
    // Above the kernel's pid limit (4194304 at most).
    EXPECT_FALSE(RunningApplication::fromProcess(5'000'000));
}
