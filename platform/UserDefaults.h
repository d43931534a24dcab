#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/DefaultsValue.h"

namespace platform {

// Far above what a settings file holds; a larger one is never read into
// memory. The app's other small files of its own are held to it too.
inline constexpr std::size_t maxSettingsFileBytes = 4 * 1024 * 1024;

class UserDefaultsError : public std::runtime_error {
public:
    enum class Code { invalidDomainName };
    UserDefaultsError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// Keeps an observer registered while it lives.
class UserDefaultsObservation {
public:
    UserDefaultsObservation() = default;
    ~UserDefaultsObservation() { cancel(); }
    UserDefaultsObservation(UserDefaultsObservation&& other) noexcept
        : cancel_(std::exchange(other.cancel_, {})) {}
    UserDefaultsObservation& operator=(UserDefaultsObservation&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    UserDefaultsObservation(const UserDefaultsObservation&) = delete;
    UserDefaultsObservation& operator=(const UserDefaultsObservation&) = delete;

    void cancel() {
        if (auto c = std::exchange(cancel_, {})) c();
    }

private:
    friend class UserDefaults;
    explicit UserDefaultsObservation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    std::function<void()> cancel_;
};

// A typed key-value store for one defaults domain, shared by the app and the
// recorder process: one JSON file per domain (mode 0600) in a 0700 folder.
// Reads come from memory. A write locks the domain (flock on a lock file
// beside it), re-reads the file, changes only its own key and replaces the
// file atomically, so writers in several processes lose nothing. The folder
// is watched, and changes made elsewhere are read in and reported to the
// observers on the main thread. Registered defaults answer for keys with no
// stored value and are never written.
// Safe to use from any thread; observers are always called on the main one.
class UserDefaults {
public:
    // Called with the key and its value as it is when the call is made.
    using KeyObserver =
        std::function<void(const std::string& key, const std::optional<DefaultsValue>& value)>;
    // Called with the keys whose value changed, sorted.
    using DomainObserver = std::function<void(const std::vector<std::string>& keys)>;

    // The process's shared instance for the standard domain, and for any
    // named domain, in defaultFolder().
    static UserDefaults& standard();
    static UserDefaults& forDomain(const std::string& domain);
    // Names the standard domain; takes effect for standard() calls made
    // after it, so set it at start-up.
    static void setStandardDomainName(const std::string& domain);
    static std::string standardDomainName();
    // $XDG_CONFIG_HOME/Pilvar, else ~/.config/Pilvar.
    static std::filesystem::path defaultFolder();
    // The domain becomes a file name: throws UserDefaultsError for an empty
    // or over-long name, one with '/', "..", a leading '.' or a control
    // character.
    static void validateDomainName(const std::string& domain);

    UserDefaults(const std::string& domain, const std::filesystem::path& folder);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& domain() const;
    std::filesystem::path filePath() const;

    // The stored value, else the registered default, else nullopt.
    std::optional<DefaultsValue> object(const std::string& key) const;
    // Each gives nullopt when the value is missing or of another kind.
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::int64_t> integerValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<double> numberValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<DefaultsDate> dateValue(const std::string& key) const;
    std::optional<DefaultsData> dataValue(const std::string& key) const;
    std::optional<DefaultsValue::Array> arrayValue(const std::string& key) const;
    std::optional<DefaultsValue::Dictionary> dictionaryValue(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArrayValue(const std::string& key) const;

    // Each returns whether the change reached the file; on failure it logs
    // why and the value in memory stays as the file has it. Setting a value
    // of no kind removes the key.
    bool set(const std::string& key, const DefaultsValue& value);
    bool remove(const std::string& key);
    // Removes every stored key of the domain.
    bool removePersistentDomain();

    // Adds (or replaces) defaults kept in memory only; observers are not told.
    void registerDefaults(const DefaultsValue::Dictionary& defaults);

    // The stored values only.
    DefaultsValue::Dictionary persistentDomain() const;
    // The registered defaults overlaid with the stored values.
    DefaultsValue::Dictionary dictionaryRepresentation() const;

    // Reads the file now instead of waiting for the folder watch.
    void synchronize();

    // Observers learn of changes that alter the value a read gives, from
    // this process or another; setting an equal value tells no one. With
    // `initial` the observer is also called once soon after, with the
    // current value.
    [[nodiscard]] UserDefaultsObservation observe(const std::string& key, KeyObserver observer,
                                                  bool initial = false);
    [[nodiscard]] UserDefaultsObservation observeDomain(DomainObserver observer);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
