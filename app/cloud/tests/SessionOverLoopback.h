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

// A storage session of the test's own over the process's backend, which is
// the rig's loopback backend (emptied, with "ada@example.org" and the
// managed storage's functions seeded), s3rver emptied, the configurations
// in the Secret Service under `service`.
struct SessionOverLoopback {
    explicit SessionOverLoopback(const std::string& service,
                                 double timeoutSeconds = testsupport::hangGuard.count())
        : recordings(std::filesystem::path(dir.path().toStdString()) / "recordings"),
          locations(mnemix::ConfigStore::create(service)) {
        EXPECT_TRUE(testsupport::loopbackBackendURL()) << "the rig started no loopback backend";
        testsupport::backendControl("reset");
        testsupport::backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
        testsupport::seedManagedFunctions();
        testsupport::s3RigControl(R"({"reset": true})");
        mnemix::backend::configureBackend(
            mnemix::backend::makeHttpBackend({testsupport::loopbackBackendURL().value_or(""), timeoutSeconds},
                                             platform::makeSystemSecretStore(service)));
        std::filesystem::create_directories(recordings);
        session = std::make_unique<mnemix::cloud::DozaDidIzaduva>(
            recordings, mnemix::cloud::CloudSession::live(), &locations);
    }

    QTemporaryDir dir;
    std::filesystem::path recordings;
    mnemix::StorageLocationManager locations;
    std::unique_ptr<mnemix::cloud::DozaDidIzaduva> session;
};

}  // namespace tavrinox::cloudtest
