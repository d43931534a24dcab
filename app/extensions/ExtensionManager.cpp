#include "extensions/ExtensionManager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QUrl>
#include <algorithm>
#include <fstream>

#include "calls/transcription/SpeechRecognizer.h"
#include "common/MainThread.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavrinox::extensions {

Q_DECLARE_LOGGING_CATEGORY(busLog)

nlohmann::json Message::toJSON() const {
    json out = json::object();
    if (event) out["event"] = *event;
    out["origin"] = origin;
    if (extensionID) out["extensionID"] = *extensionID;
    if (responseID) out["responseID"] = *responseID;
    if (data) out["data"] = *data;
    return out;
}

std::vector<int> leftoverInterpreters(const fs::path& procRoot, const std::string& interpreter) {
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(procRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0 || st.st_uid != getuid()) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string argv0;
        if (!std::getline(in, argv0, '\0')) continue;
        if (argv0 != interpreter) continue;
        try {
            const int pid = std::stoi(name);
            if (pid > 1 && pid != getpid()) pids.push_back(pid);
        } catch (const std::exception&) {
        }
    }
    return pids;
}

ExtensionManager::ExtensionManager() : ExtensionManager(Configuration{}) {}

ExtensionManager::ExtensionManager(Configuration configuration) : configuration_(std::move(configuration)) {
    if (configuration_.resources.empty()) configuration_.resources = mnemix::resourcesFolder();
    requests_.setMaxThreadCount(4);
}

ExtensionManager::~ExtensionManager() {
    shutdown();
}

ExtensionManager& ExtensionManager::shared() {
    static ExtensionManager manager;
    return manager;
}

fs::path ExtensionManager::interpreterPath() const {
    return configuration_.resources / "python3.11" / "python3.11";
}

std::optional<BusAddress> ExtensionManager::busAddress() const {
    std::lock_guard lock(mutex_);
    return address_;
}

void ExtensionManager::endLeftoverExtensionProcesses() {
    const fs::path interpreter = interpreterPath();
    std::error_code ec;
    if (!fs::exists(interpreter, ec)) return;
    for (int pid : leftoverInterpreters("/proc", interpreter.string())) kill(pid, SIGKILL);
}

void ExtensionManager::start() {
    std::lock_guard lifecycle(lifecycleMutex_);
    if (shutDown_) throw ExtensionError::other("The app is quitting");
    endLeftoverExtensionProcesses();
    const fs::path executable = configuration_.resources / "redis-server-universal";
    std::error_code ec;
    if (!fs::exists(executable, ec))
        throw ExtensionError::other("The extension server " + executable.string() + " is missing");
    const fs::path folder = configuration_.busFolder.empty() ? busFolder() : configuration_.busFolder;
    try {
        server_.start(executable, folder);
        client_.open(
            server_.address(), messagesChannel,
            [this](const std::string& payload) { handleIncomingMessage(payload); },
            configuration_.connectAttempts, configuration_.retryDelay, [this] { return server_.running(); });
    } catch (const ExtensionError& error) {
        client_.close();
        const bool exited = !server_.running();
        server_.stop();
        if (exited) throw ExtensionError::other(std::string("The extension server exited: ") + error.what());
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        address_ = server_.address();
    }
    started_ = true;
    qCInfo(busLog, "Extension server connected");
    mnemix::runOnMain([this] {
        if (shutDown_) return;
        loadExtensions();
        enableStoredExtensions();
    });
}

void ExtensionManager::configure(std::function<fs::path()> extensionsFolder, std::function<bool()> signedIn,
                                 std::function<void(const std::string&, const std::string&)> alert) {
    configuration_.extensionsFolder = std::move(extensionsFolder);
    configuration_.signedIn = std::move(signedIn);
    configuration_.alert = std::move(alert);
}

Extension::Services ExtensionManager::extensionServices() {
    Extension::Services services;
    services.interpreter = interpreterPath();
    services.bus = [this] { return busAddress(); };
    services.alert = configuration_.alert;
    services.saveEnabledState = [](bool enabled, const fs::path& folder) {
        auto& defaults = platform::UserDefaults::standard();
        auto stored = defaults.stringArrayValue("enabledExtensions").value_or(std::vector<std::string>{});
        const std::string url =
            QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString();
        std::erase(stored, url);
        if (enabled) stored.push_back(url);
        platform::DefaultsValue::Array array(stored.begin(), stored.end());
        defaults.set("enabledExtensions", array);
    };
    return services;
}

std::vector<std::shared_ptr<Extension>> ExtensionManager::loadFolder(const fs::path& folder,
                                                                     bool isPilvarExtension) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    std::vector<std::shared_ptr<Extension>> loaded;
    for (const auto& entry : entries)
        if (auto extension = Extension::load(entry, isPilvarExtension, extensionServices()))
            loaded.push_back(std::move(extension));
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const auto& a, const auto& b) { return a->name() < b->name(); });
    return loaded;
}

void ExtensionManager::loadExtensions() {
    if (didLoadExtensions_) return;
    didLoadExtensions_ = true;
    if (!configuration_.signedIn || !configuration_.signedIn() || !configuration_.extensionsFolder) return;
    const fs::path folder = configuration_.extensionsFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        qCWarning(busLog, "Cannot create the Extensions folder: %s", ec.message().c_str());
        return;
    }
    privateExtensions_ = loadFolder(folder, false);
    pilvarExtensions_ = loadFolder(folder / ".pilvar", true);
    for (const auto& extension : pilvarExtensions_) extension->setEnabled(true);
}

void ExtensionManager::enableStoredExtensions() {
    const auto stored = platform::UserDefaults::standard().stringArrayValue("enabledExtensions");
    if (!stored) return;
    for (const auto& url : *stored) {
        for (const auto& extension : privateExtensions_) {
            if (QUrl::fromLocalFile(QString::fromStdString(extension->url().string()))
                    .toString()
                    .toStdString() == url) {
                extension->setEnabled(true);
                break;
            }
        }
    }
}

void ExtensionManager::stopExtensions() {
    for (const auto& extension : privateExtensions_) extension->stop();
    for (const auto& extension : pilvarExtensions_) extension->stop();
}

void ExtensionManager::shutdown() {
    if (shutDown_.exchange(true)) return;
    std::lock_guard lifecycle(lifecycleMutex_);
    qCInfo(busLog, "ExtensionManager.shutdown()");
    // The connections first, so that the server's end is no lost connection.
    client_.close();
    server_.stop();
    requests_.waitForDone();
    if (mnemix::isMainThread()) stopExtensions();
    std::lock_guard lock(mutex_);
    address_.reset();
}

void ExtensionManager::send(const std::string& channel, const std::string& bytes, const char* failureFormat) {
    // Before the bus was ever up (signed out, or start failed) there is
    // nothing to lose: the recorder's broadcasts are dropped quietly.
    if (!client_.publish(channel, bytes) && started_)
        qCWarning(busLog, failureFormat, "Redis connection lost");
}

void ExtensionManager::publish(const Message& message, const std::string& channel) {
    std::string bytes;
    try {
        bytes = message.toJSON().dump();
    } catch (const json::exception& error) {
        qCWarning(busLog, "Error encoding extension message: %s", error.what());
        return;
    }
    send(channel, bytes, "Error encoding extension message: %s");
}

void ExtensionManager::publishJSON(const std::string& extensionID, const std::optional<std::string>& event,
                                   const std::optional<std::string>& responseID,
                                   const std::optional<nlohmann::json>& data) {
    Message message;
    message.event = event;
    message.extensionID = extensionID;
    message.responseID = responseID;
    message.data = data ? *data : json(nullptr);
    publish(message);
}

void ExtensionManager::publish(const std::string& channel, const std::string& bytes) {
    send(channel, bytes, "Error publishing data to Redis channel: %s");
}

void ExtensionManager::handleIncomingMessage(const std::string& payload) {
    json message;
    try {
        message = json::parse(payload);
    } catch (const json::exception& error) {
        qCInfo(busLog, "Error handing incoming message: %s", error.what());
        return;
    }
    if (!message.is_object()) return;
    const auto text = [&](const char* key) -> const std::string* {
        const auto it = message.find(key);
        return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* event = text("event");
    const std::string* origin = text("origin");
    const std::string* extensionID = text("extensionID");
    if (!event || !origin || !extensionID || *origin != "extension") return;
    std::optional<std::string> responseID;
    if (const std::string* id = text("responseID")) responseID = *id;
    std::optional<std::string> data;
    if (const auto it = message.find("data"); it != message.end()) data = it->dump();
    if (shutDown_) return;
    requests_.start([this, event = *event, extensionID = *extensionID, responseID, data] {
        handleRequest(event, extensionID, responseID, data);
    });
}

void ExtensionManager::handleRequest(const std::string& event, const std::string& extensionID,
                                     const std::optional<std::string>& responseID,
                                     const std::optional<std::string>& data) {
    if (!responseID) return;
    Message answer;
    answer.extensionID = extensionID;
    answer.responseID = responseID;
    try {
        const std::optional<json> result = handleBridgeMessage(extensionID, event, data);
        answer.data = result ? *result : json("OK");
    } catch (const ExtensionError& error) {
        answer.data = json{{"error", error.textualForm()}};
    } catch (const std::exception& error) {
        answer.data = json{{"error", std::string(error.what())}};
    }
    publish(answer);
}

std::optional<json> ExtensionManager::handleBridgeMessage(const std::string& extensionID,
                                                          const std::string& method,
                                                          const std::optional<std::string>& data) {
    if (method == "extension.register") {
        handleRegister(extensionID, data);
        return std::nullopt;
    }
    if (method == "sql.runSQL") return handleRunSQLRequest(data);
    // The families this host answers itself know only their own names; the
    // "ui." requests come with the extension windows.
    if (method.rfind("extension.", 0) == 0 || method.rfind("sql.", 0) == 0 || method.rfind("ui.", 0) == 0)
        throw ExtensionError(ExtensionError::Kind::unsupported);
    RequestHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = extensionAPI_;
    }
    if (!handler) throw ExtensionError(ExtensionError::Kind::unsupported);
    return handler(extensionID, method, data);
}

void ExtensionManager::setExtensionAPIHandler(RequestHandler handler) {
    std::lock_guard lock(mutex_);
    extensionAPI_ = std::move(handler);
}

}  // namespace tavrinox::extensions
