#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "EventLoop.h"
#include "LoopbackBackendControl.h"
#include "account/backend/BackendConfiguration.h"
#include "account/backend/HttpBackend.h"
#include "platform/Keychain.h"

namespace testsupport {

// The rig's loopback backend emptied, with the one account
// "ada@example.org" signed in through the HTTP client (its sign-in kept
// under `secretService`); an empty backend when that fails.
inline mnemix::backend::Backend signedInLoopbackBackend(const std::string& secretService) {
    const auto url = loopbackBackendURL();
    EXPECT_TRUE(url) << "the rig started no loopback backend";
    if (!url) return {};
    backendControl("reset");
    backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
    auto backend = mnemix::backend::makeHttpBackend({*url, hangGuard.count()},
                                                    platform::makeSystemSecretStore(secretService));
    const auto signedIn = backend.account->signIn("ada@example.org", "secret1");
    EXPECT_TRUE(spinUntil([&] { return !signedIn.isPending(); }));
    if (signedIn.isPending() || signedIn.isRejected()) return {};
    return backend;
}

// signedInLoopbackBackend as the process's backend, and named in its
// configuration file as the app finds it (the call sharing reads its host
// there); an empty backend when the sign-in fails.
inline mnemix::backend::Backend configureSignedInLoopbackBackend(const std::string& secretService) {
    auto backend = signedInLoopbackBackend(secretService);
    if (!backend.account) return backend;
    mnemix::backend::configureBackend(backend);
    const std::filesystem::path configuration = mnemix::backend::backendConfigurationFile();
    std::filesystem::create_directories(configuration.parent_path());
    std::ofstream(configuration) << nlohmann::json{{"url", *loopbackBackendURL()}}.dump();
    return backend;
}

}  // namespace testsupport
