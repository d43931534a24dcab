#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mnemix {

// The recorder's launch arguments. Switches match exactly anywhere; options
// match by prefix, the first one wins, and their value is the second piece
// of the argument split at "=" (empty pieces dropped). Arguments beginning
// with "--" (the rendezvous ones) never name the recordings folder.
struct RecorderArguments {
    enum class Outcome {
        run,           // a recordings folder was given
        usage,         // nothing but the executable path
        noOutputPath,  // every argument began with "--"
    };

    Outcome outcome = Outcome::run;
    bool autostop = false;
    bool debugPreview = false;
    bool startBrowserCommunicator = true;
    bool xpcMode = false;
    std::optional<std::int32_t> parentPid;
    bool forceStart = false;
    bool logSQL = false;
    std::string serviceName = "ai.t52.tavrinox.debug";
    std::optional<std::string> outputPath;
    std::optional<std::string> minimumFreeSpace;
    std::optional<std::string> requiredFreeSpace;
    std::optional<std::string> maximumUsedSpace;
    std::set<std::int32_t> ignorePids;
    std::set<std::uint32_t> whitelistWindows;
    std::set<std::uint32_t> ignoreWindows;

    // `args` holds the executable path first. `ownPid` always joins
    // ignorePids, so the recorder never captures itself.
    static RecorderArguments parse(const std::vector<std::string>& args, std::int32_t ownPid);

    // Printed when the recorder is started without arguments.
    static const char* usageText();
};

}  // namespace mnemix
