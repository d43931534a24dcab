#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "HangGuard.h"
#include "LogCapture.h"
#include "communicator/OstrivanPeer.h"
#include "communicator/OstrivanProcessCommunicator.h"
#include "communicator/VIDOZUAgent.h"

using namespace ostrivan;

namespace {

// Records what set-up and tear-down ask of launch control, and what the file
// looked like at that moment.
struct RecordingLaunchControl : AgentLaunchControl {
    struct Call {
        std::string op;
        std::string path;
        bool fileExisted;
        QByteArray content;
    };
    std::vector<Call> calls;
    void record(const std::string& op, const std::string& path) {
        QFile file(QString::fromStdString(path));
        const bool exists = file.exists();
        QByteArray content;
        if (exists && file.open(QIODevice::ReadOnly)) content = file.readAll();
        calls.push_back({op, path, exists, content});
    }
    void load(const std::string& path) override { record("load", path); }
    void unload(const std::string& path) override { record("unload", path); }
};

std::string ops(const std::vector<RecordingLaunchControl::Call>& calls) {
    std::string out;
    for (auto& c : calls) out += c.op + (c.fileExisted ? "(file) " : "(none) ");
    return out;
}

}  // namespace

// Runs first: the process has no configuration yet.
TEST(CommunicatorSetup, TerminateWithoutConfigurationDoesNothing) {
    auto control = std::make_shared<RecordingLaunchControl>();
    VIDOZUAgentConfiguration::setLaunchControl(control);
    EXPECT_EQ(VIDOZUAgentConfiguration::currentConfiguration(), nullptr);
    OstrivanProcessCommunicator::terminate();
    EXPECT_TRUE(control->calls.empty());
    VIDOZUAgentConfiguration::setLaunchControl(nullptr);
}

TEST(CommunicatorSetup, LaunchParamChoosesTheServiceName) {
    QTemporaryDir dir;
    const QString withHash = dir.filePath("with.json");
    const QString withoutHash = dir.filePath("without.json");
    const QString broken = dir.filePath("broken.json");
    QFile f1(withHash), f2(withoutHash), f3(broken);
    ASSERT_TRUE(f1.open(QIODevice::WriteOnly) && f2.open(QIODevice::WriteOnly) &&
                f3.open(QIODevice::WriteOnly));
    f1.write(R"({"T52GitHash": "abc"})");
    f2.write(R"({"Other": 1})");
    f3.write("{not json");
    f1.close(), f2.close(), f3.close();

    struct Case {
        const char* name;
        OstrivanProcessCommunicator::LaunchParam param;
        std::string prefixBefore;
        std::string fullServiceName;
    };
    using C = OstrivanProcessCommunicator;
    const Case cases[] = {
        {"custom", C::CustomServiceNamePrefix{"ai.t52.Pilvar"}, "",
         "ai.t52.Ostrivan.VIDOZUAgent.ai.t52.Pilvar.ostrivan-agent"},
        {"custom empty", C::CustomServiceNamePrefix{""}, "", "ai.t52.Ostrivan.VIDOZUAgent..ostrivan-agent"},
        {"debug", C::Debug{}, "", "ai.t52.Ostrivan.VIDOZUAgent.dev.ostrivan-agent"},
        {"plist with hash", C::Plist{withHash.toStdString()}, "",
         "ai.t52.Ostrivan.VIDOZUAgent.stage.ostrivan-agent"},
        {"plist without hash", C::Plist{withoutHash.toStdString()}, "",
         "ai.t52.Ostrivan.VIDOZUAgent.ostrivan-agent"},
        {"plist without hash keeps prefix", C::Plist{withoutHash.toStdString()}, "x.",
         "ai.t52.Ostrivan.VIDOZUAgent.x.ostrivan-agent"},
        {"broken plist", C::Plist{broken.toStdString()}, "", "ai.t52.Ostrivan.VIDOZUAgent.ostrivan-agent"},
        {"missing plist", C::Plist{dir.filePath("none.json").toStdString()}, "",
         "ai.t52.Ostrivan.VIDOZUAgent.ostrivan-agent"},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        OstrivanProcessConstants::setServiceNamePrefix(c.prefixBefore);
        C::setupConnection(c.param, std::nullopt);
        EXPECT_EQ(OstrivanProcessConstants::fullServiceName(), c.fullServiceName) << c.name;
        EXPECT_TRUE(
            log.contains("SetupConnection. fullServiceName: " + c.fullServiceName + ". Start agent? [-]"))
            << c.name;
    }
    EXPECT_EQ(VIDOZUAgentConfiguration::currentConfiguration(), nullptr) << "no folder, nothing installed";
}

TEST(AgentConfiguration, NamesFilesAndArguments) {
    VIDOZUAgentConfiguration::setAgentProgram("/opt/pilvar/agent", {});
    struct Case {
        std::string name;
        std::string serviceName;
    };
    const Case cases[] = {
        {"dev.ostrivan-agent", "ai.t52.Ostrivan.VIDOZUAgent.dev.ostrivan-agent"},
        {"N", "ai.t52.Ostrivan.VIDOZUAgent.N"},
        {"", "ai.t52.Ostrivan.VIDOZUAgent."},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        auto control = std::make_shared<RecordingLaunchControl>();
        VIDOZUAgentConfiguration configuration(c.name, dir.path().toStdString(), control);
        const std::string plistPath =
            dir.filePath(QString::fromStdString(c.serviceName) + ".plist").toStdString();
        EXPECT_EQ(configuration.serviceName(), c.serviceName);
        EXPECT_EQ(configuration.agentPlistPath(), plistPath);
        EXPECT_EQ(configuration.agentServiceNameProcessArgument(),
                  "--ai.t52.Ostrivan.VIDOZUAgent.ServiceName=" + c.serviceName);
        EXPECT_EQ(configuration.processIdentifierArgumentForIdentifier("recorder"),
                  "--ai.t52.Ostrivan.VIDOZUAgent.ProcessIdentifier=recorder");
        ASSERT_EQ(ops(control->calls), "unload(none) load(file) ") << c.name;
        const QJsonObject plist = QJsonDocument::fromJson(control->calls[1].content).object();
        EXPECT_EQ(plist.keys(), (QStringList{"Label", "MachServices", "ProgramArguments"}));
        EXPECT_EQ(plist["Label"].toString().toStdString(), c.serviceName);
        EXPECT_EQ(plist["ProgramArguments"].toArray(),
                  (QJsonArray{"/opt/pilvar/agent", QString::fromStdString(c.serviceName)}));
        const QJsonObject services = plist["MachServices"].toObject();
        EXPECT_EQ(services.keys(), QStringList{QString::fromStdString(c.serviceName)});
        EXPECT_TRUE(services.begin()->toObject().isEmpty());

        configuration.tearDownAgent();
        EXPECT_EQ(ops(control->calls), "unload(none) load(file) unload(file) ");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(plistPath)));
    }
}

TEST(AgentConfiguration, SetUpOverAnExistingFileUnloadsFirstAndRewrites) {
    VIDOZUAgentConfiguration::setAgentProgram("/opt/pilvar/agent", {});
    QTemporaryDir dir;
    const QString path = dir.filePath("ai.t52.Ostrivan.VIDOZUAgent.N.plist");
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();
    auto control = std::make_shared<RecordingLaunchControl>();
    VIDOZUAgentConfiguration configuration("N", dir.path().toStdString(), control);
    ASSERT_EQ(ops(control->calls), "unload(file) load(file) ");
    EXPECT_EQ(control->calls[0].content, "stale");
    EXPECT_TRUE(QJsonDocument::fromJson(control->calls[1].content).isObject());
}

TEST(AgentConfiguration, TheFirstDefaultConfigurationIsTheOnlyOne) {
    VIDOZUAgentConfiguration::setAgentProgram("/opt/pilvar/agent", {});
    auto control = std::make_shared<RecordingLaunchControl>();
    VIDOZUAgentConfiguration::setLaunchControl(control);
    QTemporaryDir first, second;
    auto a = VIDOZUAgentConfiguration::defaultConfigurationWithName("A", first.path().toStdString());
    auto b = VIDOZUAgentConfiguration::defaultConfigurationWithName("B", second.path().toStdString());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->serviceName(), "ai.t52.Ostrivan.VIDOZUAgent.A");
    EXPECT_EQ(VIDOZUAgentConfiguration::currentConfiguration(), a);
    EXPECT_TRUE(QDir(second.path()).isEmpty());
    EXPECT_EQ(control->calls.size(), 2u);

    // Tearing down keeps the configuration; a second tear-down unloads again.
    OstrivanProcessCommunicator::terminate();
    OstrivanProcessCommunicator::terminate();
    EXPECT_EQ(ops(control->calls), "unload(none) load(file) unload(file) unload(none) ");
    EXPECT_EQ(VIDOZUAgentConfiguration::currentConfiguration(), a);
    VIDOZUAgentConfiguration::setLaunchControl(nullptr);
}

TEST(AgentClient, ArgumentValueTakesTheFirstMatch) {
    const std::string prefix = VIDOZUAgentServiceNameArgumentPrefix;
    struct Case {
        QStringList args;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {{"prog"}, std::nullopt},
        {{"prog", QString::fromStdString(prefix + "S")}, "S"},
        {{"prog", QString::fromStdString(prefix + "S1"), QString::fromStdString(prefix + "S2")}, "S1"},
        {{"prog", QString::fromStdString(prefix)}, ""},
        {{"prog", QString::fromStdString("x" + prefix + "S")}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VIDOZUAgent::argumentValue(c.args, prefix), c.value) << c.args.join(' ').toStdString();
}

TEST(ParentWatch, ParsesOnlyTheFirstSigned32BitDecimal) {
    struct Case {
        QStringList args;
        std::optional<pid_t> pid;
        const char* log;
    };
    const Case cases[] = {
        {{"prog"}, std::nullopt, "No parent_pid set."},
        {{"prog", "--parent_pid="}, std::nullopt, "Can't cast parent pid."},
        {{"prog", "--parent_pid=12a"}, std::nullopt, "Can't cast parent pid."},
        {{"prog", "--parent_pid=2147483648"}, std::nullopt, "Can't cast parent pid."},
        {{"prog", "--parent_pid=-"}, std::nullopt, "Can't cast parent pid."},
        {{"prog", "--parent_pid= 12"}, std::nullopt, "Can't cast parent pid."},
        {{"prog", "--parent_pid=2147483647"}, 2147483647, "Parent pid: 2147483647"},
        {{"prog", "--parent_pid=+42"}, 42, "Parent pid: 42"},
        {{"prog", "--parent_pid=42", "--parent_pid=x"}, 42, "Parent pid: 42"},
        {{"prog", "--parent_pid=x", "--parent_pid=42"}, std::nullopt, "Can't cast parent pid."},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        EXPECT_EQ(ParentWatch::parentPid(c.args), c.pid) << c.args.join(' ').toStdString();
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.log}) << c.args.join(' ').toStdString();
    }
}

TEST(ParentWatch, AParentAlreadyGoneIsReportedAtOnce) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    std::mutex mutex;
    std::condition_variable cv;
    int fired = 0;
    ParentWatch::start({"prog", QString("--parent_pid=%1").arg(child)}, [&] {
        std::lock_guard lock(mutex);
        ++fired;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, testsupport::hangGuard, [&] { return fired == 1; }));
}
