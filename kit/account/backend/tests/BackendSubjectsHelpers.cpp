#include "BackendSubjects.h"
#include "EventLoop.h"
#include "LoopbackBackendControl.h"
#include "account/backend/HttpBackend.h"
#include "platform/Keychain.h"

namespace {
// The HTTP client against the loopback backend, reset for each test; the
// sign-in kept in the run's own Secret Service when there is one.
Subject httpSubject() {
    testsupport::backendControl("reset");
    Subject s;
    mnemix::backend::BackendConfiguration configuration;
    configuration.url = *testsupport::loopbackBackendURL();
    configuration.timeoutSeconds = testsupport::hangGuard.count();
    std::shared_ptr<platform::SecretStore> secrets;
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        secrets = platform::makeSystemSecretStore("pilvar-contract-test");
    s.backend = mnemix::backend::makeHttpBackend(configuration, secrets);
    s.addAccount = [](const std::string& email, const std::string& password) {
        testsupport::backendControl("accounts", {{"email", email}, {"password", password}});
    };
    s.setFunctionAnswer = [](const std::string& name, const nlohmann::json& answer) {
        testsupport::backendControl("functions/" + name, answer);
    };
    auto account = s.backend.account;
    s.signIn = [addAccount = s.addAccount, account] {
        addAccount("writer@example.org", "secret1");
        const auto in = account->signIn("writer@example.org", "secret1");
        testsupport::spinUntil([&] { return !in.isPending(); });
    };
    // The first notification of the stored sign-in is in before the test.
    bool heard = false;
    const auto listener = account->addStateListener([&](const auto&) { heard = true; });
    testsupport::spinUntil([&] { return heard; }, testsupport::hangGuard);
    account->removeStateListener(listener);
    if (account->currentUser()) {
        const auto out = account->signOut();
        testsupport::spinUntil([&] { return !out.isPending(); });
    }
    return s;
}
}  // namespace

std::vector<SubjectMaker> httpSubjectMakers() {
    if (!testsupport::loopbackBackendURL()) return {};
    return {{"Http", httpSubject}};
}
