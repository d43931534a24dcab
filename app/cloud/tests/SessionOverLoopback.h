#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>

#include "HangGuard.h"
#include "LoopbackBackendControl.h"
#include "ManagedStorageFunctions.h"
#include "account/backend/HttpBackend.h"
#include "cloud/DozaDidIzaduva.h"
#include "platform/Keychain.h"
#include "storage/StorageLocationManager.h"

namespace tavrinox::cloudtest {

// The backend's functions; while `stalled` is set, a client of their own
// whose time-out is 2 s: the calls a test makes the backend stall (a stall
// comes before the sign-in is looked at) end in that time-out, and every
// answer that comes has the hang guard.
struct StallableFunctions : mnemix::backend::CloudFunctions {
    explicit StallableFunctions(std::shared_ptr<mnemix::backend::CloudFunctions> functions)
        : answering(std::move(functions)) {}
    mnemix::Promise<nlohmann::json> call(const std::string& name, const nlohmann::json& data) override {
        return (stalled ? impatient : answering)->call(name, data);
    }
    std::shared_ptr<mnemix::backend::CloudFunctions> answering;
    std::shared_ptr<mnemix::backend::CloudFunctions> impatient =
        std::make_shared<mnemix::backend::HttpFunctions>(std::make_shared<mnemix::backend::HttpConnection>(
            mnemix::backend::BackendConfiguration{testsupport::loopbackBackendURL().value_or(""), 2}));
    bool stalled = false;
};

// A storage session of the test's own over the process's backend, which is
// the rig's loopback backend (emptied, with "ada@example.org" and the
// managed storage's functions seeded), s3rver emptied, the configurations
// in the Secret Service under `service`.
struct SessionOverLoopback {
    explicit SessionOverLoopback(const std::string& service)
        : recordings(std::filesystem::path(dir.path().toStdString()) / "recordings"),
          locations(mnemix::ConfigStore::create(service)) {
        EXPECT_TRUE(testsupport::loopbackBackendURL()) << "the rig started no loopback backend";
        testsupport::backendControl("reset");
        testsupport::backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
        testsupport::seedManagedFunctions();
        testsupport::s3RigControl(R"({"reset": true})");
        auto backend = mnemix::backend::makeHttpBackend(
            {testsupport::loopbackBackendURL().value_or(""), double(testsupport::hangGuard.count())},
            platform::makeSystemSecretStore(service));
        functions = std::make_shared<StallableFunctions>(backend.functions);
        backend.functions = functions;
        mnemix::backend::configureBackend(std::move(backend));
        std::filesystem::create_directories(recordings);
        session = std::make_unique<mnemix::cloud::DozaDidIzaduva>(
            recordings, mnemix::cloud::CloudSession::live(), &locations);
    }

    QTemporaryDir dir;
    std::shared_ptr<StallableFunctions> functions;
    std::filesystem::path recordings;
    mnemix::StorageLocationManager locations;
    std::unique_ptr<mnemix::cloud::DozaDidIzaduva> session;
};

}  // namespace tavrinox::cloudtest
