#include <gtest/gtest.h>

#include <map>

#include "communicator/VIDOZUAgent.h"
#include "shell/Roles.h"

namespace {

using mnemix::Role;

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    Role role;
    std::vector<std::string> recorderArguments = {};
};

TEST(Roles, FirstClaimingRoleWins) {
    const std::string agent = ostrivan::VIDOZUAgentRunArgument;
    const std::string proxy = "/home/u/.local/share/Tirnel/nmhProxy_ws_127.0.0.1_46382";
    const std::vector<Case> cases = {
        {"plain start", {"/opt/Tavrinox"}, {}, Role::menuBar},
        {"preview",
         {"/opt/Tavrinox", "-mode=recorder"},
         {{"XCODE_RUNNING_FOR_PREVIEWS", "1"}},
         Role::preview},
        {"empty preview value", {"/opt/Tavrinox"}, {{"XCODE_RUNNING_FOR_PREVIEWS", ""}}, Role::menuBar},
        {"other preview value", {"/opt/Tavrinox"}, {{"XCODE_RUNNING_FOR_PREVIEWS", "true"}}, Role::menuBar},
        {"agent before recorder",
         {"/opt/Tavrinox", "-mode=recorder", agent, "svc"},
         {},
         Role::rendezvousAgent},
        {"agent before proxy", {proxy, agent, "svc"}, {}, Role::rendezvousAgent},
        {"proxy before recorder", {proxy, "-mode=recorder"}, {}, Role::nativeMessagingProxy},
        {"proxy with browser arguments", {proxy, "chrome-extension://abc/"}, {}, Role::nativeMessagingProxy},
        {"proxy before frame player", {proxy}, {{"T52MAIN", "DevorOdaZavuDav"}}, Role::nativeMessagingProxy},
        {"proxy name in an argument only", {"/opt/Tavrinox", "nmhProxy_ws_127.0.0.1_1"}, {}, Role::menuBar},
        {"proxy name with one underscore", {"/opt/nmhProxy_ws"}, {}, Role::menuBar},
        {"frame player before recorder",
         {"/opt/Tavrinox", "-mode=recorder"},
         {{"T52MAIN", "DevorOdaZavuDav"}},
         Role::framePlayer},
        {"other T52MAIN", {"/opt/Tavrinox"}, {{"T52MAIN", "devorodazavudav"}}, Role::menuBar},
        {"T52MAIN with a trailing blank",
         {"/opt/Tavrinox"},
         {{"T52MAIN", "DevorOdaZavuDav "}},
         Role::menuBar},
        {"recorder", {"/opt/Tavrinox", "-mode=recorder"}, {}, Role::recorder, {"/opt/Tavrinox"}},
        {"recorder anywhere, removed once",
         {"/opt/Tavrinox", "--parent_pid=5", "-mode=recorder", "x", "-mode=recorder"},
         {},
         Role::recorder,
         {"/opt/Tavrinox", "--parent_pid=5", "x", "-mode=recorder"}},
        {"extra leading hyphen", {"/opt/Tavrinox", "--mode=recorder"}, {}, Role::menuBar},
        {"trailing characters", {"/opt/Tavrinox", "-mode=recorder2"}, {}, Role::menuBar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lookup = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.environment.find(name);
            if (it == c.environment.end()) return std::nullopt;
            return it->second;
        };
        const auto choice = mnemix::chooseRole(c.args, lookup);
        EXPECT_STREQ(mnemix::roleName(choice.role), mnemix::roleName(c.role));
        if (c.role == Role::recorder) {
            EXPECT_EQ(choice.arguments, c.recorderArguments);
        }
    }
}

}  // namespace
