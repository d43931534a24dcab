#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ask/AIChatMessage.h"
#include "ask/LLM.h"
#include "ask/LLMModel.h"
#include "ask/LLMTools.h"

namespace platform {
class UserDefaults;
}

namespace tavrinox {

class LLMRegistry;
class PersistentContainer;

// The Ask conversation: the messages shown, one exchange at a time with the
// model through the tool-call loop, the stored messages' search and paging.
// Main thread.
class AIChatModelNew : public QObject {
    Q_OBJECT
public:
    static constexpr int maxRequestsPerQuestion = 20;
    static constexpr int maxRetriesAfterTools = 3;

    struct Services {
        LLMRegistry* registry = nullptr;       // default LLMRegistry::shared()
        PersistentContainer* store = nullptr;  // default CoreDataController's
        LLM::Services llm;
        ToolContext tools;
        // Runs one tool off the main thread; default callLLMTool.
        std::function<std::string(const std::string& name, const std::string& arguments, const ToolContext&)>
            runTool;
        // Where the chosen model is kept across starts; none: not kept.
        platform::UserDefaults* defaults = nullptr;
    };

    // The defaults key of the chosen model (its file form as JSON text).
    static constexpr const char* selectedModelKey = "askSelectedModel";
    // Said when no model can answer: the vendor's need a cloud account.
    static constexpr const char* noModelMessage =
        "Ask needs a language model. The Pilvar models answer only with a cloud account; add a model of "
        "your own in Settings \u2192 Integrations.";

    // The process's conversation, made on first use.
    static AIChatModelNew& shared();

    AIChatModelNew();
    explicit AIChatModelNew(Services services);
    ~AIChatModelNew() override;

    static std::string greetingText();

    const std::vector<AIChatMessage>& history() const { return history_; }
    bool isLoading() const { return isLoading_; }
    bool isSearching() const { return isSearching_; }
    const std::vector<InputMessage>& inputHistory() const { return inputHistory_; }
    const std::shared_ptr<LLMModelNew>& selectedModel() const { return selectedModel_; }
    // Moves the client to the model's backend when the registry has it, and
    // keeps the choice for the next start.
    void setSelectedModel(std::shared_ptr<LLMModelNew> model);
    // Whether the model's backend can answer here: the vendor's only with an
    // account that signs its requests, OpenRouter's with a key.
    bool canAnswer(const LLMModelNew& model) const;
    StreamOutput& streamOutput() { return *streamOutput_; }
    LLM& llm() { return *llm_; }
    // One exchange for the question; `done` on the main thread with the
    // failure that ended it, or null. A question while one is answered is
    // refused.
    void send(const std::string& question, std::function<void(std::exception_ptr)> done = {});
    void search(const std::string& text);
    void loadOlderMessages();

signals:
    void historyChanged();
    void isLoadingChanged();
    void selectedModelChanged();

private:
    struct Exchange;
    AIChatMessage makeMessage(std::string role, std::string type, std::string text,
                              std::optional<std::string> toolName = std::nullopt,
                              std::optional<std::string> responseID = std::nullopt);
    void append(AIChatMessage message);
    void request(std::shared_ptr<Exchange> exchange);
    void answered(std::shared_ptr<Exchange> exchange, std::vector<Output> outputs, std::exception_ptr error);
    void handleOutputs(std::shared_ptr<Exchange> exchange, std::size_t next);
    void finish(std::shared_ptr<Exchange> exchange, std::exception_ptr error);
    void saveIfChanged();
    void setLoading(bool loading);
    // The kept choice when it can still answer, else the first model that
    // can, else the vendor's first (whose questions then say what to do).
    std::shared_ptr<LLMModelNew> initialModel() const;
    void adopt(std::shared_ptr<LLMModelNew> model);

    Services services_;
    std::vector<AIChatMessage> history_;
    bool isLoading_ = false;
    std::shared_ptr<LLMModelNew> selectedModel_;
    std::unique_ptr<StreamOutput> streamOutput_;
    std::vector<AIChatMessage> unsearchedHistory_;
    bool isSearching_ = false;
    std::vector<InputMessage> inputHistory_;
    std::unique_ptr<LLM> llm_;
    std::vector<AIChatMessage> unsaved_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
