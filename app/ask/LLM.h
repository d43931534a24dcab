#pragma once

#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/MainTimer.h"

namespace platform {
class UserDefaults;
}

namespace tavrinox {

class LLMBackend;
class LLMModelNew;

// One entry of a conversation, in request order.
struct InputMessage {
    enum class Kind { userQuery, response, toolCall, toolCallResult };
    Kind kind = Kind::userQuery;
    std::string text;    // userQuery, response
    std::string name;    // toolCall
    std::string callID;  // toolCall, toolCallResult
    std::string args;    // toolCall: the model's JSON argument text
    std::string id;      // toolCallResult
    std::string result;  // toolCallResult

    static InputMessage userQuery(std::string text);
    static InputMessage response(std::string text);
    static InputMessage toolCall(std::string name, std::string callID, std::string args);
    static InputMessage toolCallResult(std::string id, std::string callID, std::string result);
    bool operator==(const InputMessage&) const = default;
};

// One item of an answer.
struct Output {
    enum class Type { response, internalToolCall, callTool };
    std::string responseID;
    Type type = Type::response;
    std::string text;  // response: the answer; internalToolCall: its status message
    std::string name;  // internalToolCall, callTool
    std::string callID;
    std::string arguments;  // callTool
    bool operator==(const Output&) const = default;
};

// A failed request of the client; its text is what it carries.
class LLMClientError : public std::runtime_error {
public:
    enum class Kind { invalidResponse, userMsg, contextTooBig, other };
    static constexpr const char* contextTooBigMessage = "HTTP status 413: the data is too large";
    LLMClientError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The answer while it streams in: `text` grows with every piece, the shown
// copy `displayedText` follows at most once per throttleInterval, and the
// last piece reaches it within that time. Main thread only.
class StreamOutput : public QObject {
    Q_OBJECT
public:
    // Timers and clock (seconds) default to Qt's and the monotonic clock.
    explicit StreamOutput(mnemix::MainTimerFactory timers = {}, std::function<double()> clock = {});

    const std::string& displayedText() const { return displayedText_; }
    std::string text;
    double throttleInterval = 0.3;
    bool hasTailTimer() const { return tailTimer_ != nullptr; }

    // After `text` changed: shows it now or schedules the trailing update.
    void textDidChange();
    // Shows `text` at once.
    void flush();

signals:
    void displayedTextChanged();
    // After every update of displayedText.
    void debouncedTextDidChange();

private:
    mnemix::MainTimerFactory timers_;
    std::function<double()> clock_;
    std::string displayedText_;
    std::optional<double> lastSendDate_;
    std::unique_ptr<mnemix::MainTimer> tailTimer_;
};

// How a request reaches the server; the default is libcurl. Runs on a
// worker thread: `onBody` gets a successful answer's bytes as they arrive.
struct HttpAnswer {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // of an unsuccessful answer
};
using ChatTransport =
    std::function<HttpAnswer(const std::string& url, const std::string& bearer, const std::string& body,
                             const std::function<void(std::string_view)>& onBody)>;

// The assistant's client for one backend: the OpenAI-style chat completions
// protocol, its answer streamed as server-sent events.
class LLM {
public:
    struct Services {
        // Where chatDebugInstructions is read; default the standard domain.
        platform::UserDefaults* defaults = nullptr;
        ChatTransport transport;
    };

    explicit LLM(std::shared_ptr<LLMBackend> backend);
    LLM(std::shared_ptr<LLMBackend> backend, Services services);
    ~LLM();
    LLM(const LLM&) = delete;
    LLM& operator=(const LLM&) = delete;

    const std::shared_ptr<LLMBackend>& backend() const { return backend_; }
    void setBackend(std::shared_ptr<LLMBackend> backend) { backend_ = std::move(backend); }

    using StreamDone = std::function<void(std::vector<Output> outputs, std::exception_ptr error)>;
    // Sends the conversation with the instructions (none: defaultInstructions)
    // and the tool definitions, off the main thread; text pieces reach
    // `output` on the main thread in order, then `done` runs there with the
    // answer's items (texts first, function calls last) or the failure.
    // Main thread.
    void stream(std::vector<InputMessage> input, StreamOutput& output,
                std::optional<std::string> previousResponseID, const LLMModelNew& model, nlohmann::json tools,
                std::optional<std::string> instructions, StreamDone done);

    // Sends the conversation with defaultInstructions and the tool
    // definitions and waits off the main thread for the whole answer; `done`
    // runs on the main thread with its items in their order (texts and
    // function calls) or the failure: an unsuccessful answer fails with its
    // status and text, an item of a kind the client does not know with
    // invalidResponse. Main thread.
    void complete(std::vector<InputMessage> input, std::optional<std::string> previousResponseID,
                  const LLMModelNew& model, nlohmann::json tools, StreamDone done);
    // The whole answer's items; throws LLMClientError (invalidResponse).
    static std::vector<Output> completedOutputs(const nlohmann::json& answer);

    // The chatDebugInstructions setting when it is not empty (printing
    // "Using custom instructions"), else systemPrompt().
    std::string defaultInstructions() const;
    // The built-in instructions with the time and the zone's offset now.
    static std::string systemPrompt();
    static std::string systemPrompt(std::chrono::system_clock::time_point now, double utcOffsetHours);
    // The local zone's offset from UTC at that moment, in hours.
    static double utcOffsetHours(std::chrono::system_clock::time_point at);

    // The request body: the instructions as the system message, then the
    // conversation; exposed for the protocol's tests.
    static nlohmann::json requestBody(const std::vector<InputMessage>& input, const std::string& instructions,
                                      const LLMModelNew& model, const nlohmann::json& tools);

    struct Client;

private:
    // Refreshes the key and checks the backend; `ready` runs with the client
    // to use, or `failed` with the reason.
    void prepareClient(std::function<void(std::shared_ptr<Client>)> ready,
                       std::function<void(std::exception_ptr)> failed);

    std::shared_ptr<LLMBackend> backend_;
    Services services_;
    std::shared_ptr<Client> client_;
};

// The chat completions stream read into outputs: feed it the answer's
// bytes in any pieces. `onText` gets every text piece as it comes.
class ChatStreamParser {
public:
    explicit ChatStreamParser(std::function<void(const std::string&)> onText);
    void feed(std::string_view bytes);
    // The items once the stream ended.
    std::vector<Output> finish();

private:
    void event(const std::string& data);

    std::function<void(const std::string&)> onText_;
    std::string pending_;
    std::string data_;
    std::optional<std::string> responseID_;
    std::string text_;
    struct Call {
        std::string id, name, arguments;
    };
    std::vector<Call> calls_;
    bool completed_ = false;
};

}  // namespace tavrinox
