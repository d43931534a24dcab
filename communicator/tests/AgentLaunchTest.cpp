#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "communicator/RuntimeDirectory.h"
#include "communicator/VIDOZUAgent.h"

using namespace ostrivan;

namespace {

// An agent that binds its socket only after 12 s, as a loaded machine's
// recorder can, is waited for: the launcher returns once it answers, so
// nobody starts a second one beside it.
TEST(AgentLaunch, ALateAgentIsWaitedForWhileItRuns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string runtime = dir.path().toStdString() + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string socket = agentSocketPath("late-agent");
    ASSERT_FALSE(socket.empty());
    const std::string answered = dir.path().toStdString() + "/answered";

    const char* script =
        "import socket, sys, time\n"
        "time.sleep(12)\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.bind(sys.argv[1])\n"
        "s.listen()\n"
        "s.settimeout(120)\n"
        "s.accept()\n"
        "open(sys.argv[2], 'w').close()\n";
    const QJsonObject plist{
        {"Label", "late-agent"},
        {"ProgramArguments", QJsonArray{"/usr/bin/python3", "-c", script, QString::fromStdString(socket),
                                        QString::fromStdString(answered)}}};
    const QString plistPath = dir.filePath("late-agent.plist");
    QFile file(plistPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(plist).toJson());
    file.close();

    DetachedAgentLaunchControl().load(plistPath.toStdString());
    // The launcher's own connection was the one the agent took.
    for (int i = 0; i < 600 && !std::filesystem::exists(answered); ++i) ::usleep(100000);
    EXPECT_TRUE(std::filesystem::exists(answered)) << "the launcher gave up before the agent answered";
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
