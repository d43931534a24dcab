// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>

#include "FakeChatServer.h"
#include "WorkflowTestSupport.h"
#include "platform/UserDefaults.h"

using namespace workflowtest;
using testsupport::FakeChatServer;
using Clock = std::chrono::steady_clock;

namespace {

// Prompt steps against a loopback server of the chat-completions protocol,
// reached through a custom backend of the test's registry.
class PromptStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_shared<CustomLLMBackend>("local");
        backend->setName("Local");
        backend->setPort(server.port());
        model = std::make_shared<LLMModelNew>("Local model", "local/m1", "local", ReasoningEffort::low);
        backend->setSupportedModels({model});
        f.registry.setCustomBackends({backend});
    }
    std::shared_ptr<PromptStep> prompt(const std::string& text,
                                       const std::string& instructions = "Be brief.") {
        auto step = std::make_shared<PromptStep>(&f.registry);
        step->setModel(model);
        step->setText(text);
        step->setInstructions(instructions);
        return step;
    }

    Fixture f;
    FakeChatServer server;
    std::shared_ptr<LLMModelNew> model;
};

TEST_F(PromptStepTest, TheAnswerGrowsAtMostThreeTimesASecondThenArrivesWhole) {
    server.answers.push_back(FakeChatServer::textAnswer("chatcmpl-1", {"He", "llo", "!"}, 100));
    auto step = prompt("Say hello");
    step->setOutput("old");
    std::vector<std::pair<Clock::time_point, std::string>> seen;
    QObject::connect(step.get(), &Step::outputChanged,
                     [&] { seen.emplace_back(Clock::now(), step->output()); });
    auto w = f.workflow({step});
    EXPECT_EQ(runToEnd(*w), "");
    EXPECT_EQ(step->output(), "Hello!");
    EXPECT_EQ(w->output(), "Hello!");
    // Emptied first, then prefixes that only grow, spaced by the throttle.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, "");
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(std::string("Hello!").rfind(seen[i].second, 0), 0u) << seen[i].second;
        EXPECT_GE(seen[i].second.size(), seen[i - 1].second.size());
        if (i >= 2) {
            EXPECT_GE(seen[i].first - seen[i - 1].first, std::chrono::milliseconds(250)) << seen[i].second;
        }
    }
    EXPECT_EQ(seen[1].second, "He");
    EXPECT_EQ(seen.back().second, "Hello!");
}

TEST_F(PromptStepTest, ABrokenAnswerFailsTheStepAndKeepsWhatArrived) {
    auto answer = FakeChatServer::textAnswer("chatcmpl-2", {"He", "llo", "!"}, 50);
    answer.dropAfter = 2;
    server.answers.push_back(answer);
    auto step = prompt("Say hello");
    auto w = f.workflow({step, variable("after", "x")});
    const std::string failure = runToEnd(*w);
    EXPECT_EQ(failure.rfind("The model's answer broke off: ", 0), 0u) << failure;
    EXPECT_EQ(step->output(), "Hello");
    EXPECT_EQ(step->errorMsg(), failure);
    EXPECT_FALSE(w->steps()[1]->didRun());
}

TEST_F(PromptStepTest, ARemovedBackendIsNamedAndTheRequestCarriesTheStepsMessageAndInstructions) {
    auto gone = prompt("Say hello");
    gone->setModel(
        std::make_shared<LLMModelNew>("My Llama", "llama", "deleted-backend", ReasoningEffort::low));
    auto w = f.workflow({gone});
    EXPECT_EQ(
        runToEnd(*w),
        "The selected model (My Llama) is no longer available. Please choose a new model or update your "
        "custom API keys in Settings.");
    EXPECT_TRUE(server.requests.empty());

    // Tags are replaced in the message, never in the instructions; a json
    // format asks nothing else of the model.
    auto tagged = prompt("Sum up {OUTPUT 1} for {INPUT}", "  Use {OUTPUT 1}\n");
    tagged->setFormat(LLMModel::ResponseFormat::json);
    EXPECT_EQ(runToEnd(*f.workflow({variable("v", "the rows"), tagged}, "Ana")), "");
    ASSERT_EQ(server.requests.size(), 1u);
    auto body = server.requests[0].json();
    EXPECT_EQ(body["model"], "local/m1");
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0], nlohmann::json({{"role", "system"}, {"content", "Use {OUTPUT 1}"}}));
    EXPECT_EQ(body["messages"][1],
              nlohmann::json({{"role", "user"}, {"content", "Sum up the rows for Ana"}}));
    EXPECT_FALSE(body.contains("response_format"));

    // A blank message sends no user message; blank instructions the
    // assistant's own.
    EXPECT_EQ(runToEnd(*f.workflow({prompt(" \n{INPUT}", " \t ")}, "\n")), "");
    ASSERT_EQ(server.requests.size(), 2u);
    body = server.requests[1].json();
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("Pilvar"), std::string::npos);
}

TEST_F(PromptStepTest, ASlowAnswerEndsAtItsLimitOrAStopAndTheNextRunGetsOnlyItsOwn) {
    QTemporaryDir settings;
    platform::UserDefaults defaults("test.prompt", (settings.path() + "/defaults").toStdString());
    f.services->defaults = &defaults;
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "past its limit");
        defaults.set(promptTimeLimit.setting, cancel ? 600.0 : 0.6);
        // A piece every 400 ms: the limit falls in the middle.
        server.answers.push_back(FakeChatServer::textAnswer("slow", {"one ", "two ", "three ", "four"}, 400));
        server.answers.push_back(FakeChatServer::textAnswer("fast", {"quick"}));
        auto step = prompt("Take your time");
        auto w = f.workflow({step});
        const auto run = start(*w);
        if (cancel) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return !step->output().empty(); }));
            w->cancel();
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return run->done; }));
        EXPECT_EQ(run->failure,
                  cancel ? PlaygroundModel::cancelledMessage
                         : "The model did not answer within the time limit (600 ms); the request was "
                           "stopped.");
        EXPECT_FALSE(w->isRunning());
        // The slow answer's late pieces reach neither this step nor the next run.
        EXPECT_EQ(runToEnd(*w), "");
        EXPECT_EQ(step->output(), "quick");
        testsupport::spinUntil([] { return false; }, std::chrono::milliseconds(1500));
        EXPECT_EQ(step->output(), "quick");
    }
}

}  // namespace
