#include "account/backend/Backend.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <mutex>

#include "common/MainThread.h"

namespace mnemix::backend {

std::optional<BackendError::Code> errorCode(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const BackendError& e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

namespace {
Backend& processBackend() {
    static Backend backend;
    return backend;
}
}  // namespace

const Backend& configuredBackend() {
    return processBackend();
}

void configureBackend(Backend backend) {
    processBackend() = std::move(backend);
}

Promise<std::string> RealtimeDatabase::push(const std::string& parent, const nlohmann::json& value) {
    const std::string key = newPushKey();
    Promise<std::string> pushed;
    setValue(parent + "/" + key, value)
        .then(
            executors::immediate, [pushed, key](const Done&) { pushed.fulfill(key); },
            [pushed](std::exception_ptr error) { pushed.reject(error); });
    return pushed;
}

namespace {
bool isControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

BackendError invalidPath(std::string_view path, const char* why) {
    return {BackendError::Code::invalidPath, "invalid path \"" + std::string(path) + "\": " + why};
}

// The "/"-separated keys of a non-empty path.
std::vector<std::string_view> splitPath(std::string_view path) {
    if (path.empty()) throw invalidPath(path, "empty");
    std::vector<std::string_view> keys;
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('/', start);
        keys.push_back(
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return keys;
        start = end + 1;
    }
}
}  // namespace

std::vector<std::string> databasePathKeys(std::string_view path) {
    std::vector<std::string> keys;
    for (const auto key : splitPath(path)) {
        if (key.empty()) throw invalidPath(path, "empty key");
        for (char c : key)
            if (c == '.' || c == '#' || c == '$' || c == '[' || c == ']' || isControl(c))
                throw invalidPath(path, "a key holds . # $ [ ] or a control character");
        keys.emplace_back(key);
    }
    return keys;
}

std::string databaseKey(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string key;
    for (char c : text) {
        if (c == '%' || c == '/' || c == '.' || c == '#' || c == '$' || c == '[' || c == ']' ||
            isControl(c)) {
            const auto byte = static_cast<unsigned char>(c);
            key += '%';
            key += hex[byte >> 4];
            key += hex[byte & 0xF];
        } else {
            key += c;
        }
    }
    return key;
}

bool refusedPath(const std::string& path, const RealtimeDatabase::ObserverFailed& failed) {
    try {
        databasePathKeys(path);
        return false;
    } catch (const BackendError& error) {
        if (failed) runOnMain([failed, error] { failed(error); });
        return true;
    }
}

bool usableAccountID(std::string_view uid) {
    if (uid.empty() || uid.size() > 128 || uid.find('/') != std::string_view::npos) return false;
    try {
        databasePathKeys(uid);
    } catch (const BackendError&) {
        return false;
    }
    return true;
}

void checkObjectPath(std::string_view path) {
    for (const auto key : splitPath(path)) {
        if (key.empty() || key == "." || key == "..") throw invalidPath(path, "empty, . or .. name");
        for (char c : key)
            if (isControl(c)) throw invalidPath(path, "a control character");
    }
}

std::string newPushKey() {
    // Characters in ASCII order, so keys compare as their times do.
    static constexpr char alphabet[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    static std::mutex mutex;
    static std::int64_t lastTime = -1;
    static std::uint64_t counter = 0;
    std::lock_guard lock(mutex);
    std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (now <= lastTime) {
        now = lastTime;
        ++counter;
    } else {
        lastTime = now;
        // A random start keeps two processes' keys of one millisecond apart.
        counter = QRandomGenerator::global()->bounded(1u << 20) * std::uint64_t(1) << 30;
    }
    std::string key(20, '-');
    for (int i = 7; i >= 0; --i) {
        key[i] = alphabet[now % 64];
        now /= 64;
    }
    std::uint64_t rest = counter;
    for (int i = 19; i >= 8; --i) {
        key[i] = alphabet[rest % 64];
        rest /= 64;
    }
    return key;
}

nlohmann::json functionResult(const nlohmann::json& answer) {
    if (answer.is_object()) {
        if (auto result = answer.find("result"); result != answer.end()) return *result;
        if (auto error = answer.find("error"); error != answer.end()) {
            std::string message = "the function failed";
            if (error->is_object() && error->contains("message") && (*error)["message"].is_string())
                message = (*error)["message"].get<std::string>();
            else if (error->is_string())
                message = error->get<std::string>();
            throw BackendError(BackendError::Code::functionError, message);
        }
    }
    throw BackendError(BackendError::Code::noDataNoError,
                       "the function answered neither a result nor an error");
}

}  // namespace mnemix::backend
