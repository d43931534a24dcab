// test-labels: threads
#include <gtest/gtest.h>

#include <map>

#include "APIBusRig.h"
#include "FakeChatServer.h"
#include "ask/LLMRegistry.h"

using nlohmann::json;
using namespace tavrinox;
using testsupport::FakeChatServer;

namespace {

json query(const std::string& name, const json& data) {
    return {{"name", name}, {"method", "ai.query"}, {"data", data}};
}

// The vendor backend of a registry of the test's own, at the loopback chat
// server, signed in, with two models.
TEST(AIQueryAPITest, StreamedAndWholeAnswers) {
    FakeChatServer server;
    LLMRegistry registry{nullptr, "127.0.0.1"};
    const auto& vendor = registry.pilvarBackend();
    vendor->setScheme("http");
    vendor->setPort(server.port());
    vendor->setIdentitySource([](auto done) { done(nullptr, "token"); });
    vendor->setSupportedModels(
        {std::make_shared<LLMModelNew>("First", "vendor/first", vendor->id(), ReasoningEffort::low),
         std::make_shared<LLMModelNew>("Second", "vendor/second", vendor->id(), ReasoningEffort::low)});
    const FakeChatServer::Answer counted =
        FakeChatServer::textAnswer("c1", {"one ", "two ", "three ", "four ", "five"}, 100);
    FakeChatServer::Answer whole;
    whole.plainBody = QByteArray::fromStdString(json{
        {"id", "c2"}, {"choices", {{{"message", {{"content", "A"}}}}, {{"message", {{"content", "B"}}}}}}}
                                                    .dump());
    FakeChatServer::Answer failing;
    failing.status = 500;
    failing.body = "the model is down";
    // Answered by the question, not in turn: a streamed query's request may
    // reach the server after the next group's.
    const auto question = [](const FakeChatServer::Request& request) {
        const json asked = request.json();
        return asked.is_object() && asked.contains("messages") && !asked["messages"].empty()
                   ? asked["messages"].back().value("content", std::string())
                   : std::string();
    };
    server.fallback = [=](const FakeChatServer::Request& request) {
        const std::string text = question(request);
        return text == "Letters" ? whole : text == "Fail" ? failing : counted;
    };

    extensionapi::ExtensionAPI::Services services;
    services.registry = [&]() -> LLMRegistry& { return registry; };
    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, std::move(services));
    const json results =
        rig.send({{"groups",
                   {{query("streamed", {{"text", "Count"}, {"stream", true}, {"format", "json"}})},
                    {query("whole", {{"text", "Letters"}, {"model", "nosuch"}, {"instructions", "  "}})},
                    {query("failing", {{"text", "Fail"}, {"stream", true}, {"model", "vendor/second"}})},
                    {query("xml", {{"text", "x"}, {"format", "xml"}}),
                     query("noText", {{"stream", true}}),
                     {{"name", "noData"}, {"method", "ai.query"}},
                     {{"name", "other"}, {"method", "ai.other"}, {"data", {{"text", "x"}}}}}}},
                  {"linger", 2}});

    const json& streamed = results["streamed"];
    EXPECT_EQ(streamed["text"], "");
    EXPECT_EQ(streamed["tokens"], 0);
    EXPECT_EQ(streamed["cost"], 0);
    const std::string streamId = streamed["streamId"].get<std::string>();
    EXPECT_EQ(streamId.size(), 36u);
    EXPECT_EQ(QString::fromStdString(streamId).toUpper().toStdString(), streamId);
    EXPECT_EQ(results["whole"], json({{"text", "A\n\nB"}, {"tokens", 0}, {"cost", 0}}));
    EXPECT_NE(results["xml"]["error"].get<std::string>().find("format"), std::string::npos);
    EXPECT_NE(results["noText"]["error"].get<std::string>().find("text"), std::string::npos);
    EXPECT_EQ(results["noData"], json({{"error", "malformedMessage"}}));
    EXPECT_EQ(results["other"], json({{"error", "unsupported"}}));

    // The streamed answer: growing prefixes at most one per 0.3 s, then the
    // whole text marked as the end.
    std::vector<json> events, failed;
    for (const auto& event : results["events"]) {
        EXPECT_EQ(event["message"]["event"], "aiResponseStream");
        EXPECT_EQ(event["message"]["extensionID"], apitest::privateID);
        EXPECT_FALSE(event["message"].contains("responseID"));
        (event["message"]["data"]["streamId"] == streamId ? events : failed).push_back(event);
    }
    ASSERT_GE(events.size(), 3u) << results["events"];
    const std::string full = "one two three four five";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::string text = events[i]["message"]["data"]["text"];
        EXPECT_EQ(full.rfind(text, 0), 0u) << text;
        EXPECT_EQ(events[i]["message"]["data"].contains("done"), i + 1 == events.size());
        if (i >= 1 && i + 1 < events.size()) {
            EXPECT_GE(events[i]["at"].get<double>() - events[i - 1]["at"].get<double>(), 0.25) << text;
        }
    }
    EXPECT_EQ(events.back()["message"]["data"]["text"], full);
    EXPECT_EQ(events.back()["message"]["data"]["done"], true);
    ASSERT_EQ(failed.size(), 1u) << results["events"];
    EXPECT_EQ(failed[0]["message"]["data"]["done"], true);
    EXPECT_NE(failed[0]["message"]["data"]["error"].get<std::string>().find("500"), std::string::npos)
        << failed[0];

    // The models asked: the first for an unknown name, the named one else.
    ASSERT_EQ(server.requests.size(), 3u);
    std::map<std::string, json> models;
    for (const auto& request : server.requests) models[question(request)] = request.json()["model"];
    EXPECT_EQ(models,
              (std::map<std::string, json>{
                  {"Count", "vendor/first"}, {"Letters", "vendor/first"}, {"Fail", "vendor/second"}}));
}

}  // namespace
