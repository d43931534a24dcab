#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrinox::extensions {

// A request's data as JSON; malformedMessage without any.
nlohmann::json parseData(const std::optional<std::string>& data);

// Reads the fields of one payload object the way every request decodes
// them: an absent key and null both mean "not given", unknown keys are
// ignored, a required key missing or a value of the wrong type throws
// ExtensionError::other("dataCorrupted: ...") naming the key.
class PayloadReader {
public:
    explicit PayloadReader(const nlohmann::json& object, std::string path = {});

    std::optional<std::string> text(const char* key) const;
    std::string requiredText(const char* key) const;
    std::optional<bool> flag(const char* key) const;
    std::optional<std::int64_t> integer(const char* key) const;
    // Seconds since 1970; any JSON number.
    std::optional<double> seconds(const char* key) const;
    double requiredSeconds(const char* key) const;
    std::optional<std::vector<std::string>> texts(const char* key) const;
    std::optional<PayloadReader> object(const char* key) const;
    // The array's elements, each an object.
    std::optional<std::vector<PayloadReader>> objects(const char* key) const;
    std::vector<PayloadReader> requiredObjects(const char* key) const;

private:
    const nlohmann::json* given(const char* key) const;
    [[noreturn]] void mismatch(const char* key, const char* what) const;
    [[noreturn]] void missing(const char* key) const;

    const nlohmann::json* object_;
    std::string path_;
};

// Runs the task on the main thread and waits for it, at most `limit` (at
// shutdown the main thread waits for the request tasks). The task's
// exception is thrown here. False when it did not run in time or `alive`
// expired first.
bool runOnMainAndWait(std::weak_ptr<int> alive, std::function<void()> task,
                      std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tavrinox::extensions
