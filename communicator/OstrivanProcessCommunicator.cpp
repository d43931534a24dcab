#include "communicator/OstrivanProcessCommunicator.h"

#include <QFile>
#include <QJsonDocument>
#include <mutex>

#include "communicator/CommunicatorLog.h"
#include "communicator/VIDOZUAgent.h"

namespace ostrivan {
namespace {

struct Prefix {
    std::mutex mutex;
    std::string value;
};

Prefix& prefix() {
    static Prefix p;
    return p;
}

}  // namespace

std::string OstrivanProcessConstants::serviceNamePrefix() {
    std::lock_guard lock(prefix().mutex);
    return prefix().value;
}

void OstrivanProcessConstants::setServiceNamePrefix(std::string value) {
    std::lock_guard lock(prefix().mutex);
    prefix().value = std::move(value);
}

std::string OstrivanProcessConstants::serviceName() {
    return serviceNamePrefix() + "ostrivan-agent";
}

std::string OstrivanProcessConstants::fullServiceName() {
    return VIDOZUAgentServiceNamePrefix + serviceName();
}

void OstrivanProcessProtocol::handleRequest(Request request) {
    if (request.method == handshakeMethod) {
        auto responder = std::make_shared<Responder>(std::move(request.responder));
        handshakeWithCompletionHandler([responder] { responder->reply(); });
        return;
    }
    handleOtherRequest(std::move(request));
}

void OstrivanProcessProtocol::handleOtherRequest(Request request) {
    request.responder.fail(QStringLiteral("Unknown method: ") + request.method);
}

void OstrivanProcessCommunicator::setupConnection(const LaunchParam& with,
                                                  const std::optional<std::string>& launchAgentFrom,
                                                  AgentErrorHandler agentErrorHandler) {
    if (auto* custom = std::get_if<CustomServiceNamePrefix>(&with)) {
        OstrivanProcessConstants::setServiceNamePrefix(custom->prefix + ".");
    } else if (auto* plist = std::get_if<Plist>(&with)) {
        if (auto info = infoPlist(plist->path); info && info->contains(QStringLiteral("T52GitHash")))
            OstrivanProcessConstants::setServiceNamePrefix("stage.");
    } else {
        OstrivanProcessConstants::setServiceNamePrefix("dev.");
    }
    if (launchAgentFrom)
        VIDOZUAgentConfiguration::defaultConfigurationWithName(OstrivanProcessConstants::serviceName(),
                                                               *launchAgentFrom);
    VIDOZUAgent::ErrorHandler onError;
    if (agentErrorHandler) onError = [agentErrorHandler](const QString& error) { agentErrorHandler(error); };
    VIDOZUAgent::defaultAgentWithServiceName(OstrivanProcessConstants::fullServiceName(), std::move(onError));
    qCInfo(xpcLog, "SetupConnection. fullServiceName: %s. Start agent? %s",
           OstrivanProcessConstants::fullServiceName().c_str(),
           launchAgentFrom ? launchAgentFrom->c_str() : "[-]");
}

void OstrivanProcessCommunicator::terminate() {
    if (auto configuration = VIDOZUAgentConfiguration::currentConfiguration()) configuration->tearDownAgent();
}

std::optional<QJsonObject> OstrivanProcessCommunicator::infoPlist(const std::string& plistUrl) {
    QFile file(QString::fromStdString(plistUrl));
    if (!file.exists()) return std::nullopt;
    qCInfo(xpcLog, "Using plist: %s", plistUrl.c_str());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        printLine("Error reading regions plist file: " + error.errorString().toStdString());
        return std::nullopt;
    }
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

}  // namespace ostrivan
