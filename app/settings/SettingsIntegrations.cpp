#include "SettingsIntegrations.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "ask/LLMRegistry.h"

namespace tavrinox {

namespace {

QNetworkAccessManager& network() {
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    return *manager;
}

std::shared_ptr<LLMModelNew> emptyModel(const std::string& backendID) {
    return std::make_shared<LLMModelNew>("", "", backendID, ReasoningEffort::minimal);
}

}  // namespace

SettingsIntegrationsContent::SettingsIntegrationsContent(LLMRegistry& registry, std::filesystem::path file)
    : SettingsContent(ContentType::integrations), registry_(registry), file_(std::move(file)) {}

SettingsIntegrationsContent::~SettingsIntegrationsContent() {
    // Edits of a page still open at quit are kept too.
    saveRegistry();
}

std::shared_ptr<CustomLLMBackend> SettingsIntegrationsContent::addCustomBackend() {
    auto backend = std::make_shared<CustomLLMBackend>(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    backend->setSupportedModels({emptyModel(backend->id())});
    auto backends = registry_.customBackends();
    backends.push_back(backend);
    registry_.setCustomBackends(std::move(backends));
    return backend;
}

void SettingsIntegrationsContent::removeCustomBackend(const std::string& id) {
    auto backends = registry_.customBackends();
    const auto found =
        std::find_if(backends.begin(), backends.end(), [&](const auto& b) { return b->id() == id; });
    if (found == backends.end()) return;
    backends.erase(found);
    registry_.setCustomBackends(std::move(backends));
}

void SettingsIntegrationsContent::addModel(LLMBackend& backend) {
    auto models = backend.supportedModels();
    models.push_back(emptyModel(backend.id()));
    backend.setSupportedModels(std::move(models));
}

void SettingsIntegrationsContent::removeModel(LLMBackend& backend, const LLMModelNew& model) {
    auto models = backend.supportedModels();
    const std::string id = model.id();
    const auto found =
        std::find_if(models.begin(), models.end(), [&](const auto& m) { return m->id() == id; });
    if (found == models.end()) return;
    models.erase(found);
    backend.setSupportedModels(std::move(models));
}

void SettingsIntegrationsContent::setKey(LLMBackend& backend, const std::string& key) {
    backend.setKey(key);
    registry_.storeKey(backend);
    // A key lets its backend's models answer.
    registry_.announceEdit();
}

void SettingsIntegrationsContent::saveRegistry() const {
    registry_.save(file_);
}

QString SettingsIntegrationsContent::modelsAddress(const LLMBackend& backend) {
    return QString::fromStdString(backend.scheme() + "://" + backend.host() + ":" +
                                  std::to_string(backend.port()) + backend.path() + "/models");
}

std::optional<ModelList> SettingsIntegrationsContent::modelsFromReply(const QByteArray& body,
                                                                      const std::string& backendID) {
    const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto data = json.find("data");
    if (data == json.end() || !data->is_array()) return std::nullopt;
    ModelList models;
    for (const auto& element : *data) {
        if (!element.is_object()) return std::nullopt;
        const auto id = element.find("id"), object = element.find("object");
        if (id == element.end() || !id->is_string() || object == element.end() || !object->is_string())
            return std::nullopt;
        const auto name = id->get<std::string>();
        models.push_back(std::make_shared<LLMModelNew>(name, name, backendID, ReasoningEffort::minimal));
    }
    return models;
}

void SettingsIntegrationsContent::fetchModels(const std::shared_ptr<LLMBackend>& backend) {
    const QUrl address(modelsAddress(*backend), QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty()) return;
    // The reply holds the backend, not the page.
    QNetworkReply* reply = network().get(QNetworkRequest(address));
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, backend, registry = QPointer(&registry_)] {
                         reply->deleteLater();
                         if (reply->error() != QNetworkReply::NoError &&
                             reply->error() < QNetworkReply::ContentAccessDenied)
                             return;
                         if (auto models = modelsFromReply(reply->readAll(), backend->id())) {
                             backend->setSupportedModels(std::move(*models));
                             if (registry) registry->announceEdit();
                         }
                     });
}

bool SettingsIntegrationsContent::sendsKeyInTheClear(const LLMBackend& backend) {
    if (QString::fromStdString(backend.scheme()).compare(QStringLiteral("http"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = QString::fromStdString(backend.host());
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return false;
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

}  // namespace tavrinox
