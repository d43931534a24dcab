#include "ask/AIChatModel.h"

#include <QString>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "ask/ChatWindow.h"
#include "ask/LLMBackend.h"
#include "ask/LLMRegistry.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "platform/UserDefaults.h"
#include "ui/AlertMessage.h"

namespace tavrinox {

namespace {

constexpr const char* contextTooBigRetry =
    "This tool call was successful, but the result exceeds the model's maximum context length. Try the tool "
    "call "
    "again with a reduced input scope (for example, by getting fewer frames from the database). Error "
    "message: ";
constexpr const char* otherErrorRetry =
    "This tool call was successful, but an error occurred while returning the result. Try to recover by "
    "attempting "
    "the request again with different parameters, or notify the user of the error. Error message: ";

}  // namespace

struct AIChatModelNew::Exchange {
    std::vector<InputMessage> list;
    nlohmann::json tools;
    std::vector<Output> outputs;
    bool calledTool = false;
    int requests = 0;
    int retries = 0;
    std::function<void(std::exception_ptr)> done;
};

AIChatModelNew& AIChatModelNew::shared() {
    static AIChatModelNew* model = [] {
        Services services;
        // Scripts and web requests run only once the user said yes.
        services.tools.approve = askToRunTool;
        services.defaults = &platform::UserDefaults::standard();
        return new AIChatModelNew(std::move(services));
    }();
    return *model;
}

std::string AIChatModelNew::greetingText() {
    return "**Hello there!**\n\n"
           "Welcome to Pilvar Ask. Dive deep into your history to effortlessly retrieve or summarize past "
           "interactions. Anything you\u2019ve seen or recorded can be queried.\n\n"
           "**\U0001F31F Tip:** Right now, the best types of questions are those that ask for summarization "
           "or "
           "retrieval.\n\n"
           "**For instance:**\n\n"
           "\u2022 \u201CSummarize my video call with Maren from last week.\u201D\n"
           "\u2022 \u201CFind the house listing that Tobias sent me on Tuesday.\u201D\n"
           "\u2022 \u201CWhat do I know about Ilse Varga, whom I meet in an hour?\u201D\n\n"
           "Just type your question and unlock super powers!";
}

AIChatModelNew::AIChatModelNew() : AIChatModelNew(Services{}) {}

AIChatModelNew::AIChatModelNew(Services services) : services_(std::move(services)) {
    if (!services_.registry) services_.registry = &LLMRegistry::shared();
    if (!services_.store) services_.store = &CoreDataController::shared().container();
    if (!services_.runTool) services_.runTool = callLLMTool;
    streamOutput_ = std::make_unique<StreamOutput>();
    auto backend = services_.registry->pilvarBackend();
    llm_ = std::make_unique<LLM>(backend, services_.llm);
    selectedModel_ = LLMModelNew::builtInModels(backend->id()).front();
    adopt(initialModel());
    // llms.json is read after the conversation may be made: a model that
    // cannot answer gives way to one that came with it.
    const auto reconsider = [this] {
        if (!canAnswer(*selectedModel_)) adopt(initialModel());
    };
    connect(services_.registry, &LLMRegistry::changed, this, reconsider);
    // A server added in the settings can answer once its model is named.
    connect(services_.registry, &LLMRegistry::edited, this, reconsider);
    // Ids continue above the newest stored one.
    const auto newest = services_.store->fetch({std::nullopt, std::nullopt, 1});
    if (!newest.empty()) seedMessageIDs(newest.front().id);
    AIChatMessage greeting;
    greeting.id = nextMessageID();
    greeting.text = greetingText();
    greeting.roleStr = "assistant";
    greeting.messageTypeStr = "greeting";
    history_ = {greeting};
}

AIChatModelNew::~AIChatModelNew() {
    *alive_ = false;
}

void AIChatModelNew::setSelectedModel(std::shared_ptr<LLMModelNew> model) {
    if (!model) return;
    adopt(std::move(model));
    if (services_.defaults) {
        auto stored = selectedModel_->toJSON();
        stored.erase("_$observationRegistrar");
        services_.defaults->set(selectedModelKey, stored.dump());
    }
}

void AIChatModelNew::adopt(std::shared_ptr<LLMModelNew> model) {
    selectedModel_ = std::move(model);
    emit selectedModelChanged();
    if (llm_->backend()->id() == selectedModel_->backendID()) return;
    if (auto backend = services_.registry->backendWithID(selectedModel_->backendID()))
        llm_->setBackend(backend);
}

bool AIChatModelNew::canAnswer(const LLMModelNew& model) const {
    const auto backend = services_.registry->backendWithID(model.backendID());
    if (!backend) return false;
    if (backend == services_.registry->pilvarBackend())
        return services_.registry->pilvarBackend()->hasIdentitySource();
    if (backend == services_.registry->openRouterBackend()) return !backend->key().empty();
    return true;
}

std::shared_ptr<LLMModelNew> AIChatModelNew::initialModel() const {
    const auto models = services_.registry->allModels();
    if (services_.defaults)
        if (const auto text = services_.defaults->stringValue(selectedModelKey)) {
            try {
                const auto kept = LLMModelNew::fromJSON(nlohmann::json::parse(*text));
                for (const auto& model : models)
                    if (model->sameAs(*kept) && canAnswer(*model)) return model;
            } catch (const std::exception& error) {
                mnemix::printLine(std::string("The kept Ask model does not decode: ") + error.what());
            }
        }
    for (const auto& model : models)
        if (canAnswer(*model)) return model;
    return LLMModelNew::builtInModels(services_.registry->pilvarBackend()->id()).front();
}

AIChatMessage AIChatModelNew::makeMessage(std::string role, std::string type, std::string text,
                                          std::optional<std::string> toolName,
                                          std::optional<std::string> responseID) {
    AIChatMessage message;
    message.id = nextMessageID();
    message.text = std::move(text);
    message.responseID = std::move(responseID);
    message.roleStr = std::move(role);
    message.messageTypeStr = std::move(type);
    message.toolName = std::move(toolName);
    return message;
}

void AIChatModelNew::append(AIChatMessage message) {
    unsaved_.push_back(message);
    history_.push_back(std::move(message));
    emit historyChanged();
}

void AIChatModelNew::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

void AIChatModelNew::saveIfChanged() {
    if (unsaved_.empty()) return;
    if (services_.store->save(unsaved_))
        unsaved_.clear();
    else
        mnemix::printLine("[Core Data] Error saving to Core Data: the store did not take the messages");
}

void AIChatModelNew::send(const std::string& question, std::function<void(std::exception_ptr)> done) {
    if (isLoading_) {
        if (done)
            done(std::make_exception_ptr(
                LLMError(LLMError::Kind::userMsg, "Please wait until the current question is answered.")));
        return;
    }
    // Said before anything is sent, instead of a sign-in failure for an
    // account the user has.
    if (!canAnswer(*selectedModel_)) {
        if (done) done(std::make_exception_ptr(LLMError(LLMError::Kind::userMsg, noModelMessage)));
        return;
    }
    setLoading(true);
    append(makeMessage("user", "text", question));
    auto exchange = std::make_shared<Exchange>();
    exchange->tools = llmToolDefinitions();
    exchange->list.push_back(InputMessage::userQuery(question));
    exchange->done = std::move(done);
    request(exchange);
}

void AIChatModelNew::request(std::shared_ptr<Exchange> exchange) {
    std::vector<InputMessage> input = inputHistory_;
    input.insert(input.end(), exchange->list.begin(), exchange->list.end());
    mnemix::printLine("Inputs: " + std::to_string(input.size()));
    ++exchange->requests;
    std::weak_ptr<bool> alive = alive_;
    llm_->stream(std::move(input), *streamOutput_, std::nullopt, *selectedModel_, exchange->tools,
                 std::nullopt,
                 [this, alive, exchange](std::vector<Output> outputs, std::exception_ptr error) {
                     if (alive.lock()) answered(exchange, std::move(outputs), error);
                 });
}

void AIChatModelNew::answered(std::shared_ptr<Exchange> exchange, std::vector<Output> outputs,
                              std::exception_ptr error) {
    if (error) {
        const std::string description = errorDescription(error);
        mnemix::printLine("LLM DID THROW: " + description);
        bool hasResults = false;
        for (const auto& item : exchange->list)
            hasResults = hasResults || item.kind == InputMessage::Kind::toolCallResult;
        if (hasResults && exchange->retries < maxRetriesAfterTools) {
            bool tooBig = false;
            try {
                std::rethrow_exception(error);
            } catch (const LLMClientError& e) {
                tooBig = e.kind() == LLMClientError::Kind::contextTooBig;
            } catch (...) {
            }
            for (auto& item : exchange->list)
                if (item.kind == InputMessage::Kind::toolCallResult)
                    item.result = std::string(tooBig ? contextTooBigRetry : otherErrorRetry) + description;
            ++exchange->retries;
            request(exchange);
            return;
        }
        finish(exchange, error);
        return;
    }
    streamOutput_->text.clear();
    streamOutput_->textDidChange();
    exchange->outputs = std::move(outputs);
    exchange->calledTool = false;
    handleOutputs(exchange, 0);
}

void AIChatModelNew::handleOutputs(std::shared_ptr<Exchange> exchange, std::size_t next) {
    for (; next < exchange->outputs.size(); ++next) {
        const Output& output = exchange->outputs[next];
        switch (output.type) {
            case Output::Type::response: {
                auto message = makeMessage("assistant", "text", output.text, std::nullopt, output.responseID);
                mnemix::printLine("Msg " + std::to_string(message.id) + ": " + output.text);
                append(std::move(message));
                exchange->list.push_back(InputMessage::response(output.text));
                break;
            }
            case Output::Type::internalToolCall:
                append(makeMessage("assistant", "toolCall", output.text, output.name, output.responseID));
                break;
            case Output::Type::callTool: {
                append(
                    makeMessage("assistant", "toolCall", output.arguments, output.name, output.responseID));
                mnemix::printLine("Tool call: " + output.name + ", args: " + output.arguments);
                exchange->list.push_back(
                    InputMessage::toolCall(output.name, output.callID, output.arguments));
                exchange->calledTool = true;
                std::weak_ptr<bool> alive = alive_;
                auto run = services_.runTool;
                auto context = services_.tools;
                std::thread([this, alive, exchange, next, run, context, name = output.name,
                             callID = output.callID, arguments = output.arguments] {
                    std::string result;
                    try {
                        result = run(name, arguments, context);
                    } catch (...) {
                        const std::string description = errorDescription(std::current_exception());
                        mnemix::printLine("Tool " + name + " error: " + description);
                        result = "Error: " + description;
                    }
                    mnemix::runOnMain([this, alive, exchange, next, callID, result] {
                        if (!alive.lock()) return;
                        exchange->list.push_back(InputMessage::toolCallResult(
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(),
                            callID, result));
                        handleOutputs(exchange, next + 1);
                    });
                }).detach();
                return;  // goes on when the tool is done
            }
        }
    }
    if (!exchange->calledTool) {
        finish(exchange, nullptr);
        return;
    }
    // A model that keeps asking for tools is stopped instead of billed for ever.
    if (exchange->requests >= maxRequestsPerQuestion) {
        finish(exchange, std::make_exception_ptr(LLMError(
                             LLMError::Kind::userMsg,
                             "The assistant asked for tools " + std::to_string(maxRequestsPerQuestion) +
                                 " times without answering; the question was stopped.")));
        return;
    }
    exchange->retries = 0;
    request(exchange);
}

void AIChatModelNew::finish(std::shared_ptr<Exchange> exchange, std::exception_ptr error) {
    if (!error) inputHistory_.insert(inputHistory_.end(), exchange->list.begin(), exchange->list.end());
    setLoading(false);
    saveIfChanged();
    if (exchange->done) exchange->done(error);
}

void AIChatModelNew::search(const std::string& text) {
    const std::string q = QString::fromStdString(text).trimmed().toLower().toStdString();
    if (!q.empty()) {
        if (!isSearching_) {
            unsearchedHistory_ = history_;
            isSearching_ = true;
        }
        history_ = services_.store->fetch({q, std::nullopt, 10});
        emit historyChanged();
        return;
    }
    if (!isSearching_) return;
    history_ = unsearchedHistory_;
    isSearching_ = false;
    emit historyChanged();
}

void AIChatModelNew::loadOlderMessages() {
    const std::int64_t anchor = history_.empty() ? nextMessageID() : history_.front().id;
    auto older = services_.store->fetch({std::nullopt, anchor, 10});
    std::reverse(older.begin(), older.end());
    for (auto& message : history_)
        if (message.messageTypeStr != "greeting") older.push_back(std::move(message));
    history_ = std::move(older);
    emit historyChanged();
}

}  // namespace tavrinox
