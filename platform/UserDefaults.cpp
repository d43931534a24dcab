#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

namespace platform {
namespace {

// Deeper than any value the defaults hold; see the reader below.
constexpr int maxFileDepth = 64;
constexpr std::size_t maxFileBytes = maxSettingsFileBytes;

Q_LOGGING_CATEGORY(lcDefaults, "PilvarPlatform.UserDefaults")

namespace fs = std::filesystem;
using Values = std::map<std::string, DefaultsValue>;

// Removes a temporary file unless it was handed on.
class TempFileGuard {
public:
    explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void release() { path_.clear(); }

private:
    fs::path path_;
};

struct IoFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

IoFailure ioFailure(const std::string& what, const fs::path& path, int err) {
    return IoFailure(what + " " + path.string() + ": " + std::strerror(err));
}

// Identifies one version of the domain file; every write makes a new file by
// rename, so a changed inode or size or time means someone wrote.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size,
                     std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// nullopt when the file cannot be looked at.
std::optional<FileStamp> statFile(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) return stampOf(st);
    if (errno == ENOENT) return FileStamp{};
    return std::nullopt;
}

bool prepareFolder(const fs::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcDefaults, "Cannot create the user defaults folder %s: %s", folder.c_str(),
                  std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        qCWarning(lcDefaults, "The user defaults folder %s is not a folder", folder.c_str());
        return false;
    }
    // The settings are the user's alone.
    if ((st.st_mode & 0777) != 0700 && st.st_uid == ::geteuid()) ::chmod(folder.c_str(), 0700);
    return true;
}

std::string escapedForMessage(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A file that does not parse (or is too large) is kept beside the domain
// under a new name and the domain starts empty; call with the domain locked.
void moveAsideCorrupt(const fs::path& file, const char* why = "does not parse") {
    const std::string stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'")).toStdString();
    fs::path target;
    for (int n = 0;; ++n) {
        target = file.string() + ".corrupt-" + stamp + (n ? "-" + std::to_string(n) : "");
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(target, ec))) break;
    }
    if (::rename(file.c_str(), target.c_str()) != 0)
        throw ioFailure("cannot move aside the unreadable file", file, errno);
    qCWarning(lcDefaults, "The user defaults file %s %s; kept it as %s and started the domain empty",
              file.c_str(), why, target.c_str());
}

std::string tooLarge() {
    return "is too large (over " + std::to_string(maxFileBytes) + " bytes)";
}

// One version of the domain file. It is held open while remembered, so its
// inode number cannot pass to a later version that would then look the same.
struct FileVersion {
    FileStamp stamp;
    UniqueFd fd;
};

struct FileContents {
    Values values;
    FileVersion version;
};

// Call with the domain locked. When the file is still the version `known`
// describes, `knownValues` gives its contents without parsing it again.
FileContents readDomainFile(const fs::path& file, const FileStamp& known,
                            const std::function<Values()>& knownValues) {
    auto opened = openRegularFile(file.string());
    if (opened.notRegular) {
        // A FIFO would hold the read (and the lock) for good.
        moveAsideCorrupt(file, opened.why().c_str());
        return {};
    }
    if (!opened.fd) {
        if (opened.error == ENOENT) return {};
        throw ioFailure("cannot open", file, opened.error);
    }
    UniqueFd fd = std::move(opened.fd);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw ioFailure("cannot stat", file, errno);
    if (known.exists && stampOf(st) == known)
        return FileContents{knownValues(), FileVersion{known, std::move(fd)}};
    // A file far larger than settings grow is no settings file: it is set
    // aside like one that does not parse, and never held whole.
    if (static_cast<std::size_t>(st.st_size) > maxFileBytes) {
        moveAsideCorrupt(file, tooLarge().c_str());
        return {};
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ioFailure("cannot read", file, errno);
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Grown since the stat (a writer that does not rename).
        if (text.size() > maxFileBytes) {
            moveAsideCorrupt(file, tooLarge().c_str());
            return {};
        }
    }
    FileContents out;
    out.version = FileVersion{stampOf(st), std::move(fd)};
    // An empty file holds nothing worth keeping.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return out;
    // A file anyone can drop there: deep nesting is refused before a tree is
    // built, since copying a very deep tree recurses past the stack.
    const nlohmann::json::parser_callback_t bounded = [](int depth, nlohmann::json::parse_event_t event,
                                                         nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maxFileDepth)
            throw nlohmann::json::parse_error::create(113, 0, "nested too deep", nullptr);
        return true;
    };
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text, bounded, false);
    } catch (const nlohmann::json::parse_error&) {
        parsed = nlohmann::json(nlohmann::json::value_t::discarded);
    }
    if (parsed.is_discarded() || !parsed.is_object()) {
        moveAsideCorrupt(file);
        return {};
    }
    // Entries of no kind (null) are kept too, so a write leaves them as found.
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        out.values.emplace(it.key(), DefaultsValue::fromJson(std::move(it.value())));
    return out;
}

// Replaces the file in one step, so readers in any process see the old
// contents or the new, never a part. Call with the domain locked.
FileVersion writeDomainFile(const fs::path& file, const Values& values) {
    // One entry a line: readable, and cheaper than building one document.
    std::string text = "{";
    for (const auto& [key, value] : values) {
        text += text.size() == 1 ? "\n  " : ",\n  ";
        text += nlohmann::json(key).dump();
        text += ": ";
        text += value.json().dump();
    }
    text += values.empty() ? "}\n" : "\n}\n";
    // The reader would set such a file aside: the change is refused instead.
    if (text.size() > maxFileBytes)
        throw IoFailure("the domain would take " + std::to_string(text.size()) + " bytes, more than " +
                        std::to_string(maxFileBytes) + " a settings file may hold");

    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) throw ioFailure("cannot create a temporary file beside", file, errno);
    const fs::path temp = pattern;
    TempFileGuard guard(temp);
    if (::fchmod(fd.get(), 0600) != 0) throw ioFailure("cannot set the mode of", temp, errno);
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ioFailure("cannot write", temp, errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) throw ioFailure("cannot flush", temp, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw ioFailure("cannot stat", temp, errno);
    if (::rename(temp.c_str(), file.c_str()) != 0) throw ioFailure("cannot replace", file, errno);
    guard.release();
    return FileVersion{stampOf(st), std::move(fd)};
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<UserDefaults>> byDomain;
    std::string standardName = "Pilvar";
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

struct UserDefaults::State : std::enable_shared_from_this<State> {
    struct Observer {
        std::string key;  // empty for a domain observer
        KeyObserver onKey;
        DomainObserver onDomain;
    };

    std::string domain;
    fs::path folder;
    fs::path file;
    fs::path lockFile;

    mutable std::mutex mutex;
    Values stored;
    Values registered;
    FileVersion seen;  // the file version `stored` came from
    std::map<int, Observer> observers;
    int nextObserverId = 1;
    QPointer<QFileSystemWatcher> watcher;  // lives on the main thread

    ~State() {
        std::lock_guard lock(mutex);
        if (watcher) watcher->deleteLater();
    }

    // What a read of `key` gives when `values` are stored; null for nothing.
    const DefaultsValue* effective(const Values& values, const std::string& key) const {
        if (auto it = values.find(key); it != values.end() && !it->second.json().is_null())
            return &it->second;
        if (auto it = registered.find(key); it != registered.end()) return &it->second;
        return nullptr;
    }

    std::optional<DefaultsValue> object(const std::string& key) const {
        std::lock_guard lock(mutex);
        if (const DefaultsValue* value = effective(stored, key)) return *value;
        return std::nullopt;
    }

    // Reads the file; a version already seen is taken from memory. Call with
    // the domain locked.
    FileContents readLocked() {
        FileStamp known;
        {
            std::lock_guard lock(mutex);
            known = seen.stamp;
        }
        return readDomainFile(file, known, [this] {
            std::lock_guard lock(mutex);
            return stored;
        });
    }

    // Serialises writers of this domain across threads and processes: flock
    // excludes every other open file description of the lock file.
    UniqueFd lockDomain() {
        UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd && errno == ENOENT && prepareFolder(folder))
            fd = UniqueFd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) throw ioFailure("cannot open the lock file", lockFile, errno);
        while (::flock(fd.get(), LOCK_EX) != 0)
            if (errno != EINTR) throw ioFailure("cannot lock", lockFile, errno);
        return fd;
    }

    // Takes what the file holds now as the cache; returns the keys whose
    // readable value changed. Call with the domain locked, so caches follow
    // the order of the writes.
    std::vector<std::string> adopt(Values values, FileVersion version) {
        std::lock_guard lock(mutex);
        std::vector<std::string> changed;
        auto differs = [&](const std::string& key) {
            const DefaultsValue* before = effective(stored, key);
            const DefaultsValue* after = effective(values, key);
            return before == nullptr || after == nullptr ? before != after : !(*before == *after);
        };
        // Both maps are sorted: walk them side by side.
        auto old = stored.begin();
        auto now = values.begin();
        while (old != stored.end() || now != values.end()) {
            const std::string* key;
            if (now == values.end() || (old != stored.end() && old->first < now->first))
                key = &(old++)->first;
            else if (old == stored.end() || now->first < old->first)
                key = &(now++)->first;
            else {
                key = &now->first;
                ++old;
                ++now;
            }
            if (differs(*key)) changed.push_back(*key);
        }
        stored = std::move(values);
        seen = std::move(version);
        return changed;
    }

    // `change` edits the file's values and says whether it changed any.
    bool mutate(const std::string& what, const std::function<bool(Values&)>& change) {
        std::vector<std::string> changed;
        try {
            UniqueFd lock = lockDomain();
            FileContents current = readLocked();
            FileVersion version = std::move(current.version);
            if (change(current.values)) version = writeDomainFile(file, current.values);
            changed = adopt(std::move(current.values), std::move(version));
        } catch (const IoFailure& e) {
            qCWarning(lcDefaults, "Could not %s in the user defaults domain %s: %s", what.c_str(),
                      escapedForMessage(domain).c_str(), e.what());
            return false;
        }
        notify(std::move(changed));
        return true;
    }

    void reload(bool evenIfUnchanged) {
        if (!evenIfUnchanged) {
            auto current = statFile(file);
            std::lock_guard lock(mutex);
            if (current && *current == seen.stamp) return;
        }
        std::vector<std::string> changed;
        try {
            UniqueFd lock = lockDomain();
            FileContents contents = evenIfUnchanged ? readDomainFile(file, {}, {}) : readLocked();
            changed = adopt(std::move(contents.values), std::move(contents.version));
        } catch (const IoFailure& e) {
            qCWarning(lcDefaults, "Could not read the user defaults domain %s: %s",
                      escapedForMessage(domain).c_str(), e.what());
            return;
        }
        notify(std::move(changed));
    }

    void notify(std::vector<std::string> keys) {
        if (keys.empty()) return;
        {
            std::lock_guard lock(mutex);
            if (observers.empty()) return;
        }
        auto* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [weak = weak_from_this(), keys = std::move(keys)] {
                if (auto self = weak.lock()) self->deliver(keys);
            },
            Qt::QueuedConnection);
    }

    // On the main thread. An observer cancelled by an earlier one is not called.
    void deliver(const std::vector<std::string>& keys) {
        std::vector<int> ids;
        {
            std::lock_guard lock(mutex);
            for (const auto& entry : observers) ids.push_back(entry.first);
        }
        for (int id : ids) {
            Observer observer;
            {
                std::lock_guard lock(mutex);
                auto it = observers.find(id);
                if (it == observers.end()) continue;
                observer = it->second;
            }
            if (observer.onDomain)
                observer.onDomain(keys);
            else if (observer.onKey && std::binary_search(keys.begin(), keys.end(), observer.key))
                observer.onKey(observer.key, object(observer.key));
        }
    }

    void deliverInitial(int id) {
        Observer observer;
        {
            std::lock_guard lock(mutex);
            auto it = observers.find(id);
            if (it == observers.end()) return;
            observer = it->second;
        }
        if (observer.onKey) observer.onKey(observer.key, object(observer.key));
    }

    // Atomic renames replace the file, so the folder is what can be watched.
    void startWatching() {
        auto* app = QCoreApplication::instance();
        if (!app) return;
        auto setUp = [weak = weak_from_this()] {
            auto self = weak.lock();
            auto* app = QCoreApplication::instance();
            if (!self || !app) return;
            auto* fsWatcher = new QFileSystemWatcher(app);  // owned by the application object
            auto* timer = new QTimer(fsWatcher);
            // Gathers a burst of folder events into one read.
            timer->setSingleShot(true);
            timer->setInterval(5);
            QObject::connect(fsWatcher, &QFileSystemWatcher::directoryChanged, timer, [timer] {
                if (!timer->isActive()) timer->start();
            });
            QObject::connect(timer, &QTimer::timeout, fsWatcher, [weak] {
                if (auto s = weak.lock()) s->reload(false);
            });
            if (!fsWatcher->addPath(QString::fromStdString(self->folder.string())))
                qCWarning(lcDefaults,
                          "Cannot watch the user defaults folder %s; changes by other processes are seen "
                          "only on the next write",
                          self->folder.c_str());
            {
                std::lock_guard lock(self->mutex);
                self->watcher = fsWatcher;
            }
            // Whatever changed before the watch began.
            self->reload(false);
        };
        if (QThread::currentThread() == app->thread())
            setUp();
        else
            QMetaObject::invokeMethod(app, std::move(setUp), Qt::QueuedConnection);
    }
};

UserDefaults& UserDefaults::standard() {
    return forDomain(standardDomainName());
}

UserDefaults& UserDefaults::forDomain(const std::string& domain) {
    validateDomainName(domain);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.byDomain[domain];
    if (!slot) slot = std::make_unique<UserDefaults>(domain, defaultFolder());
    return *slot;
}

void UserDefaults::setStandardDomainName(const std::string& domain) {
    validateDomainName(domain);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.standardName = domain;
}

std::string UserDefaults::standardDomainName() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.standardName;
}

fs::path UserDefaults::defaultFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return fs::path(config) / "Pilvar";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    return fs::path(home ? home : "/") / ".config" / "Pilvar";
}

void UserDefaults::validateDomainName(const std::string& domain) {
    auto invalid = [&](const char* reason) {
        throw UserDefaultsError(
            UserDefaultsError::Code::invalidDomainName,
            "Invalid user defaults domain name \"" + escapedForMessage(domain) + "\": " + reason);
    };
    if (domain.empty()) invalid("it is empty");
    if (domain.size() > 200) invalid("it is longer than 200 bytes");
    if (domain.front() == '.') invalid("it starts with '.'");
    if (domain.find('/') != std::string::npos) invalid("it contains '/'");
    if (domain.find("..") != std::string::npos) invalid("it contains \"..\"");
    for (unsigned char c : domain)
        if (c < 0x20 || c == 0x7f) invalid("it contains a control character");
}

UserDefaults::UserDefaults(const std::string& domain, const fs::path& folder) {
    validateDomainName(domain);
    state_ = std::make_shared<State>();
    state_->domain = domain;
    state_->folder = folder;
    state_->file = folder / (domain + ".json");
    state_->lockFile = folder / (domain + ".json.lock");
    prepareFolder(folder);
    state_->reload(true);
    state_->startWatching();
}

UserDefaults::~UserDefaults() = default;

const std::string& UserDefaults::domain() const {
    return state_->domain;
}

fs::path UserDefaults::filePath() const {
    return state_->file;
}

std::optional<DefaultsValue> UserDefaults::object(const std::string& key) const {
    return state_->object(key);
}

namespace {
template <typename T>
std::optional<T> typed(const std::optional<DefaultsValue>& value,
                       std::optional<T> (DefaultsValue::*get)() const) {
    if (!value) return std::nullopt;
    return ((*value).*get)();
}
}  // namespace

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toBool);
}
std::optional<std::int64_t> UserDefaults::integerValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toInt);
}
std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toDouble);
}
std::optional<double> UserDefaults::numberValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toNumber);
}
std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toString);
}
std::optional<DefaultsDate> UserDefaults::dateValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toDate);
}
std::optional<DefaultsData> UserDefaults::dataValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toData);
}
std::optional<DefaultsValue::Array> UserDefaults::arrayValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toArray);
}
std::optional<DefaultsValue::Dictionary> UserDefaults::dictionaryValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toDictionary);
}
std::optional<std::vector<std::string>> UserDefaults::stringArrayValue(const std::string& key) const {
    return typed(object(key), &DefaultsValue::toStringArray);
}

bool UserDefaults::set(const std::string& key, const DefaultsValue& value) {
    if (value.json().is_null()) return remove(key);
    // JSON holds valid UTF-8 text only; refuse rather than store something else.
    try {
        (void)nlohmann::json(key).dump();
        (void)value.json().dump();
    } catch (const nlohmann::json::exception&) {
        qCWarning(lcDefaults,
                  "Not storing \"%s\" in the user defaults domain %s: its texts must be valid UTF-8",
                  escapedForMessage(key).c_str(), escapedForMessage(state_->domain).c_str());
        return false;
    }
    return state_->mutate("store \"" + escapedForMessage(key) + "\"", [&](Values& values) {
        auto it = values.find(key);
        if (it != values.end() && it->second == value) return false;
        values.insert_or_assign(key, value);
        return true;
    });
}

bool UserDefaults::remove(const std::string& key) {
    return state_->mutate("remove \"" + escapedForMessage(key) + "\"",
                          [&](Values& values) { return values.erase(key) > 0; });
}

bool UserDefaults::removePersistentDomain() {
    return state_->mutate("remove every key", [](Values& values) {
        bool any = !values.empty();
        values.clear();
        return any;
    });
}

void UserDefaults::registerDefaults(const DefaultsValue::Dictionary& defaults) {
    std::lock_guard lock(state_->mutex);
    for (const auto& [key, value] : defaults) state_->registered.insert_or_assign(key, value);
}

DefaultsValue::Dictionary UserDefaults::persistentDomain() const {
    std::lock_guard lock(state_->mutex);
    DefaultsValue::Dictionary out;
    for (const auto& [key, value] : state_->stored)
        if (!value.json().is_null()) out.emplace(key, value);
    return out;
}

DefaultsValue::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(state_->mutex);
    DefaultsValue::Dictionary out = state_->registered;
    for (const auto& [key, value] : state_->stored)
        if (!value.json().is_null()) out.insert_or_assign(key, value);
    return out;
}

void UserDefaults::synchronize() {
    state_->reload(true);
}

UserDefaultsObservation UserDefaults::observe(const std::string& key, KeyObserver observer, bool initial) {
    int id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextObserverId++;
        state_->observers.emplace(id, State::Observer{key, std::move(observer), {}});
    }
    auto* app = QCoreApplication::instance();
    if (!app)
        qCWarning(lcDefaults, "No application object: observers of the user defaults will not be called");
    else if (initial)
        QMetaObject::invokeMethod(
            app,
            [weak = std::weak_ptr<State>(state_), id] {
                if (auto self = weak.lock()) self->deliverInitial(id);
            },
            Qt::QueuedConnection);
    return UserDefaultsObservation([weak = std::weak_ptr<State>(state_), id] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex);
            self->observers.erase(id);
        }
    });
}

UserDefaultsObservation UserDefaults::observeDomain(DomainObserver observer) {
    int id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextObserverId++;
        state_->observers.emplace(id, State::Observer{{}, {}, std::move(observer)});
    }
    if (!QCoreApplication::instance())
        qCWarning(lcDefaults, "No application object: observers of the user defaults will not be called");
    return UserDefaultsObservation([weak = std::weak_ptr<State>(state_), id] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex);
            self->observers.erase(id);
        }
    });
}

}  // namespace platform
