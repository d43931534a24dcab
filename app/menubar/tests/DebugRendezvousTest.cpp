// test-labels: threads slow
#include <gtest/gtest.h>

#include <atomic>

#include "EventLoop.h"
#include "StdoutCapture.h"
#include "menubar/RendezvousTest.h"
#include "recorder/zezaz/LaunchCtl.h"

using namespace tavrinox;
using namespace mnemix::zezaz;
using namespace std::chrono_literals;
using testsupport::StdoutCapture;

namespace {

// Answers every ping with the message and how many it answered before.
class Counting : public ServerProto {
public:
    void pingWithMsg(const std::string& msg, Complete complete) override {
        complete(msg + " answered " + std::to_string(count_++));
    }

private:
    std::atomic<int> count_ = 0;
};

}  // namespace

// The menu's test reaches an object another client published in the room
// "test" of the real agent, which the first of them started.
TEST(DebugRendezvous, TheMenusTestPingsThePublishedObjectThroughTheAgent) {
    RendezvousAgent::setAgentProgram(PILVAR_TAVRINOX);
    StdoutCapture out;
    // The menu's test asks first and waits for the publication.
    runRendezvousTest();
    AgentManager publisher(RendezvousAgent::open(rendezvousTestServiceName, 0));
    auto handler = publisher.manage<ServerProto>("test", [] { return std::make_shared<Counting>(); });
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return out.text().find("App answered 0\n") != std::string::npos; }, testsupport::hangGuard))
        << out.text();
    // Each run is a lookup of its own: a new object answers.
    runRendezvousTest();
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const std::string text = out.text();
            return text.find("App answered 0\n") != text.rfind("App answered 0\n");
        },
        testsupport::hangGuard))
        << out.text();
    LaunchCtl(rendezvousTestServiceName, PILVAR_TAVRINOX).remove();
}
