#include "shell/Roles.h"

#include <algorithm>
#include <cstdlib>

#include "communicator/VIDOZUAgent.h"
#include "nmh/NMHProxy.h"

namespace mnemix {

const char* roleName(Role role) {
    switch (role) {
        case Role::preview:
            return "preview";
        case Role::rendezvousAgent:
            return "rendezvousAgent";
        case Role::nativeMessagingProxy:
            return "nativeMessagingProxy";
        case Role::framePlayer:
            return "framePlayer";
        case Role::recorder:
            return "recorder";
        case Role::menuBar:
            return "menuBar";
    }
    return "?";
}

std::optional<std::string> processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

RoleChoice chooseRole(const std::vector<std::string>& args, const EnvironmentLookup& environment) {
    if (environment("XCODE_RUNNING_FOR_PREVIEWS") == "1") return {Role::preview, {}};
    if (std::find(args.begin(), args.end(), ostrivan::VIDOZUAgentRunArgument) != args.end())
        return {Role::rendezvousAgent, args};
    if (!args.empty() && NMH2WebSock::NMHProxy::webSocketURL(args.front()))
        return {Role::nativeMessagingProxy, args};
    if (environment("T52MAIN") == "DevorOdaZavuDav") return {Role::framePlayer, args};
    const auto mode = std::find(args.begin(), args.end(), "-mode=recorder");
    if (mode != args.end()) {
        std::vector<std::string> rest(args.begin(), mode);
        rest.insert(rest.end(), mode + 1, args.end());
        return {Role::recorder, std::move(rest)};
    }
    return {Role::menuBar, args};
}

}  // namespace mnemix
