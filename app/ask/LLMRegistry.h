#pragma once

#include <QObject>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ask/LLMBackend.h"

namespace platform {
class SecretStore;
}

namespace tavrinox {

// The process's backends and their models: the vendor's, OpenRouter's and
// the user's own, whose part lives in <base>/llms.json. API keys are kept in
// the Secret Service, one entry per backend id, never in the file. Main
// thread.
class LLMRegistry : public QObject {
    Q_OBJECT
public:
    // The keychain service the API keys are stored under.
    static std::string keyService();

    // Made on first use with the Secret Service and the hosts of the
    // settings.
    static LLMRegistry& shared();

    // `keys` may be null: no key is read or stored then.
    explicit LLMRegistry(std::shared_ptr<platform::SecretStore> keys, std::string pilvarHost = {},
                         std::string openRouterHost = OpenRouterBackend::defaultHost);

    const std::shared_ptr<PilvarBackend>& pilvarBackend() const { return pilvarBackend_; }
    const std::shared_ptr<OpenRouterBackend>& openRouterBackend() const { return openRouterBackend_; }
    const std::vector<std::shared_ptr<CustomLLMBackend>>& customBackends() const { return customBackends_; }
    void setOpenRouterBackend(std::shared_ptr<OpenRouterBackend> backend);
    void setCustomBackends(std::vector<std::shared_ptr<CustomLLMBackend>> backends);

    // Vendor, OpenRouter, then every custom backend with a scheme, a host
    // and at least one model with an API name.
    std::vector<std::shared_ptr<LLMBackend>> allBackends() const;
    ModelList allModels() const;
    // The first of allBackends with exactly that id.
    std::shared_ptr<LLMBackend> backendWithID(const std::string& id) const;

    // Reads the file into the registry. A missing, unreadable or empty file
    // changes nothing. One that does not decode is reported on standard
    // output, in the log and in an alert, and moved aside
    // ("llms.json.bad-<time>"), so that no later save replaces what it held.
    // Keys found in the file move to the Secret Service, and the file is
    // written again without them once they are stored; empty keys are read
    // from there.
    void load(const std::filesystem::path& file);
    // Pretty-printed, keys written empty; failures go to standard output.
    bool save(const std::filesystem::path& file) const;

    // Stores the backend's key in the Secret Service (an empty one removes
    // its entry); failures go to standard output.
    void storeKey(const LLMBackend& backend);

    // <AppConfig's base folder>/llms.json
    static std::filesystem::path defaultFileURL();

    // Says that a backend or a model was edited in place (a name, an
    // address, a key, the models a server listed): `edited`.
    void announceEdit();

signals:
    // The backends were replaced.
    void changed();
    // One was edited in place: the lists of models show it at once. The
    // editing page itself does not rebuild on it.
    void edited();

private:
    void resolveKeys(const std::filesystem::path& file);

    std::shared_ptr<platform::SecretStore> keys_;
    std::string openRouterHost_;
    std::shared_ptr<PilvarBackend> pilvarBackend_;
    std::shared_ptr<OpenRouterBackend> openRouterBackend_;
    std::vector<std::shared_ptr<CustomLLMBackend>> customBackends_;
};

}  // namespace tavrinox
