#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ManualTimers.h"
#include "dock/DockModeManager.h"

using tavrinox::ActivationPolicy;
using tavrinox::DockModeManager;

namespace {

struct FakeHost : tavrinox::ActivationPolicyHost {
    ActivationPolicy policy = ActivationPolicy::accessory;
    std::vector<std::string> calls;
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override {
        policy = p;
        calls.push_back(p == ActivationPolicy::regular     ? "regular"
                        : p == ActivationPolicy::accessory ? "accessory"
                                                           : "prohibited");
    }
    void activate() override { calls.push_back("activate"); }
};

struct Fixture {
    FakeHost host;
    testsupport::ManualTimers timers;
    bool fullscreenTimeline = false;
    DockModeManager manager{host, timers.factory(), [this] { return fullscreenTimeline; }};
    int finishedA = 0;
    int finishedB = 0;
    std::function<void()> a() {
        return [this] { ++finishedA; };
    }
    std::function<void()> b() {
        return [this] { ++finishedB; };
    }
};

struct Case {
    const char* name;
    std::function<void(Fixture&)> steps;
    ActivationPolicy policy;
    std::vector<std::string> calls;
    int finishedA;
    int finishedB;
};

}  // namespace

TEST(DockModeManager, SwitchesPolicyAndRunsCompletionsAsHoldersComeAndGo) {
    const Case cases[] = {
        {"one window: shown after the delay, hidden at once on close",
         [](Fixture& f) {
             f.manager.retain(f.a());
             EXPECT_EQ(f.finishedA, 0) << "runs only once the switch is done";
             f.timers.advance(0.01);
             f.manager.release();
         },
         ActivationPolicy::accessory,
         {"activate", "prohibited", "regular", "activate", "accessory"},
         1,
         0},
        {"two windows, one closed: still regular",
         [](Fixture& f) {
             f.manager.retain(f.a());
             f.timers.advance(0.01);
             f.manager.retain(f.b());
             f.manager.release();
         },
         ActivationPolicy::regular,
         {"activate", "prohibited", "regular", "activate"},
         1,
         1},
        {"two windows, both closed",
         [](Fixture& f) {
             f.manager.retain();
             f.timers.advance(0.01);
             f.manager.retain();
             f.manager.release();
             f.manager.release();
         },
         ActivationPolicy::accessory,
         {"activate", "prohibited", "regular", "activate", "accessory"},
         0,
         0},
        {"full-screen timeline: completion at once, no taskbar entry",
         [](Fixture& f) {
             f.fullscreenTimeline = true;
             f.manager.retain(f.a());
             f.timers.advance(1);
         },
         ActivationPolicy::accessory,
         {},
         1,
         0},
        {"retain and release within the delay: completion dropped",
         [](Fixture& f) {
             f.manager.retain(f.a());
             f.timers.advance(0.005);
             f.manager.release();
             f.timers.advance(1);
         },
         ActivationPolicy::accessory,
         {"activate", "prohibited", "accessory"},
         0,
         0},
        {"already regular: completion at once",
         [](Fixture& f) {
             f.host.policy = ActivationPolicy::regular;
             f.manager.retain(f.a());
         },
         ActivationPolicy::regular,
         {},
         1,
         0},
        {"second retain during the switch replaces the first completion",
         [](Fixture& f) {
             f.manager.retain(f.a());
             f.manager.retain(f.b());
             f.timers.advance(0.01);
         },
         ActivationPolicy::regular,
         {"activate", "prohibited", "regular", "activate"},
         0,
         1},
        {"policy changed elsewhere during the switch: completion dropped",
         [](Fixture& f) {
             f.manager.retain(f.a());
             f.host.policy = ActivationPolicy::accessory;
             f.timers.advance(0.01);
         },
         ActivationPolicy::accessory,
         {"activate", "prohibited"},
         0,
         0},
        {"holder turns activation off: the delayed step does not activate",
         [](Fixture& f) {
             f.manager.retain(f.a());
             f.manager.activateApp = false;
             f.timers.advance(0.01);
         },
         ActivationPolicy::regular,
         {"activate", "prohibited", "regular"},
         1,
         0},
        {"extra releases do not outlive the next retain",
         [](Fixture& f) {
             f.manager.release();
             f.manager.release();
             f.manager.retain(f.a());
             f.timers.advance(0.01);
             EXPECT_EQ(f.manager.retainCount, 1);
         },
         ActivationPolicy::regular,
         {"activate", "prohibited", "regular", "activate"},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.steps(f);
        EXPECT_EQ(f.host.policy, c.policy);
        EXPECT_EQ(f.host.calls, c.calls);
        EXPECT_EQ(f.finishedA, c.finishedA);
        EXPECT_EQ(f.finishedB, c.finishedB);
        EXPECT_FALSE(f.manager.onRetainFinished) << "no completion is left waiting";
    }
}

TEST(DockModeManager, CompletionThatRetainsAgainKeepsItsOwnCompletion) {
    Fixture f;
    f.host.policy = ActivationPolicy::regular;
    f.manager.retain([&] { f.manager.retain(f.b()); });
    EXPECT_EQ(f.finishedB, 1);
    EXPECT_EQ(f.manager.retainCount, 2);
}

TEST(DockModeManager, DelayedStepEndsWithTheManager) {
    FakeHost host;
    testsupport::ManualTimers timers;
    int finished = 0;
    {
        DockModeManager manager(host, timers.factory());
        manager.retain([&] { ++finished; });
    }
    timers.advance(1);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(host.policy, ActivationPolicy::prohibited);
}

TEST(DockModeManager, WindowGroupsHoldTheAppThroughTheAdapter) {
    Fixture f;
    tavrinox::DockModeVisibility visibility(f.manager);
    mnemix::DockVisibility& dock = visibility;
    dock.retain();
    f.timers.advance(0.01);
    EXPECT_EQ(f.host.policy, ActivationPolicy::regular);
    dock.release();
    EXPECT_EQ(f.host.policy, ActivationPolicy::accessory);
}
