#include "extensions/ExtensionManager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <fstream>

#include "calls/transcription/SpeechRecognizer.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "extensions/WebEngineModule.h"
#include "platform/LogFile.h"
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

namespace {

bool isInside(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal(), f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    return pi != p.end();
}

}  // namespace

std::vector<int> leftoverInterpreters(const fs::path& procRoot, const std::string& interpreter,
                                      const fs::path& extensionsFolder) {
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(procRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0 || st.st_uid != getuid()) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string argv0, script;
        if (!std::getline(in, argv0, '\0') || !std::getline(in, script, '\0')) continue;
        if (argv0 != interpreter || !isInside(script, extensionsFolder)) continue;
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
    requests_.setName("ExtensionManager.requests");
    requests_.setMaxConcurrentOperationCount(4);
}

ExtensionManager::~ExtensionManager() {
    // After the shutdown: no worker copies the token any more.
    shutdown();
    alive_.reset();
    windowLink_.reset();
    delete windows_.data();
}

ExtensionWindowHost* ExtensionManager::windows() {
    if (windows_) return windows_;
    auto* web = webEngineModule();
    if (!web) return nullptr;
    windows_ = web->makeExtensionWindows(*this, windowServices_, QCoreApplication::instance());
    return windows_;
}

std::optional<WindowExtension> ExtensionManager::windowExtension(const std::string& id) const {
    const auto extension = extensionWithId(id);
    if (!extension) return std::nullopt;
    return WindowExtension{extension->id(), extension->name(), extension->capabilities()};
}

std::shared_ptr<Extension> ExtensionManager::extensionWithId(const std::string& id) const {
    for (const auto* list : {&privateExtensions_, &pilvarExtensions_})
        for (const auto& extension : *list)
            if (extension->id() == id) return extension;
    return nullptr;
}

std::shared_ptr<Extension> ExtensionManager::pilvarExtensionWithId(const std::string& id) const {
    for (const auto& extension : pilvarExtensions_)
        if (extension->id() == id) return extension;
    return nullptr;
}

std::shared_ptr<Extension> ExtensionManager::registerPilvarExtension(const fs::path& folder) {
    auto extension = Extension::load(folder, true, extensionServices());
    if (!extension)
        throw ExtensionError(ExtensionError::Kind::importErr,
                             "Invalid extension. Please check manifest.json for errors");
    adopt(extension);
    for (auto& existing : pilvarExtensions_)
        if (existing->id() == extension->id()) return existing = extension;
    pilvarExtensions_.push_back(extension);
    return extension;
}

namespace {

// The product's own extensions the user switched off, by folder name.
constexpr const char* turnedOffKey = "disabledPilvarExtensions";

}  // namespace

bool ExtensionManager::userTurnedOff(const Extension& extension) const {
    const auto off = platform::UserDefaults::standard().stringArrayValue(turnedOffKey);
    return off && std::find(off->begin(), off->end(), extension.url().filename().string()) != off->end();
}

void ExtensionManager::adopt(const std::shared_ptr<Extension>& extension) {
    const auto closeWindows = [this, id = extension->id()] {
        if (windows_) windows_->closeWindows(id);
    };
    QObject::connect(extension.get(), &Extension::willTerminate, windowLink_.get(), closeWindows);
    QObject::connect(extension.get(), &Extension::ended, windowLink_.get(), closeWindows);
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
    if (!fs::exists(interpreter, ec) || !configuration_.extensionsFolder) return;
    fs::path folder;
    try {
        folder = configuration_.extensionsFolder();
    } catch (const std::exception& error) {
        qCWarning(busLog, "No leftover extensions ended: %s", error.what());
        return;
    }
    for (int pid : leftoverInterpreters("/proc", interpreter.string(), folder)) {
        qCWarning(busLog, "A leftover extension program (pid %d) of an earlier run is ended", pid);
        kill(pid, SIGKILL);
    }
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
    server_.keepRunning(
        [this, alive = std::weak_ptr<int>(alive_)](const std::string& cause, bool shortLived) {
            mnemix::runOnMain([this, alive, cause, shortLived] {
                if (!alive.expired() && !shutDown_) serverEnded(cause, shortLived);
            });
        });
    {
        std::lock_guard lock(mutex_);
        address_ = server_.address();
    }
    started_ = true;
    qCInfo(busLog, "Extension server connected");
    mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired() || shutDown_) return;
        try {
            loadExtensions();
        } catch (const std::exception& error) {
            qCWarning(busLog, "Cannot load the extensions: %s", error.what());
            return;
        }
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
    services.helperModule = configuration_.resources / "pilvar.py";
    services.bus = [this] { return busAddress(); };
    services.busTroubled = [this] { return busTroubled(); };
    services.retryBus = [this] { retryBus(); };
    services.timers = configuration_.timers;
    services.alert = configuration_.alert;
    services.saveEnabledState = [](bool enabled, const fs::path& folder) {
        auto& defaults = platform::UserDefaults::standard();
        if (folder.parent_path().filename() == ".pilvar") {
            auto off = defaults.stringArrayValue(turnedOffKey).value_or(std::vector<std::string>{});
            std::erase(off, folder.filename().string());
            if (!enabled) off.push_back(folder.filename().string());
            defaults.set(turnedOffKey, platform::DefaultsValue::Array(off.begin(), off.end()));
            return;
        }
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

namespace {

void sortByName(std::vector<std::shared_ptr<Extension>>& extensions) {
    std::stable_sort(extensions.begin(), extensions.end(),
                     [](const auto& a, const auto& b) { return a->name() < b->name(); });
}

}  // namespace

fs::path ExtensionManager::extensionsFolder() const {
    if (!configuration_.extensionsFolder) throw ExtensionError::other("No Extensions folder");
    return configuration_.extensionsFolder();
}

// Throws when the folder cannot be listed; entries that hold no extension
// are skipped.
std::vector<std::shared_ptr<Extension>> ExtensionManager::loadFolder(const fs::path& folder,
                                                                     bool isPilvarExtension) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    std::vector<std::shared_ptr<Extension>> loaded;
    for (const auto& entry : entries)
        if (auto extension = Extension::load(entry, isPilvarExtension, extensionServices())) {
            adopt(extension);
            loaded.push_back(std::move(extension));
        }
    return loaded;
}

std::vector<std::shared_ptr<Extension>> ExtensionManager::loadPrivateExtensions() {
    const fs::path folder = extensionsFolder();
    fs::create_directories(folder);
    return loadFolder(folder, false);
}

std::vector<std::shared_ptr<Extension>> ExtensionManager::loadPilvarExtensions() {
    const fs::path folder = extensionsFolder() / ".pilvar";
    if (!fs::exists(fs::symlink_status(folder))) fs::create_directories(folder);
    return loadFolder(folder, true);
}

void ExtensionManager::loadExtensions() {
    if (didLoadExtensions_) return;
    if (!configuration_.signedIn || !configuration_.signedIn() || !configuration_.extensionsFolder) {
        didLoadExtensions_ = true;
        return;
    }
    try {
        privateExtensions_ = loadPrivateExtensions();
    } catch (...) {
        didLoadExtensions_ = true;
        throw;
    }
    sortByName(privateExtensions_);
    didLoadExtensions_ = true;
    pilvarExtensions_ = loadPilvarExtensions();
    sortByName(pilvarExtensions_);
    // The product's own run, unless the user switched one off.
    for (const auto& extension : pilvarExtensions_)
        if (!userTurnedOff(*extension)) extension->setEnabled(true);
    if (afterLoad_) afterLoad_();
}

void ExtensionManager::refreshExtensions(bool reloadBuiltIn) {
    const auto found = loadPrivateExtensions();
    const auto listedIn = [](const std::vector<std::shared_ptr<Extension>>& list,
                             const Extension& extension) {
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& other) { return other->url() == extension.url(); });
    };
    std::vector<std::shared_ptr<Extension>> added;
    for (const auto& extension : found)
        if (!listedIn(privateExtensions_, *extension)) added.push_back(extension);
    std::erase_if(privateExtensions_, [&](const auto& extension) { return !listedIn(found, *extension); });
    privateExtensions_.insert(privateExtensions_.end(), added.begin(), added.end());
    sortByName(privateExtensions_);
    if (!reloadBuiltIn) return;
    auto pilvar = loadPilvarExtensions();
    sortByName(pilvar);
    pilvarExtensions_ = std::move(pilvar);
}

std::shared_ptr<Extension> ExtensionManager::createExtension() {
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const fs::path folder = extensionsFolder() / id;
    fs::create_directories(folder);
    // It needs what this app offers: the running version, as the library
    // compares it.
    if (!Extension::writeManifest(folder / "manifest.json",
                                  {id, "My Extension", "Add a description here", "0.1.0",
                                   QCoreApplication::applicationVersion().toStdString()}))
        throw ExtensionError::other("Could not write " + (folder / "manifest.json").string());
    auto extension = Extension::load(folder, false, extensionServices());
    if (!extension) throw ExtensionError::other("Failed to read new extension from disk");
    adopt(extension);
    privateExtensions_.push_back(extension);
    sortByName(privateExtensions_);
    const auto& workflows = extensionWorkflows();
    auto scripts = extension->scripts();
    scripts.push_back(workflows.make("Default Workflow"));
    extension->setScripts(scripts);
    std::string error;
    if (!workflows.save(folder, scripts, &error)) throw ExtensionError::other(error);
    return extension;
}

std::vector<std::pair<std::string, Extension::Function>> ExtensionManager::functions(
    Extension::Capability capability) const {
    std::vector<std::pair<std::string, Extension::Function>> found;
    for (const auto& extension : privateExtensions_) {
        if (!extension->enabled()) continue;
        const auto it = extension->capabilities().find(capability);
        if (it == extension->capabilities().end()) continue;
        for (const auto& function : it->second) found.emplace_back(extension->id(), function);
    }
    return found;
}

std::vector<ExtensionFunction> ExtensionManager::functionEntries(Extension::Capability capability) const {
    std::vector<ExtensionFunction> entries;
    for (auto& [id, function] : functions(capability))
        entries.push_back({id, function.title, function.event});
    return entries;
}

bool ExtensionManager::hasFunctions(Extension::Capability capability) const {
    return std::any_of(privateExtensions_.begin(), privateExtensions_.end(), [&](const auto& extension) {
        const auto it = extension->capabilities().find(capability);
        return it != extension->capabilities().end() && !it->second.empty();
    });
}

tavrinox::Workflows ExtensionManager::allScripts() const {
    tavrinox::Workflows scripts;
    for (const auto* list : {&privateExtensions_, &pilvarExtensions_})
        for (const auto& extension : *list)
            scripts.insert(scripts.end(), extension->scripts().begin(), extension->scripts().end());
    return scripts;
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

bool ExtensionManager::busTroubled() const {
    if (!started_ || shutDown_) return false;
    if (!client_.connected()) return true;
    // The programs notice a loss later than the app, and come back later.
    const auto lost = client_.lastLoss();
    return lost && std::chrono::steady_clock::now() - *lost < std::chrono::seconds(10);
}

void ExtensionManager::armServerTimer(double seconds) {
    if (!serverTimer_) {
        const mnemix::MainTimerFactory timers =
            configuration_.timers ? configuration_.timers : mnemix::MainTimerFactory(mnemix::makeQtMainTimer);
        serverTimer_ = timers([this] {
            if (shutDown_) return;
            serverGivenUp_ = false;
            server_.launchAgain();
        });
    }
    serverTimer_->start(seconds);
}

void ExtensionManager::serverEnded(const std::string& cause, bool shortLived) {
    // One that ran a while died of something new: counted, and told, anew.
    if (!shortLived) {
        serverFailures_ = 0;
        serverAlerted_ = false;
    }
    ++serverFailures_;
    if (serverFailures_ <= configuration_.serverRestartLimit) {
        // A server that keeps dying is started less and less often.
        const double delay = std::min(0.5 * double(1 << std::min(serverFailures_ - 1, 6)), 30.0);
        qCWarning(busLog, "The extension server ended (%s); it is started again in %g s", cause.c_str(),
                  delay);
        armServerTimer(delay);
        return;
    }
    serverGivenUp_ = true;
    serverFailures_ = 0;
    const fs::path log =
        configuration_.logFile.empty() ? platform::defaultLogFilePath() : configuration_.logFile;
    qCCritical(busLog,
               "The extension server ended %d times in a row within 10 s of its start (the last: %s): "
               "extensions cannot reach the app; it is tried again in %g minutes or when an extension is "
               "turned on",
               configuration_.serverRestartLimit + 1, cause.c_str(), configuration_.serverRetryLater / 60);
    armServerTimer(configuration_.serverRetryLater);
    if (serverAlerted_) return;
    serverAlerted_ = true;
    if (configuration_.alert)
        configuration_.alert(
            "Extensions Stopped",
            "The extension server stopped and could not be started again, so extensions cannot "
            "reach Pilvar. Pilvar tries again in " +
                std::to_string(int(configuration_.serverRetryLater / 60)) +
                " minutes, or when you turn an extension on.\n\nDetails are in the log: " + log.string());
}

void ExtensionManager::retryBus() {
    if (!serverGivenUp_ || shutDown_) return;
    qCInfo(busLog, "The extension server is tried again: an extension was turned on");
    serverGivenUp_ = false;
    if (serverTimer_) serverTimer_->stop();
    server_.launchAgain();
}

void ExtensionManager::stopExtensions() {
    for (const auto* list : {&privateExtensions_, &pilvarExtensions_})
        for (const auto& extension : *list) extension->stop();
    // One grace for all of them, then whatever is left is killed.
    const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(Extension::stopGraceMs);
    for (const auto* list : {&privateExtensions_, &pilvarExtensions_})
        for (const auto& extension : *list) extension->waitForStopped(killAt);
}

void ExtensionManager::shutdown() {
    if (shutDown_.exchange(true)) return;
    std::lock_guard lifecycle(lifecycleMutex_);
    qCInfo(busLog, "ExtensionManager.shutdown()");
    // The connections first, so that the server's end is no lost connection.
    client_.close();
    server_.stop();
    requests_.waitUntilAllOperationsAreFinished();
    if (mnemix::isMainThread()) {
        serverTimer_.reset();
        stopExtensions();
        delete windows_.data();
    }
    std::lock_guard lock(mutex_);
    address_.reset();
}

void ExtensionManager::send(const std::string& channel, const std::string& bytes) {
    // Before the bus was ever up (signed out, or start failed) there is
    // nothing to lose: the recorder's broadcasts are dropped quietly.
    if (client_.publish(channel, bytes)) {
        warnedLoss_ = false;
        return;
    }
    // Once for each loss: the connection comes back by itself, and what
    // fits the queue meanwhile goes out then.
    if (started_ && !shutDown_ && !warnedLoss_.exchange(true))
        qCWarning(busLog,
                  "Messages for the extensions are dropped (the first on \"%s\"): the extension bus is "
                  "down and %zu bytes wait for it already",
                  channel.c_str(), BusClient::queueLimit);
}

namespace {

// Answered instead of an answer longer than the bus carries.
ExtensionError tooLargeAnswer(std::size_t bytes) {
    return ExtensionError::other("The answer of " + std::to_string(bytes) +
                                 " bytes is larger than the bus carries (" + std::to_string(busMessageLimit) +
                                 " bytes)");
}

}  // namespace

void ExtensionManager::publish(const Message& message, const std::string& channel) {
    std::string bytes;
    try {
        bytes = message.toJSON().dump();
    } catch (const json::exception& error) {
        qCWarning(busLog, "Error encoding extension message: %s", error.what());
        return;
    }
    if (bytes.size() > busMessageLimit) {
        qCWarning(busLog, "An extension message of %zu bytes is not sent: the bus carries at most %zu",
                  bytes.size(), busMessageLimit);
        // The asker still learns why, in the answer's usual place.
        if (!message.responseID) return;
        Message refusal = message;
        refusal.data = json{{"error", tooLargeAnswer(bytes.size()).textualForm()}};
        bytes = refusal.toJSON().dump();
    }
    send(channel, bytes);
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

void ExtensionManager::publishEvent(const std::string& extensionID, const std::string& event,
                                    const std::optional<nlohmann::json>& data) {
    Message message;
    message.event = event;
    message.extensionID = extensionID;
    message.data = data;
    publish(message);
}

void ExtensionManager::publish(const std::string& channel, const std::string& bytes) {
    send(channel, bytes);
}

void ExtensionManager::handleIncomingMessage(const std::string& payload) {
    // The server refuses longer commands; this guards a server set up
    // otherwise.
    if (payload.size() > busMessageLimit) {
        qCInfo(busLog, "Error handing incoming message: %zu bytes, more than the bus carries",
               payload.size());
        return;
    }
    json message;
    try {
        message = mnemix::parseBoundedJSON(payload);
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
    requests_.addOperation([this, event = *event, extensionID = *extensionID, responseID, data] {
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
    if (method == "sql.runSQL") {
        // Who read the databases, never what: the query may name private data.
        qCInfo(busLog, "Extension %s runs an SQL query", extensionID.c_str());
        return handleRunSQLRequest(data);
    }
    if (method == "ui.renderHTML" || method == "ui.closeWindow")
        return handleWindowRequest(extensionID, method, data);
    if (isUIRequest(method)) return handleUIRequest(extensionID, method, data);
    // The families this host answers itself know only their own names; the
    // "ui." window requests come with the extension windows.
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
