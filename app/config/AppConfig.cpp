#include "AppConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/JSONCoding.h"
#include "common/Log.h"
#include "config/BuildInfo.h"
#include "framekit/PlayerCache.h"
#include "platform/CrashReporting.h"
#include "platform/UserDefaults.h"
#include "recorder/RecorderPreferences.h"

extern char** environ;

namespace tavrinox {

namespace fs = std::filesystem;
using platform::DefaultsValue;

struct AppConfig::Observers {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::shared_ptr<std::function<void(const std::string&)>>> list;
};

namespace {

constexpr char recorderPreferencesKey[] = "recorderPreferences";
constexpr char lastScreenshotsIntervalKey[] = "lastScreenshotsInterval";
constexpr char defaultBundleIdentifier[] = "ai.t52.tavrinox.debug";

// The defaults for an absent or undecodable key; mnemixShortcut and
// threadsShortcut have none. The Carbon masks are stored as the hot-key
// registrar makes them.
AppConfig::Shortcut defaultShortcut(const std::string& key) {
    using K = GlobalKeybindPreferences;
    auto make = [](bool control, bool option, bool command, bool shift, const char* characters,
                   std::uint32_t keyCode) {
        K k;
        k.control = control;
        k.option = option;
        k.command = command;
        k.shift = shift;
        k.characters = characters;
        k.keyCode = keyCode;
        k.carbonFlags = (control ? K::controlKey : 0) | (option ? K::optionKey : 0) |
                        (command ? K::cmdKey : 0) | (shift ? K::shiftKey : 0);
        return k;
    };
    if (key == "searchShortcut") return make(true, false, false, false, " ", 49);
    if (key == "chatShortcut") return make(true, true, false, false, " ", 49);
    if (key == "switchShortcut") return make(true, false, false, false, "\t", 48);
    if (key == "captureShortcut") return make(false, true, true, false, "r", 15);
    if (key == "likeShortcut") return make(false, true, true, false, "l", 37);
    if (key == "tagShortcut") return make(false, true, true, false, "k", 40);
    if (key == "pauseShortcut") return make(false, true, true, false, "p", 35);
    if (key == "remindersShortcut") return make(false, true, false, true, "w", 13);
    return std::nullopt;
}

std::optional<nlohmann::json> jsonOfData(const platform::DefaultsData& data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    auto json = mnemix::parseBoundedJSONOrDiscarded(text);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

// Encoding fails only on text that is not UTF-8.
std::optional<platform::DefaultsData> dataOfJSON(const nlohmann::json& json) {
    try {
        const std::string text = json.dump();
        return platform::DefaultsData(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string oneOf(const std::optional<std::string>& raw, const std::vector<std::string>& allowed) {
    if (raw && std::find(allowed.begin(), allowed.end(), *raw) != allowed.end()) return *raw;
    return allowed.front();
}

std::set<std::string> stringSet(const AppConfig::Dictionary& preferences, const char* entry) {
    std::set<std::string> set;
    if (auto it = preferences.find(entry); it != preferences.end())
        if (auto texts = it->second.toStringArray()) set.insert(texts->begin(), texts->end());
    return set;
}

bool entryBool(const AppConfig::Dictionary& preferences, const char* entry, bool fallback) {
    auto it = preferences.find(entry);
    return it == preferences.end() ? fallback : it->second.toBool().value_or(fallback);
}

// The chooser stores a folder's file URL; a plain absolute path is taken
// too. Anything else (another scheme, a remote host, a relative path)
// must not decide where the recordings go.
std::optional<fs::path> storedBaseFolder(const std::string& stored) {
    fs::path folder;
    if (!stored.empty() && stored.front() == '/') {
        folder = stored;
    } else {
        const QUrl url(QString::fromStdString(stored), QUrl::StrictMode);
        const QString host = url.host();
        if (!url.isValid() || !url.isLocalFile() || !(host.isEmpty() || host == "localhost"))
            return std::nullopt;
        folder = url.path(QUrl::FullyDecoded).toStdString();
    }
    if (!folder.is_absolute()) return std::nullopt;
    folder = folder.lexically_normal();
    // A folder URL ends in "/": the folder is the same without it.
    if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
    return folder;
}

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Makes every missing folder of `folder` private to the user (0700); an
// existing one is fine. Throws when one cannot be made or is no folder.
void makeFolders(const fs::path& folder) {
    fs::path partial;
    for (const auto& part : folder.lexically_normal()) {
        partial /= part;
        if (part.empty() || partial == partial.root_path()) continue;
        struct stat info {};
        if (::stat(partial.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                throw AppConfigError("Cannot create the folder '" + folder.string() + "': '" +
                                     partial.string() + "' is not a folder");
            continue;
        }
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw AppConfigError("Cannot create the folder '" + partial.string() + "': " + errorText(errno));
    }
}

// The base and recordings folders hold the user's whole history: one that
// other users may read or enter (made by hand, or by an older version) is
// closed to them, and the log says so.
void keepPrivate(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & 077) == 0) return;
    const unsigned was = info.st_mode & 07777;
    if (::chmod(folder.c_str(), (info.st_mode & 07700) | 0700) != 0) {
        qCWarning(mnemix::OSLog::lifecycle(),
                  "The folder %s is open to other users (mode %04o) and stays so: %s", folder.c_str(), was,
                  errorText(errno).c_str());
        return;
    }
    qCInfo(mnemix::OSLog::lifecycle(),
           "The folder %s was open to other users (mode %04o); now only its owner may enter it",
           folder.c_str(), was);
}

// An error for the crash-event log; `expected` ones (a start without a
// signed-in account) are only information in the app's own log.
void reportError(const std::string& message, bool expected = false) {
    if (expected)
        qCInfo(mnemix::OSLog::lifecycle(), "%s", message.c_str());
    else
        qCWarning(mnemix::OSLog::lifecycle(), "%s", message.c_str());
    platform::CrashReporter::shared()->event(platform::CrashEventLevel::error, message);
}

// A desktop-entry Exec argument: quoted when it holds a reserved
// character, with `"`, '`', '$' and '\' escaped inside the quotes; '%'
// doubled (field codes); then escaped as a string value.
std::string execArgument(const std::string& argument) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (argument.find_first_of(reserved) == std::string::npos) {
        quoted = argument;
    } else {
        quoted = "\"";
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '%':
                value += "%%";
                break;
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces `file` with `text` in one step: a temporary beside it, synced,
// then renamed over it. Throws with the reason.
void writeAtomically(const fs::path& file, const std::string& text) {
    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error(errorText(errno));
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(pattern.c_str());
        throw std::runtime_error(errorText(error));
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        ::unlink(pattern.c_str());
        throw std::runtime_error(errorText(errno));
    }
    if (::rename(pattern.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(pattern.c_str());
        throw std::runtime_error(errorText(error));
    }
}

std::string currentExecutable() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath().toStdString();
    std::error_code error;
    const auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace

// --- Raw values ---

const char* AppConfig::rawValue(Mode mode) {
    return mode == Mode::development ? "development" : "release";
}

const char* AppConfig::rawValue(CallRecordingSetting setting) {
    switch (setting) {
        case CallRecordingSetting::always:
            return "always";
        case CallRecordingSetting::never:
            return "never";
        case CallRecordingSetting::ask:
            return "ask";
    }
    return "ask";
}

std::optional<AppConfig::CallRecordingSetting> AppConfig::callRecordingSettingFromRaw(
    const std::string& raw) {
    for (auto setting :
         {CallRecordingSetting::always, CallRecordingSetting::never, CallRecordingSetting::ask})
        if (raw == rawValue(setting)) return setting;
    return std::nullopt;
}

// --- Creation and loading ---

namespace {

std::mutex& storagePrefsLinkMutex() {
    static std::mutex mutex;
    return mutex;
}

AppConfig::StoragePrefsSender& storagePrefsLink() {
    static AppConfig::StoragePrefsSender send;
    return send;
}

}  // namespace

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

void AppConfig::setStoragePrefsLink(StoragePrefsSender send) {
    std::lock_guard lock(storagePrefsLinkMutex());
    storagePrefsLink() = std::move(send);
}

AppConfig& AppConfig::shared() {
    static AppConfig config;
    return config;
}

AppConfig::AppConfig(AppConfigEnvironment environment)
    : environment_(std::move(environment)), observers_(std::make_shared<Observers>()) {
    defaults_ = environment_.defaults ? environment_.defaults : &platform::UserDefaults::standard();
    if (!environment_.processEnvironment) environment_.processEnvironment = processEnvironment();
    if (!environment_.executablePath) environment_.executablePath = currentExecutable();
    info_ = environment_.info ? *environment_.info : infoDictionary();
    if (!environment_.sendStoragePrefs)
        environment_.sendStoragePrefs = [](std::optional<std::string> minimum,
                                           std::optional<std::string> required,
                                           std::optional<std::string> maximum) {
            StoragePrefsSender send;
            {
                std::lock_guard lock(storagePrefsLinkMutex());
                send = storagePrefsLink();
            }
            if (send) send(std::move(minimum), std::move(required), std::move(maximum));
        };
    load();
}

platform::UserDefaults& AppConfig::store() const {
    return *defaults_;
}

void AppConfig::load() {
    auto& d = store();
    {
        std::lock_guard lock(mutex_);
#define PILVAR_LOAD_BOOL(name, setter, key, fallback) name##_ = d.boolValue(key).value_or(fallback);
        PILVAR_APPCONFIG_BOOLS(PILVAR_LOAD_BOOL)
#undef PILVAR_LOAD_BOOL
#define PILVAR_LOAD_INT(name, setter, key, fallback) name##_ = d.integerValue(key).value_or(fallback);
        PILVAR_APPCONFIG_INTS(PILVAR_LOAD_INT)
#undef PILVAR_LOAD_INT
#define PILVAR_LOAD_STRING(name, setter, key, fallback) name##_ = d.stringValue(key).value_or(fallback);
        PILVAR_APPCONFIG_STRINGS(PILVAR_LOAD_STRING)
#undef PILVAR_LOAD_STRING
#define PILVAR_LOAD_DATE(name, setter, key) name##_ = d.dateValue(key);
        PILVAR_APPCONFIG_DATES(PILVAR_LOAD_DATE)
#undef PILVAR_LOAD_DATE
#define PILVAR_LOAD_LIMIT(name, setter, key) name##_ = d.stringValue(key);
        PILVAR_APPCONFIG_LIMITS(PILVAR_LOAD_LIMIT)
#undef PILVAR_LOAD_LIMIT
        maxMnemixDayCount_ = d.integerValue("maxMnemixDayCount").value_or(0);
        mode_ = d.stringValue("appMode") == std::optional<std::string>("development") ? Mode::development
                                                                                      : Mode::release;
        modeDescription_ = rawValue(mode_);
        callRecordingAllowance_ =
            callRecordingSettingFromRaw(d.stringValue("callRecordingAllowance").value_or(""))
                .value_or(CallRecordingSetting::ask);
        alwaysOnTopExtensionWindows_.clear();
        if (auto windows = d.dictionaryValue("alwaysOnTopExtensionWindows"))
            for (const auto& [window, value] : *windows)
                if (auto on = value.toBool()) alwaysOnTopExtensionWindows_[window] = *on;

        recorderPreferences_ = d.dictionaryValue(recorderPreferencesKey).value_or(Dictionary{});
        const auto& p = recorderPreferences_;
        disableContinuousRecording_ = entryBool(p, "disableContinuousRecording", false);
        screenshotsInterval_ = 2.0;
        if (auto it = p.find("screenshotsInterval"); it != p.end()) {
            // A writer that stores 3 means 3.0 seconds.
            const auto interval = it->second.toNumber();
            if (interval && *interval > 0 && std::isfinite(*interval)) screenshotsInterval_ = *interval;
        }
        ignoreIncognitoBrowserWindows_ = entryBool(p, "ignoreIncognitoBrowserWindows", true);
        recordWindowsUnlessBlocked_ = entryBool(p, "recordWindowsUnlessBlocked", true);
        recordCalls_ = callRecordingAllowance_ != CallRecordingSetting::never;
        const auto entryText = [&p](const char* entry) -> std::optional<std::string> {
            auto it = p.find(entry);
            return it == p.end() ? std::nullopt : it->second.toString();
        };
        callTranscriptionLanguage_ = oneOf(entryText("callTranscriptionLanguage"),
                                           mnemix::RecorderPreferences::transcriptionLanguages());
        callTranscriptionModel_ =
            oneOf(entryText("callTranscriptionModel"), mnemix::RecorderPreferences::transcriptionModels());
        audioClipDebugEnabled_ = entryBool(p, "audioClipDebugEnabled", false);
        allowedBundleIds_ = stringSet(p, "allowedBundleIds");
        blockedBundleIds_ = stringSet(p, "blockedBundleIds");
        allowedWebsites_ = stringSet(p, "allowedWebsites");
        blockedWebsites_ = stringSet(p, "blockedWebsites");
        rememberedScreenshotsInterval_.reset();
        if (auto last = d.numberValue(lastScreenshotsIntervalKey); last && *last > 0 && std::isfinite(*last))
            rememberedScreenshotsInterval_ = *last;
    }
    mnemix::FrameDisplay::showMouseLocation = showMouseLocation();

    // The older top-level switch moves into the recorder's map, once.
    if (d.boolValue("disableContinuousRecording") == true) {
        Dictionary preferences;
        {
            std::lock_guard lock(mutex_);
            disableContinuousRecording_ = true;
            recorderPreferences_["disableContinuousRecording"] = true;
            preferences = recorderPreferences_;
        }
        saveRecorderPreferences(preferences);
        d.remove("disableContinuousRecording");
    }

    // A key holding data is the shortcut, or nothing when it does not decode
    // (a cleared shortcut is empty data); anything else gives the default.
    std::map<std::string, Shortcut> shortcuts;
    for (const char* key : {
#define PILVAR_SHORTCUT_KEY(name, setter, key) key,
             PILVAR_APPCONFIG_SHORTCUTS(PILVAR_SHORTCUT_KEY)
#undef PILVAR_SHORTCUT_KEY
         }) {
        const auto stored = d.object(key);
        if (stored && stored->kind() == DefaultsValue::Kind::data) {
            const auto json = jsonOfData(*stored->toData());
            shortcuts[key] = json ? GlobalKeybindPreferences::fromJSON(*json) : std::nullopt;
        } else {
            shortcuts[key] = defaultShortcut(key);
        }
    }
    std::vector<CustomKeybind> custom;
    if (auto data = d.dataValue("customShortcuts")) {
        const auto json = jsonOfData(*data);
        if (json && json->is_array()) {
            try {
                for (const auto& element : *json) custom.push_back(CustomKeybind::decode(element));
            } catch (const CustomKeybindDecodingError& error) {
                // One bad entry drops the whole list.
                qCWarning(mnemix::OSLog::lifecycle(), "customShortcuts: %s", error.what());
                custom.clear();
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
#define PILVAR_SET_SHORTCUT(name, setter, key) name##_ = shortcuts[key];
        PILVAR_APPCONFIG_SHORTCUTS(PILVAR_SET_SHORTCUT)
#undef PILVAR_SET_SHORTCUT
        customShortcuts_ = std::move(custom);
    }
    updateLoginItem();
}

// --- Observation ---

AppConfigObservation AppConfig::observe(std::function<void(const std::string& property)> observer) {
    std::lock_guard lock(observers_->mutex);
    const auto id = observers_->next++;
    observers_->list[id] = std::make_shared<std::function<void(const std::string&)>>(std::move(observer));
    return AppConfigObservation([weak = std::weak_ptr<Observers>(observers_), id] {
        if (auto observers = weak.lock()) {
            std::lock_guard lock(observers->mutex);
            observers->list.erase(id);
        }
    });
}

void AppConfig::notify(const std::string& property) {
    std::vector<std::shared_ptr<std::function<void(const std::string&)>>> observers;
    {
        std::lock_guard lock(observers_->mutex);
        for (const auto& [id, observer] : observers_->list) observers.push_back(observer);
    }
    for (const auto& observer : observers) (*observer)(property);
}

// --- Settings with keys of their own ---

#define PILVAR_DEFINE_BOOL(name, setter, key, fallback)                                                      \
    bool AppConfig::name() const {                                                                           \
        std::lock_guard lock(mutex_);                                                                        \
        return name##_;                                                                                      \
    }                                                                                                        \
    void AppConfig::setter(bool value) {                                                                     \
        {                                                                                                    \
            std::lock_guard lock(mutex_);                                                                    \
            name##_ = value;                                                                                 \
        }                                                                                                    \
        store().set(key, value);                                                                             \
        if (std::string_view(#name) == "autoStart") updateLoginItem();                                       \
        if (std::string_view(#name) == "showMouseLocation") mnemix::FrameDisplay::showMouseLocation = value; \
        notify(#name);                                                                                       \
    }
PILVAR_APPCONFIG_BOOLS(PILVAR_DEFINE_BOOL)
#undef PILVAR_DEFINE_BOOL

#define PILVAR_DEFINE_INT(name, setter, key, fallback) \
    std::int64_t AppConfig::name() const {             \
        std::lock_guard lock(mutex_);                  \
        return name##_;                                \
    }                                                  \
    void AppConfig::setter(std::int64_t value) {       \
        {                                              \
            std::lock_guard lock(mutex_);              \
            name##_ = value;                           \
        }                                              \
        store().set(key, value);                       \
        notify(#name);                                 \
    }
PILVAR_APPCONFIG_INTS(PILVAR_DEFINE_INT)
#undef PILVAR_DEFINE_INT

#define PILVAR_DEFINE_STRING(name, setter, key, fallback) \
    std::string AppConfig::name() const {                 \
        std::lock_guard lock(mutex_);                     \
        return name##_;                                   \
    }                                                     \
    void AppConfig::setter(std::string value) {           \
        {                                                 \
            std::lock_guard lock(mutex_);                 \
            name##_ = value;                              \
        }                                                 \
        store().set(key, std::move(value));               \
        notify(#name);                                    \
    }
PILVAR_APPCONFIG_STRINGS(PILVAR_DEFINE_STRING)
#undef PILVAR_DEFINE_STRING

#define PILVAR_DEFINE_DATE(name, setter, key)                             \
    std::optional<platform::DefaultsDate> AppConfig::name() const {       \
        std::lock_guard lock(mutex_);                                     \
        return name##_;                                                   \
    }                                                                     \
    void AppConfig::setter(std::optional<platform::DefaultsDate> value) { \
        {                                                                 \
            std::lock_guard lock(mutex_);                                 \
            name##_ = value;                                              \
        }                                                                 \
        if (value)                                                        \
            store().set(key, *value);                                     \
        else                                                              \
            store().remove(key);                                          \
        notify(#name);                                                    \
    }
PILVAR_APPCONFIG_DATES(PILVAR_DEFINE_DATE)
#undef PILVAR_DEFINE_DATE

void AppConfig::setLimit(std::optional<std::string> AppConfig::*member, const char* key,
                         std::optional<std::string> value) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = this->*member != value;
        this->*member = value;
    }
    if (value)
        store().set(key, *value);
    else
        store().remove(key);
    notify(key);
    // A running recorder hears of a limit only when it changed.
    if (changed) sendStoragePreferences();
}

#define PILVAR_DEFINE_LIMIT(name, setter, key)                 \
    std::optional<std::string> AppConfig::name() const {       \
        std::lock_guard lock(mutex_);                          \
        return name##_;                                        \
    }                                                          \
    void AppConfig::setter(std::optional<std::string> value) { \
        setLimit(&AppConfig::name##_, key, std::move(value));  \
    }
PILVAR_APPCONFIG_LIMITS(PILVAR_DEFINE_LIMIT)
#undef PILVAR_DEFINE_LIMIT

void AppConfig::sendStoragePreferences() {
    std::optional<std::string> minimum, required, maximum;
    {
        std::lock_guard lock(mutex_);
        minimum = minimumFreeSpace_;
        required = requiredFreeSpace_;
        maximum = maximumUsedSpace_;
    }
    if (environment_.sendStoragePrefs)
        environment_.sendStoragePrefs(std::move(minimum), std::move(required), std::move(maximum));
}

void AppConfig::storeShortcut(const char* key, const Shortcut& shortcut) {
    if (!shortcut) {
        store().set(key, platform::DefaultsData{});
        return;
    }
    if (auto data = dataOfJSON(shortcut->toJSON()))
        store().set(key, *data);
    else
        store().remove(key);
}

#define PILVAR_DEFINE_SHORTCUT(name, setter, key) \
    AppConfig::Shortcut AppConfig::name() const { \
        std::lock_guard lock(mutex_);             \
        return name##_;                           \
    }                                             \
    void AppConfig::setter(Shortcut value) {      \
        {                                         \
            std::lock_guard lock(mutex_);         \
            name##_ = value;                      \
        }                                         \
        storeShortcut(key, value);                \
        notify(#name);                            \
    }
PILVAR_APPCONFIG_SHORTCUTS(PILVAR_DEFINE_SHORTCUT)
#undef PILVAR_DEFINE_SHORTCUT

std::int64_t AppConfig::maxMnemixDayCount() const {
    std::lock_guard lock(mutex_);
    return maxMnemixDayCount_;
}

AppConfig::Mode AppConfig::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void AppConfig::setMode(Mode mode) {
    {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        modeDescription_ = rawValue(mode);
    }
    store().set("appMode", rawValue(mode));
    notify("mode");
    notify("modeDescription");
}

std::string AppConfig::modeDescription() const {
    std::lock_guard lock(mutex_);
    return modeDescription_;
}

std::vector<CustomKeybind> AppConfig::customShortcuts() const {
    std::lock_guard lock(mutex_);
    return customShortcuts_;
}

void AppConfig::setCustomShortcuts(std::vector<CustomKeybind> shortcuts) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& keybind : shortcuts) array.push_back(keybind.toJSON());
    {
        std::lock_guard lock(mutex_);
        customShortcuts_ = std::move(shortcuts);
    }
    const auto data = array.empty() ? std::nullopt : dataOfJSON(array);
    if (data)
        store().set("customShortcuts", *data);
    else
        store().remove("customShortcuts");
    // The hot keys follow this notice and register the new list.
    notify("customShortcuts");
}

std::map<std::string, bool> AppConfig::alwaysOnTopExtensionWindows() const {
    std::lock_guard lock(mutex_);
    return alwaysOnTopExtensionWindows_;
}

void AppConfig::setAlwaysOnTopExtensionWindows(std::map<std::string, bool> windows) {
    Dictionary stored;
    for (const auto& [window, on] : windows) stored[window] = on;
    {
        std::lock_guard lock(mutex_);
        alwaysOnTopExtensionWindows_ = std::move(windows);
    }
    store().set("alwaysOnTopExtensionWindows", stored);
    notify("alwaysOnTopExtensionWindows");
}

AppConfig::CallRecordingSetting AppConfig::callRecordingAllowance() const {
    std::lock_guard lock(mutex_);
    return callRecordingAllowance_;
}

void AppConfig::setCallRecordingAllowance(CallRecordingSetting setting) {
    const bool record = setting != CallRecordingSetting::never;
    {
        std::lock_guard lock(mutex_);
        callRecordingAllowance_ = setting;
        recordCalls_ = record;
    }
    store().set("callRecordingAllowance", rawValue(setting));
    notify("callRecordingAllowance");
    setRecorderPreference("recordCalls", recordCalls());
}

// --- The recorder's settings ---

AppConfig::Dictionary AppConfig::recorderPreferences() const {
    std::lock_guard lock(mutex_);
    return recorderPreferences_;
}

void AppConfig::setRecorderPreference(const std::string& entry, DefaultsValue value) {
    Dictionary preferences;
    {
        std::lock_guard lock(mutex_);
        recorderPreferences_[entry] = std::move(value);
        preferences = recorderPreferences_;
    }
    saveRecorderPreferences(preferences);
    notify("recorderPreferences");
}

void AppConfig::saveRecorderPreferences(const Dictionary& preferences) {
    store().set(recorderPreferencesKey, preferences);
    std::printf("recorderPreferences changed\n");
    std::fflush(stdout);
}

#define PILVAR_RECORDER_SETTING(type, name, setter) \
    type AppConfig::name() const {                  \
        std::lock_guard lock(mutex_);               \
        return name##_;                             \
    }                                               \
    void AppConfig::setter(type value) {            \
        {                                           \
            std::lock_guard lock(mutex_);           \
            name##_ = std::move(value);             \
        }                                           \
        notify(#name);                              \
    }
PILVAR_RECORDER_SETTING(bool, disableContinuousRecording, setDisableContinuousRecording)
PILVAR_RECORDER_SETTING(double, screenshotsInterval, setScreenshotsInterval)
PILVAR_RECORDER_SETTING(bool, ignoreIncognitoBrowserWindows, setIgnoreIncognitoBrowserWindows)
PILVAR_RECORDER_SETTING(bool, recordWindowsUnlessBlocked, setRecordWindowsUnlessBlocked)
PILVAR_RECORDER_SETTING(bool, audioClipDebugEnabled, setAudioClipDebugEnabled)
PILVAR_RECORDER_SETTING(std::set<std::string>, allowedBundleIds, setAllowedBundleIds)
PILVAR_RECORDER_SETTING(std::set<std::string>, blockedBundleIds, setBlockedBundleIds)
PILVAR_RECORDER_SETTING(std::set<std::string>, allowedWebsites, setAllowedWebsites)
PILVAR_RECORDER_SETTING(std::set<std::string>, blockedWebsites, setBlockedWebsites)
#undef PILVAR_RECORDER_SETTING

bool AppConfig::recordCalls() const {
    std::lock_guard lock(mutex_);
    return recordCalls_;
}

std::string AppConfig::callTranscriptionLanguage() const {
    std::lock_guard lock(mutex_);
    return callTranscriptionLanguage_;
}

void AppConfig::setCallTranscriptionLanguage(std::string language) {
    {
        std::lock_guard lock(mutex_);
        callTranscriptionLanguage_ = oneOf(language, mnemix::RecorderPreferences::transcriptionLanguages());
    }
    notify("callTranscriptionLanguage");
}

std::string AppConfig::callTranscriptionModel() const {
    std::lock_guard lock(mutex_);
    return callTranscriptionModel_;
}

void AppConfig::setCallTranscriptionModel(std::string model) {
    model = oneOf(model, mnemix::RecorderPreferences::transcriptionModels());
    {
        std::lock_guard lock(mutex_);
        callTranscriptionModel_ = model;
    }
    notify("callTranscriptionModel");
    setRecorderPreference("callTranscriptionModel", model);
}

double AppConfig::lastScreenshotsInterval() const {
    std::lock_guard lock(mutex_);
    return rememberedScreenshotsInterval_.value_or(screenshotsInterval_);
}

void AppConfig::setLastScreenshotsInterval(std::optional<double> seconds) {
    {
        std::lock_guard lock(mutex_);
        rememberedScreenshotsInterval_ = seconds;
    }
    if (seconds)
        store().set(lastScreenshotsIntervalKey, *seconds);
    else
        store().remove(lastScreenshotsIntervalKey);
    notify("lastScreenshotsInterval");
}

// --- Data folders ---

std::optional<std::string> AppConfig::environmentValue(const std::string& name) const {
    const auto& values = *environment_.processEnvironment;
    const auto found = values.find(name);
    if (found == values.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

bool AppConfig::isUsableUserId(const std::string& uid) {
    if (uid.empty() || uid.size() > 128) return false;
    return std::all_of(uid.begin(), uid.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

namespace {
// Earlier builds kept their data in "$XDG_DATA_HOME/Pilvar": it becomes the
// old folder, once and whole, so no recording is left behind unread.
void adoptEarlierDefaultFolder(const fs::path& earlier, const fs::path& oldFolder) {
    std::error_code error;
    // Only a folder with recordings is earlier builds' data: the same name
    // also holds the chat store, which stays where it is.
    if (fs::exists(oldFolder, error) || !fs::is_directory(earlier / "Recordings", error)) return;
    makeFolders(oldFolder.parent_path());
    if (::rename(earlier.c_str(), oldFolder.c_str()) != 0) {
        std::printf("Error moving the earlier data folder %s: %s\n", earlier.c_str(),
                    errorText(errno).c_str());
        std::fflush(stdout);
    }
}
}  // namespace

fs::path AppConfig::chooseBaseFolder() {
    if (auto base = environmentValue("T52_BASE")) return fs::path(*base);
    if (auto stored = store().stringValue("baseURL"); stored && !stored->empty()) {
        if (auto folder = storedBaseFolder(*stored)) return *folder;
        qCWarning(mnemix::OSLog::lifecycle(),
                  "baseURL \"%s\" is not a file URL or an absolute path; using the default folder",
                  stored->c_str());
    }
    fs::path support;
    if (auto data = environmentValue("XDG_DATA_HOME"); data && fs::path(*data).is_absolute())
        support = *data;
    else if (auto home = environmentValue("HOME"); home && fs::path(*home).is_absolute())
        support = fs::path(*home) / ".local" / "share";
    else
        throw AppConfigError("No folder for Pilvar's data: neither XDG_DATA_HOME nor HOME names one.");
    const fs::path oldFolder = support / "Tirnel" / "Tavrinox";
    adoptEarlierDefaultFolder(support / "Pilvar", oldFolder);

    const auto uid = environment_.signedInUserId ? environment_.signedInUserId() : std::nullopt;
    if (!uid) {
        reportError("No user ID found for base URL, falling back to old path", true);
        makeFolders(oldFolder);
        return oldFolder;
    }
    if (!isUsableUserId(*uid)) {
        // It would become a path component: "../x" or "a/b" would put the
        // data, and the moved old folder, somewhere else.
        reportError("User ID not usable as a folder name for base URL, falling back to old path");
        makeFolders(oldFolder);
        return oldFolder;
    }
    const fs::path userFolder = support / "Tirnel" / ("Pilvar-" + *uid);
    std::error_code error;
    if (fs::exists(userFolder, error)) return userFolder;
    if (fs::exists(oldFolder, error)) {
        // rename(2): the whole folder or nothing; another file system
        // (EXDEV) counts as a failure and the old folder stays in use.
        if (::rename(oldFolder.c_str(), userFolder.c_str()) == 0) return userFolder;
        std::printf("Error migrating old base URL: %s\n", errorText(errno).c_str());
        std::fflush(stdout);
        return oldFolder;
    }
    makeFolders(userFolder);
    return userFolder;
}

void AppConfig::setSignedInUserId(std::function<std::optional<std::string>()> signedInUserId) {
    std::lock_guard lock(folderMutex_);
    environment_.signedInUserId = std::move(signedInUserId);
}

fs::path AppConfig::baseURL() {
    std::lock_guard lock(folderMutex_);
    if (!baseURL_) baseURL_ = chooseBaseFolder();
    return *baseURL_;
}

fs::path AppConfig::recordingsURL() {
    const fs::path base = baseURL();
    std::lock_guard lock(folderMutex_);
    if (!recordingsURL_) {
        makeFolders(base / "Recordings");
        keepPrivate(base);
        keepPrivate(base / "Recordings");
        recordingsURL_ = base / "Recordings";
    }
    return *recordingsURL_;
}

fs::path AppConfig::recordingsExtrasURL() {
    const fs::path recordings = recordingsURL();
    std::lock_guard lock(folderMutex_);
    if (!recordingsExtrasURL_) {
        makeFolders(recordings / "Extras");
        recordingsExtrasURL_ = recordings / "Extras";
    }
    return *recordingsExtrasURL_;
}

fs::path AppConfig::screenshotsURL() {
    const fs::path base = baseURL();
    std::lock_guard lock(folderMutex_);
    if (!screenshotsURL_) {
        makeFolders(base / "MobileScreenshots");
        screenshotsURL_ = base / "MobileScreenshots";
    }
    return *screenshotsURL_;
}

// --- Build identity ---

InfoDictionary AppConfig::infoDictionary() {
    InfoDictionary info;
    if (const std::string id = PILVAR_INFO_BUNDLE_IDENTIFIER; !id.empty()) info["CFBundleIdentifier"] = id;
    if (const std::string branch = PILVAR_INFO_GIT_BRANCH; !branch.empty()) info["T52GitBranch"] = branch;
    if (const std::string hash = PILVAR_INFO_GIT_HASH; !hash.empty()) info["T52GitHash"] = hash;
    info["CFBundleVersion"] = PILVAR_VERSION;
    info["CFBundleDisplayName"] = "Pilvar";
    return info;
}

std::string AppConfig::bundleIdentifier() {
    return bundleIdentifier(infoDictionary());
}

std::string AppConfig::bundleIdentifier(const InfoDictionary& info) {
    const auto it = info.find("CFBundleIdentifier");
    return it == info.end() ? defaultBundleIdentifier : it->second;
}

std::optional<std::string> AppConfig::gitBranch() {
    return gitBranch(infoDictionary());
}

std::optional<std::string> AppConfig::gitBranch(const InfoDictionary& info) {
    const auto it = info.find("T52GitBranch");
    if (it == info.end()) return std::nullopt;
    return it->second;
}

// --- Login entry ---

fs::path AppConfig::autostartFolder() const {
    if (auto config = environmentValue("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
        return fs::path(*config) / "autostart";
    if (auto home = environmentValue("HOME"); home && fs::path(*home).is_absolute())
        return fs::path(*home) / ".config" / "autostart";
    return {};
}

fs::path AppConfig::loginItemFile() const {
    const auto folder = autostartFolder();
    return folder.empty() ? folder : folder / (bundleIdentifier(info_) + ".desktop");
}

fs::path AppConfig::launcherLoginItemFile() const {
    const auto folder = autostartFolder();
    return folder.empty() ? folder : folder / (bundleIdentifier(info_) + ".launcher.desktop");
}

std::string AppConfig::loginItemText(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Pilvar\n"
           "Comment=Starts Pilvar at login\n"
           "Exec=" +
           execArgument(executable) +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void AppConfig::updateLoginItem() {
    const fs::path launcher = launcherLoginItemFile();
    std::error_code ignored;
    if (!launcher.empty()) fs::remove(launcher, ignored);
    const fs::path file = loginItemFile();
    if (!autoStart()) {
        if (!file.empty()) fs::remove(file, ignored);
        return;
    }
    try {
        if (file.empty())
            throw std::runtime_error("no autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
        const std::string& executable = *environment_.executablePath;
        if (executable.empty() || !fs::path(executable).is_absolute())
            throw std::runtime_error("the executable's path is unknown");
        const std::string text = loginItemText(executable);
        if (readText(file) == text) return;
        std::error_code error;
        fs::create_directories(file.parent_path(), error);
        if (error) throw std::runtime_error(error.message());
        writeAtomically(file, text);
    } catch (const std::exception& error) {
        reportError(std::string("SMAppService.mainApp.register() error: ") + error.what());
    }
}

}  // namespace tavrinox
