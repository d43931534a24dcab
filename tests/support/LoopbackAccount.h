#pragma once

#include <gtest/gtest.h>

#include <string>

#include "EventLoop.h"
#include "LoopbackBackendControl.h"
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
    auto backend =
        mnemix::backend::makeHttpBackend({*url, 10}, platform::makeSystemSecretStore(secretService));
    const auto signedIn = backend.account->signIn("ada@example.org", "secret1");
    EXPECT_TRUE(spinUntil([&] { return !signedIn.isPending(); }, std::chrono::seconds(30)));
    if (signedIn.isPending() || signedIn.isRejected()) return {};
    return backend;
}

}  // namespace testsupport
