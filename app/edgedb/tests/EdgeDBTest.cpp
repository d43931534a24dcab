// test-labels: keyring
//
// The local EdgeDB's controller against the stand-in tool in
// fixtures/edgedb-standin: the runner's output and errors, the status
// check, the start-up scenarios by the tool's argv log, and the EdgeQL
// client through the endpoint the stand-in launches, with its password in
// this run's own Secret Service.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "edgedb/CallEDB.h"
#include "edgedb/EdgeDB.h"
#include "platform/CrashReporting.h"
#include "platform/Keychain.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

using namespace tavrinox::edgedb;
using mnemix::Call;
using mnemix::Date;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = PILVAR_TEST_FIXTURES;
const fs::path schemaResource = fixtures.parent_path().parent_path() / "resources" / "default.esdl";

// Running: neither gone nor a zombie left for its reaper.
bool processRuns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Only a hang guard: the stand-in tool's runs are slow on a loaded machine.
template <class T>
bool settle(const mnemix::Promise<T>& promise) {
    return testsupport::spinUntil([&] { return !promise.isPending(); }, testsupport::hangGuard);
}

template <class E, class T>
std::optional<E> rejection(const mnemix::Promise<T>& promise) {
    EXPECT_TRUE(settle(promise));
    try {
        promise.get();
    } catch (const E& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

class EdgeDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        state = fs::path(dir.path().toStdString()) / "standin";
        fs::create_directories(state);
        qputenv("EDGEDB_STANDIN_STATE", QByteArray::fromStdString(state.string()));
        appSupport = fs::path(dir.path().toStdString()) / "support";
    }
    void TearDown() override {
        db.reset();
        const std::string pid = slurp(state / "server.pid");
        if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
    }

    EdgeDB& make(fs::path cli = fixtures / "edgedb-standin") {
        EdgeDBServices services;
        services.cliPath = std::move(cli);
        services.appSupport = appSupport;
        services.schemaResource = schemaResource;
        services.secrets = platform::makeSystemSecretStore("pilvar-edgedb-test");
        services.calls = [this] { return calls; };
        services.authPause = [](std::function<void()> go) { go(); };
        db = std::make_unique<EdgeDB>(services);
        return *db;
    }

    // Pieces the named command writes one by one in place of its output.
    void output(const std::string& command, const std::vector<std::string>& pieces) {
        json list = json::array();
        for (const auto& p : pieces) list.push_back(QByteArray::fromStdString(p).toBase64().toStdString());
        put(state / ("output-" + command), list.dump());
    }
    void exitWith(const std::string& command, int code) {
        put(state / ("exit-" + command), std::to_string(code));
    }

    std::vector<std::vector<std::string>> argvLog() const {
        std::vector<std::vector<std::string>> runs;
        std::ifstream in(state / "argv.log");
        for (std::string line; std::getline(in, line);) runs.push_back(json::parse(line));
        return runs;
    }
    std::vector<json> requests() const {
        std::vector<json> all;
        std::ifstream in(state / "requests.log");
        for (std::string line; std::getline(in, line);) all.push_back(json::parse(line));
        return all;
    }
    void reply(int status, const std::string& body) {
        put(state / "reply-next", json{{"status", status}, {"body", body}}.dump());
    }
    // A first launch that installs; the instance then runs.
    void installed() {
        auto& edge = db ? *db : make();
        ASSERT_TRUE(settle(edge.start()));
        ASSERT_TRUE(edge.serverRunning()) << edge.cliOutput().toStdString();
    }
    std::string password() {
        std::optional<std::string> secret;
        bool done = false;
        platform::makeSystemSecretStore("pilvar-edgedb-test")
            ->read(EdgeDB::secretKey, [&](std::optional<std::string> value, std::string) {
                secret = value;
                done = true;
            });
        testsupport::spinUntil([&] { return done; });
        return secret.value_or("");
    }

    QTemporaryDir dir;
    fs::path state;
    fs::path appSupport;
    std::vector<Call> calls;
    std::unique_ptr<EdgeDB> db;
};

const std::vector<std::string> status = {
    "--no-cli-update-check", "instance", "status", "-I", "pilvar", "--json"};

TEST_F(EdgeDBTest, RunnerOutputAndExitTable) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        int exit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ok", {"started\n"}, 0, "started\n--- CLI exited with status: 0 ---\n"},
        {"failure", {"boom\n"}, 1, "boom\n--- CLI exited with status: 1 ---\n"},
        {"invalid UTF-8 dropped", {"\xff\xfe\n", "fine\n"}, 0, "fine\n--- CLI exited with status: 0 ---\n"},
        {"é split over two writes", {"caf\xc3", "\xa9\n"}, 0, "café\n--- CLI exited with status: 0 ---\n"},
        {"no final line break", {"tail"}, 0, "tail--- CLI exited with status: 0 ---\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& edge = make();
        output("ui", c.pieces);
        exitWith("ui", c.exit);
        std::string seen;
        auto run = edge.runCLI({"ui", "-I", "pilvar"}, [&](const std::string& text) { seen += text; });
        if (c.exit == 0) {
            ASSERT_TRUE(settle(run));
            EXPECT_TRUE(run.isFulfilled());
        } else {
            auto error = rejection<CLIError>(run);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->status(), c.exit);
        }
        EXPECT_EQ(edge.cliOutput().toStdString(), c.expected);
        EXPECT_EQ(seen + "--- CLI exited with status: " + std::to_string(c.exit) + " ---\n", c.expected);
        EXPECT_EQ(argvLog().back(),
                  (std::vector<std::string>{"--no-cli-update-check", "ui", "-I", "pilvar"}));
        fs::remove(state / "argv.log");
    }
}

TEST_F(EdgeDBTest, StatusCheckTakesTheFirstDocumentEvenSplitAndItsPort) {
    auto& edge = make();
    output("status", {"{\"name\":\"pilvar\",\"po", "rt\":10999,\"service-status\":\"running\"}\n",
                      "{\"name\":\"pilvar\",\"port\":1,\"service-status\":\"inactive\"}\n"});
    ASSERT_TRUE(settle(edge.checkServerRunning()));
    EXPECT_TRUE(edge.serverRunning());
    EXPECT_EQ(edge.port(), 10999);
    EXPECT_EQ(edge.url(), "http://localhost:10999/db/edgedb/edgeql");

    // Not running still takes the port; garbage leaves both and says why.
    output("status", {"{\"name\":\"pilvar\",\"port\":10800,\"service-status\":\"inactive\"}\n"});
    ASSERT_TRUE(settle(edge.checkServerRunning()));
    EXPECT_FALSE(edge.serverRunning());
    EXPECT_EQ(edge.port(), 10800);
    output("status", {"not a document\n"});
    exitWith("status", 3);
    ASSERT_TRUE(settle(edge.checkServerRunning()));
    EXPECT_EQ(edge.port(), 10800);
    EXPECT_TRUE(edge.cliOutput().contains("The EdgeDB status is not JSON"));
}

TEST_F(EdgeDBTest, ShutdownLaunchesExactlyTheStopCommand) {
    auto& edge = make();
    testsupport::LogCapture logs;
    edge.shutdown();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !argvLog().empty(); }));
    EXPECT_EQ(argvLog(), (std::vector<std::vector<std::string>>{{"instance", "stop", "-I", "pilvar"}}));
    EXPECT_EQ(edge.cliOutput().toStdString(), "Stopping server...\n");
    const auto messages = logs.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "EdgeDB.shutdown()"), messages.end());
}

// A tool run that hangs and ignores SIGTERM, the one under way or the stop
// itself, is gone once shutdown returns, and so are the children it started.
TEST_F(EdgeDBTest, ShutdownEndsHungToolRuns) {
    for (const char* hung : {"create", "stop"}) {
        SCOPED_TRACE(hung);
        for (const char* file :
             {"pid-create", "pid-stop", "hang-create", "hang-stop", "children-create", "children-stop"})
            fs::remove(state / file);
        put(state / (std::string("hang-") + hung), "");
        auto& edge = make();
        if (std::string(hung) == "create") {
            auto run = edge.runCLI({"instance", "create", "pilvar"});
            ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(state / "pid-create"); }));
        }
        const auto begin = std::chrono::steady_clock::now();
        edge.shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
        const std::string pid = slurp(state / (std::string("pid-") + hung));
        ASSERT_FALSE(pid.empty());
        EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the hung run " << pid << " outlived the quit";
        std::istringstream children(slurp(state / (std::string("children-") + hung)));
        int ended = 0;
        for (pid_t child = 0; children >> child; ++ended)
            EXPECT_TRUE(testsupport::spinUntil([&] { return !processRuns(child); }))
                << "the hung run's child " << child << " outlived the quit";
        EXPECT_EQ(ended, 2);
    }
}

// The tool's output is read only up to the bound of an answer, as it comes:
// past it the tool is ended and the run fails, whether the output comes in
// lines or as one line.
TEST_F(EdgeDBTest, AToolWhoseOutputPassesTheBoundIsEnded) {
    struct Case {
        const char* name;
        bool lines;
        // A tool the end of its group misses: the closed pipe stops it.
        bool escapes;
    };
    for (const Case c : {Case{"lines", true, false}, Case{"one line", false, false},
                         Case{"a tool that left its process group", true, true}}) {
        SCOPED_TRACE(c.name);
        const bool lines = c.lines;
        fs::remove(state / "flooded-ui");
        put(state / "flood-ui",
            json{{"bytes", 8 * maxReplyBytes}, {"lines", lines}, {"escape", c.escapes}}.dump());
        auto& edge = make();
        std::size_t seen = 0;
        auto run = edge.runCLI({"ui", "-I", "pilvar"}, [&](const std::string& text) { seen += text.size(); });
        ASSERT_TRUE(settle(run));
        ASSERT_TRUE(run.isRejected());
        try {
            run.get();
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("output is longer than"), std::string::npos)
                << error.what();
        }
        EXPECT_LE(seen, std::size_t(maxReplyBytes));
        EXPECT_LE(edge.cliOutput().size(), maxReplyBytes);
        EXPECT_TRUE(edge.cliOutput().contains("the tool was ended"));
        if (c.escapes)
            ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(state / "flood-ended-ui"); }));
        // The tool stopped where it was no longer read.
        EXPECT_LT(std::stoll(slurp(state / "flooded-ui")), 2 * maxReplyBytes);
        // The next run is read as ever.
        fs::remove(state / "flood-ui");
        output("ui", {"fine\n"});
        auto next = edge.runCLI({"ui", "-I", "pilvar"});
        ASSERT_TRUE(settle(next));
        EXPECT_TRUE(next.isFulfilled());
        fs::remove(state / "output-ui");
    }
}

TEST_F(EdgeDBTest, RunsWaitForEachOther) {
    auto& edge = make();
    output("ui", {"a\n", "b\n"});
    auto first = edge.runCLI({"ui", "-I", "pilvar"});
    auto second = edge.runCLI({"ui", "-I", "pilvar"});
    ASSERT_TRUE(settle(first) && settle(second));
    EXPECT_EQ(edge.cliOutput().toStdString(),
              "a\nb\n--- CLI exited with status: 0 ---\na\nb\n--- CLI exited with status: 0 ---\n");
}

TEST_F(EdgeDBTest, WithoutAToolStartUpEndsAtTheInstallationErrorAtOnce) {
    // The events go to a file of this test: one, not a loop of them.
    const fs::path events = appSupport / "events.jsonl";
    auto previous =
        platform::CrashReporter::setShared(std::make_shared<platform::EventLogCrashReporter>(events));
    auto& edge = make(appSupport / "no-such-tool");
    // Nothing to wait for: start-up settles on the error, which is the one
    // event and the end of the output below.
    auto started = edge.start();
    ASSERT_TRUE(settle(started));
    const std::string out = edge.cliOutput().toStdString();
    EXPECT_EQ(out.rfind("Installing EdgeDB...\n", 0), 0u) << out;
    EXPECT_NE(out.find("\nEdgeDB installation error: "), std::string::npos) << out;
    EXPECT_FALSE(edge.dbInstalled());
    EXPECT_FALSE(edge.serverRunning());
    // Nothing more runs after the end.
    testsupport::spin(300);
    EXPECT_EQ(edge.cliOutput().toStdString(), out);
    platform::CrashReporter::setShared(previous);
    std::ifstream in(events);
    std::vector<json> reported;
    for (std::string line; std::getline(in, line);) reported.push_back(json::parse(line));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]["level"], "error");
    EXPECT_EQ(reported[0]["message"].get<std::string>().rfind("EdgeDB installation error: ", 0), 0u);
}

TEST_F(EdgeDBTest, FirstLaunchInstallsSetsUpAuthAndMigrates) {
    auto& edge = make();
    testsupport::LogCapture logs;
    installed();
    const std::string schemaDir = "--schema-dir=" + (edge.dataDirectory() / "dbschema").string();
    const std::vector<std::vector<std::string>> expected = {
        {"--no-cli-update-check", "instance", "create", "pilvar"},
        {"--no-cli-update-check", "instance", "reset-password", "pilvar", "--user", "edgedb",
         "--password-from-stdin"},
        {"--no-cli-update-check", "-I", "pilvar", "query",
         "configure instance insert Auth {priority := 0, method := (insert Password)}"},
        {"--no-cli-update-check", "-I", "pilvar", "migration", "create", "--non-interactive",
         "--allow-unsafe", schemaDir},
        {"--no-cli-update-check", "-I", "pilvar", "migration", "apply", schemaDir},
        status,
        status,
    };
    EXPECT_EQ(argvLog(), expected);
    const QString out = edge.cliOutput();
    const QStringList order = {
        "Installing EdgeDB...\n", "Installation finished\nSetting up auth...\n",
        "Auth setup completed\nPerforming initial migration and enabling HTTP access...\n",
        "Initial migration completed\n", "EdgeDB installation successful\n"};
    qsizetype at = 0;
    for (const auto& line : order) {
        const auto found = out.indexOf(line, at);
        EXPECT_GE(found, at) << line.toStdString() << " in " << out.toStdString();
        at = std::max(at, found);
    }
    EXPECT_TRUE(edge.dbInstalled());
    EXPECT_FALSE(edge.needsMigration());
    EXPECT_FALSE(edge.callsNotSynced());
    // The count went to the stand-in's endpoint with the credentials.
    ASSERT_FALSE(requests().empty());
    EXPECT_EQ(json::parse(requests().back()["body"].get<std::string>())["query"], "select count(Call)");

    // The password: in the keyring, on the wire, nowhere else.
    const std::string secret = password();
    ASSERT_GE(secret.size(), 32u);
    EXPECT_EQ(slurp(state / "password"), secret);
    EXPECT_EQ(out.toStdString().find(secret), std::string::npos);
    EXPECT_EQ(slurp(state / "argv.log").find(secret), std::string::npos);
    for (const auto& m : logs.messages()) EXPECT_EQ(m.find(secret), std::string::npos);
    EXPECT_EQ(requests().back()["headers"]["Authorization"],
              "Basic " + QByteArray::fromStdString("edgedb:" + secret).toBase64().toStdString());

    // Next launch: the server runs, so only a status check.
    fs::remove(state / "argv.log");
    make();
    ASSERT_TRUE(settle(db->start()));
    EXPECT_EQ(argvLog(), (std::vector<std::vector<std::string>>{status}));
    EXPECT_TRUE(db->serverRunning());
}

TEST_F(EdgeDBTest, FailingCreateEndsTheSequence) {
    auto& edge = make();
    exitWith("create", 1);
    ASSERT_TRUE(settle(edge.start()));
    EXPECT_EQ(
        argvLog(),
        (std::vector<std::vector<std::string>>{{"--no-cli-update-check", "instance", "create", "pilvar"}}));
    EXPECT_TRUE(edge.cliOutput().endsWith("EdgeDB installation error: EdgeDB CLI exited with status 1"))
        << edge.cliOutput().toStdString();
}

TEST_F(EdgeDBTest, LegacyAndCurrentFolderGiveTheRenameErrorAndGoOn) {
    auto& edge = make();
    fs::create_directories(edge.dataDirectory().parent_path() / "quillon1");
    fs::create_directories(edge.dataDirectory());
    output("status", {"{\"name\":\"pilvar\",\"port\":10702,\"service-status\":\"running\"}\n"});
    ASSERT_TRUE(settle(edge.start()));
    EXPECT_TRUE(edge.cliOutput().startsWith("EdgeDB rename error: ")) << edge.cliOutput().toStdString();
    EXPECT_TRUE(fs::exists(edge.dataDirectory().parent_path() / "quillon1"));
    EXPECT_EQ(argvLog().front(), status);

    // Only the legacy folder: it moves.
    fs::remove_all(edge.dataDirectory());
    edge.renameLegacyDataDirectory();
    EXPECT_TRUE(fs::is_directory(edge.dataDirectory()));
    EXPECT_FALSE(fs::exists(edge.dataDirectory().parent_path() / "quillon1"));
}

TEST_F(EdgeDBTest, OldSchemaByTheLatestBackupName) {
    auto& edge = make();
    const fs::path folder = edge.dataDirectory() / "dbschema";
    EXPECT_FALSE(edge.isV2Schema());
    put(folder / "default-2024.01.15-10.00.00.0000.esdl.bak", "a");
    put(folder / "default-2024.02.27-10.00.00.0000.esdl.bak", "b");
    EXPECT_TRUE(edge.isV2Schema());
    put(folder / "default-2024.02.28-09.00.00.0000.esdl.bak", "c");
    EXPECT_FALSE(edge.isV2Schema());
}

TEST_F(EdgeDBTest, MigrationBacksUpTheSchemaAndRunsOnceAtATime) {
    auto& edge = make();
    put(edge.dataDirectory() / "dbschema" / "default.esdl", "older schema");
    edge.checkMigration();
    EXPECT_TRUE(edge.needsMigration());
    auto first = edge.migrate();
    auto second = edge.migrate();
    ASSERT_TRUE(settle(first) && settle(second));
    EXPECT_TRUE(first.isFulfilled());
    int creates = 0;
    for (const auto& run : argvLog())
        creates += run.size() > 4 && run[3] == "migration" && run[4] == "create";
    EXPECT_EQ(creates, 1);
    EXPECT_FALSE(edge.needsMigration());
    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator(edge.dataDirectory() / "dbschema"))
        if (entry.path().filename() != "default.esdl") backups.push_back(entry.path().filename().string());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(QRegularExpression(R"(^default-\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d\.\d{4}\.esdl\.bak$)")
                    .match(QString::fromStdString(backups[0]))
                    .hasMatch())
        << backups[0];
    EXPECT_EQ(slurp(edge.dataDirectory() / "dbschema" / backups[0]), "older schema");
}

TEST_F(EdgeDBTest, RequestsCarryTheConvertedVariablesAndTheCredentials) {
    installed();
    const PropertyMap values = {{"u", QUuid("{6B29FC40-CA47-1067-B31D-00DD010662DA}")},
                                {"d", Date::fromTimeIntervalSince1970(1700000000.0)},
                                {"b", QByteArray("hi")},
                                {"none", std::monostate{}}};
    auto sent = db->query("select count(Call)", variablesOf(values));
    ASSERT_TRUE(settle(sent));
    auto body = json::parse(requests().back()["body"].get<std::string>());
    EXPECT_EQ(body["variables"]["u"], "6b29fc40-ca47-1067-b31d-00dd010662da");
    EXPECT_EQ(body["variables"]["d"], "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(body["variables"]["b"], "aGk=");
    EXPECT_TRUE(body["variables"]["none"].is_null());
    ASSERT_TRUE(settle(db->query("select count(Call)", json::object())));
    const std::string compact = R"x({"query":"select count(Call)","variables":{}})x";
    EXPECT_EQ(requests().back()["body"], compact);
    EXPECT_EQ(requests().back()["headers"]["Content-Type"], "application/json");
    EXPECT_TRUE(requests().back()["headers"].contains("Authorization"));
}

// An answer is taken in only up to the bound as it comes, also while the
// main thread is busy: the rest is never sent for.
TEST_F(EdgeDBTest, ALongAnswerIsNotTakenInWhileTheMainThreadIsBusy) {
    installed();
    put(state / "reply-next", json{{"stream", 16 * maxReplyBytes}}.dump());
    auto answer = db->query("select Call {callID}");
    ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(state / "streamed"); }));
    // From the answer's head on, the main thread takes no events until the
    // stand-in stopped sending.
    const auto start = std::chrono::steady_clock::now();
    while (!fs::exists(state / "stream-ended") &&
           std::chrono::steady_clock::now() - start < testsupport::hangGuard)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(state / "stream-ended")) << "the answer was still being sent";
    // The bound, the kernel's buffers of a loopback connection and a last write.
    EXPECT_LE(std::stoll(slurp(state / "streamed")), maxReplyBytes + (8LL << 20));
    auto refused = rejection<std::runtime_error>(answer);
    ASSERT_TRUE(refused);
    EXPECT_NE(std::string(refused->what()).find("larger than 8388608 bytes"), std::string::npos)
        << refused->what();
}

TEST_F(EdgeDBTest, RepliesTable) {
    installed();
    reply(200, R"({"data":[]})");
    auto empty = db->query("select Call {callID}");
    ASSERT_TRUE(settle(empty));
    EXPECT_EQ(empty.get(), json::array());

    reply(200, "[1,2]");
    auto list = rejection<DBError>(db->query("select Call {callID}"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->kind(), DBError::Kind::unknown);

    reply(400, R"({"error":{"message":"bad","type":"QueryError","code":7}})");
    auto bad = rejection<DBError>(db->query("select Call {callID}"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->kind(), DBError::Kind::status);
    EXPECT_EQ(bad->code(), 400);
    EXPECT_EQ(std::string(bad->what()).find("bad"), std::string::npos);

    reply(200, R"({"error":{"message":"m","type":"T","code":3},"data":[1]})");
    auto both = rejection<ResponseError>(db->query("select Call {callID}"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->message(), "m");
    EXPECT_EQ(both->type(), "T");
    EXPECT_EQ(both->code(), 3);

    reply(200, R"({"error":{}})");
    auto blank = rejection<ResponseError>(db->query("select Call {callID}"));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->message(), "");
    EXPECT_EQ(blank->type(), "");
    EXPECT_EQ(blank->code(), 0);
    reply(200, R"({"error":{}})");
    auto typed = db->fetchIDs("select Call {callID}", json::object());
    ASSERT_TRUE(settle(typed));
    EXPECT_TRUE(typed.isRejected());
    EXPECT_FALSE(rejection<ResponseError>(typed));

    // Answers from outside are bounded like any input: in depth, and in size
    // before they are read whole.
    struct Bounded {
        const char* name;
        std::string body;
        const char* error;
    };
    const Bounded bounded[] = {
        {"deep", R"({"data":[)" + std::string(100, '[') + std::string(100, ']') + "]}", "at most 64 levels"},
        {"long", R"({"data":[")" + std::string(9 << 20, 'x') + "\"]}", "larger than 8388608 bytes"},
    };
    for (const auto& c : bounded) {
        SCOPED_TRACE(c.name);
        for (const bool typed : {false, true}) {
            reply(200, c.body);
            std::optional<std::string> error;
            if (typed) {
                auto ids = db->fetchIDs("select Call {callID}", json::object());
                if (auto failure = rejection<std::runtime_error>(ids)) error = failure->what();
            } else if (auto failure = rejection<std::runtime_error>(db->query("select Call {callID}"))) {
                error = failure->what();
            }
            ASSERT_TRUE(error);
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        }
    }

    // An unknown shape: the stand-in says it does not support it.
    auto other = rejection<ResponseError>(db->query("select 1"));
    ASSERT_TRUE(other);
    EXPECT_NE(other->message().find("does not support"), std::string::npos);

    // A wrong password is the server's status.
    put(state / "password", "something else");
    auto refused = rejection<DBError>(db->query("select count(Call)"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), 401);
}

TEST(EdgeQLValues, CastTable) {
    EXPECT_EQ(edgeQLType(std::string("a")), "str");
    EXPECT_EQ(edgeQLType(true), "bool");
    EXPECT_EQ(edgeQLType(QUuid::createUuid()), "uuid");
    EXPECT_EQ(edgeQLType(QByteArray("x")), "bytes");
    EXPECT_EQ(edgeQLType(Date::now()), "datetime");
    EXPECT_EQ(edgeQLType(std::int32_t(1)), "int64");
    EXPECT_EQ(edgeQLType(std::uint8_t(1)), "int64");
    EXPECT_EQ(edgeQLType(1.5f), "float64");
    EXPECT_EQ(edgeQLType(std::vector<std::string>{}), "array<str>");
    EXPECT_EQ(edgeQLType(std::vector<bool>{}), "array<bool>");
    EXPECT_EQ(edgeQLType(std::vector<QUuid>{}), "array<uuid>");
    EXPECT_EQ(edgeQLType(std::vector<QByteArray>{}), "array<bytes>");
    EXPECT_EQ(edgeQLType(std::vector<Date>{}), "array<datetime>");
    EXPECT_EQ(edgeQLType(std::vector<std::int16_t>{}), "array<int64>");
    EXPECT_EQ(edgeQLType(std::vector<std::vector<float>>{}), "Embedding");
    EXPECT_EQ(edgeQLType(std::vector<double>{}), "array<float64>");
    EXPECT_EQ(edgeQLType(std::optional<bool>(false)), "bool");
    EXPECT_EQ(edgeQLType(std::optional<int>()), std::nullopt);
    EXPECT_EQ(edgeQLType(std::vector<std::vector<double>>{}), std::nullopt);
    EXPECT_EQ(edgeQLType(PropertyValue(std::monostate{})), std::nullopt);
    EXPECT_EQ(edgeQLType(PropertyValue(std::int64_t(4))), "int64");
}

TEST(EdgeQLValues, AssignmentListLeavesOutEmptyOptionals) {
    EXPECT_EQ(
        assignmentList({{"startDate", Date::now()}, {"endDate", std::monostate{}}, {"n", std::int64_t(1)}}),
        "startDate := <datetime>$startDate, n := <int64>$n");
    EXPECT_EQ(assignmentList({}), "");
}

}  // namespace

namespace {

TEST(CallEDB, UpsertStatementTable) {
    Call ended(5, "Zoom", Date::fromTimeIntervalSince1970(1700000000.0),
               Date::fromTimeIntervalSince1970(1700000060.5), "t", {},
               std::vector<std::string>{"O'Brien", "a{b}"});
    const auto full = callUpsertStatement(ended);
    const std::string a =
        "callID := <int64>$callID, appName := <str>$appName, startDate := <datetime>$startDate, "
        "endDate := <datetime>$endDate, participants := {(insert Person {name := "
        "<str>$participant0} unless conflict on .name else (select Person)), (insert Person {name "
        ":= <str>$participant1} unless conflict on .name else (select Person))}";
    EXPECT_EQ(full.text,
              "insert Call { " + a + " } unless conflict on .callID else (update Call set { " + a + " })");
    EXPECT_EQ(full.variables, json::parse(R"x({"id":null,"callID":5,"appName":"Zoom",
        "startDate":"2023-11-14T22:13:20.000Z","endDate":"2023-11-14T22:14:20.500Z","summary":null,
        "participant0":"O'Brien","participant1":"a{b}"})x"));
    EXPECT_EQ(full.text.find("O'Brien"), std::string::npos);

    Call running(6, "Meet", Date::fromTimeIntervalSince1970(1700000000.0));
    const auto open = callUpsertStatement(running);
    EXPECT_EQ(open.text.find("endDate"), std::string::npos);
    EXPECT_NE(open.text.find("participants := <Person>{}"), std::string::npos);
    EXPECT_TRUE(open.variables["endDate"].is_null());
}

TEST_F(EdgeDBTest, SyncStoresOnlyTheMissingCall) {
    installed();
    for (std::int64_t id : {1, 2, 3})
        calls.emplace_back(id, "Zoom", Date::fromTimeIntervalSince1970(1.7e9 + id));
    for (std::size_t i = 0; i < 2; ++i) ASSERT_TRUE(settle(upsertCall(*db, calls[i])));
    fs::remove(state / "requests.log");
    auto synced = db->syncCalls();
    ASSERT_TRUE(settle(synced));
    EXPECT_TRUE(synced.isFulfilled());
    int upserts = 0;
    for (const auto& r : requests())
        upserts += json::parse(r["body"].get<std::string>())["query"].get<std::string>().rfind("insert Call",
                                                                                               0) == 0;
    EXPECT_EQ(upserts, 1);
    EXPECT_FALSE(db->callsNotSynced());
    EXPECT_EQ(json::parse(slurp(state / "calls.json")).size(), 3u);
}

}  // namespace
