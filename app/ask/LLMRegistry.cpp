#include "ask/LLMRegistry.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QPointer>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "alerts/ModalAlert.h"
#include "common/FileValues.h"
#include "common/JSONCoding.h"
#include "common/Log.h"
#include "config/AppConfig.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

namespace tavrinox {

namespace fs = std::filesystem;

namespace {

bool usable(const LLMBackend& backend) {
    if (backend.scheme().empty() || backend.host().empty()) return false;
    for (const auto& model : backend.supportedModels())
        if (!model->apiName().empty()) return true;
    return false;
}

}  // namespace

std::string LLMRegistry::keyService() {
    return AppConfig::bundleIdentifier() + ".llm";
}

LLMRegistry& LLMRegistry::shared() {
    static LLMRegistry* registry = [] {
        auto& config = AppConfig::shared();
        return new LLMRegistry(platform::makeSystemSecretStore(keyService()), config.chatProxyHost(),
                               config.openRouterHost());
    }();
    return *registry;
}

LLMRegistry::LLMRegistry(std::shared_ptr<platform::SecretStore> keys, std::string pilvarHost,
                         std::string openRouterHost)
    : keys_(std::move(keys)),
      openRouterHost_(std::move(openRouterHost)),
      pilvarBackend_(std::make_shared<PilvarBackend>(std::move(pilvarHost))),
      openRouterBackend_(std::make_shared<OpenRouterBackend>("", openRouterHost_)) {}

void LLMRegistry::setOpenRouterBackend(std::shared_ptr<OpenRouterBackend> backend) {
    if (backend == openRouterBackend_) return;
    openRouterBackend_ = std::move(backend);
    emit changed();
}

void LLMRegistry::setCustomBackends(std::vector<std::shared_ptr<CustomLLMBackend>> backends) {
    customBackends_ = std::move(backends);
    emit changed();
}

void LLMRegistry::announceEdit() {
    emit edited();
}

std::vector<std::shared_ptr<LLMBackend>> LLMRegistry::allBackends() const {
    std::vector<std::shared_ptr<LLMBackend>> out{pilvarBackend_, openRouterBackend_};
    for (const auto& custom : customBackends_)
        if (usable(*custom)) out.push_back(custom);
    return out;
}

ModelList LLMRegistry::allModels() const {
    ModelList out;
    for (const auto& backend : allBackends())
        out.insert(out.end(), backend->supportedModels().begin(), backend->supportedModels().end());
    return out;
}

std::shared_ptr<LLMBackend> LLMRegistry::backendWithID(const std::string& id) const {
    for (const auto& backend : allBackends())
        if (backend->id() == id) return backend;
    return nullptr;
}

fs::path LLMRegistry::defaultFileURL() {
    return AppConfig::shared().baseURL() / "llms.json";
}

void LLMRegistry::load(const fs::path& file) {
    std::error_code missing;
    if (!fs::exists(file, missing)) return;
    // Read without waiting: a FIFO or a device in the file's place would
    // hold the start, which loads the registry on the main thread.
    std::string problem;
    const auto bytes = mnemix::readFileUpTo(QString::fromStdString(file.string()),
                                            qint64(platform::maxSettingsFileBytes), problem);
    if (bytes && bytes->isEmpty()) return;

    std::shared_ptr<OpenRouterBackend> openRouter;
    std::vector<std::shared_ptr<CustomLLMBackend>> customs;
    try {
        if (!bytes) throw std::runtime_error("llms.json " + problem);
        const nlohmann::json json =
            mnemix::parseBoundedJSON(std::string_view(bytes->constData(), std::size_t(bytes->size())));
        openRouter = OpenRouterBackend::fromJSON(json.at("openRouterBackend"), openRouterHost_);
        if (const auto list = json.find("customBackends"); list != json.end()) {
            if (!list->is_array())
                throw nlohmann::json::type_error::create(302, "customBackends must be an array", &*list);
            for (const auto& entry : *list) customs.push_back(CustomLLMBackend::fromJSON(entry));
        }
    } catch (const std::exception& error) {
        mnemix::printLine(error.what());
        // Kept aside, so the next save cannot replace what the user wrote.
        const fs::path aside = file.string() + ".bad-" +
                               QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss").toStdString();
        std::error_code moved;
        fs::rename(file, aside, moved);
        const std::string where =
            moved ? "llms.json not moved aside: " + moved.message() : "llms.json moved to " + aside.string();
        mnemix::printLine(where);
        // Standard output alone reaches nobody who started the app from the
        // desktop: the log and an alert say which file was refused and why.
        qCWarning(mnemix::OSLog::lifecycle()).noquote()
            << QString::fromStdString(file.string() + " not read: " + error.what() + "; " + where);
        showAlert(
            "Pilvar could not read " + file.string() + ":\n" + error.what() +
                "\n\nAsk offers only its built-in models until the file is mended. " +
                (moved ? "The file was left in place." : "The file was moved to " + aside.string() + "."),
            {"OK"});
        return;
    }
    setOpenRouterBackend(std::move(openRouter));
    setCustomBackends(std::move(customs));
    resolveKeys(file);
}

void LLMRegistry::resolveKeys(const fs::path& file) {
    if (!keys_) return;
    std::vector<std::shared_ptr<LLMBackend>> backends{openRouterBackend_};
    backends.insert(backends.end(), customBackends_.begin(), customBackends_.end());
    // The file is rewritten without its keys once every one of them is
    // stored; a key that cannot be stored stays where the user put it.
    auto pending = std::make_shared<int>(0);
    auto failed = std::make_shared<bool>(false);
    QPointer<LLMRegistry> self(this);
    for (const auto& backend : backends) {
        std::weak_ptr<LLMBackend> weak = backend;
        if (!backend->key().empty()) {
            ++*pending;
            keys_->write(backend->id(), backend->key(),
                         [self, pending, failed, file, weak](std::string error) {
                             if (!error.empty()) {
                                 *failed = true;
                                 if (auto b = weak.lock())
                                     mnemix::printLine("API key of " + b->id() + " not stored: " + error);
                             }
                             if (--*pending == 0 && !*failed && self) self->save(file);
                         });
        } else {
            keys_->read(backend->id(), [weak](std::optional<std::string> value, std::string) {
                auto b = weak.lock();
                if (b && value && b->key().empty()) b->setKey(*value);
            });
        }
    }
}

void LLMRegistry::storeKey(const LLMBackend& backend) {
    if (!keys_) return;
    auto report = [id = backend.id()](std::string error) {
        if (!error.empty()) mnemix::printLine("API key of " + id + " not stored: " + error);
    };
    if (backend.key().empty())
        keys_->remove(backend.id(), report);
    else
        keys_->write(backend.id(), backend.key(), report);
}

bool LLMRegistry::save(const fs::path& file) const {
    try {
        nlohmann::ordered_json json;
        json["openRouterBackend"] = openRouterBackend_->toJSON();
        auto customs = nlohmann::ordered_json::array();
        for (const auto& custom : customBackends_) customs.push_back(custom->toJSON());
        json["customBackends"] = std::move(customs);
        const std::string text = json.dump(2);
        const fs::path temporary = file.string() + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out)
                throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
            ::chmod(temporary.c_str(), 0600);
            out << text;
            out.flush();
            if (!out)
                throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
        }
        fs::rename(temporary, file);
        return true;
    } catch (const std::exception& error) {
        mnemix::printLine(error.what());
        return false;
    }
}

}  // namespace tavrinox
