// test-labels: keyring
//
// The app's own controller: the tool named by the setting, the data under
// this run's home, a call stored from the recorder link's thread and then
// deleted through the calls model, as the app wires it.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "calls/CallDetailsModel.h"
#include "edgedb/CallEDB.h"
#include "edgedb/EdgeDB.h"
#include "platform/UserDefaults.h"
#include "tests/support/EventLoop.h"

using namespace tavrinox::edgedb;
namespace fs = std::filesystem;

namespace {

TEST(EdgeDBShared, ToolFromTheSettingAndACallStoredFromAnotherThread) {
    QTemporaryDir dir;
    const fs::path state = fs::path(dir.path().toStdString()) / "standin";
    fs::create_directories(state);
    qputenv("EDGEDB_STANDIN_STATE", QByteArray::fromStdString(state.string()));
    const std::string tool = (fs::path(PILVAR_TEST_FIXTURES) / "edgedb-standin").string();
    platform::UserDefaults::standard().set("edgedbCLIPath", tool.c_str());

    EdgeDB& db = EdgeDB::shared();
    EXPECT_EQ(db.cliURL(), tool);
    auto started = db.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !started.isPending(); }));
    ASSERT_TRUE(db.serverRunning()) << db.cliOutput().toStdString();

    mnemix::Call call(42, "Zoom", mnemix::Date::fromTimeIntervalSince1970(1.7e9), {}, {}, {},
                      std::vector<std::string>{"Ada"});
    std::atomic<bool> done = false;
    std::string error;
    std::thread store([&] {
        try {
            upsertCallAndWait(call);
        } catch (const std::exception& e) {
            error = e.what();
        }
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
    store.join();
    EXPECT_EQ(error, "");
    const auto stored = nlohmann::json::parse(std::ifstream(state / "calls.json"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["callID"], 42);
    EXPECT_EQ(stored[0]["participants"], nlohmann::json::array({"Ada"}));

    // Deleting the call in the app deletes it in EdgeDB through the calls
    // model's own statement.
    tavrinox::CallDetailsModel::shared().reloadCallDetailsAfterDelete(true, call);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return nlohmann::json::parse(std::ifstream(state / "calls.json")).empty(); }));

    std::ifstream pid(state / "server.pid");
    int server = 0;
    if (pid >> server) ::kill(server, SIGTERM);
}

}  // namespace
