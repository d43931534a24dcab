#include "account/backend/TreeDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "platform/RegularFile.h"

namespace mnemix::backend {

namespace fs = std::filesystem;

namespace {
BackendError refused(const std::string& what, const fs::path& file, int error) {
    return {BackendError::Code::refused, what + " " + file.string() + ": " + std::strerror(error)};
}
}  // namespace

void writePrivateFile(const fs::path& file, const QByteArray& bytes) {
    std::error_code ec;
    if (!fs::exists(file.parent_path(), ec)) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) throw refused("cannot make the folder of", file, ec.value());
        fs::permissions(file.parent_path(), fs::perms::owner_all, ec);
    }
    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw refused("cannot create a temporary file beside", file, errno);
    const auto fail = [&](const char* what) {
        const int error = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        throw refused(what, file, error);
    };
    if (::fchmod(fd, 0600) != 0) fail("cannot set the mode of the new");
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write");
        written += n;
    }
    if (::fsync(fd) != 0) fail("cannot flush");
    ::close(fd);
    if (::rename(pattern.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(pattern.c_str());
        throw refused("cannot replace", file, error);
    }
}

TreeDatabase::TreeDatabase(std::optional<fs::path> file)
    : file_(std::move(file)), state_(std::make_shared<State>()) {
    if (!file_) return;
    // Opened without waiting: a FIFO or a device in the file's place would
    // hold the start.
    const auto opened = platform::openRegularFile(file_->string());
    if (!opened.fd) {
        if (opened.error == ENOENT) return;
        throw BackendError(BackendError::Code::refused,
                           "the records file " + file_->string() + " " + opened.why());
    }
    QFile in;
    if (!in.open(opened.fd.get(), QIODevice::ReadOnly)) throw refused("cannot read", *file_, EACCES);
    const QByteArray text = in.readAll();
    auto root = parseBoundedJSONOrDiscarded(std::string_view(text.constData(), std::size_t(text.size())));
    if (!root.is_object())
        throw BackendError(BackendError::Code::refused,
                           "the records file " + file_->string() + " holds no JSON object");
    state_->root = std::move(root);
}

TreeDatabase::~TreeDatabase() = default;

nlohmann::json TreeDatabase::valueAt(const nlohmann::json& root, const std::vector<std::string>& keys) {
    const nlohmann::json* node = &root;
    for (const auto& key : keys) {
        if (!node->is_object()) return nullptr;
        auto found = node->find(key);
        if (found == node->end()) return nullptr;
        node = &*found;
    }
    return *node;
}

void TreeDatabase::setAt(nlohmann::json& root, const std::vector<std::string>& keys,
                         const nlohmann::json& value) {
    if (keys.empty()) {
        root = value.is_null() ? nlohmann::json::object() : value;
        return;
    }
    if (!root.is_object()) root = nlohmann::json::object();
    auto& child = root[keys.front()];
    const std::vector<std::string> rest(keys.begin() + 1, keys.end());
    if (rest.empty())
        child = value;
    else
        setAt(child, rest, value);
    // Empty objects are no values.
    if (child.is_null() || (child.is_object() && child.empty())) root.erase(keys.front());
}

Promise<Done> TreeDatabase::setValue(const std::string& path, const nlohmann::json& value) {
    try {
        const auto keys = databasePathKeys(path);
        const nlohmann::json before = state_->root;
        setAt(state_->root, keys, value);
        try {
            save();
        } catch (...) {
            state_->root = before;
            throw;
        }
    } catch (...) {
        return Promise<Done>::rejected(std::current_exception());
    }
    notify(state_);
    // Settles after the observers heard the change.
    Promise<Done> done;
    runOnMain([done] { done.fulfill({}); });
    return done;
}

Promise<nlohmann::json> TreeDatabase::value(const std::string& path) {
    try {
        return Promise<nlohmann::json>::fulfilled(valueAt(state_->root, databasePathKeys(path)));
    } catch (...) {
        return Promise<nlohmann::json>::rejected(std::current_exception());
    }
}

ObserverHandle TreeDatabase::observeValue(const std::string& path, ValueObserver observer,
                                          ObserverFailed failed) {
    if (refusedPath(path, failed)) return state_->next++;
    Observer o;
    o.keys = databasePathKeys(path);
    o.onValue = std::move(observer);
    o.failed = std::move(failed);
    return add(std::move(o));
}

ObserverHandle TreeDatabase::observeChildAdded(const std::string& path, ChildObserver observer,
                                               ObserverFailed failed) {
    if (refusedPath(path, failed)) return state_->next++;
    Observer o;
    o.keys = databasePathKeys(path);
    o.onChild = std::move(observer);
    o.failed = std::move(failed);
    return add(std::move(o));
}

ObserverHandle TreeDatabase::add(Observer observer) {
    const ObserverHandle handle = state_->next++;
    state_->observers.emplace(handle, std::move(observer));
    notify(state_);
    return handle;
}

void TreeDatabase::removeObserver(ObserverHandle handle) {
    state_->observers.erase(handle);
}

void TreeDatabase::notify(const std::shared_ptr<State>& state) {
    for (auto& [handle, observer] : state->observers) {
        const auto now = valueAt(state->root, observer.keys);
        std::vector<std::pair<std::string, nlohmann::json>> added;
        if (observer.onValue) {
            if (observer.lastValue && *observer.lastValue == now) continue;
            observer.lastValue = now;
            added.emplace_back(std::string(), now);
        } else {
            // A removed child that comes back is added again.
            std::erase_if(observer.knownChildren,
                          [&](const std::string& key) { return !now.is_object() || !now.contains(key); });
            // nlohmann's objects iterate in key order.
            if (now.is_object())
                for (const auto& [key, child] : now.items())
                    if (observer.knownChildren.insert(key).second) added.emplace_back(key, child);
        }
        for (auto& [key, value] : added)
            // Delivered only while the observation lasts.
            runOnMain([weak = std::weak_ptr<State>(state), handle = handle, key = key, value = value] {
                auto alive = weak.lock();
                if (!alive) return;
                auto found = alive->observers.find(handle);
                if (found == alive->observers.end()) return;
                // Copied: the observer may remove itself.
                if (auto onValue = found->second.onValue)
                    onValue(value);
                else if (auto onChild = found->second.onChild)
                    onChild(key, value);
            });
    }
}

void TreeDatabase::save() const {
    if (!file_) return;
    const std::string text = state_->root.dump(1);
    writePrivateFile(*file_, QByteArray::fromStdString(text + "\n"));
}

}  // namespace mnemix::backend
