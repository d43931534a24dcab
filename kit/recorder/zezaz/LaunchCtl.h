#pragma once

#include <QJsonObject>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Making the rendezvous agent exist: its configuration, and the command
// line through which this executable becomes the agent or runs one agent
// command. The agent is a user process that a client starts; whether it is
// running is asked of its socket.

namespace mnemix::zezaz {

class LaunchCtlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LaunchCtl {
public:
    // The agent's configuration under the launch keys.
    struct Config {
        std::string Label;
        std::vector<std::string> ProgramArguments;
        std::map<std::string, std::map<std::string, std::string>> MachServices;

        QJsonObject propertyList() const;
    };

    // Builds the configuration and its place; does no input or output.
    LaunchCtl(std::string service, std::string executable);

    // Starts the agent unless one answers; the configuration is written
    // only then and stays. Throws LaunchCtlError when it cannot be written.
    void loadIfMissing() const;
    // Replaces whatever agent serves the service with a fresh one and
    // deletes the configuration afterwards. Throws LaunchCtlError when the
    // configuration cannot be written or deleted.
    void load() const;
    // Asks the service's agent to end; the outcome is ignored.
    void remove() const;

    const std::string service;
    const std::string executable;
    const Config config;
    // In the user's private runtime folder; empty without one (or for a
    // service name that cannot name a file there).
    const std::string plistUrl;

private:
    // "list": whether an agent of this user answers on the service's socket.
    bool isLoaded() const;
    void writeConfig() const;
    void startAgent() const;
};

// "--ZEZaz" + key + "=" + value arguments as key → value: the first 7
// characters must match exactly, the rest is split at every "=" with empty
// pieces dropped; a key without value is ignored and the first of a key
// given twice counts.
std::map<std::string, std::string> parseAgentArguments(const std::vector<std::string>& args);

// Returns when the arguments hold no complete agent command (a "Cmd" and a
// "Service"). Otherwise the command runs and ends the process: "status",
// "exit", "install", or "runService", which serves for the process's life.
void ZEZazHandleAgentInvocation(const std::vector<std::string>& args);

}  // namespace mnemix::zezaz
