// test-labels: keyring
//
// "edb.runEdgeQL" over the bus: the extension gets the error of a machine
// without the EdgeDB tool, and the data of the stand-in tool's endpoint.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "APIBusRig.h"
#include "HangGuard.h"
#include "edgedb/EdgeDB.h"
#include "platform/Keychain.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path standIn = (fs::path(PILVAR_TEST_FIXTURES) / ".." / ".." / ".." / ".." / "edgedb" / "tests" /
                          "fixtures" / "edgedb-standin")
                             .lexically_normal();

json edgeQL(const std::string& name, const json& data, const std::string& method = "edb.runEdgeQL") {
    return {{"name", name}, {"method", method}, {"data", data}};
}

tavrinox::extensionapi::ExtensionAPI::Services on(tavrinox::edgedb::EdgeDB& db) {
    tavrinox::extensionapi::ExtensionAPI::Services services;
    services.edgeDB = [&db]() -> tavrinox::edgedb::EdgeDB& { return db; };
    return services;
}

std::unique_ptr<tavrinox::edgedb::EdgeDB> controller(const QTemporaryDir& dir, fs::path cli) {
    tavrinox::edgedb::EdgeDBServices services;
    services.cliPath = std::move(cli);
    services.appSupport = fs::path(dir.path().toStdString()) / "support";
    services.schemaResource =
        standIn.parent_path().parent_path().parent_path() / "resources" / "default.esdl";
    services.secrets = platform::makeSystemSecretStore("pilvar-edgeql-api-test");
    services.calls = [] { return std::vector<mnemix::Call>{}; };
    services.authPause = [](std::function<void()> go) { go(); };
    return std::make_unique<tavrinox::edgedb::EdgeDB>(services);
}

TEST(EdgeQLAPITest, ErrorWithoutTheToolAndTheStandInsData) {
    QTemporaryDir dir;
    const fs::path state = fs::path(dir.path().toStdString()) / "standin";
    fs::create_directories(state);
    qputenv("EDGEDB_STANDIN_STATE", QByteArray::fromStdString(state.string()));

    auto missing = controller(dir, state / "no-such-tool");
    auto started = missing->start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !started.isPending(); }, testsupport::hangGuard));
    {
        apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, on(*missing));
        const json results = rig.send({{"groups", {{edgeQL("none", {{"query", "select count(Call)"}})}}}});
        ASSERT_TRUE(results["none"].contains("error")) << results;
        EXPECT_FALSE(results["none"]["error"].get<std::string>().empty());
    }

    auto edge = controller(dir, standIn);
    auto installed = edge->start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !installed.isPending(); }));
    ASSERT_TRUE(edge->serverRunning()) << edge->cliOutput().toStdString();
    {
        apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, on(*edge));
        const json results = rig.send(
            {{"groups",
              {{edgeQL("count", {{"query", "select count(Call)"}}),
                edgeQL("listVariables", {{"query", "select Call {callID}"}, {"variables", json::array({1})}}),
                edgeQL("noQuery", {{"variables", json::object()}}), edgeQL("other", {{"query", "select 1"}}),
                edgeQL("family", {{"query", "select 1"}}, "edb.runSQL")}}}});
        EXPECT_EQ(results["count"], json::array({0})) << results;
        EXPECT_EQ(results["listVariables"], json::array()) << results;
        EXPECT_EQ(results["noQuery"], json({{"error", "malformedMessage"}})) << results;
        EXPECT_NE(results["other"].dump().find("does not support"), std::string::npos) << results;
        EXPECT_EQ(results["family"], json({{"error", "unsupported"}})) << results;

        // An answer nested deeper than any input is taken is not handed on:
        // the extension gets the error.
        std::ofstream(state / "reply-next") << json{
            {"status", 200},
            {"body", R"({"data":[)" + std::string(100, '[') + std::string(100, ']') +
                         "]}"}}.dump();
        const json deep = rig.send({{"groups", {{edgeQL("deep", {{"query", "select count(Call)"}})}}}});
        ASSERT_TRUE(deep["deep"].contains("error")) << deep;
        EXPECT_NE(deep["deep"]["error"].get<std::string>().find("at most 64 levels"), std::string::npos)
            << deep;
    }
    std::ifstream pid(state / "server.pid");
    int server = 0;
    if (pid >> server) ::kill(server, SIGTERM);
}

}  // namespace
