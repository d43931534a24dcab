#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recorder/process/RecorderArguments.h"

using mnemix::RecorderArguments;
using Outcome = RecorderArguments::Outcome;

namespace {

constexpr std::int32_t ownPid = 4242;

struct Case {
    const char* name;
    std::vector<std::string> args;
    Outcome outcome = Outcome::run;
    std::optional<std::string> outputPath = std::nullopt;
    std::string serviceName = "ai.t52.tavrinox.debug";
    std::optional<std::int32_t> parentPid = std::nullopt;
    std::set<std::int32_t> ignorePids{ownPid};
    std::set<std::uint32_t> whitelistWindows{};
};

}  // namespace

TEST(RecorderArgumentsTest, OptionsSwitchesAndTheRecordingsFolder) {
    const Case cases[] = {
        {.name = "a service value holding \"=\" keeps the piece before it",
         .args = {"exe", "-service=ai.t52.x=y", "/rec"},
         .outputPath = "/rec",
         .serviceName = "ai.t52.x"},
        {.name = "of two services the first wins",
         .args = {"exe", "-service=first", "-service=second", "/rec"},
         .outputPath = "/rec",
         .serviceName = "first"},
        {.name = "an empty service keeps the default",
         .args = {"exe", "-service=", "/rec"},
         .outputPath = "/rec"},
        {.name = "pid list: plus sign taken, bad piece skipped, own pid added",
         .args = {"exe", "-ignore_pids=12,abc,+34,-5,,99999999999", "/rec"},
         .outputPath = "/rec",
         .ignorePids = {12, 34, -5, ownPid}},
        {.name = "a parent pid last still leaves the folder before it",
         .args = {"exe", "-xpc_mode", "/rec", "--parent_pid=77"},
         .outputPath = "/rec",
         .parentPid = 77},
        {.name = "a parent pid that is not a 32-bit number is ignored",
         .args = {"exe", "--parent_pid=3000000000", "/rec"},
         .outputPath = "/rec"},
        {.name = "window ids: negative and too large skipped",
         .args = {"exe", "-allow_window_ids=1,-2,4294967295,4294967296,x", "/rec"},
         .outputPath = "/rec",
         .whitelistWindows = {1, 4294967295u}},
        {.name = "the app's own command line",
         .args = {"exe", "--ai.t52.Ostrivan.VIDOZUAgent.ServiceName=svc",
                  "--ai.t52.Ostrivan.VIDOZUAgent.ProcessIdentifier=recorder", "--parent_pid=500", "-xpc_mode",
                  "-service=ai.t52.meta", "-required_free_space=1 GB", "/home/u/Recordings"},
         .outputPath = "/home/u/Recordings",
         .serviceName = "ai.t52.meta",
         .parentPid = 500},
        {.name = "nothing but the executable prints the usage", .args = {"exe"}, .outcome = Outcome::usage},
        {.name = "only rendezvous arguments leave no folder",
         .args = {"exe", "--parent_pid=1", "--x"},
         .outcome = Outcome::noOutputPath,
         .parentPid = 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = RecorderArguments::parse(c.args, ownPid);
        EXPECT_EQ(parsed.outcome, c.outcome);
        EXPECT_EQ(parsed.outputPath, c.outputPath);
        EXPECT_EQ(parsed.serviceName, c.serviceName);
        EXPECT_EQ(parsed.parentPid, c.parentPid);
        if (c.outcome != Outcome::usage) {
            EXPECT_EQ(parsed.ignorePids, c.ignorePids);
        }
        EXPECT_EQ(parsed.whitelistWindows, c.whitelistWindows);
    }
}

TEST(RecorderArgumentsTest, SwitchesMatchOnlyExactly) {
    const auto on =
        RecorderArguments::parse({"exe", "-xpc_mode", "-force_start", "-autostop", "-debug_preview",
                                  "-disableBrowserCommunicator", "-log_sql", "/rec"},
                                 ownPid);
    EXPECT_TRUE(on.xpcMode && on.forceStart && on.autostop && on.debugPreview && on.logSQL);
    EXPECT_FALSE(on.startBrowserCommunicator);

    const auto off =
        RecorderArguments::parse({"exe", "-xpc_mode=1", "--force_start", "-autostopX", "/rec"}, ownPid);
    EXPECT_FALSE(off.xpcMode || off.forceStart || off.autostop);
    EXPECT_TRUE(off.startBrowserCommunicator);
}

TEST(RecorderArgumentsTest, DiskSettingsKeepTheirTextAndTheFirstWins) {
    const auto parsed =
        RecorderArguments::parse({"exe", "-minimum_free_space=5 GB", "-minimum_free_space=1 GB",
                                  "-maximum_used_space=10%", "-ignore_window_ids=7,8", "/rec"},
                                 ownPid);
    EXPECT_EQ(parsed.minimumFreeSpace, "5 GB");
    EXPECT_EQ(parsed.requiredFreeSpace, std::nullopt);
    EXPECT_EQ(parsed.maximumUsedSpace, "10%");
    EXPECT_EQ(parsed.ignoreWindows, (std::set<std::uint32_t>{7, 8}));
}
