// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <deque>
#include <mutex>

#include "EventLoop.h"
#include "FakeChatServer.h"
#include "ask/AIChatModel.h"
#include "ask/LLMRegistry.h"
#include "platform/UserDefaults.h"
#include "ui/AlertMessage.h"

using namespace tavrinox;
using nlohmann::json;
using testsupport::FakeChatServer;
using testsupport::spinUntil;
using K = InputMessage::Kind;

namespace {

// The model's side, scripted: each request takes the next answer; the
// bodies sent are kept.
struct ScriptedModel {
    struct Answer {
        long status = 200;
        std::vector<json> events;
    };
    std::mutex mutex;
    std::deque<Answer> answers;
    std::optional<Answer> always;  // when the script ran out
    std::vector<json> bodies;

    ChatTransport transport() {
        return [this](const std::string&, const std::string&, const std::string& body,
                      const std::function<void(std::string_view)>& onBody) {
            Answer answer;
            {
                std::lock_guard lock(mutex);
                bodies.push_back(json::parse(body));
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.pop_front();
                } else if (always) {
                    answer = *always;
                } else {
                    answer.status = 599;
                }
            }
            HttpAnswer http;
            http.status = answer.status;
            if (answer.status != 200) return http;
            for (const auto& e : answer.events) onBody("data: " + e.dump() + "\n\n");
            onBody("data: [DONE]\n\n");
            return http;
        };
    }
    std::size_t requestCount() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }
    json body(std::size_t i) {
        std::lock_guard lock(mutex);
        return bodies.at(i);
    }
};

class AIChatModelTest : public ::testing::Test {
protected:
    AIChatModelTest() {
        store.loadPersistentStore(std::filesystem::path(dir.path().toStdString()) / "CoreData" /
                                  "Pilvar.sqlite");
        // The vendor backend answers through a signed-in account here.
        registry.pilvarBackend()->setHost("127.0.0.1");
        registry.pilvarBackend()->setIdentitySource([](auto done) { done(nullptr, "token"); });
    }
    AIChatModelNew::Services services() {
        AIChatModelNew::Services s;
        s.registry = &registry;
        s.store = &store;
        s.llm.defaults = &defaults;
        s.llm.transport = script.transport();
        s.runTool = [this](const std::string& name, const std::string& arguments,
                           const ToolContext& context) {
            {
                std::lock_guard lock(script.mutex);
                toolsRun.push_back(name + " " + arguments);
            }
            if (name == "fails") throw LLMToolError(LLMToolError::Kind::executeError, "it broke");
            if (name == "echo") return "result of " + arguments;
            return callLLMTool(name, arguments, context);
        };
        return s;
    }
    std::exception_ptr send(AIChatModelNew& model, const std::string& question) {
        bool done = false;
        std::exception_ptr failure;
        model.send(question, [&](std::exception_ptr error) {
            failure = error;
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done; }));
        return failure;
    }
    static std::vector<std::string> texts(const std::vector<AIChatMessage>& messages) {
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(m.messageTypeStr + ":" + m.text);
        return out;
    }
    void storeMessages(const std::vector<std::string>& textsToStore, std::int64_t firstID) {
        std::vector<AIChatMessage> messages;
        for (const auto& t : textsToStore) {
            AIChatMessage m;
            m.id = firstID++;
            m.text = t;
            m.roleStr = "user";
            m.messageTypeStr = "text";
            messages.push_back(m);
        }
        ASSERT_TRUE(store.save(messages));
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"chat-model-test", dir.path().toStdString()};
    LLMRegistry registry{nullptr};
    PersistentContainer store{"Pilvar"};
    ScriptedModel script;
    std::vector<std::string> toolsRun;
};

TEST_F(AIChatModelTest, TextAndTwoToolCallsRunInOrderAndOneFollowUpCarriesTheirResults) {
    AIChatModelNew model(services());
    ASSERT_EQ(model.history().size(), 1u);
    EXPECT_EQ(model.history()[0].messageTypeStr, "greeting");
    EXPECT_EQ(model.selectedModel()->apiName(), "openai/gpt-5.1");
    script.answers.push_back({200,
                              {FakeChatServer::text("r1", "Looking."),
                               FakeChatServer::toolCall("r1", 0, "c1", "echo", R"({"n":1})"),
                               FakeChatServer::toolCall("r1", 1, "c2", "fails", R"({"n":2})"),
                               FakeChatServer::finish("r1", "tool_calls")}});
    script.answers.push_back({200, FakeChatServer::textAnswer("r2", {"Done."}).events});
    testing::internal::CaptureStdout();
    ASSERT_FALSE(send(model, "What happened?"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Inputs: 1\n"), std::string::npos);
    EXPECT_NE(printed.find("Inputs: 6\n"), std::string::npos);
    EXPECT_NE(printed.find("Tool call: echo, args: {\"n\":1}\n"), std::string::npos);
    EXPECT_NE(printed.find("Tool fails error: it broke\n"), std::string::npos);

    EXPECT_EQ(toolsRun, (std::vector<std::string>{"echo {\"n\":1}", "fails {\"n\":2}"}));
    EXPECT_EQ(texts(model.history()),
              (std::vector<std::string>{"greeting:" + AIChatModelNew::greetingText(), "text:What happened?",
                                        "text:Looking.", "toolCall:{\"n\":1}", "toolCall:{\"n\":2}",
                                        "text:Done."}));
    EXPECT_EQ(model.history()[3].toolName, "echo");
    EXPECT_EQ(model.history()[3].responseID, "r1");
    ASSERT_EQ(script.requestCount(), 2u);
    const json messages = script.body(1)["messages"];
    ASSERT_EQ(messages.size(), 7u);  // system, then the exchange so far
    EXPECT_EQ(messages[1]["content"], "What happened?");
    EXPECT_EQ(messages[2]["content"], "Looking.");
    EXPECT_EQ(messages[3]["tool_calls"][0]["id"], "c1");
    EXPECT_EQ(messages[4],
              (json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "result of {\"n\":1}"}}));
    EXPECT_EQ(messages[6], (json{{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "Error: it broke"}}));
    const auto& input = model.inputHistory();
    std::vector<K> kinds;
    for (const auto& i : input) kinds.push_back(i.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::userQuery, K::response, K::toolCall, K::toolCallResult, K::toolCall,
                                     K::toolCallResult, K::response}));
    EXPECT_EQ(input[3].id.size(), 36u);
    EXPECT_FALSE(model.isLoading());
    EXPECT_TRUE(model.streamOutput().text.empty());
    // Everything but the greeting is stored, ids strictly increasing.
    const auto stored = store.fetch({});
    ASSERT_EQ(stored.size(), 5u);
    for (std::size_t i = 1; i < stored.size(); ++i) EXPECT_GT(stored[i - 1].id, stored[i].id);

    // The next question carries the whole transcript.
    script.answers.push_back({200, FakeChatServer::textAnswer("r3", {"Sure."}).events});
    ASSERT_FALSE(send(model, "And then?"));
    EXPECT_EQ(script.body(2)["messages"].size(), 1u + 7u + 1u);
}

TEST_F(AIChatModelTest, UnknownToolsAndEmptyAnswersDoNotEndTheConversationBadly) {
    AIChatModelNew model(services());
    script.answers.push_back({200,
                              {FakeChatServer::toolCall("r1", 0, "c1", "nosuch", "{}"),
                               FakeChatServer::finish("r1", "tool_calls")}});
    script.answers.push_back({200, {FakeChatServer::finish("r2", "stop")}});
    ASSERT_FALSE(send(model, "q"));
    EXPECT_EQ(script.body(1)["messages"][3]["content"], "Error: Tool not found");
    // The empty answer adds no message; the exchange still joins the transcript.
    EXPECT_EQ(model.history().back().messageTypeStr, "toolCall");
    EXPECT_EQ(model.inputHistory().size(), 3u);
}

TEST_F(AIChatModelTest, AFailedFirstRequestThrowsAndKeepsTheQuestionOnly) {
    AIChatModelNew model(services());
    script.answers.push_back({500, {}});
    testing::internal::CaptureStdout();
    const auto error = send(model, "Will this fail?");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("LLM DID THROW: HTTP status 500"),
              std::string::npos);
    ASSERT_TRUE(error);
    EXPECT_FALSE(model.isLoading());
    EXPECT_TRUE(model.inputHistory().empty());
    EXPECT_EQ(model.history().back().text, "Will this fail?");
    EXPECT_EQ(texts(store.fetch({})), (std::vector<std::string>{"text:Will this fail?"}));

    // Without a signed-in account the vendor backend fails before sending.
    registry.pilvarBackend()->setIdentitySource({});
    const std::size_t sent = script.requestCount();
    EXPECT_TRUE(send(model, "again"));
    EXPECT_EQ(script.requestCount(), sent);
}

TEST_F(AIChatModelTest, FailuresAfterToolsRewriteTheResultsAndRetryABoundedNumberOfTimes) {
    AIChatModelNew model(services());
    script.answers.push_back({200,
                              {FakeChatServer::toolCall("r1", 0, "c1", "echo", "{}"),
                               FakeChatServer::finish("r1", "tool_calls")}});
    script.answers.push_back({413, {}});
    script.answers.push_back({200, FakeChatServer::textAnswer("r2", {"Smaller then."}).events});
    ASSERT_FALSE(send(model, "big"));
    ASSERT_EQ(script.requestCount(), 3u);
    const std::string rewritten = script.body(2)["messages"][3]["content"];
    EXPECT_EQ(
        rewritten.rfind(
            "This tool call was successful, but the result exceeds the model's maximum context length.", 0),
        0u);
    EXPECT_NE(rewritten.find("Error message: HTTP status 413: the data is too large"), std::string::npos);
    EXPECT_EQ(model.history().back().text, "Smaller then.");

    // A request that keeps failing ends after the bounded retries.
    script.answers.push_back({200,
                              {FakeChatServer::toolCall("r3", 0, "c2", "echo", "{}"),
                               FakeChatServer::finish("r3", "tool_calls")}});
    script.always = ScriptedModel::Answer{500, {}};
    const std::size_t before = script.requestCount();
    EXPECT_TRUE(send(model, "again"));
    EXPECT_EQ(script.requestCount() - before, 2u + AIChatModelNew::maxRetriesAfterTools);
    const std::string other = script.body(script.requestCount() - 1)["messages"].back()["content"];
    EXPECT_EQ(
        other.rfind("This tool call was successful, but an error occurred while returning the result.", 0),
        0u);
}

TEST_F(AIChatModelTest, AModelThatNeverStopsCallingToolsIsStopped) {
    AIChatModelNew model(services());
    script.always = ScriptedModel::Answer{
        200,
        {FakeChatServer::toolCall("r", 0, "c", "echo", "{}"), FakeChatServer::finish("r", "tool_calls")}};
    const auto error = send(model, "loop");
    ASSERT_TRUE(error);
    EXPECT_EQ(script.requestCount(), std::size_t(AIChatModelNew::maxRequestsPerQuestion));
    EXPECT_FALSE(model.isLoading());
    EXPECT_TRUE(model.inputHistory().empty());
}

TEST_F(AIChatModelTest, ASecondQuestionWaitsForTheFirst) {
    AIChatModelNew model(services());
    script.answers.push_back({200, FakeChatServer::textAnswer("r1", {"one"}).events});
    bool firstDone = false;
    model.send("first", [&](std::exception_ptr) { firstDone = true; });
    EXPECT_TRUE(model.isLoading());
    std::exception_ptr refused;
    model.send("second", [&](std::exception_ptr e) { refused = e; });
    EXPECT_TRUE(refused);
    ASSERT_TRUE(spinUntil([&] { return firstDone; }));
    EXPECT_EQ(script.requestCount(), 1u);
}

TEST_F(AIChatModelTest, SearchAndOlderPagesOverTheStore) {
    storeMessages({"Café au lait", "a plain one", "CAFÉ noir", "cafe latte"}, 1000);
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i) many.push_back("budget " + std::to_string(i));
    storeMessages(many, 2000);
    AIChatModelNew model(services());
    const auto before = model.history();
    EXPECT_GT(before[0].id, 2011);  // above the newest stored id

    model.search("  CAFE ");
    EXPECT_TRUE(model.isSearching());
    EXPECT_EQ(texts(model.history()),
              (std::vector<std::string>{"text:cafe latte", "text:CAFÉ noir", "text:Café au lait"}));
    model.search("budget");
    ASSERT_EQ(model.history().size(), 10u);
    EXPECT_EQ(model.history().front().text, "budget 11");
    EXPECT_EQ(model.history().back().text, "budget 2");
    model.search("");
    EXPECT_FALSE(model.isSearching());
    EXPECT_EQ(model.history(), before);

    model.loadOlderMessages();
    ASSERT_EQ(model.history().size(), 10u);  // the greeting went
    EXPECT_EQ(model.history().front().text, "budget 2");
    EXPECT_EQ(model.history().back().text, "budget 11");
    model.loadOlderMessages();
    EXPECT_EQ(model.history().size(), 16u);
    EXPECT_EQ(model.history().front().text, "Café au lait");
    model.loadOlderMessages();
    EXPECT_EQ(model.history().size(), 16u);
}

TEST_F(AIChatModelTest, PickingAModelOfAnotherBackendMovesTheClient) {
    auto box = std::make_shared<CustomLLMBackend>("box");
    box->setSupportedModels({std::make_shared<LLMModelNew>("M", "m", "box", ReasoningEffort::low)});
    registry.setCustomBackends({box});
    AIChatModelNew model(services());
    EXPECT_EQ(model.llm().backend(), registry.pilvarBackend());
    model.setSelectedModel(box->supportedModels()[0]);
    EXPECT_EQ(model.llm().backend(), box);
    model.setSelectedModel(std::make_shared<LLMModelNew>("X", "x", "nowhere", ReasoningEffort::low));
    EXPECT_EQ(model.llm().backend(), box);
    model.setSelectedModel(registry.openRouterBackend()->supportedModels()[2]);
    EXPECT_EQ(model.llm().backend(), registry.openRouterBackend());
}

// With the local account the vendor's models cannot answer: Ask starts on
// the first model that can, or says where to add one; the model the user
// picks is kept for the next start while it can answer.
TEST_F(AIChatModelTest, StartsOnAModelThatCanAnswerAndKeepsTheChoice) {
    registry.pilvarBackend()->setIdentitySource({});
    auto services = this->services();
    services.defaults = &defaults;
    {
        AIChatModelNew model(services);
        EXPECT_EQ(model.selectedModel()->backendID(), "pilvar") << "nothing else is configured";
        const auto error = send(model, "Anyone there?");
        ASSERT_TRUE(error);
        EXPECT_EQ(errorDescription(error), AIChatModelNew::noModelMessage);
        EXPECT_EQ(script.requestCount(), 0u);
        EXPECT_FALSE(model.isLoading());

        // llms.json read after the conversation was made.
        auto box = std::make_shared<CustomLLMBackend>("box");
        box->setScheme("http");
        box->setHost("127.0.0.1");
        box->setSupportedModels({std::make_shared<LLMModelNew>("M1", "m1", "box", ReasoningEffort::low),
                                 std::make_shared<LLMModelNew>("M2", "m2", "box", ReasoningEffort::low)});
        registry.setCustomBackends({box});
        EXPECT_EQ(model.selectedModel(), box->supportedModels()[0]);
        EXPECT_EQ(model.llm().backend(), box);
        model.setSelectedModel(box->supportedModels()[1]);
    }
    {
        AIChatModelNew model(services);
        EXPECT_EQ(model.selectedModel()->apiName(), "m2") << "the choice of the last start";
        EXPECT_EQ(model.llm().backend()->id(), "box");
    }
    // A kept model whose backend went gives way to one that answers.
    auto other = std::make_shared<CustomLLMBackend>("other");
    other->setScheme("http");
    other->setHost("127.0.0.1");
    other->setSupportedModels({std::make_shared<LLMModelNew>("O", "o", "other", ReasoningEffort::low)});
    registry.setCustomBackends({other});
    {
        AIChatModelNew model(services);
        EXPECT_EQ(model.selectedModel()->apiName(), "o");
    }
    // With an account that signs requests, the vendor's first model is the
    // default again.
    defaults.remove(AIChatModelNew::selectedModelKey);
    registry.pilvarBackend()->setIdentitySource([](auto done) { done(nullptr, "token"); });
    AIChatModelNew model(services);
    EXPECT_EQ(model.selectedModel()->backendID(), "pilvar");
}

TEST(MessageIDs, StrictlyIncreasingAcrossClockTroubleAndRestarts) {
    seedMessageIDs(0);
    const std::int64_t base = 1'800'000'000'000;
    const std::pair<std::int64_t, std::int64_t> steps[] = {{base, base},
                                                           {base, base + 1},
                                                           {base + 5, base + 5},
                                                           {base - 1000, base + 6},
                                                           {base + 100, base + 100}};
    for (const auto& [now, expected] : steps) EXPECT_EQ(nextMessageID(now), expected) << now;
    // After a restart the newest stored id is the floor, whatever the clock says.
    seedMessageIDs(base + 5000);
    EXPECT_EQ(nextMessageID(base + 200), base + 5001);
    AIChatMessage tool;
    tool.messageTypeStr = "toolCall";
    EXPECT_EQ(messageKind(tool), MessageKind::text);
    tool.toolName = "sql";
    EXPECT_EQ(messageKind(tool), MessageKind::toolCall);
    tool.messageTypeStr = "greeting";
    EXPECT_EQ(messageKind(tool), MessageKind::greeting);
}

}  // namespace
