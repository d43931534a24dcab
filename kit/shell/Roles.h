#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mnemix {

// What one start of the executable becomes.
enum class Role { preview, rendezvousAgent, nativeMessagingProxy, framePlayer, recorder, menuBar };

const char* roleName(Role role);

struct RoleChoice {
    Role role;
    // The recorder's arguments: "-mode=recorder" removed, the executable first.
    std::vector<std::string> arguments;
};

// The value of an environment variable, nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

std::optional<std::string> processEnvironment(const char* name);

// The first role that claims the start wins: preview, agent, proxy (by the
// executable's file name), frame player, recorder, else the menu-bar app.
RoleChoice chooseRole(const std::vector<std::string>& args,
                      const EnvironmentLookup& environment = processEnvironment);

}  // namespace mnemix
