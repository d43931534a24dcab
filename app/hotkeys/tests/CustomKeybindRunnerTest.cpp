// test-labels:
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "LogCapture.h"
#include "hotkeys/CustomKeybindRunner.h"

namespace {

using tavrinox::CustomKeybind;
using tavrinox::CustomKeybindRunner;
using tavrinox::ExtensionBusMessage;
using tavrinox::KeybindCall;
using Input = CustomKeybind::Input;
using json = nlohmann::json;

constexpr std::int64_t frameAt1700000000 = 600LL * 1700000000LL;

KeybindCall aCall() {
    KeybindCall call;
    call.id = 42;
    call.record = {{"id", 42}, {"title", "Standup"}};
    call.audioURL = "file:///calls/42.m4a";
    call.startDate = mnemix::Date::fromTimeIntervalSince1970(1000);
    call.duration = 60;
    return call;
}

struct World {
    std::optional<std::int64_t> frame;
    std::optional<std::string> clipboard;
    std::optional<KeybindCall> call;
    std::optional<mnemix::Date> callDate;
    std::vector<ExtensionBusMessage> published;
    std::vector<std::pair<std::string, std::optional<std::string>>> scriptsRun;

    tavrinox::CustomKeybindServices services() {
        tavrinox::CustomKeybindServices s;
        s.currentFrameTime = [this] { return frame; };
        s.clipboardText = [this] { return clipboard; };
        s.currentCall = [this] { return call; };
        s.callDetailsDate = [this] { return callDate; };
        s.publish = [this](const ExtensionBusMessage& m) { published.push_back(m); };
        s.runScript = [this](const std::string& id, const std::optional<std::string>& query) {
            scriptsRun.emplace_back(id, query);
        };
        s.now = [] { return mnemix::Date::fromTimeIntervalSince1970(1700000000.25); };
        return s;
    }
};

CustomKeybind binding(CustomKeybind::Action action, Input input) {
    return {std::move(action), input, {}};
}

}  // namespace

TEST(CustomKeybindRunner, AFunctionPublishesItsInputOnTheBus) {
    struct Case {
        const char* name;
        Input input;
        bool haveClipboard, haveCall;
        std::optional<json> data;  // none: nothing published
        bool published;
    };
    const std::vector<Case> cases = {
        {"none", Input::none, true, true, std::nullopt, true},
        {"clipboard", Input::clipboard, true, true, json("copied text"), true},
        {"empty clipboard", Input::clipboard, false, true, std::nullopt, false},
        {"timestamp of the shown frame", Input::timestamp, true, true,
         json{{"position", frameAt1700000000}, {"timestamp", 1700000000.0}}, true},
        {"call", Input::call, true, true,
         json{{"call", aCall().record}, {"source", "file:///calls/42.m4a"}, {"offset", 15.0}}, true},
        {"no call", Input::call, true, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        World world;
        world.frame = frameAt1700000000;
        if (c.haveClipboard) world.clipboard = "copied text";
        if (c.haveCall) world.call = aCall();
        world.callDate = mnemix::Date::fromTimeIntervalSince1970(1015);
        CustomKeybindRunner runner(world.services());
        runner.run(binding(CustomKeybind::Function{"ext.notes", "summarise"}, c.input));
        ASSERT_EQ(world.published.size(), c.published ? 1u : 0u) << c.name;
        if (!c.published) continue;
        const auto& m = world.published.front();
        EXPECT_EQ(m.event, "summarise") << c.name;
        EXPECT_EQ(m.extensionID, "ext.notes") << c.name;
        EXPECT_EQ(m.origin, "app") << c.name;
        EXPECT_FALSE(m.responseID) << c.name;
        EXPECT_EQ(m.data, c.data) << c.name;
    }
}

// The script runs after the key handler has returned, with its query.
TEST(CustomKeybindRunner, AScriptRunsLaterWithItsQuery) {
    struct Case {
        const char* name;
        Input input;
        bool haveClipboard, haveCall;
        bool runs;
        std::optional<std::string> query;
    };
    const std::vector<Case> cases = {
        {"none keeps the query", Input::none, true, true, true, std::nullopt},
        {"clipboard", Input::clipboard, true, true, true, "copied text"},
        {"empty clipboard", Input::clipboard, false, true, false, std::nullopt},
        {"timestamp without a frame: now", Input::timestamp, true, true, true, "1700000000.25"},
        {"call id", Input::call, true, true, true, "42"},
        {"no call", Input::call, true, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        World world;
        if (c.haveClipboard) world.clipboard = "copied text";
        if (c.haveCall) world.call = aCall();
        CustomKeybindRunner runner(world.services());
        runner.run(binding(CustomKeybind::Script{"0F6A2C1E-55B1-4C5B-9A0C-3D1B2E4F5A6B"}, c.input));
        EXPECT_TRUE(world.scriptsRun.empty()) << c.name;
        // A script that runs is waited for; one that must not, looked for a moment.
        testsupport::spin(c.runs ? testsupport::hangGuardMs : 50, [&] { return !world.scriptsRun.empty(); });
        ASSERT_EQ(world.scriptsRun.size(), c.runs ? 1u : 0u) << c.name;
        if (!c.runs) continue;
        EXPECT_EQ(world.scriptsRun[0].first, "0F6A2C1E-55B1-4C5B-9A0C-3D1B2E4F5A6B") << c.name;
        EXPECT_EQ(world.scriptsRun[0].second, c.query) << c.name;
    }
}

TEST(CustomKeybindRunner, TheMomentIsTheShownFrameElseNowRounded) {
    World world;
    CustomKeybindRunner runner(world.services());
    // 1700000000.25 s is 1020000000150 ticks exactly.
    EXPECT_EQ(runner.moment().position, 1020000000150LL);
    world.frame = frameAt1700000000 + 1;
    EXPECT_EQ(runner.moment().position, frameAt1700000000 + 1);
    EXPECT_DOUBLE_EQ(runner.moment().timestamp, 1700000000.0 + 1.0 / 600.0);
}

TEST(CustomKeybindRunner, TheCallOffsetStaysWithinTheCall) {
    struct Case {
        std::optional<double> at;
        double offset;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0}, {900, 0}, {1000, 0}, {1030.5, 30.5}, {1060, 60}, {2000, 60},
    };
    for (const auto& c : cases) {
        const auto at = c.at ? std::optional(mnemix::Date::fromTimeIntervalSince1970(*c.at)) : std::nullopt;
        EXPECT_DOUBLE_EQ(CustomKeybindRunner::callOffset(aCall(), at), c.offset) << (c.at ? *c.at : -1);
    }
}

TEST(CustomKeybindRunner, TimestampTexts) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{{1700000000.0, "1700000000.0"},
                                           {1700000000.25, "1700000000.25"},
                                           {0.1, "0.1"},
                                           {1700000000.0 + 1.0 / 600.0, "1700000000.0016668"}})
        EXPECT_EQ(CustomKeybindRunner::timestampText(c.seconds), c.text);
}

TEST(CustomKeybindRunner, TextsOfTheSettingsList) {
    EXPECT_STREQ(CustomKeybindRunner::displayText(Input::none), "None");
    EXPECT_STREQ(CustomKeybindRunner::displayText(Input::clipboard), "Clipboard");
    EXPECT_STREQ(CustomKeybindRunner::displayText(Input::timestamp), "Current Timestamp");
    EXPECT_STREQ(CustomKeybindRunner::displayText(Input::call), "Current Call");

    const CustomKeybind::Function function{"ext.notes", "summarise"};
    const CustomKeybind::Script script{"0F6A2C1E"};
    EXPECT_EQ(CustomKeybindRunner::identifier(function), "ext.notes - summarise");
    EXPECT_EQ(CustomKeybindRunner::identifier(script), "0F6A2C1E");

    // Nothing installed: the bare ids.
    CustomKeybindRunner bare;
    EXPECT_EQ(bare.description(function), "summarise - ext.notes");
    EXPECT_EQ(bare.description(script), "0F6A2C1E");

    tavrinox::CustomKeybindServices installed;
    installed.extensionName = [](const std::string& id) -> std::optional<std::string> {
        if (id == "ext.notes") return "Notes";
        return std::nullopt;
    };
    installed.scriptTitle = [](const std::string& id) -> std::optional<std::string> {
        if (id == "0F6A2C1E") return "Summary";
        if (id == "UNTITLED") return "";
        return std::nullopt;
    };
    CustomKeybindRunner runner(installed);
    EXPECT_EQ(runner.description(function), "summarise - Notes");
    EXPECT_EQ(runner.description(script), "Summary (0F6A2C1E)");
    EXPECT_EQ(runner.description(CustomKeybind::Script{"UNTITLED"}), "Untitled (UNTITLED)");
    EXPECT_EQ(runner.description(CustomKeybind::Script{"GONE"}), "GONE");
}

// Without the extension bus or the workflows the press is logged and does
// nothing.
TEST(CustomKeybindRunner, WithoutTheBusOrWorkflowsNothingHappens) {
    tavrinox::CustomKeybindServices none;
    none.clipboardText = [] { return std::optional<std::string>("x"); };
    CustomKeybindRunner runner(none);
    testsupport::LogCapture log;
    runner.run(binding(CustomKeybind::Function{"ext.notes", "summarise"}, Input::clipboard));
    runner.run(binding(CustomKeybind::Script{"A"}, Input::none));
    EXPECT_TRUE(log.contains("key binding ext.notes - summarise: the extension bus is not available"));
    EXPECT_TRUE(log.contains("key binding A: workflows are not available"));
}
