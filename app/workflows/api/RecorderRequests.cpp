// The "recorder." family: recorded frames and the call recorder.
#include <QLoggingCategory>
#include <cmath>

#include "common/Date.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "common/MediaTime.h"
#include "extensions/ExtensionError.h"
#include "extensions/ExtensionManager.h"
#include "extensions/RequestPayload.h"
#include "framekit/FrameReader.h"
#include "frames/AVImageGenerator.h"
#include "frames/FrameProvider.h"
#include "workflows/api/ExtensionAPI.h"

using nlohmann::json;
using tavrinox::extensions::ExtensionError;
using tavrinox::extensions::parseData;
using tavrinox::extensions::PayloadReader;

namespace tavrinox::extensionapi {

Q_DECLARE_LOGGING_CATEGORY(apiLog)

namespace {

constexpr const char* noFrameText = "No frame at sepcified date/position";

double secondsOf(std::int64_t frame) {
    return static_cast<double>(frame) / 600.0;
}

std::int32_t callPid(const std::optional<std::string>& data) {
    const json payload = parseData(data);
    return requiredPid(PayloadReader(payload));
}

}  // namespace

FrameRequest FrameRequest::decode(const std::optional<std::string>& data) {
    const json payload = parseData(data);
    const PayloadReader reader(payload);
    FrameRequest request;
    // Both are decoded (a wrong type fails), then position decides.
    request.position = reader.integer("position");
    request.timestamp = reader.seconds("timestamp");
    return request;
}

// Main thread: the update the request asks for (none, or flush with or
// without a screenshot), then the frame time to answer with.
void ExtensionAPI::chooseFrame(const FrameRequest& request,
                               std::function<void(std::optional<std::int64_t>)> chosen) {
    mnemix::FrameReader& reader = services_.frameReader();
    const auto& frames = reader.currentResult();
    std::optional<double> wanted;  // the requested date, seconds since 1970
    bool update = false;
    if (request.position) {
        const auto last = frames.lastFrame();
        update = last ? *last < *request.position : *request.position > 0;
        wanted = secondsOf(*request.position);
    } else if (request.timestamp) {
        const double last = frames.lastFrame() ? secondsOf(*frames.lastFrame()) : 0.0;
        update = last < *request.timestamp;
        wanted = *request.timestamp;
    }
    const auto pick = [this, request, chosen] {
        const auto& result = services_.frameReader().currentResult();
        if (!request.position && !request.timestamp) return chosen(result.lastFrame());
        const std::int64_t target =
            request.position ? *request.position : std::llround(*request.timestamp * 600.0);
        // The first frame at or after the target; at or before the oldest
        // frame that is the oldest one, which is a frame like any other.
        const auto index = result.nearestIndex(target);
        if (!index) return chosen(std::nullopt);
        chosen(result.frames[*index]);
    };
    if (!request.position && !request.timestamp) {
        reader.updateFromRecorder(true, true, pick);
    } else if (update) {
        const double age = mnemix::Date::now().timeIntervalSince1970() - *wanted;
        reader.updateFromRecorder(true, age < 1.0, pick);
    } else {
        pick();
    }
}

std::pair<std::int64_t, QByteArray> ExtensionAPI::framePNG(const FrameRequest& request) {
    auto found = std::make_shared<
        std::promise<std::pair<std::int64_t, std::shared_ptr<AVFileImageDataProviderAsync>>>>();
    auto result = found->get_future();
    mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), request, found] {
        if (alive.expired()) return;
        chooseFrame(request, [this, found](std::optional<std::int64_t> frame) {
            if (!frame) {
                found->set_exception(std::make_exception_ptr(ExtensionError::notFound(noFrameText)));
                return;
            }
            FrameProviderAsync provider(services_.frameReader());
            std::shared_ptr<AVFileImageDataProviderAsync> image = provider.imageDataProvider(
                mnemix::CMTime::make(*frame, 600), mnemix::MovFileResolution::high);
            if (!image) {
                found->set_exception(
                    std::make_exception_ptr(ExtensionError::other("Internal error: no frame provider")));
                return;
            }
            found->set_value({*frame, std::move(image)});
        });
    });
    auto [frame, image] = await(std::move(result));
    // The movie is decoded here, off the main thread.
    return {frame, image->data()};
}

std::optional<json> ExtensionAPI::handleRecorderAPIRequest(const std::string& extensionID,
                                                           const std::string& method,
                                                           const std::optional<std::string>& data) {
    if (method == "recorder.getFrame") {
        const FrameRequest request = FrameRequest::decode(data);
        qCInfo(apiLog, "Extension %s reads a recorded frame", extensionID.c_str());
        const auto [frame, png] = framePNG(request);
        return json{{"imageData", mnemix::base64Encoded(mnemix::Data(png.begin(), png.end()))},
                    {"timestamp", secondsOf(frame)},
                    {"position", frame}};
    }
    if (method == "recorder.getFrameOCR") return handleGetFrameOCRRequest(extensionID, data);
    if (method == "recorder.startCallRecording") {
        const std::int32_t pid = callPid(data);
        // Recording someone's call is the user's decision, not an extension's.
        auto allowed = std::make_shared<std::promise<bool>>();
        auto answer = allowed->get_future();
        mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), extensionID, pid, allowed] {
            if (alive.expired()) return;
            const auto extension = manager_.extensionWithId(extensionID);
            services_.askToRecordCall(extension ? extension->name() : extensionID, pid,
                                      [allowed](bool yes) { allowed->set_value(yes); });
        });
        if (!await(std::move(answer)))
            throw ExtensionError::other("The user did not allow recording this call");
        auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
        auto replied = reply->get_future();
        // Without a recorder there is no answer to wait for.
        if (!services_.startCallRecording(
                pid, [reply](std::optional<std::string> error) { reply->set_value(std::move(error)); }))
            return std::nullopt;
        // An error text of the recorder is an answer, not a failure.
        if (const auto error = await(std::move(replied))) return json{{"error", *error}};
        return std::nullopt;
    }
    if (method == "recorder.stopCallRecording") {
        // The recorder never answers this one: nothing to wait for.
        services_.stopCallRecording(callPid(data));
        return std::nullopt;
    }
    throw ExtensionError(ExtensionError::Kind::unsupported);
}

}  // namespace tavrinox::extensionapi
