#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "calls/core/CallDatabase.h"
#include "extensions/RequestPayload.h"
#include "extensions/windows/CallSharing.h"
#include "history/ActiveWindow.h"
#include "platform/RunningApplication.h"
#include "workflows/PlaygroundModel.h"

namespace mnemix {
class FrameReader;
namespace sql {
class DatabasePool;
}
}  // namespace mnemix

namespace tavrinox {
class AnalyticsClient;
class CallDetailsModel;
class LLMRegistry;
class AVFileImageDataProviderAsync;
}  // namespace tavrinox

namespace tavrinox::extensions {
class ExtensionManager;
}

namespace tavrinox::edgedb {
class EdgeDB;
}

namespace tavrinox::extensionapi {

class AXNodeCache;

// The frame a "recorder." request names: "position" (1/600 s since 1970)
// decides over "timestamp" (seconds since 1970); neither: the newest.
struct FrameRequest {
    std::optional<std::int64_t> position;
    std::optional<double> timestamp;
    static FrameRequest decode(const std::optional<std::string>& data);
};

// The extension API: the requests of the extension processes that the
// extension host does not answer itself (workflow runs and the "ai.",
// "system.", "recorder.", "calls.", "ax.", "edb." and "analytics." families).
// Each request arrives in a task of its own, off the main thread.
class ExtensionAPI {
public:
    struct Services {
        // Where the built-in extensions' usage events go; empty: the app's.
        std::function<AnalyticsClient&()> analytics;
        // The applications owning windows of the display now; empty: the
        // workspace's own read.
        std::function<std::vector<platform::RunningApplication>()> runningApplications;
        // Main thread. The recordings' frame reader; empty: the app's.
        std::function<mnemix::FrameReader&()> frameReader;
        // Main thread. Asks the user whether the extension of that name may
        // record the call of that process; `answered` gets the choice.
        std::function<void(const std::string& extension, std::int32_t pid,
                           std::function<void(bool)> answered)>
            askToRecordCall;
        // The recorder's call recording; false (and no reply) without a
        // recorder. Empty: the app's recorder link.
        std::function<bool(std::int32_t pid, std::function<void(std::optional<std::string> error)> reply)>
            startCallRecording;
        std::function<void(std::int32_t pid)> stopCallRecording;
        // Main thread. The models "ai.query" chooses from; empty: the app's.
        std::function<LLMRegistry&()> registry;
        // The activity database (windows, visits, screens); empty: the app's.
        std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> activityDB;
        // The lines of text of an image, in reading order; empty: Tesseract.
        std::function<std::vector<std::string>(const QImage& image)> recognizeTextLines;
        // Main thread. The PNG of an application's icon; none without one.
        std::function<std::optional<QByteArray>(const std::string& bundleID)> appIconPNG;
        // Main thread. The calls the calls window shows; empty: the app's.
        std::function<CallDetailsModel&()> callDetails;
        // Sends a call with its new title to the recorder, which stores it;
        // `confirmed` gets its answer. False without a recorder.
        std::function<bool(const mnemix::Call& call, std::function<void(bool confirmed)>)> updateCallTitle;
        // A recorded call by id; empty: the calls database's.
        std::function<std::optional<mnemix::Call>(std::int64_t id)> getCall;
        // Main thread. Uploads a call's share page once the user agreed to
        // askToShareCall; empty: the app's sharing, without asking again.
        extensions::CallSharer shareCall;
        std::function<void(const QString& text, double seconds)> showStatus;
        // Main thread. Asks the user, once, whether the extension of that
        // name may share the call, saying what leaves the machine;
        // `answered` gets the choice.
        std::function<void(const std::string& extension, const mnemix::Call& call,
                           std::function<void(bool)> answered)>
            askToShareCall;
        // Main thread. The local EdgeDB "edb." requests query; empty: the
        // app's.
        std::function<edgedb::EdgeDB&()> edgeDB;
    };

    explicit ExtensionAPI(extensions::ExtensionManager& manager, Services services = {});
    ~ExtensionAPI();
    ExtensionAPI(const ExtensionAPI&) = delete;
    ExtensionAPI& operator=(const ExtensionAPI&) = delete;

    // Becomes the host's handler of the requests it routes on.
    void install();

    // One request by method name: the reply value (none for "OK") or a throw.
    std::optional<nlohmann::json> handle(const std::string& extensionID, const std::string& method,
                                         const std::optional<std::string>& data);

private:
    struct PendingRun {
        std::string input;
        std::shared_ptr<std::promise<std::string>> output;
    };

    nlohmann::json handleWorkflowRunRequest(const std::optional<std::string>& data);
    void handleAnalyticsTrackRequest(const std::optional<std::string>& data);
    nlohmann::json handleSystemAPIRequest(const std::string& method);
    std::optional<nlohmann::json> handleAXAPIRequest(const std::string& method,
                                                     const std::optional<std::string>& data);
    nlohmann::json handleGetFrameOCRRequest(const std::string& extensionID,
                                            const std::optional<std::string>& data);
    void handleCallsAPIRequest(const std::string& extensionID, const std::string& method,
                               const std::optional<std::string>& data);
    nlohmann::json handleEdgeQLAPIRequest(const std::optional<std::string>& data);
    nlohmann::json handleAIQueryRequest(const std::string& extensionID,
                                        const std::optional<std::string>& data);
    std::optional<nlohmann::json> handleRecorderAPIRequest(const std::string& extensionID,
                                                           const std::string& method,
                                                           const std::optional<std::string>& data);
    // Main thread: updates the reader as the request asks, then gives the
    // frame time to answer with (none: no such frame).
    void chooseFrame(const FrameRequest& request, std::function<void(std::optional<std::int64_t>)> chosen);
    // The chosen frame time and its image, a PNG of the full-size movie.
    std::pair<std::int64_t, QByteArray> framePNG(const FrameRequest& request);
    bool isBuiltInExtension(const std::string& extensionID);
    // Main thread: the next queued run of that workflow, if any.
    void startNextRun(const std::shared_ptr<PlaygroundModel>& workflow);
    // Waits for the main thread's answer; gives up when the host shuts down.
    template <class T>
    T await(std::future<T> future) {
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            giveUpWhenQuitting();
        return future.get();
    }
    void giveUpWhenQuitting() const;

    extensions::ExtensionManager& manager_;
    Services services_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Main thread.
    std::unique_ptr<AXNodeCache> axNodes_;
    // Main thread. Runs of one workflow wait for each other: the workflow
    // is one shared object, so two runs at once would mix their queries.
    std::map<const PlaygroundModel*, std::deque<PendingRun>> runs_;
};

// The request's "pid", a 32-bit process identifier; throws the decoding error.
std::int32_t requiredPid(const extensions::PayloadReader& reader);

// The window that had the focus at a moment, among those on screen in
// window order, and for a browser window its focused tab's title and address.
struct FocusedWindow {
    std::optional<mnemix::ActiveWindow> window;
    std::optional<std::string> title;
    std::optional<std::string> url;
};
FocusedWindow focusedWindowAndVisit(const std::shared_ptr<mnemix::sql::DatabasePool>& db, mnemix::Date at);
// Window bounds (screen points) as pixels of a frame that pictures all the
// screens at once, scaled to the frame's size.
QRect framePixels(const QRectF& bounds, const std::vector<QRectF>& screens, const QSize& image);

// An extension's EdgeQL and its variables ({} unless an object given);
// throws ExtensionError malformedMessage without data or a text "query".
struct EdgeQLRequest {
    std::string query;
    nlohmann::json variables;
};
EdgeQLRequest parseEdgeQLRequest(const std::optional<std::string>& data);

// A call title as an extension gives it, trimmed and on one line.
std::string cleanedCallTitle(const std::string& title);

// One running application as "system.getRunningApps" lists it: unknown
// fields left out.
nlohmann::json runningAppJSON(const platform::RunningApplication& app);
// The user's languages in order, as language_REGION.
std::vector<std::string> preferredLanguages();

}  // namespace tavrinox::extensionapi
