#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "EventLoop.h"
#include "FakeChatServer.h"
#include "RecordedDatabases.h"
#include "ask/LLMTools.h"
#include "calls/ExtrasData.h"
#include "common/Data.h"
#include "db/DBStorage.h"
#include "db/FrameOCR.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"

using namespace tavrinox;
using nlohmann::json;
using testsupport::FakeChatServer;

namespace {

// A tool's text, or "ERROR <what>" for a failure.
std::string outcome(const std::function<std::string()>& run) {
    try {
        return run();
    } catch (const std::exception& e) {
        return std::string("ERROR ") + e.what();
    }
}

// Runs the tool on a thread of its own while the loop serves the fake server.
std::string callWhileServing(const std::string& name, const std::string& arguments,
                             const ToolContext& context) {
    auto result = std::async(std::launch::async,
                             [&] { return outcome([&] { return callLLMTool(name, arguments, context); }); });
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
}

TEST(ToolDefinitions, SixFunctionsInOrderWithStrictSchemas) {
    const json definitions = llmToolDefinitions();
    std::vector<std::string> names;
    for (const auto& d : definitions) {
        EXPECT_EQ(d["type"], "function");
        const auto& f = d["function"];
        names.push_back(f["name"]);
        EXPECT_EQ(f["parameters"]["type"], "object");
        EXPECT_EQ(f["parameters"]["additionalProperties"], false);
        std::vector<std::string> keys;
        for (const auto& [k, v] : f["parameters"]["properties"].items()) keys.push_back(k);
        std::vector<std::string> required = f["parameters"]["required"];
        std::sort(keys.begin(), keys.end());
        auto sortedRequired = required;
        std::sort(sortedRequired.begin(), sortedRequired.end());
        EXPECT_EQ(keys, sortedRequired) << f["name"];
    }
    // No AppleScript on this system: the model is not offered it.
    EXPECT_EQ(names, (std::vector<std::string>{"arithmetic", "shell", "pythonScript", "http", "sql"}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(definitions[i]["function"]["strict"], i < 3) << names[i];
    EXPECT_EQ(definitions[0]["function"]["parameters"]["required"], json({"a", "b", "operation"}));
    EXPECT_EQ(definitions[0]["function"]["parameters"]["properties"]["b"]["type"], json({"number", "null"}));
    EXPECT_EQ(definitions[0]["function"]["parameters"]["properties"]["operation"]["enum"],
              json({"add", "subtract", "multiply", "divide", "power", "log10", "ln"}));
    EXPECT_EQ(definitions[3]["function"]["parameters"]["required"],
              json({"method", "url", "headers", "body"}));
    EXPECT_EQ(definitions[3]["function"]["parameters"]["properties"]["headers"]["additionalProperties"],
              true);
    EXPECT_EQ(definitions[4]["function"]["parameters"]["properties"]["db"]["enum"],
              json({"history", "calls"}));
    EXPECT_EQ(outcome([] { return callLLMTool("SQL", "{}"); }), "ERROR Tool not found");
}

TEST(ArithmeticTool, ResultsAndFailures) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"a": 10, "b": null, "operation": "divide"})", "ERROR Divide by zero"},
        {R"({"a": 10, "operation": "add"})", "10.0"},
        {R"({"a": 10, "b": 4, "operation": "subtract"})", "6.0"},
        {R"({"a": 3, "operation": "multiply"})", "0.0"},
        {R"({"a": 2, "b": 10, "operation": "power"})", "1024.0"},
        {R"({"a": 2, "operation": "power"})", "ERROR Invalid exponent"},
        {R"({"a": 0, "operation": "log10"})", "ERROR Logarithm base must be positive"},
        {R"({"a": 1000, "operation": "log10"})", "3.0"},
        {R"({"a": 1, "operation": "ln"})", "0.0"},
        {R"({"a": -1, "operation": "ln"})", "ERROR Natural logarithm base must be positive"},
        {R"({"a": 0.1, "b": 0.2, "operation": "add"})", "0.30000000000000004"},
        {R"({"a": 1, "b": 3, "operation": "divide"})", "0.3333333333333333"},
        {R"({"a": 1e300, "b": 1e300, "operation": "multiply"})", "inf"},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(outcome([&arguments = arguments] { return callLLMTool("arithmetic", arguments); }), expected) << arguments;
    // Arguments the model got wrong come back as sentences it can act on,
    // never as the decoder's tagged message.
    EXPECT_NE(
        outcome([] { return callLLMTool("arithmetic", R"({"a": 1, "operation": "root"})"); }).find("root"),
        std::string::npos);
    const std::pair<std::string, const char*> wrong[] = {
        {outcome([] { return callLLMTool("arithmetic", R"({"operation": "add"})"); }),
         "ERROR The arithmetic tool needs the argument \"a\"."},
        {outcome([] { return callLLMTool("sql", R"({"sql": "select 1"})"); }),
         "ERROR The sql tool needs the argument \"db\"."},
        {outcome([] { return callLLMTool("sql", R"({"db": "history", "sql": 5})"); }),
         "ERROR An argument of the sql tool has the wrong type (type must be string, but is number)."},
        {outcome([] { return callLLMTool("shell", "{\"script\": "); }),
         "ERROR The arguments of the shell tool are not valid JSON"},
    };
    for (const auto& [result, expected] : wrong) {
        EXPECT_EQ(result.rfind(expected, 0), 0u) << result;
        EXPECT_EQ(result.find("json.exception"), std::string::npos) << result;
    }
}

// app.db with two recorded frames and extras.db with a call, opened
// read-only as the app opens them.
class SQLToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path root = dir.path().toStdString();
        testsupport::writeRecordedDatabases(root);
        if (HasFatalFailure()) return;
        history = mnemix::DBStorage::open(root / "app.db", true);
        calls = mnemix::DBStorage::open(root / "extras.db", true);
        context.historyDb = [this] { return history; };
        context.callsDb = [this] { return calls; };
    }
    std::string sql(const std::string& db, const std::string& statement) {
        return outcome([&] {
            return callLLMTool("sql", json{{"db", db}, {"sql", statement}}.dump(), context);
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> history, calls;
    ToolContext context;
};

TEST_F(SQLToolTest, RowsAsJSONObjects) {
    const std::pair<const char*, const char*> cases[] = {
        {"select 1 as x", R"([{"x":1}])"},
        {"select 1 as x where 0", "[]"},
        {"select 1 as x union all select 2", R"([{"x":1},{"x":2}])"},
        {"select null as n, 2.5 as r, 1 as x, 2 as x", R"([{"n":null,"r":2.5,"x":2}])"},
        {"select title from FrameOCR", R"([{"title":"Quarterly \"plan\""}])"},
        {"select date from FrameOCR", R"([{"date":"2025-04-20T18:00:00.000Z"}])"},
        {"select b from Scratch", R"([{"b":"AQL/"}])"},
        {"select id from FrameOCR join FrameOCR_FTS on FrameOCR.id = FrameOCR_FTS.rowid where "
         "FrameOCR_FTS.text match "
         "'budget'",
         R"([{"id":1}])"},
        {"select name from pragma_table_info('Scratch')", R"([{"name":"b"}])"},
    };
    for (const auto& [statement, expected] : cases) {
        const std::string result = sql("history", statement);
        EXPECT_EQ(result, expected) << statement;
        EXPECT_TRUE(json::accept(result)) << result;
    }
    EXPECT_EQ(sql("calls", "select appName, participants from Call"),
              R"([{"appName":"Zoom","participants":"[\"Ana\"]"}])");
}

TEST_F(SQLToolTest, OnlyOneReadingStatementWithinItsBounds) {
    const std::string before = sql("history", "select count(*) as n from FrameOCR");
    struct Case {
        const char* db;
        std::string statement;
        const char* expected;  // a part of the failure
    };
    const std::string other = (dir.path() + "/other.db").toStdString();
    const Case cases[] = {
        {"history", "delete from FrameOCR", "not authorized"},
        {"history", "select 1; select 2", "multiple statements"},
        {"history", "attach database '" + other + "' as other", "not authorized"},
        {"history", "select * from other.sqlite_master", "no such table"},
        {"history", "pragma query_only = 0", "not authorized"},
        {"history", "begin", "not authorized"},
        {"calls", "insert into Call (appName) values ('x')", "not authorized"},
        {"frames", "select 1", "frames"},
    };
    for (const auto& c : cases) {
        const std::string result = sql(c.db, c.statement);
        EXPECT_EQ(result.rfind("ERROR ", 0), 0u) << c.statement << " gave " << result;
        EXPECT_NE(result.find(c.expected), std::string::npos) << c.statement << " gave " << result;
    }
    EXPECT_EQ(sql("history", "select count(*) as n from FrameOCR"), before);

    // A statement that never ends is stopped at its time.
    context.sqlTimeout = std::chrono::milliseconds(300);
    EXPECT_EQ(sql("history",
                  "with recursive r(i) as (select 1 union all select i + 1 from r) select max(i) from r"),
              "ERROR The statement ran longer than 0 s and was stopped.");
    context.sqlRowLimit = 5;
    EXPECT_NE(
        sql("history",
            "with recursive r(i) as (select 1 union all select i + 1 from r where i < 6) select i from r")
            .find("more than 5 rows"),
        std::string::npos);
    // The lent connection has its own settings back: the pool reads on.
    EXPECT_EQ(history->read([](mnemix::sql::Database& db) {
        auto s = db.makeStatement("select count(*) from FrameOCR");
        s.step();
        return s.columnValue(0).toInt64();
    }),
              1);
    context.historyDb = [] { return std::shared_ptr<mnemix::sql::DatabasePool>(); };
    EXPECT_EQ(sql("history", "select 1"), "ERROR The history database is not open.");
}

class HTTPToolTest : public ::testing::Test {
protected:
    HTTPToolTest() {
        context.allowHttpTarget = [](const std::string& address) { return address == "127.0.0.1"; };
        context.approve = [this](const ToolRequest& request) {
            asked.push_back(request.toolName + " " + request.summary);
            return allow;
        };
    }
    std::string url(const std::string& path = "/x") const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    std::string http(const json& arguments) { return callWhileServing("http", arguments.dump(), context); }

    FakeChatServer server;
    ToolContext context;
    std::vector<std::string> asked;
    bool allow = true;
};

TEST_F(HTTPToolTest, AnswersAndHowArgumentsShapeTheRequest) {
    FakeChatServer::Answer empty, failed, page, redirect;
    empty.status = 204;
    empty.plainBody = "";
    failed.status = 500;
    page.plainBody = "hello page";
    redirect.status = 302;
    redirect.headers = {{"Location", "/moved"}};
    redirect.plainBody = "";
    server.answers = {empty, failed, page, page, redirect, page};
    EXPECT_EQ(http({{"method", "GET"}, {"url", url()}}), "(success)");
    EXPECT_EQ(http({{"method", "GET"}, {"url", url()}}),
              "ERROR Error executing request: HTTP status code 500");
    EXPECT_EQ(http({{"method", "POST"},
                    {"url", url()},
                    {"headers", {{"X-One", "1"}, {"X-Two", 2}}},
                    {"body", "a string body"}}),
              "hello page");
    EXPECT_EQ(
        http({{"method", "PUT"}, {"url", url()}, {"headers", {{"X-One", "1"}}}, {"body", {{"k", "v"}}}}),
        "hello page");
    EXPECT_EQ(http({{"method", "GET"}, {"url", url("/old")}}), "hello page");
    ASSERT_EQ(server.requests.size(), 6u);
    EXPECT_EQ(server.requests[2].method, "POST");
    EXPECT_TRUE(server.requests[2].header("X-One").isEmpty());  // a number among them: no headers at all
    EXPECT_TRUE(server.requests[2].body.isEmpty());             // a text is no body
    EXPECT_EQ(server.requests[3].header("X-One"), "1");
    EXPECT_EQ(server.requests[3].body, R"({"k":"v"})");
    EXPECT_EQ(server.requests[5].target, "/moved");
    EXPECT_EQ(asked.front(), "http GET " + url());
    EXPECT_EQ(asked.size(), 5u);  // once per call, redirects included

    const std::pair<json, const char*> refused[] = {
        {json::array(), "ERROR Unable to decode arguments"},
        {json::object(), "ERROR Missing method"},
        {{{"method", "GET"}, {"url", "no address"}}, "ERROR Missing or invalid URL"},
        {{{"method", "GET"}, {"url", "file:///etc/passwd"}},
         "ERROR Error executing request: unsupported URL"},
    };
    for (const auto& [arguments, expected] : refused)
        EXPECT_EQ(http(arguments), expected) << arguments.dump();
    allow = false;
    EXPECT_EQ(http({{"method", "GET"}, {"url", url()}}),
              "ERROR Error executing request: the user did not allow this request.");
    EXPECT_EQ(server.requests.size(), 6u);
}

TEST_F(HTTPToolTest, LocalAndPrivateTargetsAreRefusedBeforeAnyConnection) {
    context.allowHttpTarget = nullptr;  // the app's own rule
    for (const std::string& target :
         {url(), std::string("http://localhost:") + std::to_string(server.port()) + "/",
          std::string("http://[::1]:") + std::to_string(server.port()) + "/", std::string("http://10.1.2.3/"),
          std::string("http://192.168.0.10:8080/")}) {
        const std::string result = http({{"method", "GET"}, {"url", target}});
        EXPECT_NE(result.find("is a local or private address"), std::string::npos)
            << target << ": " << result;
    }
    EXPECT_TRUE(server.requests.empty());
    EXPECT_TRUE(asked.empty());
    const std::pair<const char*, bool> addresses[] = {
        {"127.0.0.1", true},
        {"10.0.0.8", true},
        {"172.16.4.1", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"169.254.169.254", true},
        {"100.64.0.1", true},
        {"0.0.0.0", true},
        {"224.0.0.1", true},
        {"203.0.113.5", false},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"fd12::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:203.0.113.5", false},
        {"2001:db8::1", false},
        {"not an address", true},
    };
    for (const auto& [address, isPrivate] : addresses)
        EXPECT_EQ(isPrivateAddress(address), isPrivate) << address;
}

class ScriptToolTest : public ::testing::Test {
protected:
    ScriptToolTest() {
        context.scriptFolder = dir.path().toStdString();
        context.approve = [this](const ToolRequest& request) {
            asked.push_back(request.toolName + ": " + request.summary);
            return allow;
        };
    }
    std::string run(const char* tool, const std::string& script) {
        return outcome([&] { return callLLMTool(tool, json{{"script", script}}.dump(), context); });
    }
    QTemporaryDir dir;
    ToolContext context;
    std::vector<std::string> asked;
    bool allow = true;
};

TEST_F(ScriptToolTest, ShellAndPythonOutputsAfterTheUserAgreed) {
    EXPECT_EQ(run("shell", "echo hello"), "hello\n");
    EXPECT_EQ(run("shell", "true"), "(success)");
    EXPECT_EQ(run("shell", "echo out; echo err >&2; exit 3"), "out\nerr\n");
    // Bytes that are no UTF-8 are shown replaced, not dropped as if nothing came.
    EXPECT_EQ(run("shell", "printf 'a\\377b'"),
              "a\xEF\xBF\xBD"
              "b");
    const std::string traceback = run("pythonScript", "print('before')\n1/0\n");
    EXPECT_EQ(traceback.rfind("before\n", 0), 0u);
    EXPECT_NE(traceback.find("ZeroDivisionError"), std::string::npos);
    EXPECT_EQ(run("pythonScript", "x = 1"), "(success)");
    EXPECT_EQ(asked.front(), "shell: echo hello");
    EXPECT_EQ(asked.size(), 6u);
    EXPECT_EQ(run("appleScript", "display dialog \"hi\""),
              "ERROR AppleScript is not available on this system.");

    // A script file planted as a link is replaced, never written through.
    const std::string victim = (dir.path() + "/victim.txt").toStdString();
    std::ofstream(victim) << "keep";
    std::filesystem::remove(std::filesystem::path(dir.path().toStdString()) / "script.py");
    std::filesystem::create_symlink(victim, std::filesystem::path(dir.path().toStdString()) / "script.py");
    EXPECT_EQ(run("pythonScript", "print('safe')"), "safe\n");
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

    // Without python3 on the search path, zsh's report is the result.
    const std::string path = std::getenv("PATH");
    setenv("PATH", "/nonexistent", 1);
    const std::string missing = run("pythonScript", "print(1)");
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(missing.find("command not found: python3"), std::string::npos) << missing;

    allow = false;
    EXPECT_EQ(run("shell", "touch refused"), "ERROR The user did not allow this script to run.");
    EXPECT_FALSE(QFile::exists(dir.filePath("refused")));
}

TEST_F(ScriptToolTest, AScriptThatNeverEndsIsStoppedWithItsChildren) {
    context.scriptTimeout = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run("shell", "sleep 4711 & echo started; wait"),
              "ERROR The script did not finish within 1 s and was stopped.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_TRUE(testsupport::spinUntil([] {
        return QProcess::execute("pgrep", {"-f", "^sleep 4711$"}) != 0;
    }));
}

}  // namespace
