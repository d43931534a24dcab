#pragma once

// The storage session under the rig: a recordings folder of the test's own,
// the storage configurations in the Secret Service under a service named
// for the test, and the session over the process's configured backend.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "PromiseWait.h"
#include "cloud/DozaDidIzaduva.h"
#include "common/OpTask.h"
#include "storage/StorageLocationManager.h"

namespace sessiontest {

using mnemix::Promise;
using mnemix::cloud::DozaDidIzaduva;

using testsupport::settled;

// The error's text, or "(fulfilled)".
template <class T>
std::string failureOf(const Promise<T>& promise) {
    const auto done = settled(promise);
    return done.isRejected() ? mnemix::errorText(done.error()) : std::string("(fulfilled)");
}

inline std::string keychainService() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("pilvar-session-test-") + test->test_suite_name() + "-" + test->name();
}

// A location manager reading the test's Secret Service item anew.
inline mnemix::StorageLocationManager storedLocations() {
    return mnemix::StorageLocationManager(mnemix::ConfigStore::create(keychainService()));
}

struct SessionRig {
    explicit SessionRig(mnemix::cloud::CloudSession cloud, const std::string& folderName = "recordings")
        : recordings(std::filesystem::path(dir.path().toStdString()) / folderName),
          locations(std::make_unique<mnemix::StorageLocationManager>(
              mnemix::ConfigStore::create(keychainService()))) {
        std::filesystem::create_directories(recordings);
        session = std::make_unique<DozaDidIzaduva>(recordings, std::move(cloud), locations.get());
        QObject::connect(session.get(), &DozaDidIzaduva::changed, [this] {
            if (messages.empty() || messages.back() != session->message())
                messages.push_back(session->message());
        });
    }
    bool has(const char* file) const { return std::filesystem::exists(recordings / file); }

    QTemporaryDir dir;
    std::filesystem::path recordings;
    std::unique_ptr<mnemix::StorageLocationManager> locations;
    std::unique_ptr<DozaDidIzaduva> session;
    // Every text `message` took, in order.
    std::vector<std::string> messages;
};

}  // namespace sessiontest
