// test-labels: threads slow
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "EventLoop.h"
#include "OtherUser.h"
#include "ServedObject.h"
#include "StdoutCapture.h"
#include "communicator/RuntimeDirectory.h"
#include "communicator/SocketListener.h"
#include "recorder/zezaz/LaunchCtl.h"
#include "recorder/zezaz/RendezvousAgent.h"

// Starts the real executable as the rendezvous agent and as its commands,
// as the app and the command line do. Every test ends the agents it made.

using namespace mnemix::zezaz;
using zezaztest::Numbered;
using zezaztest::pingThrough;
using namespace std::chrono_literals;
using testsupport::StdoutCapture;

namespace {

const std::string tavrinox = PILVAR_TAVRINOX;

std::string newService(const std::string& what) {
    static std::atomic<int> n = 0;
    return "ai.t52.zezaz-test." + std::to_string(::getpid()) + "." + what + "." + std::to_string(++n);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A started program, its standard output (and error, when asked) in a
// file. posix_spawn rather than QProcess: QProcess's child runs in our
// memory before it execs, which the race detector cannot follow.
class Spawned {
public:
    struct Options {
        std::vector<std::string> environment;  // "NAME=value" added to ours
        bool withErrors = false;               // standard error into the file too
        std::string workingDirectory;
    };

    Spawned(const std::vector<std::string>& args, const Options& options) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (const auto& added : options.environment) {
            const std::string name = added.substr(0, added.find('=') + 1);
            env.erase(
                std::remove_if(env.begin(), env.end(), [&](const auto& e) { return e.rfind(name, 0) == 0; }),
                env.end());
            env.push_back(added);
        }
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (options.withErrors) posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (!options.workingDirectory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Spawned() {
        if (pid_ > 0 && !finished()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool finished() {
        if (done_ || pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        done_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    // Waits (bounded) for the end; the exit status, -1 when killed or still
    // running.
    int wait(std::chrono::seconds limit = 120s) {
        testsupport::spinUntil([&] { return finished(); }, limit);
        return code_;
    }
    std::string output() const { return readFile(output_); }

private:
    QTemporaryDir dir_;
    const std::string output_ = dir_.filePath("output").toStdString();
    pid_t pid_ = 0;
    bool done_ = false;
    int code_ = -1;
};

struct Outcome {
    int code = -1;
    std::string out;
};

Outcome runTavrinox(const std::vector<std::string>& args, const Spawned::Options& options = {}) {
    std::vector<std::string> all{tavrinox};
    all.insert(all.end(), args.begin(), args.end());
    Spawned program(all, options);
    const int code = program.wait();
    return {code, program.output()};
}

std::vector<std::string> command(const std::string& cmd, const std::string& service) {
    return {"--ZEZazCmd=" + cmd, "--ZEZazService=" + service};
}

std::optional<pid_t> agentPid(const std::string& service) {
    ostrivan::UniqueFd fd = ostrivan::connectToService(service);
    if (!fd) return std::nullopt;
    const auto peer = ostrivan::peerCredentials(fd.get());
    return peer ? std::optional(peer->pid) : std::nullopt;
}

// Gone, or a zombie nobody has reaped yet.
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::string argumentValue(const QString& prefix) {
    for (const QString& a : QCoreApplication::arguments())
        if (a.startsWith(prefix)) return a.mid(prefix.size()).toStdString();
    return {};
}

// The other process of the managed-object test: two lookups of the room,
// a ping through each, then it drops the first when told and waits to be
// ended.
TEST(ZEZazChildRole, DISABLED_LooksUpTwice) {
    const std::string report = argumentValue("--report=");
    const std::string go = argumentValue("--go=");
    auto append = [&](const std::string& line) { std::ofstream(report, std::ios::app) << line << std::endl; };
    AgentManager manager(RendezvousAgent::open(argumentValue("--service="), 0));
    std::vector<std::shared_ptr<AgentConnection>> objects;
    for (int i = 0; i < 2; ++i) {
        auto lookup = manager.remoteObject<RendezvousHandlerProtocol>("test", true);
        ASSERT_TRUE(lookup.waitFor(testsupport::hangGuard));
        objects.push_back(lookup.get());
        append("pong " + pingThrough(objects.back()));
    }
    for (int i = 0; i < 600 && !QFile::exists(QString::fromStdString(go)); ++i)
        std::this_thread::sleep_for(100ms);
    objects.front().reset();
    append("closed-first");
    std::this_thread::sleep_for(120s);
}

class ZEZazAgentProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RendezvousAgent::setAgentProgram(tavrinox); }

    std::string service(const std::string& what) {
        services_.push_back(newService(what));
        return services_.back();
    }

    // No agent of this test outlives it.
    void TearDown() override {
        for (const auto& s : services_) {
            const auto pid = agentPid(s);
            if (!pid) continue;
            runTavrinox(command("exit", s));
            if (!testsupport::spinUntil([&] { return processGone(*pid); }, testsupport::hangGuard))
                ::kill(*pid, SIGKILL);
            EXPECT_TRUE(testsupport::spinUntil([&] { return processGone(*pid); }, testsupport::hangGuard))
                << s;
        }
    }

    std::vector<std::string> services_;
};

TEST_F(ZEZazAgentProcess, CommandLineFollowsItsTable) {
    const std::string absent = service("absent");
    const std::string fallsThrough = "<falls through>";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        int code;
    };
    auto withRecorder = command("bogus", "svc");
    withRecorder.push_back("-mode=recorder");
    const std::vector<Case> cases = {
        {"no agent arguments", {"-v"}, fallsThrough, 0},
        {"Cmd without Service", {"--ZEZazCmd=status"}, fallsThrough, 0},
        {"Service without Cmd", {"--ZEZazService=x"}, fallsThrough, 0},
        {"Cmd without value", {"--ZEZazCmd", "--ZEZazService=x"}, fallsThrough, 0},
        {"prefix in other case", {"--zezazCmd=bogus", "--zezazService=x"}, fallsThrough, 0},
        {"unknown command", command("bogus", "svc"), "bogus svc\n", 255},
        {"doubled equals and cut value",
         {"--ZEZazCmd==bogus", "--ZEZazService=svc=more"},
         "bogus svc\n",
         255},
        {"before the recorder role", withRecorder, "bogus svc\n", 255},
        {"status without agent", command("status", absent), "info msg:nil, err:Connection invalid.\n", 1},
        {"exit without agent", command("exit", absent), "exit " + absent + ": Connection invalid.\n", 1},
    };
    // What falls through reaches the next role, here the frame player,
    // whose Qt is given a display platform that does not exist: it says so
    // and aborts instead of opening its window.
    Spawned::Options framePlayer;
    framePlayer.environment = {"T52MAIN=DevorOdaZavuDav", "QT_QPA_PLATFORM=pilvar-none"};
    Spawned::Options framePlayerWithErrors = framePlayer;
    framePlayerWithErrors.withErrors = true;
    for (const auto& c : cases) {
        const Outcome run = runTavrinox(c.args, c.out == fallsThrough ? framePlayerWithErrors : framePlayer);
        if (c.out == fallsThrough) {
            EXPECT_NE(run.out.find("Qt platform plugin \"pilvar-none\""), std::string::npos)
                << c.name << ": " << run.out;
            continue;
        }
        EXPECT_EQ(run.code, c.code) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
    EXPECT_FALSE(agentPid(absent)) << "status and exit start no agent";
}

TEST_F(ZEZazAgentProcess, InstallStatusAndExitDriveARealAgent) {
    const std::string s = service("cli");
    Outcome run = runTavrinox(command("install", s));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "loading " + s + "\n");
    const auto pid = agentPid(s);
    ASSERT_TRUE(pid) << "install returns once the agent answers";

    // The configuration: private, with the three launch keys.
    const std::string plist = ostrivan::socketDirectory() + "/ZEZaz-" + s + ".plist";
    struct stat st {};
    ASSERT_EQ(::stat(plist.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile file(QString::fromStdString(plist));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(config.keys(), (QStringList{"Label", "MachServices", "ProgramArguments"}));
    EXPECT_EQ(config["ProgramArguments"].toArray(),
              (QJsonArray{QFileInfo(QString::fromStdString(tavrinox)).canonicalFilePath(),
                          "--ZEZazCmd=runService", QString::fromStdString("--ZEZazService=" + s)}));

    // Known now: nothing printed, nothing started.
    run = runTavrinox(command("install", s));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(agentPid(s), pid);

    run = runTavrinox(command("status", s));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "info msg:status: requests:[] endpoints:[] calls:0, err:nil\n");

    run = runTavrinox(command("exit", s));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(testsupport::spinUntil([&] { return processGone(*pid); }, testsupport::hangGuard));
    EXPECT_EQ(runTavrinox(command("status", s)).code, 1);
}

TEST_F(ZEZazAgentProcess, LoadReplacesTheAgentAndRemoveEndsIt) {
    const std::string s = service("reload");
    const LaunchCtl control(s, tavrinox);
    control.remove();  // nothing to end: no error
    control.load();
    const auto first = agentPid(s);
    ASSERT_TRUE(first) << "load returns once the agent answers";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(control.plistUrl))) << "load deletes the configuration";

    // A second load ends the running agent and starts another.
    control.load();
    const auto second = agentPid(s);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(testsupport::spinUntil([&] { return processGone(*first); }, testsupport::hangGuard));
    EXPECT_EQ(runTavrinox(command("status", s)).out,
              "info msg:status: requests:[] endpoints:[] calls:0, err:nil\n");

    control.remove();
    EXPECT_TRUE(testsupport::spinUntil([&] { return processGone(*second); }, testsupport::hangGuard));
    EXPECT_FALSE(agentPid(s));

    // A service that cannot name a private file is refused before any agent ends.
    EXPECT_THROW(LaunchCtl("../../tmp/x", tavrinox).load(), LaunchCtlError);
}

// One CBOR frame of the link, as the other user's client sends it.
QByteArray frame(const QCborMap& message) {
    const QByteArray body = message.toCborValue().toCbor();
    QByteArray out(4, '\0');
    const auto size = static_cast<quint32>(body.size());
    out[0] = char(size >> 24);
    out[1] = char(size >> 16);
    out[2] = char(size >> 8);
    out[3] = char(size);
    return out + body;
}

TEST_F(ZEZazAgentProcess, TheAgentServesOnlyItsOwnUserAndEndsOnForceExit) {
    // A runtime folder of its own, so that it can be opened to another user.
    QTemporaryDir runtime(QDir::tempPath() + "/pilvar-zezaz-XXXXXX");
    ASSERT_TRUE(runtime.isValid());
    const std::string runtimePath = runtime.path().toStdString();
    ::chmod(runtimePath.c_str(), 0700);
    const std::string s = newService("user");
    Spawned::Options options;
    options.environment = {"XDG_RUNTIME_DIR=" + runtimePath};
    options.withErrors = true;
    Spawned agent({tavrinox, "--ZEZazCmd=runService", "--ZEZazService=" + s}, options);
    ASSERT_TRUE(agent.started());
    const std::string folder = runtimePath + "/ostrivan";
    const std::string socket = folder + "/" + s + ".sock";
    ASSERT_TRUE(testsupport::spinUntil([&] { return ostrivan::connectUnixSocket(socket).valid(); },
                                       testsupport::hangGuard));
    auto logged = [&](const char* text) { return agent.output().find(text) != std::string::npos; };

    auto ours = AgentConnection::make(ostrivan::Connection::make(ostrivan::connectUnixSocket(socket)));
    EXPECT_EQ(pingThrough(ours, "Hi!"), "RendezvousHandler.pong");
    EXPECT_TRUE(testsupport::spinUntil([&] { return logged("RendezvousHandler.ping Hi! client:"); },
                                       testsupport::hangGuard));

    if (testsupport::canRunAsOtherUser()) {
        for (const auto& path : {runtimePath, folder}) ::chmod(path.c_str(), 0711);
        ::chmod(socket.c_str(), 0666);
        QCborMap request{{QStringLiteral("id"), 1},
                         {QStringLiteral("method"), QStringLiteral("forceExitAfter:")},
                         {QStringLiteral("args"), QCborArray{0.0}},
                         {QStringLiteral("fds"), 0}};
        Spawned::Options asOther;
        asOther.workingDirectory = "/";
        Spawned other({"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/python3", "-c",
                       "import socket, sys\n"
                       "s = socket.socket(socket.AF_UNIX)\n"
                       "s.connect(sys.argv[1])\n"
                       "print('connected', flush=True)\n"
                       "try:\n"
                       "    s.sendall(bytes.fromhex(sys.argv[2]))\n"
                       "    s.settimeout(30)\n"
                       "    data = s.recv(1)\n"
                       "except (ConnectionResetError, BrokenPipeError):\n"
                       "    data = b''\n"
                       "print('closed' if data == b'' else 'answered', flush=True)\n",
                       socket, frame(request).toHex().toStdString()},
                      asOther);
        EXPECT_EQ(other.wait(testsupport::hangGuard), 0);
        EXPECT_EQ(other.output(), "connected\nclosed\n");
        EXPECT_TRUE(testsupport::spinUntil([&] { return logged("Refused a connection of pid"); },
                                           testsupport::hangGuard));
        for (const auto& path : {runtimePath, folder}) ::chmod(path.c_str(), 0700);
        // Its forced exit was never read: the agent still serves us.
        EXPECT_FALSE(agent.finished());
        EXPECT_EQ(pingThrough(ours, "again"), "RendezvousHandler.pong");
    } else {
        std::printf("another user's client not tried: needs root and runuser\n");
    }

    ours->syncRemote()->forceExit(0);
    EXPECT_EQ(agent.wait(testsupport::hangGuard), 0);
    EXPECT_TRUE(logged("RendezvousHandler.forceExit - exiting"));
}

TEST_F(ZEZazAgentProcess, AnAgentLeftEmptyEndsThirtySecondsLater) {
    const std::string s = service("empty");
    Spawned::Options options;
    options.withErrors = true;
    Spawned agent({tavrinox, "--ZEZazCmd=runService", "--ZEZazService=" + s}, options);
    ASSERT_TRUE(testsupport::spinUntil([&] { return agentPid(s).has_value(); }, testsupport::hangGuard));
    AgentManager manager(RendezvousAgent::open(s, 2));
    auto lookup = manager.remoteObject<RendezvousHandlerProtocol>("nobody publishes here", false);
    ASSERT_TRUE(lookup.waitFor(testsupport::hangGuard));
    EXPECT_TRUE(lookup.isRejected());
    const auto emptied = std::chrono::steady_clock::now();
    EXPECT_EQ(agent.wait(120s), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - emptied, 29s);
    EXPECT_NE(agent.output().find("RendezvousHandler empty : exiting"), std::string::npos);
}

TEST_F(ZEZazAgentProcess, OpenStartsTheAgentAndReplacesItAfterACrash) {
    const std::string s = service("open");
    try {
        RendezvousAgent::open(s, 3);
        ADD_FAILURE() << "open with attempt 3 must fail";
    } catch (const ZEZazError& error) {
        EXPECT_EQ(std::string(error.what()), "failed to connect to " + s);
    }
    EXPECT_FALSE(agentPid(s)) << "no try is made past the last attempt";

    std::shared_ptr<AgentConnection> agent;
    {
        StdoutCapture out;
        agent = RendezvousAgent::open(s, 0);
        const std::string text = out.text();
        EXPECT_NE(text.find("huh! Connection invalid.\nlaunching Agent for " + s + "\nloading " + s + "\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(pingThrough(agent), "RendezvousHandler.pong");
    const auto first = agentPid(s);
    ASSERT_TRUE(first);

    // Found again without launching anything.
    {
        StdoutCapture out;
        auto again = RendezvousAgent::open(s, 0);
        EXPECT_EQ(out.text().find("launching"), std::string::npos);
        EXPECT_EQ(agentPid(s), first);
    }

    AgentManager manager(agent);
    {
        StdoutCapture out;
        ::kill(*first, SIGKILL);
        EXPECT_TRUE(testsupport::spinUntil([&] { return out.contains("AgentManager onError "); },
                                           testsupport::hangGuard));
        EXPECT_TRUE(testsupport::spinUntil([&] { return processGone(*first); }, testsupport::hangGuard));
        auto replaced = RendezvousAgent::open(s, 0);
        EXPECT_TRUE(out.contains("launching Agent for " + s));
        EXPECT_EQ(pingThrough(replaced), "RendezvousHandler.pong");
    }
    const auto second = agentPid(s);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
}

TEST_F(ZEZazAgentProcess, ManagedObjectsGoOneToEachLookupOfAnotherProcess) {
    const std::string s = service("managed");
    AgentManager manager(RendezvousAgent::open(s, 0));
    std::atomic<int> made = 0;
    auto handler =
        manager.manage<RendezvousHandlerProtocol>("test", [&] { return std::make_shared<Numbered>(++made); });

    QTemporaryDir dir;
    const std::string report = dir.filePath("report").toStdString();
    const QString go = dir.filePath("go");
    Spawned child({QCoreApplication::applicationFilePath().toStdString(), "--gtest_also_run_disabled_tests",
                   "--gtest_filter=ZEZazChildRole.DISABLED_LooksUpTwice", "--service=" + s,
                   "--report=" + report, "--go=" + go.toStdString()},
                  {});
    auto lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(readFile(report));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return lines().size() == 2; }, 120s));
    auto pongs = lines();
    std::sort(pongs.begin(), pongs.end());
    EXPECT_EQ(pongs, (std::vector<std::string>{"pong App from 1", "pong App from 2"}));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(manager.connectionCount(), 2u);

    QFile(go).open(QIODevice::WriteOnly);
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return manager.connectionCount() == 1; }, testsupport::hangGuard));
    ::kill(child.pid(), SIGKILL);
    child.wait(testsupport::hangGuard);
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return manager.connectionCount() == 0; }, testsupport::hangGuard));
}

}  // namespace
