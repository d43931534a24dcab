// "ai.query": a prompt through a model of the vendor backend, answered whole
// or streamed as "aiResponseStream" events.
#include <QObject>
#include <QString>
#include <QUuid>

#include "ask/LLM.h"
#include "ask/LLMRegistry.h"
#include "common/MainThread.h"
#include "extensions/ExtensionError.h"
#include "extensions/ExtensionManager.h"
#include "extensions/RequestPayload.h"
#include "workflows/api/ExtensionAPI.h"

using nlohmann::json;
using tavrinox::extensions::ExtensionError;
using tavrinox::extensions::parseData;
using tavrinox::extensions::PayloadReader;

namespace tavrinox::extensionapi {

namespace {

struct AIPrompt {
    std::string text;
    std::optional<std::string> instructions;
    bool stream = false;
    std::optional<std::string> model;
};

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

AIPrompt decodePrompt(const std::optional<std::string>& data) {
    const json payload = parseData(data);
    const PayloadReader reader(payload);
    AIPrompt prompt;
    prompt.text = reader.requiredText("text");
    if (const auto instructions = reader.text("instructions");
        instructions && !trimmed(*instructions).empty())
        prompt.instructions = trimmed(*instructions);
    prompt.stream = reader.flag("stream").value_or(false);
    prompt.model = reader.text("model");
    // Checked, though the answer's form is the model's own.
    if (const auto format = reader.text("format"); format && *format != "text" && *format != "json")
        throw ExtensionError::other("dataCorrupted: \"format\" must be \"text\" or \"json\"");
    return prompt;
}

json response(const std::string& text, const std::optional<std::string>& streamId = std::nullopt) {
    json out{{"text", text}, {"tokens", 0}, {"cost", 0.0}};
    if (streamId) out["streamId"] = *streamId;
    return out;
}

// One streamed answer: its client and output live until the stream ends.
struct StreamRun {
    std::unique_ptr<LLM> llm;
    StreamOutput output;
    QMetaObject::Connection changes;
};

}  // namespace

json ExtensionAPI::handleAIQueryRequest(const std::string& extensionID,
                                        const std::optional<std::string>& data) {
    const AIPrompt prompt = decodePrompt(data);
    std::vector<InputMessage> input;
    if (!trimmed(prompt.text).empty()) input.push_back(InputMessage::userQuery(prompt.text));
    const std::string streamId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();

    // Settles with the whole answer (not streamed) or once the stream runs.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto answered = answer->get_future();
    mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), prompt, input, extensionID, streamId,
                       answer] {
        if (alive.expired()) return;
        try {
            LLMRegistry& registry = services_.registry();
            const auto& models = registry.pilvarBackend()->supportedModels();
            if (models.empty()) throw ExtensionError::notFound("No model is available.");
            std::shared_ptr<LLMModelNew> model = models.front();
            for (const auto& candidate : models)
                if (prompt.model && candidate->apiName() == *prompt.model) {
                    model = candidate;
                    break;
                }
            const auto backend = registry.backendWithID(model->backendID());
            if (!backend)
                throw ExtensionError::notFound("The selected model (" + model->displayName() +
                                               ") is not available.");
            if (!prompt.stream) {
                auto llm = std::make_shared<LLM>(backend);
                llm->complete(input, std::nullopt, *model, json::array(),
                              [llm, answer](std::vector<Output> outputs, std::exception_ptr error) {
                                  if (error) return answer->set_exception(error);
                                  std::string text;
                                  for (const auto& output : outputs) {
                                      if (output.type != Output::Type::response) continue;
                                      if (!text.empty()) text += "\n\n";
                                      text += output.text;
                                  }
                                  answer->set_value(text);
                              });
                return;
            }
            auto run = std::make_shared<StreamRun>();
            run->llm = std::make_unique<LLM>(backend);
            StreamOutput* output = &run->output;
            run->changes = QObject::connect(
                output, &StreamOutput::debouncedTextDidChange, [this, extensionID, streamId, output] {
                    manager_.publishEvent(extensionID, "aiResponseStream", response(output->text, streamId));
                });
            run->llm->stream(
                input, run->output, std::nullopt, *model, json::array(), prompt.instructions,
                [this, alive, run, extensionID, streamId](std::vector<Output>, std::exception_ptr error) {
                    QObject::disconnect(run->changes);
                    if (alive.expired()) {
                        mnemix::runOnMain([llm = std::shared_ptr<LLM>(std::move(run->llm))] {});
                        return;
                    }
                    // The end is an event of its own, with the whole text, so the
                    // extension knows the answer is complete (or why it is not).
                    json last = response(run->output.text, streamId);
                    last["done"] = true;
                    if (error) {
                        try {
                            std::rethrow_exception(error);
                        } catch (const std::exception& failure) {
                            last["error"] = failure.what();
                        }
                    }
                    manager_.publishEvent(extensionID, "aiResponseStream", last);
                    // The client is still on the stack that called this; it
                    // goes once that has returned, and the run with it.
                    mnemix::runOnMain([llm = std::shared_ptr<LLM>(std::move(run->llm))] {});
                });
            answer->set_value({});
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
    });
    const std::string text = await(std::move(answered));
    if (prompt.stream) return response("", streamId);
    return response(text);
}

}  // namespace tavrinox::extensionapi
