#include "workflows/api/ExtensionAPI.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QPixmap>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>

#include "alerts/ModalAlert.h"
#include "analytics/AnalyticsManager.h"
#include "ask/LLMRegistry.h"
#include "calls/CallDetailsModel.h"
#include "calls/CallShare.h"
#include "calls/ExtrasData.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "edgedb/EdgeDB.h"
#include "extensions/ExtensionManager.h"
#include "extensions/RequestPayload.h"
#include "frames/SharedFrameReader.h"
#include "menubar/OverlayStatusManager.h"
#include "monitor/SystemMonitor.h"
#include "monitor/WorkspaceApplications.h"
#include "ocr/TextRecognizer.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"
#include "ui/BundleIdentifier.h"
#include "workflows/api/AXNodeCache.h"

using nlohmann::json;
using tavrinox::extensions::ExtensionError;
using tavrinox::extensions::parseData;
using tavrinox::extensions::PayloadReader;

namespace tavrinox::extensionapi {

Q_LOGGING_CATEGORY(apiLog, "tavrinox.extensionapi")

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The 36-character form, either letter case; anything else fails decoding.
std::optional<QUuid> uuidText(const PayloadReader& reader, const char* key) {
    const auto text = reader.text(key);
    if (!text) return std::nullopt;
    static const QRegularExpression form(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$");
    const QString value = QString::fromStdString(*text);
    if (!form.match(value).hasMatch())
        throw ExtensionError::other(std::string("dataCorrupted: \"") + key + "\" must be a UUID");
    return QUuid::fromString(value);
}

std::string canonical(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

std::int32_t requiredPid(const PayloadReader& reader) {
    const auto pid = reader.integer("pid");
    if (!pid) throw ExtensionError::other("dataCorrupted: \"pid\" is missing");
    if (*pid < INT32_MIN || *pid > INT32_MAX)
        throw ExtensionError::other("dataCorrupted: \"pid\" must be a 32-bit integer");
    return static_cast<std::int32_t>(*pid);
}

ExtensionAPI::ExtensionAPI(extensions::ExtensionManager& manager, Services services)
    : manager_(manager), services_(std::move(services)), axNodes_(std::make_unique<AXNodeCache>()) {
    if (!services_.analytics)
        services_.analytics = []() -> AnalyticsClient& { return AnalyticsManager::shared().analytics(); };
    if (!services_.runningApplications)
        services_.runningApplications = mnemix::WorkspaceApplications::current;
    if (!services_.registry) services_.registry = []() -> LLMRegistry& { return LLMRegistry::shared(); };
    if (!services_.edgeDB) services_.edgeDB = []() -> edgedb::EdgeDB& { return edgedb::EdgeDB::shared(); };
    if (!services_.callDetails)
        services_.callDetails = []() -> CallDetailsModel& { return CallDetailsModel::shared(); };
    if (!services_.updateCallTitle)
        services_.updateCallTitle = [](const mnemix::Call& call, std::function<void(bool)> confirmed) {
            const auto communicator = theXPCManager().recorderCommunicator();
            if (!communicator) return false;
            communicator->updateCallTitle(
                nlohmann::json(call),
                [confirmed = std::move(confirmed)](bool ok, const RequestError&) { confirmed(ok); });
            return true;
        };
    if (!services_.getCall)
        services_.getCall = [](std::int64_t id) { return mnemix::ExtrasData::shared().getCall(id); };
    if (!services_.shareCall)
        // The user answered the extension's question, which said what
        // leaves: no second one.
        services_.shareCall = [](const mnemix::Call& call,
                                 std::function<void(std::optional<QUrl>, std::string)> done) {
            shareAgreedCall(call, std::move(done));
        };
    if (!services_.showStatus)
        services_.showStatus = [](const QString& text, double seconds) {
            OverlayStatusManager::shared().showStatus(text, {}, seconds);
        };
    if (!services_.askToShareCall)
        services_.askToShareCall = [](const std::string& extension, const mnemix::Call& call,
                                      std::function<void(bool)> answered) {
            showAlert("The extension \"" + extension + "\" wants to share the call \"" +
                          call.title.value_or(call.appName) + "\". " + callShareQuestion(call).toStdString() +
                          " The link is copied. Share it?",
                      {"Share", "Don't Share"},
                      [answered](int response) { answered(response == firstButtonReturn); });
        };
    if (!services_.activityDB) services_.activityDB = [] { return mnemix::SystemMonitor::shared().db(); };
    if (!services_.recognizeTextLines)
        services_.recognizeTextLines = [](const QImage& image) {
            // One engine per request: an engine belongs to one thread.
            mnemix::TesseractRecognizer recognizer;
            std::vector<std::string> lines;
            for (const auto& line : recognizer.detectText(image)) lines.push_back(line.text);
            return lines;
        };
    if (!services_.appIconPNG)
        services_.appIconPNG = [](const std::string& bundleID) -> std::optional<QByteArray> {
            const auto icon = BundleIdentifier(bundleID).icon();
            if (!icon) return std::nullopt;
            const auto sizes = icon->availableSizes();
            const QPixmap pixmap = icon->pixmap(sizes.isEmpty() ? QSize(128, 128) : sizes.last());
            QByteArray png;
            QBuffer buffer(&png);
            if (pixmap.isNull() || !pixmap.save(&buffer, "PNG")) return std::nullopt;
            return png;
        };
    if (!services_.frameReader)
        services_.frameReader = []() -> mnemix::FrameReader& { return sharedFrameReader(); };
    if (!services_.askToRecordCall)
        services_.askToRecordCall = [](const std::string& extension, std::int32_t pid,
                                       std::function<void(bool)> answered) {
            showAlert("The extension \"" + extension + "\" wants to record the call of process " +
                          std::to_string(pid) + ". Allow it to start recording?",
                      {"Allow", "Don't Allow"},
                      [answered](int response) { answered(response == firstButtonReturn); });
        };
    if (!services_.startCallRecording)
        services_.startCallRecording = [](std::int32_t pid,
                                          std::function<void(std::optional<std::string>)> reply) {
            const auto communicator = theXPCManager().recorderCommunicator();
            const auto service = communicator ? communicator->service() : nullptr;
            if (!service) return false;
            service->startCallRecordingWithPid(pid, std::move(reply));
            return true;
        };
    if (!services_.stopCallRecording)
        services_.stopCallRecording = [](std::int32_t pid) {
            const auto communicator = theXPCManager().recorderCommunicator();
            if (const auto service = communicator ? communicator->service() : nullptr)
                service->stopCallRecordingWithPid(pid, [] {});
        };
}

ExtensionAPI::~ExtensionAPI() {
    manager_.setExtensionAPIHandler({});
}

void ExtensionAPI::install() {
    manager_.setExtensionAPIHandler(
        [this](const std::string& extensionID, const std::string& method,
               const std::optional<std::string>& data) { return handle(extensionID, method, data); });
}

std::optional<json> ExtensionAPI::handle(const std::string& extensionID, const std::string& method,
                                         const std::optional<std::string>& data) {
    if (method == "quillonScript.run" || method == "workflow.run") return handleWorkflowRunRequest(data);
    if (startsWith(method, "ai.")) {
        if (method != "ai.query") throw ExtensionError(ExtensionError::Kind::unsupported);
        return handleAIQueryRequest(extensionID, data);
    }
    if (startsWith(method, "system.")) return handleSystemAPIRequest(method);
    if (startsWith(method, "calls.")) {
        handleCallsAPIRequest(extensionID, method, data);
        return std::nullopt;
    }
    if (startsWith(method, "recorder.")) return handleRecorderAPIRequest(extensionID, method, data);
    if (startsWith(method, "ax.")) return handleAXAPIRequest(method, data);
    if (startsWith(method, "edb.")) {
        if (method != "edb.runEdgeQL") throw ExtensionError(ExtensionError::Kind::unsupported);
        return handleEdgeQLAPIRequest(data);
    }
    if (startsWith(method, "analytics.")) {
        // Only the product's own extensions report usage.
        if (!isBuiltInExtension(extensionID)) throw ExtensionError(ExtensionError::Kind::notPermitted);
        if (method != "analytics.track") throw ExtensionError(ExtensionError::Kind::unsupported);
        handleAnalyticsTrackRequest(data);
        return std::nullopt;
    }
    throw ExtensionError(ExtensionError::Kind::unsupported);
}

void ExtensionAPI::giveUpWhenQuitting() const {
    // At shutdown the main thread waits for the request tasks, so a task
    // must not wait for it any longer.
    if (manager_.shuttingDown()) throw ExtensionError::other("The app is quitting");
}

bool ExtensionAPI::isBuiltInExtension(const std::string& extensionID) {
    // The list is the main thread's: it is replaced when the extensions reload.
    bool builtIn = false;
    extensions::runOnMainAndWait(alive_, [&] {
        const auto& list = manager_.pilvarExtensions();
        builtIn = std::any_of(list.begin(), list.end(),
                              [&](const auto& extension) { return extension->id() == extensionID; });
    });
    return builtIn;
}

json ExtensionAPI::handleWorkflowRunRequest(const std::optional<std::string>& data) {
    const json payload = parseData(data);
    const PayloadReader reader(payload);
    auto id = uuidText(reader, "id");
    if (!id) id = uuidText(reader, "scriptID");
    auto input = reader.text("input");
    if (!input) input = reader.text("scriptInput");
    if (!id || !input) throw ExtensionError(ExtensionError::Kind::malformedMessage);

    auto output = std::make_shared<std::promise<std::string>>();
    auto result = output->get_future();
    mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), id = *id, input = *input, output] {
        if (alive.expired()) return;
        // The user's own extensions first: theirs shadow a built-in one.
        std::shared_ptr<PlaygroundModel> workflow;
        for (const auto* list : {&manager_.privateExtensions(), &manager_.pilvarExtensions()}) {
            for (const auto& extension : *list) {
                for (const auto& script : extension->scripts()) {
                    if (script->id() == id) {
                        workflow = script;
                        break;
                    }
                }
                if (workflow) break;
            }
            if (workflow) break;
        }
        if (!workflow) {
            output->set_exception(std::make_exception_ptr(
                ExtensionError::other("No workflow found with ID '" + canonical(id) + "'")));
            return;
        }
        auto& queue = runs_[workflow.get()];
        queue.push_back({input, output});
        if (queue.size() == 1) startNextRun(workflow);
    });
    const std::string text = await(std::move(result));
    return json{{"output", text}, {"summary", text}};
}

void ExtensionAPI::startNextRun(const std::shared_ptr<PlaygroundModel>& workflow) {
    const auto it = runs_.find(workflow.get());
    if (it == runs_.end()) return;
    if (it->second.empty()) {
        runs_.erase(it);
        return;
    }
    // The workflow is the extension's live object: the query stays after
    // the run and shows in the editor.
    workflow->setQuery(it->second.front().input);
    workflow->run([this, alive = std::weak_ptr<int>(alive_), workflow](std::exception_ptr error) {
        if (alive.expired()) return;
        auto& queue = runs_[workflow.get()];
        if (queue.empty()) return;
        const PendingRun run = std::move(queue.front());
        queue.pop_front();
        if (error)
            run.output->set_exception(error);
        else
            run.output->set_value(workflow->output());
        // Queued, so a finished run's bookkeeping is over before the next starts.
        mnemix::runOnMain([this, alive, workflow] {
            if (!alive.expired()) startNextRun(workflow);
        });
    });
}

void ExtensionAPI::handleAnalyticsTrackRequest(const std::optional<std::string>& data) {
    if (!data) throw ExtensionError(ExtensionError::Kind::malformedMessage);
    const json payload = mnemix::parseBoundedJSON(*data);
    if (!payload.is_object()) throw ExtensionError(ExtensionError::Kind::malformedMessage);
    const auto event = payload.find("event");
    if (event == payload.end() || !event->is_string())
        throw ExtensionError(ExtensionError::Kind::malformedMessage);
    const auto properties = payload.find("properties");
    const bool withProperties = properties != payload.end() && properties->is_object();
    services_.analytics().track(event->get<std::string>(), withProperties ? *properties : json::object());
}

}  // namespace tavrinox::extensionapi
