// test-labels: threads
#include <gtest/gtest.h>

#include <fstream>

#include "APIBusRig.h"
#include "analytics/AnalyticsManager.h"
#include "ask/LLMRegistry.h"
#include "platform/CrashReporting.h"
#include "workflows/PlaygroundModel.h"
#include "workflows/Steps.h"

using nlohmann::json;
using namespace tavrinox;

namespace {

constexpr const char* echoID = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
constexpr const char* sharedID = "11111111-2222-4333-8444-555555555555";
constexpr const char* missingID = "abcdefab-cdef-4abc-8def-abcdefabcdef";

// A workflow of that id whose output is what its shell step prints.
std::shared_ptr<PlaygroundModel> shellWorkflow(const char* id, const std::string& code) {
    static LLMRegistry registry{nullptr};
    auto step = std::static_pointer_cast<playground::ShellStep>(
        playground::Step::make(playground::StepType::shell, nullptr));
    step->setCode(code);
    PlaygroundModel made;
    made.setSteps({step});
    json file = made.encode();
    file["id"] = id;
    return PlaygroundModel::decode(file, registry);
}

TEST(ExtensionAPIBridgeTest, RequestTableOverTheBus) {
    // The app's client without an endpoint: the local event log only.
    auto analytics = std::make_shared<EventLogAnalyticsClient>(AnalyticsEndpoint{});
    extensionapi::ExtensionAPI::Services services;
    services.analytics = [analytics]() -> AnalyticsClient& { return *analytics; };
    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, std::move(services));
    const auto mine = rig.extension(apitest::privateID);
    const auto ours = rig.extension(apitest::builtInID);
    ASSERT_TRUE(mine && ours);
    const auto echo = shellWorkflow(echoID, "sleep 0.4; echo \"got $0\"");
    mine->setScripts({echo, shellWorkflow(sharedID, "echo private")});
    ours->setScripts({shellWorkflow(sharedID, "echo built-in")});

    const std::string idNotFound = std::string("other(\"No workflow found with ID \\'") +
                                   "ABCDEFAB-CDEF-4ABC-8DEF-ABCDEFABCDEF" + "\\'\")";
    const json requests = {
        {"groups",
         {{{{"name", "unknown"}, {"method", "nosuch.method"}, {"data", json::object()}},
           {{"name", "case"}, {"method", "System.getLocale"}},
           {{"name", "blank"}, {"method", "system.getLocale "}},
           {{"name", "renderNoData"}, {"method", "ui.renderHTML"}},
           {{"name", "legacyNames"},
            {"method", "workflow.run"},
            {"data", {{"scriptID", echoID}, {"scriptInput", "legacy"}}}},
           {{"name", "bothIds"},
            {"method", "quillonScript.run"},
            {"data", {{"id", missingID}, {"scriptID", echoID}, {"input", "x"}}}},
           {{"name", "noInput"}, {"method", "workflow.run"}, {"data", {{"id", echoID}}}},
           {{"name", "notUUID"}, {"method", "workflow.run"}, {"data", {{"id", "ECHO"}, {"input", "x"}}}},
           {{"name", "shadowed"}, {"method", "workflow.run"}, {"data", {{"id", sharedID}, {"input", ""}}}},
           {{"name", "trackMine"}, {"method", "analytics.track"}, {"data", {{"event", "e"}}}},
           {{"name", "otherMine"}, {"method", "analytics.other"}, {"data", {{"event", "e"}}}},
           {{"name", "trackOurs"},
            {"method", "analytics.track"},
            {"as", apitest::builtInID},
            {"data", {{"event", "opened"}, {"properties", {{"n", 1}}}}}},
           {{"name", "arrayProperties"},
            {"method", "analytics.track"},
            {"as", apitest::builtInID},
            {"data", {{"event", "listed"}, {"properties", {1, 2}}}}},
           {{"name", "numericEvent"},
            {"method", "analytics.track"},
            {"as", apitest::builtInID},
            {"data", {{"event", 5}}}},
           {{"name", "arrayPayload"},
            {"method", "analytics.track"},
            {"as", apitest::builtInID},
            {"data", {1}}},
           {{"name", "otherOurs"}, {"method", "analytics.other"}, {"as", apitest::builtInID}, {"data", {}}}},
          // One workflow asked twice at once: each gets its own run.
          {{{"name", "first"}, {"method", "workflow.run"}, {"data", {{"id", echoID}, {"input", "one"}}}},
           {{"name", "second"}, {"method", "workflow.run"}, {"data", {{"id", echoID}, {"input", "two"}}}}}}},
        {"silent", {{"event", "workflow.run"}, {"data", {{"id", echoID}, {"input", "unasked"}}}}}};
    const json results = rig.send(requests);

    EXPECT_EQ(results["unknown"], json({{"error", "unsupported"}}));
    EXPECT_EQ(results["case"], json({{"error", "unsupported"}}));
    EXPECT_EQ(results["blank"], json({{"error", "unsupported"}}));
    EXPECT_EQ(results["renderNoData"], json({{"error", "malformedMessage"}}));
    EXPECT_EQ(results["legacyNames"], json({{"output", "got legacy"}, {"summary", "got legacy"}}));
    EXPECT_EQ(results["bothIds"], json({{"error", idNotFound}}));
    EXPECT_EQ(results["noInput"], json({{"error", "malformedMessage"}}));
    EXPECT_NE(results["notUUID"]["error"].get<std::string>().find("UUID"), std::string::npos);
    EXPECT_EQ(results["shadowed"], json({{"output", "private"}, {"summary", "private"}}));
    EXPECT_EQ(results["first"]["output"], "got one");
    EXPECT_EQ(results["second"]["output"], "got two");
    EXPECT_EQ(results["silent"], json::array());

    EXPECT_EQ(results["trackMine"], json({{"error", "notPermitted"}}));
    EXPECT_EQ(results["otherMine"], json({{"error", "notPermitted"}}));
    EXPECT_EQ(results["trackOurs"], "OK");
    EXPECT_EQ(results["arrayProperties"], "OK");
    EXPECT_EQ(results["numericEvent"], json({{"error", "malformedMessage"}}));
    EXPECT_EQ(results["arrayPayload"], json({{"error", "malformedMessage"}}));
    EXPECT_EQ(results["otherOurs"], json({{"error", "unsupported"}}));
    std::vector<json> logged;
    std::ifstream events(platform::EventLogCrashReporter::defaultPath());
    for (std::string line; std::getline(events, line);) {
        const json event = json::parse(line, nullptr, false);
        if (event.is_object() && (event["message"] == "opened" || event["message"] == "listed"))
            logged.push_back(event);
    }
    ASSERT_EQ(logged.size(), 2u);
    std::sort(logged.begin(), logged.end(),
              [](const json& a, const json& b) { return a["message"] < b["message"]; });
    EXPECT_FALSE(logged[0].contains("extra")) << logged[0];
    EXPECT_EQ(logged[1]["extra"], json({{"n", "1"}})) << logged[1];
    // The last run's query stays on the live workflow.
    EXPECT_TRUE(echo->query() == "one" || echo->query() == "two") << echo->query();
}

}  // namespace
