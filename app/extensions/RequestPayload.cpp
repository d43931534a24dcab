#include "extensions/RequestPayload.h"

#include <future>

#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "extensions/ExtensionError.h"

using nlohmann::json;

namespace tavrinox::extensions {

json parseData(const std::optional<std::string>& data) {
    if (!data) throw ExtensionError(ExtensionError::Kind::malformedMessage);
    const json value = mnemix::parseBoundedJSONOrDiscarded(*data);
    if (value.is_discarded()) throw ExtensionError::other("The data are not JSON");
    return value;
}

PayloadReader::PayloadReader(const json& object, std::string path)
    : object_(&object), path_(std::move(path)) {
    if (!object.is_object())
        throw ExtensionError::other("dataCorrupted: " + (path_.empty() ? std::string("the data") : path_) +
                                    " must be an object");
}

const json* PayloadReader::given(const char* key) const {
    const auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return nullptr;
    return &*it;
}

void PayloadReader::mismatch(const char* key, const char* what) const {
    throw ExtensionError::other("dataCorrupted: \"" + path_ + key + "\" must be " + what);
}

void PayloadReader::missing(const char* key) const {
    throw ExtensionError::other("dataCorrupted: \"" + path_ + key + "\" is missing");
}

std::optional<std::string> PayloadReader::text(const char* key) const {
    const json* value = given(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) mismatch(key, "a text");
    return value->get<std::string>();
}

std::string PayloadReader::requiredText(const char* key) const {
    auto value = text(key);
    if (!value) missing(key);
    return std::move(*value);
}

std::optional<bool> PayloadReader::flag(const char* key) const {
    const json* value = given(key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) mismatch(key, "true or false");
    return value->get<bool>();
}

std::optional<std::int64_t> PayloadReader::integer(const char* key) const {
    const json* value = given(key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        mismatch(key, "a 64-bit integer");
    if (!value->is_number_integer()) mismatch(key, "an integer");
    return value->get<std::int64_t>();
}

std::optional<double> PayloadReader::seconds(const char* key) const {
    const json* value = given(key);
    if (!value) return std::nullopt;
    if (!value->is_number()) mismatch(key, "a number of seconds");
    return value->get<double>();
}

double PayloadReader::requiredSeconds(const char* key) const {
    const auto value = seconds(key);
    if (!value) missing(key);
    return *value;
}

std::optional<std::vector<std::string>> PayloadReader::texts(const char* key) const {
    const json* value = given(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) mismatch(key, "an array of texts");
    std::vector<std::string> out;
    for (const auto& element : *value) {
        if (!element.is_string()) mismatch(key, "an array of texts");
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<PayloadReader> PayloadReader::object(const char* key) const {
    const json* value = given(key);
    if (!value) return std::nullopt;
    return PayloadReader(*value, path_ + key + ".");
}

std::optional<std::vector<PayloadReader>> PayloadReader::objects(const char* key) const {
    const json* value = given(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) mismatch(key, "an array");
    std::vector<PayloadReader> out;
    for (std::size_t i = 0; i < value->size(); ++i)
        out.emplace_back((*value)[i], path_ + key + "[" + std::to_string(i) + "].");
    return out;
}

std::vector<PayloadReader> PayloadReader::requiredObjects(const char* key) const {
    auto value = objects(key);
    if (!value) missing(key);
    return std::move(*value);
}

bool runOnMainAndWait(std::weak_ptr<int> alive, std::function<void()> task, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    mnemix::runOnMain([alive, task = std::move(task), done] {
        if (alive.expired()) return done->set_value();
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (finished.wait_for(limit) != std::future_status::ready) return false;
    finished.get();
    return !alive.expired();
}

}  // namespace tavrinox::extensions
