#pragma once

#include <QJsonObject>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "communicator/Connection.h"

namespace ostrivan {

// The process-wide service-name prefix and the names that follow from it.
struct OstrivanProcessConstants {
    static std::string serviceNamePrefix();
    static void setServiceNamePrefix(std::string prefix);
    static std::string serviceName();      // prefix + "ostrivan-agent"
    static std::string fullServiceName();  // "ai.t52.Ostrivan.VIDOZUAgent." + serviceName()
};

// The handshake every side of a rendezvous exports: it answers by calling the
// reply once. Other requests go to handleOtherRequest().
class OstrivanProcessProtocol : public ExportedObject {
public:
    virtual void handshakeWithCompletionHandler(std::function<void()> reply) { reply(); }
    void handleRequest(Request request) final;

protected:
    virtual void handleOtherRequest(Request request);
};

class OstrivanProcessCommunicator {
public:
    struct CustomServiceNamePrefix {
        std::string prefix;
    };
    // A build-info JSON file: "stage." when it holds the key "T52GitHash".
    struct Plist {
        std::string path;
    };
    struct Debug {};
    using LaunchParam = std::variant<CustomServiceNamePrefix, Plist, Debug>;
    using AgentErrorHandler = std::function<void(const std::optional<QString>&)>;

    static void setupConnection(const LaunchParam& with, const std::optional<std::string>& launchAgentFrom,
                                AgentErrorHandler agentErrorHandler = nullptr);
    static void terminate();
    static std::optional<QJsonObject> infoPlist(const std::string& plistUrl);
};

}  // namespace ostrivan
