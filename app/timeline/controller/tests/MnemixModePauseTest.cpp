// test-labels: display threads
#include <gtest/gtest.h>

#include "ControllerFixture.h"

using namespace controllertest;

namespace {

// Capture is stopped while the full-screen timeline is open, and started
// again on close, only for a recorder that was running; a call's audio
// keeps capture going; an idle recorder stays idle.
TEST_F(MnemixModeControllerTest, PauseOfCaptureWhileOpen) {
    struct Case {
        const char* name;
        bool audio, running, connected, userPauses;
        int asked, stops, starts;
        bool pausedOnOpen;
    };
    const Case cases[] = {
        {"running recorder", false, true, true, false, 1, 1, 1, true},
        {"running recorder, user pauses while open", false, true, true, true, 1, 1, 0, true},
        {"idle recorder is not started on close", false, false, true, false, 1, 0, 0, false},
        {"idle recorder, user pauses while open", false, false, true, true, 1, 0, 0, false},
        {"call audio being recorded", true, true, true, false, 0, 0, 0, false},
        {"call audio, idle recorder", true, false, true, false, 0, 0, 0, false},
        {"no recorder link", false, true, false, false, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config->setRecordingPaused(false);
        FakeLink fake;
        fake.running = c.running;
        fake.connected = c.connected;
        makeController(&fake, c.audio);
        ASSERT_TRUE(launchAndWait(false));
        // The answer comes from another thread; the controller takes it on main.
        if (c.asked) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return fake.asked == c.asked; }));
        }
        if (c.stops) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return fake.stops == c.stops; }));
        }
        for (auto& t : fake.repliers) t.join();
        fake.repliers.clear();
        testsupport::spin(20);
        EXPECT_EQ(controller->pausedOnOpen(), c.pausedOnOpen);
        if (c.userPauses) config->setRecordingPaused(true);

        testing::internal::CaptureStdout();
        controller->quit();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("VIEW DID DISAPPEAR\nPAUSED ON OPEN: ") +
                           (c.pausedOnOpen ? "true" : "false")),
                  std::string::npos)
            << out;
        EXPECT_EQ(fake.asked, c.asked);
        EXPECT_EQ(fake.stops, c.stops);
        EXPECT_EQ(fake.starts, c.starts);
        controller.reset();
        window.reset();
    }
}

}  // namespace
