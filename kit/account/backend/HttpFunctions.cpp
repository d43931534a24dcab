#include "account/backend/HttpBackend.h"

namespace mnemix::backend {

HttpFunctions::HttpFunctions(std::shared_ptr<HttpConnection> connection)
    : connection_(std::move(connection)) {}

Promise<nlohmann::json> HttpFunctions::call(const std::string& name, const nlohmann::json& data) {
    Promise<nlohmann::json> result;
    connection_->call("POST", "/v1/functions/" + HttpConnection::encodedPath(name), {{"data", data}})
        .then(
            executors::main,
            [result](const nlohmann::json& answer) {
                try {
                    result.fulfill(functionResult(answer));
                } catch (...) {
                    result.reject(std::current_exception());
                }
            },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

}  // namespace mnemix::backend
