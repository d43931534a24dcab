#include "webengine/module/WebWindowsServer.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <chrono>

#include "common/Log.h"
#include "extensions/WebWindowsCoding.h"
#include "extensions/windows/ExtensionWindows.h"
#include "tour/intro/IntroController.h"
#include "ui/WebEngineIdle.h"

using nlohmann::json;

namespace tavrinox::extensions {

namespace {

// The app answers on its main thread; a busy one still does within this.
constexpr auto answerLimit = std::chrono::seconds(5);

template <typename T>
std::optional<T> answerAs(const std::optional<json>& answer) {
    if (!answer || answer->is_null()) return std::nullopt;
    try {
        return answer->get<T>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

WebWindowsServer::WebWindowsServer(int descriptor)
    : link_(new WebWindowsLink(
          descriptor,
          [this](const std::string& method, const json& params) { return handle(method, params); }, this)) {
    // The app went: so do its windows.
    link_->ended = [] { QCoreApplication::exit(0); };
    windows_ = std::make_unique<ExtensionWindows>(*this, services());
    WebEngineIdle::shared().onRelease([this] { idle(); });
}

WebWindowsServer::~WebWindowsServer() {
    WebEngineIdle::shared().onRelease(nullptr);
    windows_.reset();
}

std::optional<json> WebWindowsServer::ask(const std::string& method, const json& params) {
    return link_->askAndWait(method, params, answerLimit);
}

void WebWindowsServer::idle() {
    if (!answerAs<bool>(ask("mayEnd")).value_or(false)) return;
    qCInfo(mnemix::OSLog::lifecycle(), "web windows: the last one closed; this process ends");
    link_->flush();
    QCoreApplication::exit(0);
}

std::optional<WindowExtension> WebWindowsServer::windowExtension(const std::string& id) const {
    const auto it = extensions_.find(id);
    if (it == extensions_.end()) return std::nullopt;
    return it->second;
}

void WebWindowsServer::publishEvent(const std::string& extensionID, const std::string& event,
                                    const std::optional<json>& data) {
    json params{{"extensionID", extensionID}, {"event", event}};
    if (data) params["data"] = *data;
    link_->tell("publish", params);
}

json WebWindowsServer::handle(const std::string& method, const json& params) {
    if (method == "render") {
        const std::string extensionID = params.at("extensionID").get<std::string>();
        extensions_.insert_or_assign(extensionID, WindowExtension::fromJSON(params.at("extension")));
        return {{"windowID", windows_->render(HTMLMessage::decode(params.at("message")), extensionID)}};
    }
    if (method == "close") {
        windows_->close(params.at("window").get<std::int64_t>(), params.at("extensionID").get<std::string>());
        return nullptr;
    }
    if (method == "closeWindows") {
        windows_->closeWindows(params.at("extensionID").get<std::string>());
        return nullptr;
    }
    if (method == "shown") {
        const auto it = shown_.find(params.at("token").get<std::int64_t>());
        if (it == shown_.end()) return nullptr;
        auto shown = std::move(it->second);
        shown_.erase(it);
        if (shown) shown();
        return nullptr;
    }
    if (method == "intro") {
        IntroServices intro;
        intro.embedAddress = QUrl(QString::fromStdString(params.value("embedAddress", std::string())));
        intro.playerAPIAddress =
            QUrl(QString::fromStdString(params.value("playerAPIAddress", std::string())));
        intro.track = [this](const std::string& name) { link_->tell("track", {{"name", name}}); };
        intro.retainDock = [this] { link_->tell("introOpened"); };
        intro.releaseDock = [this] { link_->tell("introClosed"); };
        // The hint after it is the app's.
        IntroController::show(false, std::move(intro));
        return nullptr;
    }
    throw ExtensionError(ExtensionError::Kind::unsupported, "unknown request " + method);
}

ExtensionWindowServices WebWindowsServer::services() {
    ExtensionWindowServices s;
    s.timelineWindow = [] { return nullptr; };
    s.timelineElsewhere = [this]() -> std::optional<ExtensionWindowServices::Timeline> {
        const auto answer = ask("timeline");
        if (!answer || !answer->is_object()) return std::nullopt;
        return ExtensionWindowServices::Timeline{answer->value("window", std::uint64_t(0)),
                                                 answer->value("level", 0)};
    };
    s.callUIExtension = [this] { return answerAs<std::string>(ask("callUIExtension")); };
    s.toggleCallDetails = [this] { link_->tell("toggleCallDetails"); };
    s.dockRetain = [this](std::function<void()> shown) {
        const std::int64_t token = nextToken_++;
        shown_[token] = std::move(shown);
        link_->tell("dockRetain", {{"token", token}});
    };
    s.dockRelease = [this] { link_->tell("dockRelease"); };
    s.alwaysOnTopWindows = [this] {
        return answerAs<std::map<std::string, bool>>(ask("alwaysOnTop"))
            .value_or(std::map<std::string, bool>());
    };
    s.setAlwaysOnTopWindows = [this](std::map<std::string, bool> windows) {
        link_->tell("setAlwaysOnTop", {{"windows", windows}});
    };
    s.savedFrame = [this](const std::string& key) {
        return answerAs<std::string>(ask("savedFrame", {{"key", key}}));
    };
    s.saveFrame = [this](const std::string& key, const std::string& frame) {
        link_->tell("saveFrame", {{"key", key}, {"frame", frame}});
    };
    s.recordingsFolder = [this] {
        return std::filesystem::path(answerAs<std::string>(ask("recordingsFolder")).value_or(std::string()));
    };
    s.currentCall = [this]() -> std::optional<mnemix::Call> {
        const auto answer = ask("currentCall");
        if (!answer || answer->is_null()) return std::nullopt;
        return mnemix::callFromJSON(answer->dump());
    };
    s.callDetailsDate = [this]() -> std::optional<mnemix::Date> {
        const auto seconds = answerAs<double>(ask("callDetailsDate"));
        if (!seconds) return std::nullopt;
        return mnemix::Date::fromTimeIntervalSince1970(*seconds);
    };
    s.currentFrameTime = [this] { return answerAs<std::int64_t>(ask("currentFrameTime")); };
    s.transcript = [this](std::int64_t callID) -> std::optional<std::vector<mnemix::TranscriptionSegment>> {
        const auto answer = ask("transcript", {{"callID", callID}});
        return answer ? transcriptFrom(*answer, callID) : std::nullopt;
    };
    s.showNativeCallUI = [this] { link_->tell("showNativeCallUI"); };
    s.openAsk = [this] { link_->tell("openAsk"); };
    s.showStatus = [this](const QString& text, double seconds) {
        link_->tell("showStatus", {{"text", text.toStdString()}, {"seconds", seconds}});
    };
    // The app shares it and copies the link, as its own menu would.
    s.shareCall = [this](const mnemix::Call& call, std::function<void(std::optional<QUrl>, std::string)>) {
        link_->tell("shareCall", {{"call", json(call)}});
    };
    s.deleteCall = [this](const mnemix::Call& call) {
        link_->tell("deleteCall", {{"call", json(call)}});
        return true;
    };
    // The dialogs, the folders, the browser and the build's branch are this
    // process's own.
    return s;
}

}  // namespace tavrinox::extensions
