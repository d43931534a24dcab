#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "account/backend/Backend.h"

namespace mnemix::backend {

// The backend configuration file exists but cannot be used; the text names
// the file.
class BackendConfigurationError : public std::runtime_error {
public:
    explicit BackendConfigurationError(const std::string& text) : std::runtime_error(text) {}
};

// Where a cloud backend is configured: the service's address and how long
// a request may take.
struct BackendConfiguration {
    std::string url;
    double timeoutSeconds = 30;
};

// The backend environment this build was made for; "development" unless
// the build names another.
std::string backendEnvironment();
// "$XDG_CONFIG_HOME/Pilvar/backend-<environment>.json" (or ~/.config).
std::filesystem::path backendConfigurationFile(const std::string& environment = backendEnvironment());

// The file's configuration; none when there is no file. Throws
// BackendConfigurationError when it cannot be read, is no JSON object, has
// no "url", or names an address other than https (http only to this
// machine's loopback).
std::optional<BackendConfiguration> readBackendConfiguration(const std::filesystem::path& file);

// Whether `url` may carry the account's data: https, or http to 127.0.0.1,
// ::1 or localhost.
bool isAllowedBackendAddress(const std::string& url);

// The web sign-in link the "logInTokenUrl" function answers ({"url":
// text}), handed to `open` only when it is https (http only to this
// machine). Fulfilled with the address opened; rejected with the
// function's error, malformedAnswer without a url, or refused for any other
// address (nothing is opened then).
Promise<std::string> openSignInLink(CloudFunctions& functions,
                                    std::function<void(const std::string& url)> open);

// The process's backend: the local one without a configuration file, the
// HTTP client of the configured service with one. Throws
// BackendConfigurationError.
Backend makeConfiguredBackend();

}  // namespace mnemix::backend
