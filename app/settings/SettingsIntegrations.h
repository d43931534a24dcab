#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "SettingsModel.h"
#include "ask/LLMBackend.h"

namespace tavrinox {

class LLMRegistry;

// The integrations page's block: it edits the shared model registry in
// place and writes it to its file whenever the page goes (and once more
// when the block itself goes, as at quit). API keys go to the Secret
// Service as they are typed; the file never holds them. Main thread only.
class SettingsIntegrationsContent : public SettingsContent {
    Q_OBJECT
public:
    SettingsIntegrationsContent(LLMRegistry& registry, std::filesystem::path file);
    ~SettingsIntegrationsContent() override;

    LLMRegistry& registry() const { return registry_; }
    // A backend with the defaults of a new one and one empty model.
    std::shared_ptr<CustomLLMBackend> addCustomBackend();
    void removeCustomBackend(const std::string& id);
    static void addModel(LLMBackend& backend);
    // The first entry with the model's backend and API name.
    static void removeModel(LLMBackend& backend, const LLMModelNew& model);
    // Writes the typed key through to the backend and its keyring entry.
    void setKey(LLMBackend& backend, const std::string& key);
    void saveRegistry() const;

    // "<scheme>://<host>:<port><path>/models", nothing trimmed or escaped.
    static QString modelsAddress(const LLMBackend& backend);
    // The model list of a "/models" reply; none for a body that is not
    // {"data": [{"id", "object"}, ...]}.
    static std::optional<ModelList> modelsFromReply(const QByteArray& body, const std::string& backendID);
    // Asks the backend's "/models" (no key sent) and replaces its models
    // with the reply's; any failure changes nothing.
    void fetchModels(const std::shared_ptr<LLMBackend>& backend);
    // Plain http to a host other than this computer: the key would travel
    // in the clear.
    static bool sendsKeyInTheClear(const LLMBackend& backend);

private:
    LLMRegistry& registry_;
    std::filesystem::path file_;
};

}  // namespace tavrinox
