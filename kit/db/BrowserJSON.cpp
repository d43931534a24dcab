#include "db/BrowserJSON.h"

namespace mnemix::browser::json {

double finite(double value) {
    if (!std::isfinite(value))
        throw JSONEncodingError("Unable to encode " + std::to_string(value) + " in JSON");
    return value;
}

Data compact(const Object& o) {
    const std::string text = o.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return Data(text.begin(), text.end());
}

Date date(const nlohmann::json& j, const char* key) {
    return Date{j.at(key).get<double>()};
}

Data bytes(const nlohmann::json& j) {
    auto decoded = base64Decoded(j.get_ref<const std::string&>());
    if (!decoded) throw nlohmann::json::other_error::create(599, "Encountered Data is not valid Base64.", &j);
    return std::move(*decoded);
}

nlohmann::json parse(const Data& data) {
    return decodeJSON(data);
}

}  // namespace mnemix::browser::json
