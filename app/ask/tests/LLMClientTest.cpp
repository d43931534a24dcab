// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>

#include "EventLoop.h"
#include "FakeChatServer.h"
#include "ManualTimers.h"
#include "ask/LLM.h"
#include "ask/LLMBackend.h"
#include "ask/LLMModel.h"
#include "ask/LLMTools.h"
#include "platform/UserDefaults.h"

using namespace tavrinox;
using nlohmann::json;
using testsupport::FakeChatServer;
using testsupport::spinUntil;
using Type = Output::Type;

namespace {

std::vector<Output> parse(const std::vector<json>& events, std::string* shown = nullptr,
                          std::size_t chunk = 7) {
    std::string bytes;
    for (const auto& e : events) bytes += "data: " + e.dump() + "\r\n\r\n";
    bytes += "data: [DONE]\n\n";
    ChatStreamParser parser([&](const std::string& piece) {
        if (shown) *shown += piece;
    });
    // Pieces of any size, so events and lines are split across reads.
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        parser.feed(std::string_view(bytes).substr(at, chunk));
    return parser.finish();
}

// A custom backend on the fake server with one model.
std::shared_ptr<CustomLLMBackend> localBackend(quint16 port, const std::string& key = "sk-local") {
    auto backend = std::make_shared<CustomLLMBackend>("local");
    backend->setName("Local");
    backend->setPort(port);
    backend->setKey(key);
    backend->setSupportedModels(
        {std::make_shared<LLMModelNew>("Local model", "local/m1", "local", ReasoningEffort::low)});
    return backend;
}

struct StreamResult {
    bool done = false;
    std::vector<Output> outputs;
    std::exception_ptr error;
    std::string errorText() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    // The client error's kind; none for no error or another kind of error.
    std::optional<LLMClientError::Kind> errorKind() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const LLMClientError& e) {
            return e.kind();
        } catch (...) {
        }
        return std::nullopt;
    }
};

class LLMClientTest : public ::testing::Test {
protected:
    StreamResult ask(LLM& llm, StreamOutput& output, std::vector<InputMessage> input,
                     std::optional<std::string> instructions = std::string("Be brief.")) {
        StreamResult result;
        const auto& model = *llm.backend()->supportedModels().front();
        llm.stream(std::move(input), output, std::nullopt, model, llmToolDefinitions(), instructions,
                   [&](std::vector<Output> outputs, std::exception_ptr error) {
                       result.done = true;
                       result.outputs = std::move(outputs);
                       result.error = error;
                   });
        EXPECT_TRUE(spinUntil([&] { return result.done; }));
        return result;
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"llm-client-test", dir.path().toStdString()};
    FakeChatServer server;
};

TEST(ChatStream, TextsComeFirstAndCallsLastInTheirOrder) {
    const std::vector<json> events = {
        FakeChatServer::text("r1", "The answer "),
        FakeChatServer::text("r1", "is near."),
        FakeChatServer::toolCall("r1", 0, "call_a", "arithmetic", "{\"a\":1,"),
        {{"id", "r1"},
         {"choices",
          {{{"delta",
             {{"tool_calls",
               {{{"index", 0}, {"function", {{"arguments", "\"b\":2,\"operation\":\"add\"}"}}}}}}}}}}}},
        FakeChatServer::toolCall("r1", 1, "call_b", "sql", "{}"),
        {{"error", {{"message", "a warning in the stream"}}}},
        FakeChatServer::finish("r1", "tool_calls"),
    };
    std::string shown;
    const auto outputs = parse(events, &shown);
    EXPECT_EQ(shown, "The answer is near.");
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0], (Output{"r1", Type::response, "The answer is near.", {}, {}, {}}));
    EXPECT_EQ(
        outputs[1],
        (Output{
            "r1", Type::callTool, {}, "arithmetic", "call_a", "{\"a\":1,\"b\":2,\"operation\":\"add\"}"}));
    EXPECT_EQ(outputs[2], (Output{"r1", Type::callTool, {}, "sql", "call_b", "{}"}));
}

TEST(ChatStream, WithoutAnIdOrAnEndNothingIsReturnedButTheTextIsShown) {
    json anonymous = FakeChatServer::text("", "seen");
    anonymous.erase("id");
    json anonymousEnd = FakeChatServer::finish("", "stop");
    anonymousEnd.erase("id");
    std::string shown;
    EXPECT_TRUE(parse({anonymous, anonymousEnd}, &shown).empty());
    EXPECT_EQ(shown, "seen");
    // Cut off before the message ended: no text and no calls are complete.
    EXPECT_TRUE(
        parse({FakeChatServer::text("r2", "half"), FakeChatServer::toolCall("r2", 0, "c", "sql", "{}")})
            .empty());
    // Nothing at all.
    EXPECT_TRUE(parse({}).empty());
}

TEST_F(LLMClientTest, TheRequestCarriesInstructionsConversationAndToolsAndStreamsTheAnswer) {
    auto backend = localBackend(server.port());
    LLM llm(backend, {&defaults, {}});
    StreamOutput output;
    server.answers.push_back(FakeChatServer::textAnswer("chatcmpl-7", {"Hel", "lo", " there"}));
    const auto result =
        ask(llm, output,
            {InputMessage::userQuery("What did I do?"), InputMessage::response("Let me look."),
             InputMessage::toolCall("sql", "call_1", "{\"db\":\"history\"}"),
             InputMessage::toolCallResult("UUID-1", "call_1", "[]")});
    ASSERT_FALSE(result.error) << result.errorText();
    EXPECT_EQ(result.outputs,
              (std::vector<Output>{{"chatcmpl-7", Type::response, "Hello there", {}, {}, {}}}));
    EXPECT_TRUE(spinUntil([&] { return output.displayedText() == "Hello there"; }));

    ASSERT_EQ(server.requests.size(), 1u);
    const auto& request = server.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-local");
    const json body = request.json();
    EXPECT_EQ(body["model"], "local/m1");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["reasoning_effort"], "low");
    EXPECT_EQ(body["tools"], llmToolDefinitions());
    const json expectedMessages = json::parse(R"([
        {"role": "system", "content": "Be brief."},
        {"role": "user", "content": "What did I do?"},
        {"role": "assistant", "content": "Let me look."},
        {"role": "assistant", "content": null, "tool_calls": [{"id": "call_1", "type": "function",
            "function": {"name": "sql", "arguments": "{\"db\":\"history\"}"}}]},
        {"role": "tool", "tool_call_id": "call_1", "content": "[]"}])");
    EXPECT_EQ(body["messages"], expectedMessages);
}

TEST_F(LLMClientTest, FailedAnswersAreMappedAndNothingLeavesWithoutKeyOrSafeTransport) {
    auto backend = localBackend(server.port());
    LLM llm(backend, {&defaults, {}});
    StreamOutput output;
    struct Case {
        const char* name;
        FakeChatServer::Answer answer;
        LLMClientError::Kind kind;
        std::string text;
    };
    FakeChatServer::Answer tooBig, userMessage, other;
    tooBig.status = 413;
    userMessage.status = 400;
    userMessage.headers = {{"pilvar_user_msg", "Top up"}};
    other.status = 500;
    other.body = "overloaded";
    const Case cases[] = {
        {"413", tooBig, LLMClientError::Kind::contextTooBig, "HTTP status 413: the data is too large"},
        {"user message", userMessage, LLMClientError::Kind::userMsg, "Top up"},
        {"other", other, LLMClientError::Kind::other, "HTTP status 500: overloaded"},
    };
    for (const auto& c : cases) {
        server.answers.push_back(c.answer);
        const auto result = ask(llm, output, {InputMessage::userQuery("q")});
        EXPECT_EQ(result.errorKind(), c.kind) << c.name;
        EXPECT_EQ(result.errorText(), c.text) << c.name;
    }
    const std::size_t sent = server.requests.size();

    // The vendor backend without a signed-in account.
    llm.setBackend(std::make_shared<PilvarBackend>("127.0.0.1"));
    EXPECT_EQ(ask(llm, output, {InputMessage::userQuery("q")}).errorText(),
              "You don't appear to be logged in.");
    // Plain HTTP to another machine would carry the key and the history in
    // the clear.
    auto remote = localBackend(server.port());
    remote->setHost("192.0.2.7");
    llm.setBackend(remote);
    EXPECT_NE(
        ask(llm, output, {InputMessage::userQuery("q")}).errorText().find("only a server on this machine"),
        std::string::npos);
    EXPECT_EQ(server.requests.size(), sent);
}

// The whole answer at once: its texts and calls in order, the request
// without streaming; failures are not mapped, unknown items fail it all.
TEST_F(LLMClientTest, CompleteWaitsForTheWholeAnswer) {
    auto backend = localBackend(server.port());
    LLM llm(backend, {&defaults, {}});
    const auto& model = *backend->supportedModels().front();
    const auto complete = [&](FakeChatServer::Answer answer) {
        server.answers.push_back(std::move(answer));
        StreamResult result;
        llm.complete({InputMessage::userQuery("Sum it up")}, std::nullopt, model, llmToolDefinitions(),
                     [&](std::vector<Output> outputs, std::exception_ptr error) {
                         result.done = true;
                         result.outputs = std::move(outputs);
                         result.error = error;
                     });
        EXPECT_TRUE(spinUntil([&] { return result.done; }));
        return result;
    };
    FakeChatServer::Answer whole;
    whole.plainBody = QByteArray::fromStdString(json{
        {"id", "chatcmpl-7"},
        {"choices",
         {{{"message",
            {{"role", "assistant"},
             {"content", "Two things."},
             {"tool_calls",
              {{{"id", "call_1"},
                {"type", "function"},
                {"function", {{"name", "arithmetic"}, {"arguments", "{\"a\":1}"}}}}}}}},
           {"finish_reason", "tool_calls"}}}}}.dump());
    auto result = complete(whole);
    ASSERT_FALSE(result.error) << result.errorText();
    EXPECT_EQ(result.outputs,
              (std::vector<Output>{{"chatcmpl-7", Type::response, "Two things.", {}, {}, {}},
                                   {"chatcmpl-7", Type::callTool, {}, "arithmetic", "call_1", "{\"a\":1}"}}));
    const json body = server.requests.back().json();
    EXPECT_FALSE(body.contains("stream"));
    EXPECT_FALSE(body.contains("reasoning_effort"));
    EXPECT_EQ(body["model"], "local/m1");
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "Sum it up"}}));
    EXPECT_TRUE(body["tools"].is_array());

    struct Case {
        const char* name;
        FakeChatServer::Answer answer;
        LLMClientError::Kind kind;
        std::string textStart;
    };
    FakeChatServer::Answer tooBig, unknownItem, typeNoText, notJSON;
    tooBig.status = 413;
    tooBig.body = "too large";
    unknownItem.plainBody = QByteArray::fromStdString(
        json{{"id", "c"}, {"choices", {{{"message", {{"tool_calls", {{{"type", "web_search"}}}}}}}}}}.dump());
    typeNoText.plainBody = QByteArray::fromStdString(
        json{{"id", "c"}, {"choices", {{{"message", {{"tool_calls", {{{"type", 5}}}}}}}}}}.dump());
    notJSON.plainBody = "<html>";
    const Case cases[] = {
        {"413 is the client's own error", tooBig, LLMClientError::Kind::other, "HTTP status 413: too large"},
        {"an unknown item", unknownItem, LLMClientError::Kind::invalidResponse,
         "An unsupported response type was encountered: {\"type\":\"web_search\"}"},
        {"an item whose type is no text", typeNoText, LLMClientError::Kind::invalidResponse,
         "An unsupported response type was encountered: {\"type\":5}"},
        {"no JSON", notJSON, LLMClientError::Kind::invalidResponse,
         "An unsupported response type was encountered: "},
    };
    for (const auto& c : cases) {
        result = complete(c.answer);
        EXPECT_TRUE(result.outputs.empty()) << c.name;
        EXPECT_EQ(result.errorKind(), c.kind) << c.name;
        EXPECT_EQ(result.errorText().rfind(c.textStart, 0), 0u) << c.name << ": " << result.errorText();
    }
}

TEST(StreamOutputThrottle, FirstPieceAtOnceThenAtMostEveryInterval) {
    testsupport::ManualTimers timers;
    StreamOutput output(timers.factory(), [&] { return timers.now; });
    std::vector<std::pair<double, std::string>> updates;
    int changes = 0;
    QObject::connect(&output, &StreamOutput::debouncedTextDidChange, [&] {
        ++changes;
        updates.emplace_back(timers.now, output.displayedText());
    });
    for (int i = 0; i <= 10; ++i) {
        timers.advanceTo(i * 0.1);
        output.text += std::to_string(i);
        output.textDidChange();
    }
    timers.advance(1.0);
    std::vector<double> times;
    for (const auto& u : updates) times.push_back(u.first);
    ASSERT_EQ(times.size(), 5u);
    const double expected[] = {0.0, 0.3, 0.6, 0.9, 1.2};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(times[i], expected[i], 1e-9) << i;
    EXPECT_EQ(updates.back().second, "012345678910");
    EXPECT_EQ(changes, 5);
    EXPECT_FALSE(output.hasTailTimer());
}

TEST(SystemPrompt, TimeAndTheZoneOffsetInBothPlaces) {
    const auto at = [](const char* zone, int month) {
        setenv("TZ", zone, 1);
        tzset();
        std::tm t{};
        t.tm_year = 2025 - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = 20;
        t.tm_hour = 18;
        return LLM::utcOffsetHours(std::chrono::system_clock::from_time_t(timegm(&t)));
    };
    EXPECT_EQ(at("America/Chicago", 1), -6.0);
    EXPECT_EQ(at("America/Chicago", 7), -5.0);
    EXPECT_EQ(at("Asia/Kolkata", 4), 5.5);
    EXPECT_EQ(at("UTC", 4), 0.0);
    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 3;
    t.tm_mday = 20;
    t.tm_hour = 18;
    const std::string prompt = LLM::systemPrompt(
        std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(250), -6.0);
    EXPECT_EQ(prompt.rfind("You are \"Assistant\", an AI system powering Pilvar.", 0), 0u);
    EXPECT_NE(prompt.find(
                  "The current UTC timestamp is 2025-04-20T18:00:00Z. The user's timezone offset is UTC plus "
                  "-6.0 hours."),
              std::string::npos);
    EXPECT_NE(prompt.find("UTC 12:00:00Z plus (-6.0) hours"), std::string::npos);
    EXPECT_NE(prompt.find(
                  "The full database schema for these tables can be found below:\nCREATE TABLE \"FrameOCR\""),
              std::string::npos);
    // The calls table as the store makes it: a speaker, no source.
    EXPECT_NE(prompt.find("\"speaker\" TEXT"), std::string::npos);
    EXPECT_EQ(prompt.find("{UTC_"), std::string::npos);
    for (std::size_t at = 0; (at = prompt.find('\n', at)) != std::string::npos; ++at)
        EXPECT_NE(prompt[at - 1], ' ') << "a line ends in a blank at " << at;
    unsetenv("TZ");
    tzset();
}

TEST_F(LLMClientTest, TheDebugInstructionsReplaceTheBuiltInPromptWhenNotEmpty) {
    LLM llm(localBackend(server.port()), {&defaults, {}});
    StreamOutput output;
    struct Case {
        std::optional<std::string> setting;
        bool custom;
    };
    const Case cases[] = {{std::nullopt, false}, {"", false}, {"X", true}, {"   ", true}};
    for (const auto& c : cases) {
        if (c.setting) defaults.set("chatDebugInstructions", *c.setting);
        testing::internal::CaptureStdout();
        const auto result = ask(llm, output, {InputMessage::userQuery("q")}, std::nullopt);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_FALSE(result.error) << result.errorText();
        const std::string system = server.requests.back().json()["messages"][0]["content"];
        if (c.custom) {
            EXPECT_EQ(system, *c.setting);
            EXPECT_NE(printed.find("Using custom instructions\n"), std::string::npos);
        } else {
            EXPECT_EQ(system.rfind("You are \"Assistant\"", 0), 0u);
            EXPECT_EQ(printed.find("Using custom instructions"), std::string::npos);
        }
    }
}

}  // namespace
