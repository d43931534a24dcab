#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "LogCapture.h"
#include "communicator/OstrivanProcess.h"
#include "communicator/RuntimeDirectory.h"
#include "communicator/VIDOZUAgent.h"

using namespace ostrivan;

namespace {

// Loads nothing: no agent program is started by this test.
struct NoLaunch : AgentLaunchControl {
    int loads = 0;
    void load(const std::string&) override { ++loads; }
    void unload(const std::string&) override {}
};

// A private runtime folder whose path has exactly `length` bytes.
std::string runtimeFolderOfLength(const QTemporaryDir& dir, std::size_t length) {
    std::string path = dir.path().toStdString() + "/r";
    if (path.size() < length) path += std::string(length - path.size(), 'x');
    ::mkdir(path.c_str(), 0700);
    return path;
}

// A runtime folder so long that the socket path cannot fit used to show only
// as "Agent ... did not come up" minutes later; it is refused at once, with
// the reason, before any child is started.
TEST(SocketPath, APathTooLongForASocketIsRefusedAtOnceWithItsReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string service = "svc";
    const std::size_t fixed = std::string("/ostrivan/").size() + service.size() + std::string(".sock").size();
    ASSERT_LT(dir.path().size() + 2 + fixed, maximumSocketPathLength) << "the temporary folder is too long";

    testsupport::LogCapture logs;
    struct Case {
        std::size_t pathLength;
        bool fits;
    };
    for (const Case& c : {Case{maximumSocketPathLength, true}, Case{maximumSocketPathLength + 1, false}}) {
        SCOPED_TRACE(c.pathLength);
        const std::string runtime = runtimeFolderOfLength(dir, c.pathLength - fixed);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const std::string path = agentSocketPath(service);
        EXPECT_EQ(!path.empty(), c.fits);
        if (c.fits) {
            EXPECT_EQ(path.size(), c.pathLength);
        }
    }
    EXPECT_TRUE(
        logs.contains("a Unix socket path holds at most 107. Set XDG_RUNTIME_DIR to a shorter folder"))
        << "the error names the limit and what to change";

    // The launcher of a child refuses at once: no child is started to wait
    // for an endpoint it could never register.
    auto control = std::make_shared<NoLaunch>();
    VIDOZUAgentConfiguration::setLaunchControl(control);
    auto configuration = VIDOZUAgentConfiguration::defaultConfigurationWithName(std::string(100, 'n'),
                                                                                dir.path().toStdString());
    ASSERT_TRUE(configuration);
    auto process = OstrivanProcess::make("/bin/true", {}, InterfaceDescription{"A", {}},
                                         InterfaceDescription{"B", {}}, nullptr, "child", false);
    EXPECT_FALSE(process);
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
