#include "account/backend/BackendConfiguration.h"

#include <QFile>
#include <QUrl>
#include <cstdlib>

#include "account/BuildIdentity.h"
#include "account/backend/HttpBackend.h"
#include "account/backend/LocalBackend.h"
#include "common/FileValues.h"
#include "common/JSONCoding.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

namespace mnemix::backend {

namespace fs = std::filesystem;

std::string backendEnvironment() {
    const std::string environment = PILVAR_BACKEND_ENVIRONMENT;
    return environment.empty() ? "development" : environment;
}

fs::path backendConfigurationFile(const std::string& environment) {
    fs::path config;
    if (const char* folder = std::getenv("XDG_CONFIG_HOME"); folder && fs::path(folder).is_absolute())
        config = folder;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = fs::path(home) / ".config";
    else
        config = "/nonexistent";
    return config / "Pilvar" / ("backend-" + environment + ".json");
}

bool isAllowedBackendAddress(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty()) return false;
    if (address.scheme() == QLatin1String("https")) return true;
    if (address.scheme() != QLatin1String("http")) return false;
    const QString host = address.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host == QLatin1String("localhost");
}

std::optional<BackendConfiguration> readBackendConfiguration(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
    const std::string name = file.string();
    std::string error;
    const auto read =
        readFileUpTo(QString::fromStdString(name), qint64(platform::maxSettingsFileBytes), error);
    if (!read) throw BackendConfigurationError("The backend configuration file " + name + " " + error + ".");
    const QByteArray& text = *read;
    const auto json =
        parseBoundedJSONOrDiscarded(std::string_view(text.constData(), std::size_t(text.size())));
    if (!json.is_object())
        throw BackendConfigurationError("The backend configuration file " + name + " holds no JSON object.");
    const auto& url = jsonMember(json, "url");
    if (!url.is_string())
        throw BackendConfigurationError("The backend configuration file " + name + " names no \"url\".");
    BackendConfiguration configuration;
    configuration.url = url.get<std::string>();
    if (!isAllowedBackendAddress(configuration.url))
        throw BackendConfigurationError("The backend configuration file " + name + " names " +
                                        configuration.url +
                                        ": only https addresses are used (http only to this machine).");
    const auto& timeout = jsonMember(json, "timeoutSeconds");
    if (timeout.is_number() && timeout.get<double>() > 0)
        configuration.timeoutSeconds = timeout.get<double>();
    return configuration;
}

Promise<std::string> openSignInLink(CloudFunctions& functions,
                                    std::function<void(const std::string& url)> open) {
    Promise<std::string> result;
    functions.call("logInTokenUrl", nlohmann::json::object())
        .then(
            executors::main,
            [result, open = std::move(open)](const nlohmann::json& answer) {
                const auto& url = jsonMember(answer, "url");
                if (!url.is_string()) {
                    result.rejectWith(
                        BackendError(BackendError::Code::malformedAnswer, "The answer holds no link."));
                    return;
                }
                const std::string address = url.get<std::string>();
                if (!isAllowedBackendAddress(address)) {
                    result.rejectWith(
                        BackendError(BackendError::Code::refused,
                                     "The sign-in link is not an https address; it was not opened."));
                    return;
                }
                open(address);
                result.fulfill(address);
            },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Backend makeConfiguredBackend() {
    const auto file = backendConfigurationFile();
    const auto configuration = readBackendConfiguration(file);
    if (!configuration) {
        try {
            return makeLocalBackend();
        } catch (const BackendError& error) {
            throw BackendConfigurationError(error.what());
        }
    }
    return makeHttpBackend(*configuration);
}

Backend makeHttpBackend(const BackendConfiguration& configuration) {
    return makeHttpBackend(configuration, platform::makeSystemSecretStore(
                                              platform::UserDefaults::standardDomainName() + ".account"));
}

}  // namespace mnemix::backend
