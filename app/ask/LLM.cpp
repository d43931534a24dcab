#include "ask/LLM.h"

#include <strings.h>

#include <QPointer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "ask/LLMBackend.h"
#include "ask/LLMModel.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "platform/UserDefaults.h"
#include "platform/net/Http.h"

namespace tavrinox {

namespace {

constexpr const char* debugInstructionsKey = "chatDebugInstructions";
// A whole answer is kept in memory: one this large is no chat answer.
constexpr std::size_t maxAnswerBytes = 16 * 1024 * 1024;

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

HttpAnswer curlTransport(const std::string& url, const std::string& bearer, const std::string& body,
                         const std::function<void(std::string_view)>& onBody) {
    platform::http::Request request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"Accept", "text/event-stream"});
    if (!bearer.empty()) request.headers.push_back({"Authorization", "Bearer " + bearer});
    const auto response = platform::http::perform(request, [&](std::string_view bytes) {
        onBody(bytes);
        return true;
    });
    HttpAnswer answer;
    answer.status = response.status;
    for (const auto& h : response.headers) answer.headers.emplace_back(h.name, h.value);
    answer.body = response.body;
    return answer;
}

std::exception_ptr mappedFailure(const HttpAnswer& answer) {
    if (answer.status == 413)
        return std::make_exception_ptr(
            LLMClientError(LLMClientError::Kind::contextTooBig, LLMClientError::contextTooBigMessage));
    for (const auto& [name, value] : answer.headers)
        if (strcasecmp(name.c_str(), "pilvar_user_msg") == 0)
            return std::make_exception_ptr(LLMClientError(LLMClientError::Kind::userMsg, value));
    std::string text = "HTTP status " + std::to_string(answer.status);
    if (!answer.body.empty()) text += ": " + answer.body.substr(0, 2000);
    return std::make_exception_ptr(LLMClientError(LLMClientError::Kind::other, text));
}

}  // namespace

// --- InputMessage ---

InputMessage InputMessage::userQuery(std::string text) {
    InputMessage m;
    m.text = std::move(text);
    return m;
}
InputMessage InputMessage::response(std::string text) {
    InputMessage m;
    m.kind = Kind::response;
    m.text = std::move(text);
    return m;
}
InputMessage InputMessage::toolCall(std::string name, std::string callID, std::string args) {
    InputMessage m;
    m.kind = Kind::toolCall;
    m.name = std::move(name);
    m.callID = std::move(callID);
    m.args = std::move(args);
    return m;
}
InputMessage InputMessage::toolCallResult(std::string id, std::string callID, std::string result) {
    InputMessage m;
    m.kind = Kind::toolCallResult;
    m.id = std::move(id);
    m.callID = std::move(callID);
    m.result = std::move(result);
    return m;
}

// --- StreamOutput ---

StreamOutput::StreamOutput(mnemix::MainTimerFactory timers, std::function<double()> clock)
    : timers_(timers ? std::move(timers) : mnemix::MainTimerFactory(mnemix::makeQtMainTimer)),
      clock_(clock ? std::move(clock) : std::function<double()>(monotonicSeconds)) {}

void StreamOutput::textDidChange() {
    tailTimer_.reset();
    if (!lastSendDate_) {
        flush();
        return;
    }
    const double elapsed = clock_() - *lastSendDate_;
    if (elapsed > throttleInterval) {
        flush();
        return;
    }
    QPointer<StreamOutput> self(this);
    tailTimer_ = timers_([self] {
        if (self) self->flush();
    });
    tailTimer_->start(std::max(0.0, throttleInterval - (clock_() - *lastSendDate_)));
}

void StreamOutput::flush() {
    // The timer may be the one running this: dropped after it returns.
    if (tailTimer_) {
        tailTimer_->stop();
        mnemix::runOnMain([timer = std::shared_ptr<mnemix::MainTimer>(std::move(tailTimer_))] {});
    }
    lastSendDate_ = clock_();
    if (displayedText_ != text) {
        displayedText_ = text;
        emit displayedTextChanged();
    }
    emit debouncedTextDidChange();
}

// --- The stream's events ---

ChatStreamParser::ChatStreamParser(std::function<void(const std::string&)> onText)
    : onText_(std::move(onText)) {}

void ChatStreamParser::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(pending_.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            if (!data_.empty()) event(std::exchange(data_, {}));
        } else if (line.rfind("data:", 0) == 0) {
            line.remove_prefix(5);
            if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            if (!data_.empty()) data_ += '\n';
            data_.append(line);
        }
        // Comments (":") and other fields carry nothing the client reads.
    }
    pending_.erase(0, start);
}

void ChatStreamParser::event(const std::string& data) {
    if (data == "[DONE]") return;
    const nlohmann::json chunk = mnemix::parseBoundedJSONOrDiscarded(data);
    // Error events and other shapes end nothing: what came so far counts.
    if (!chunk.is_object() || chunk.contains("error")) return;
    if (!responseID_)
        if (const auto id = chunk.find("id"); id != chunk.end() && id->is_string())
            responseID_ = id->get<std::string>();
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return;
    const auto& choice = (*choices)[0];
    if (const auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
        if (const auto content = delta->find("content"); content != delta->end() && content->is_string()) {
            const std::string piece = content->get<std::string>();
            if (!piece.empty()) {
                text_ += piece;
                onText_(piece);
            }
        }
        if (const auto calls = delta->find("tool_calls"); calls != delta->end() && calls->is_array()) {
            for (const auto& call : *calls) {
                if (!call.is_object()) continue;
                const auto index = call.find("index");
                const std::size_t at = index != call.end() && index->is_number_unsigned()
                                           ? index->get<std::size_t>()
                                           : (calls_.empty() ? 0 : calls_.size() - 1);
                if (at > 1024) continue;
                if (calls_.size() <= at) calls_.resize(at + 1);
                auto& into = calls_[at];
                if (const auto id = call.find("id"); id != call.end() && id->is_string())
                    into.id = id->get<std::string>();
                if (const auto fn = call.find("function"); fn != call.end() && fn->is_object()) {
                    if (const auto n = fn->find("name"); n != fn->end() && n->is_string())
                        into.name += n->get<std::string>();
                    if (const auto a = fn->find("arguments"); a != fn->end() && a->is_string())
                        into.arguments += a->get<std::string>();
                }
            }
        }
    }
    if (const auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string())
        completed_ = true;
}

std::vector<Output> ChatStreamParser::finish() {
    if (!pending_.empty()) feed("\n");
    if (!data_.empty()) event(std::exchange(data_, {}));
    std::vector<Output> outputs;
    // Without an id nothing is attributed, and without the end of the
    // message neither its text nor its calls are complete.
    if (!responseID_ || !completed_) return outputs;
    if (!text_.empty()) outputs.push_back({*responseID_, Output::Type::response, text_, {}, {}, {}});
    for (const auto& call : calls_)
        if (!call.name.empty())
            outputs.push_back({*responseID_, Output::Type::callTool, {}, call.name, call.id, call.arguments});
    return outputs;
}

// --- LLM ---

struct LLM::Client {
    std::string scheme, host, path, token;
    int port = 0;
    bool sameConfiguration(const Client& other) const {
        return host == other.host && path == other.path && port == other.port && scheme == other.scheme &&
               token == other.token;
    }
    std::string url() const {
        const std::string shownHost =
            host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
        std::string base = path;
        while (!base.empty() && base.back() == '/') base.pop_back();
        return scheme + "://" + shownHost + ":" + std::to_string(port) + base + "/chat/completions";
    }
};

LLM::LLM(std::shared_ptr<LLMBackend> backend) : LLM(std::move(backend), Services{}) {}

LLM::LLM(std::shared_ptr<LLMBackend> backend, Services services)
    : backend_(std::move(backend)), services_(std::move(services)) {
    if (!services_.transport) services_.transport = curlTransport;
}

LLM::~LLM() = default;

nlohmann::json LLM::requestBody(const std::vector<InputMessage>& input, const std::string& instructions,
                                const LLMModelNew& model, const nlohmann::json& tools) {
    auto messages = nlohmann::json::array();
    messages.push_back({{"role", "system"}, {"content", instructions}});
    for (const auto& entry : input) {
        switch (entry.kind) {
            case InputMessage::Kind::userQuery:
                messages.push_back({{"role", "user"}, {"content", entry.text}});
                break;
            case InputMessage::Kind::response:
                messages.push_back({{"role", "assistant"}, {"content", entry.text}});
                break;
            case InputMessage::Kind::toolCall:
                messages.push_back(
                    {{"role", "assistant"},
                     {"content", nullptr},
                     {"tool_calls",
                      nlohmann::json::array(
                          {{{"id", entry.callID},
                            {"type", "function"},
                            {"function", {{"name", entry.name}, {"arguments", entry.args}}}}})}});
                break;
            case InputMessage::Kind::toolCallResult:
                messages.push_back(
                    {{"role", "tool"}, {"tool_call_id", entry.callID}, {"content", entry.result}});
                break;
        }
    }
    nlohmann::json body{{"model", model.apiName()},
                        {"messages", std::move(messages)},
                        {"reasoning_effort", std::string(rawValue(model.reasoningEffort()))},
                        {"stream", true}};
    if (tools.is_array() && !tools.empty()) body["tools"] = tools;
    return body;
}

void LLM::prepareClient(std::function<void(std::shared_ptr<Client>)> ready,
                        std::function<void(std::exception_ptr)> failed) {
    auto* self = this;
    std::weak_ptr<LLMBackend> weakBackend = backend_;
    backend_->refreshKey([self, weakBackend, ready = std::move(ready),
                          failed = std::move(failed)](std::exception_ptr error) {
        auto backend = weakBackend.lock();
        if (!error && !backend)
            error =
                std::make_exception_ptr(LLMClientError(LLMClientError::Kind::other, "The backend is gone."));
        if (error) {
            failed(error);
            return;
        }
        Client wanted{backend->scheme(), backend->host(), backend->path(), backend->key(), backend->port()};
        // The key and the questions would cross the network in the clear.
        if (wanted.scheme != "https" && !isLoopbackHost(wanted.host)) {
            failed(std::make_exception_ptr(LLMClientError(
                LLMClientError::Kind::other,
                "Refusing to send the conversation to " + wanted.host + " over " + wanted.scheme +
                    ": only a server on this machine may be reached without https.")));
            return;
        }
        if (wanted.host.empty()) {
            failed(std::make_exception_ptr(LLMClientError(
                LLMClientError::Kind::other, "The backend " + backend->name() + " has no host.")));
            return;
        }
        if (!self->client_ || !self->client_->sameConfiguration(wanted))
            self->client_ = std::make_shared<Client>(wanted);
        ready(self->client_);
    });
}

void LLM::stream(std::vector<InputMessage> input, StreamOutput& output,
                 std::optional<std::string> previousResponseID, const LLMModelNew& model,
                 nlohmann::json tools, std::optional<std::string> instructions, StreamDone done) {
    // Chat completions have no server-side conversation to continue.
    (void)previousResponseID;
    const std::string text = instructions ? *instructions : defaultInstructions();
    const nlohmann::json body = requestBody(input, text, model, tools);
    QPointer<StreamOutput> shown(&output);
    auto transport = services_.transport;
    prepareClient(
        [shown, transport, body, done](std::shared_ptr<Client> client) {
            std::thread([client, shown, transport, payload = body.dump(), done]() mutable {
                std::vector<Output> outputs;
                std::exception_ptr failure;
                {
                    ChatStreamParser parser([shown](const std::string& piece) {
                        mnemix::runOnMain([shown, piece] {
                            if (!shown) return;
                            shown->text += piece;
                            shown->textDidChange();
                        });
                    });
                    try {
                        const HttpAnswer answer =
                            transport(client->url(), client->token, payload,
                                      [&](std::string_view bytes) { parser.feed(bytes); });
                        if (answer.status >= 200 && answer.status < 300)
                            outputs = parser.finish();
                        else
                            failure = mappedFailure(answer);
                    } catch (const std::exception& error) {
                        failure = std::make_exception_ptr(
                            LLMClientError(LLMClientError::Kind::other, error.what()));
                    }
                }
                // Nothing of the main thread's objects is let go here after
                // the answer is posted: the output and the caller's callback
                // may be gone with it.
                shown.clear();
                // After every text piece, which were posted before.
                mnemix::runOnMain([done = std::move(done), outputs = std::move(outputs), failure] {
                    done(outputs, failure);
                });
            }).detach();
        },
        [done](std::exception_ptr error) { done({}, error); });
}

void LLM::complete(std::vector<InputMessage> input, std::optional<std::string> previousResponseID,
                   const LLMModelNew& model, nlohmann::json tools, StreamDone done) {
    (void)previousResponseID;  // as for stream: nothing to continue on the server
    nlohmann::json body = requestBody(input, defaultInstructions(), model, tools);
    // The whole answer at once, with the provider's own reasoning default.
    body.erase("stream");
    body.erase("reasoning_effort");
    auto transport = services_.transport;
    prepareClient(
        [transport, payload = body.dump(), done](std::shared_ptr<Client> client) {
            std::thread([client, transport, payload, done]() mutable {
                std::vector<Output> outputs;
                std::exception_ptr failure;
                try {
                    std::string received;
                    const HttpAnswer answer =
                        transport(client->url(), client->token, payload, [&](std::string_view bytes) {
                            if (received.size() < maxAnswerBytes) received.append(bytes);
                        });
                    if (answer.status < 200 || answer.status >= 300) {
                        std::string text = "HTTP status " + std::to_string(answer.status);
                        if (!answer.body.empty()) text += ": " + answer.body.substr(0, 2000);
                        throw LLMClientError(LLMClientError::Kind::other, text);
                    }
                    outputs = completedOutputs(mnemix::parseBoundedJSONOrDiscarded(received));
                } catch (const LLMClientError&) {
                    failure = std::current_exception();
                } catch (const std::exception& error) {
                    failure =
                        std::make_exception_ptr(LLMClientError(LLMClientError::Kind::other, error.what()));
                }
                mnemix::runOnMain([done = std::move(done), outputs = std::move(outputs), failure] {
                    done(outputs, failure);
                });
            }).detach();
        },
        [done](std::exception_ptr error) { done({}, error); });
}

std::vector<Output> LLM::completedOutputs(const nlohmann::json& answer) {
    const auto unsupported = [](const nlohmann::json& item) {
        return LLMClientError(LLMClientError::Kind::invalidResponse,
                              "An unsupported response type was encountered: " + item.dump());
    };
    if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array())
        throw unsupported(answer);
    const std::string id =
        answer.contains("id") && answer["id"].is_string() ? answer["id"].get<std::string>() : "";
    std::vector<Output> outputs;
    for (const auto& choice : answer["choices"]) {
        const auto message = choice.is_object() ? choice.find("message") : choice.end();
        if (!choice.is_object() || message == choice.end() || !message->is_object())
            throw unsupported(choice);
        if (const auto content = message->find("content"); content != message->end() && !content->is_null()) {
            if (!content->is_string()) throw unsupported(*message);
            outputs.push_back({id, Output::Type::response, content->get<std::string>(), {}, {}, {}});
        }
        if (const auto calls = message->find("tool_calls"); calls != message->end() && !calls->is_null()) {
            if (!calls->is_array()) throw unsupported(*message);
            for (const auto& call : *calls) {
                const auto fn = call.is_object() ? call.find("function") : call.end();
                // Read by type: the server's answer is not ours.
                if (!call.is_object() || (call.contains("type") && call.at("type") != "function") ||
                    fn == call.end() || !fn->is_object() || !fn->contains("name") ||
                    !(*fn)["name"].is_string())
                    throw unsupported(call);
                const auto arguments = fn->find("arguments");
                outputs.push_back(
                    {id,
                     Output::Type::callTool,
                     {},
                     (*fn)["name"].get<std::string>(),
                     call.contains("id") && call.at("id").is_string() ? call.at("id").get<std::string>()
                                                                      : std::string(),
                     arguments != fn->end() && arguments->is_string() ? arguments->get<std::string>()
                                                                      : std::string()});
            }
        }
    }
    return outputs;
}

std::string LLM::defaultInstructions() const {
    auto& defaults = services_.defaults ? *services_.defaults : platform::UserDefaults::standard();
    const std::string custom = defaults.stringValue(debugInstructionsKey).value_or("");
    if (!custom.empty()) {
        std::printf("Using custom instructions\n");
        std::fflush(stdout);
        return custom;
    }
    return systemPrompt();
}

double LLM::utcOffsetHours(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    return double(local.tm_gmtoff) / 3600.0;
}

std::string LLM::systemPrompt() {
    const auto now = std::chrono::system_clock::now();
    return systemPrompt(now, utcOffsetHours(now));
}

}  // namespace tavrinox
