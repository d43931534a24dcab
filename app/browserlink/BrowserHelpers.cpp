#include "browserlink/BrowserHelpers.h"

#include <QtGlobal>

#include "common/MainThread.h"
#include "recorderlink/XPCManager.h"

namespace tavrinox::BrowserHelpers {

std::optional<WindowIDResult> WindowIDResult::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find("windowId");
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    return WindowIDResult{it->get<std::int64_t>()};
}

LaunchError::LaunchError(Code code)
    : std::runtime_error("Couldn't connect to browser (no session ID)"), code_(code) {}

CallJS recorderCallJS() {
    return [](std::int64_t webSessionId, const std::string& function, const nlohmann::json& args,
              std::function<void(std::optional<nlohmann::json>, RequestError)> completion) {
        auto communicator = theXPCManager().recorderCommunicator();
        if (!communicator) return completion(std::nullopt, recorderNotConnectedError);
        communicator->callJS(webSessionId, function, args, std::move(completion));
    };
}

mnemix::Promise<WindowIDResult> createWindow(std::vector<std::string> urls,
                                             const std::vector<std::int64_t>& session, const CallJS& callJS) {
    if (session.empty())
        return mnemix::Promise<WindowIDResult>::rejectedWith(LaunchError(LaunchError::Code::connectFailed));
    mnemix::Promise<WindowIDResult> promise;
    const CreateWindowMsg message{std::move(urls)};
    callJS(session.front(), "createWindow", message.json(),
           [promise](std::optional<nlohmann::json> first, RequestError error) {
               if (error) return void(promise.rejectWith(CallError(*error)));
               if (auto result = first ? WindowIDResult::fromJSON(*first) : std::nullopt)
                   return void(promise.fulfill(*result));
               promise.rejectWith(CallError("callJS(createWindow): result empty or invalid '" +
                                            (first ? first->dump() : std::string()) + "'"));
           });
    return promise;
}

void openBrowserWindow(const std::string& bundleId, const std::vector<std::string>& urls) {
    auto communicator = theXPCManager().recorderCommunicator();
    if (!communicator) return;
    const auto failed = [](std::exception_ptr error) { reportLaunchError(error, {}); };
    communicator->connectBrowser(
        bundleId, std::nullopt, 15.0,
        [urls, failed](std::vector<std::int64_t> sessions) {
            mnemix::runOnMain([urls, sessions = std::move(sessions), failed] {
                createWindow(urls, sessions)
                    .then(
                        mnemix::executors::main,
                        [](const WindowIDResult& result) { reportWindowID(result, {}); }, failed);
            });
        },
        [failed](std::string error) {
            mnemix::runOnMain([error = std::move(error), failed] {
                failed(std::make_exception_ptr(std::runtime_error(error)));
            });
        });
}

void reportWindowID(const WindowIDResult& result,
                    const std::function<void(std::optional<std::int64_t>)>& completion) {
    if (completion) completion(result.windowId);
}

void reportLaunchError(std::exception_ptr error,
                       const std::function<void(std::optional<std::int64_t>)>& completion) {
    std::string description = "unknown error";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
    }
    qInfo("Error launching browser window: %s", description.c_str());
    if (completion) completion(std::nullopt);
}

}  // namespace tavrinox::BrowserHelpers
