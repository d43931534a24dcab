#include <QPointer>
#include <QTimer>

#include "ask/LLM.h"
#include "ask/LLMRegistry.h"
#include "common/OpTask.h"
#include "workflows/PlaygroundModel.h"
#include "workflows/Steps.h"

namespace tavrinox::playground {

namespace {

bool isBlank(const std::string& text) {
    return QString::fromStdString(text).trimmed().isEmpty();
}

}  // namespace

// The request in flight; lives on the main thread and ends with the step's
// answer.
struct PromptStep::Request {
    std::unique_ptr<LLM> llm;
    std::unique_ptr<StreamOutput> output;
    // Kept here rather than in the client's callback, whose copies may end
    // on its worker: this holds the run and its steps.
    StepDone done;
    // The step's time limit; the answer's thread cannot be stopped, so
    // the request is let go and what comes later is dropped.
    QTimer limit;
    // Which request an answer belongs to (an address may be reused).
    std::uint64_t number = 0;
};

namespace {
std::uint64_t requestsMade = 0;  // main thread
}

// Here, where the request is a complete type: a throwing constructor
// destroys it.
PromptStep::PromptStep(LLMRegistry* registry) : Step(StepType::prompt) {
    auto& models = (registry ? *registry : LLMRegistry::shared()).pilvarBackend()->supportedModels();
    if (!models.empty()) model_ = models.front();
}
PromptStep::~PromptStep() = default;

void PromptStep::run(const StepContext& context, StepDone done) {
    setOutput({});
    auto& registry = context.services.modelRegistry();
    const auto backend = model_ ? registry.backendWithID(model_->backendID()) : nullptr;
    if (!backend) {
        done({}, std::make_exception_ptr(ModelError::generic(
                     "The selected model (" + (model_ ? model_->displayName() : std::string()) +
                     ") is no longer available. Please choose a new model or update your custom API keys in "
                     "Settings.")));
        return;
    }
    const std::string message =
        PlaygroundModel::replaceTags(text_, context.input, context.steps, context.services);
    std::vector<InputMessage> input;
    if (!isBlank(message)) input.push_back(InputMessage::userQuery(message));
    std::optional<std::string> instructions = QString::fromStdString(instructions_).trimmed().toStdString();
    if (instructions->empty()) instructions.reset();

    request_ = std::make_unique<Request>();
    request_->done = std::move(done);
    const std::uint64_t asked = request_->number = ++requestsMade;
    request_->limit.setSingleShot(true);
    connect(&request_->limit, &QTimer::timeout, this, [this, limit = context.timeLimit] {
        auto request = std::move(request_);
        const StepDone done = std::move(request->done);
        setOutput(request->output->text);
        done({},
             std::make_exception_ptr(ModelError::generic("The model did not answer within the time limit (" +
                                                         limitText(limit) + "); the request was stopped.")));
    });
    request_->limit.start(context.timeLimit);
    request_->llm = std::make_unique<LLM>(backend, context.services.llm);
    request_->output = std::make_unique<StreamOutput>();
    StreamOutput* stream = request_->output.get();
    connect(stream, &StreamOutput::debouncedTextDidChange, this, [this, stream] { setOutput(stream->text); });
    QPointer<PromptStep> self(this);
    const LLMModelNew& model = *model_;
    request_->llm->stream(std::move(input), *stream, std::nullopt, model, nlohmann::json::array(),
                          instructions, [self, asked](std::vector<Output> outputs, std::exception_ptr error) {
                              // The request holds the run's callback and with it the
                              // step, so the step is there until the answer is; a
                              // request stopped or timed out is no longer there.
                              if (!self || !self->request_ || self->request_->number != asked) return;
                              auto request = std::move(self->request_);
                              const StepDone done = std::move(request->done);
                              const std::string text = request->output->text;
                              // What arrived stays the output, also of a broken
                              // answer; later steps must not take it as whole.
                              self->setOutput(text);
                              bool complete = text.empty();
                              for (const auto& item : outputs)
                                  complete = complete || item.type == Output::Type::response;
                              if (error)
                                  done({}, std::make_exception_ptr(ModelError::generic(
                                               "The model's answer broke off: " + mnemix::errorText(error))));
                              else if (!complete)
                                  done({}, std::make_exception_ptr(ModelError::generic(
                                               "The model's answer ended before it was complete.")));
                              else
                                  done(text, nullptr);
                          });
}

void PromptStep::cancel() {
    // The run has ended: its callback goes unanswered.
    request_.reset();
}

}  // namespace tavrinox::playground
