#include "db/LocalStorageManager.h"

#include <sys/statvfs.h>

#include <QAbstractEventDispatcher>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/JSONCoding.h"
#include "common/ProcessHelpers.h"
#include "common/TracingTimer.h"
#include "common/Units.h"

namespace mnemix {
namespace {

std::atomic<std::uint64_t> minimumFreeSpaceDefault{5'000'000'000ULL};
std::atomic<std::uint64_t> requiredFreeSpaceDefault{100'000'000ULL};
std::atomic<double> checkIntervalSeconds{60.0};

// Below this movement of the free space the folder size from the last du run
// is taken as still true.
constexpr std::uint64_t duThreshold = 9'999'999;

struct statvfs volumeOf(const std::string& url) {
    struct statvfs info {};
    if (::statvfs(url.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "statvfs " + url);
    return info;
}

// An absolute path without "." or ".." parts or a trailing slash, so du
// never reads it as an option and the texts show one form.
std::string normalizedPath(const std::string& path) {
    std::string text = std::filesystem::absolute(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string fileURL(const std::string& path) {
    QString text = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
    if (!text.endsWith(u'/')) text += u'/';
    return text.toStdString();
}

std::optional<std::string> pathOfFileURL(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    const std::string local = url.toLocalFile().toStdString();
    if (local.empty() || local.front() != '/') return std::nullopt;
    return normalizedPath(local);
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

std::string bytes(std::uint64_t count) {
    return byteCountString(count, CountStyle::memory);
}

std::optional<std::uint64_t> byteCount(double value) {
    // 2^64 is exact as a double; anything at or above it has no byte count,
    // nor has a negative amount below -1 or a non-finite one.
    if (!std::isfinite(value) || value <= -1.0 || value >= 18446744073709551616.0) return std::nullopt;
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace

// ---- FSDriver ---------------------------------------------------------------

std::uint64_t FSDriver::spaceTotal(const std::string& url) {
    const auto info = volumeOf(url);
    return static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
}

std::uint64_t FSDriver::spaceFree(const std::string& url) {
    // What an unprivileged process may still write.
    const auto info = volumeOf(url);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t FSDriver::spaceUsed(const std::string& url) {
    // A relative path that starts with "-" would reach du as an option.
    const std::string operand = !url.empty() && url.front() == '-' ? "./" + url : url;
    const CmdResult result = runCmd(duPath_, {"-k", "-s", operand});
    // du's messages and its figure share one stream.
    const std::string output = result.stdOut + result.stdErr;
    if (result.status != 0)
        throw StorageInfoError("du failes at " + url + " failed with " + std::to_string(result.status));

    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= output.size()) {
        const std::size_t tab = output.find('\t', start);
        const std::size_t end = tab == std::string::npos ? output.size() : tab;
        if (end > start) pieces.push_back(output.substr(start, end - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (pieces.empty()) throw StorageInfoError("du cannot parse output '" + output + "' for " + url);

    const std::string& piece = pieces.front();
    std::uint64_t kib = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), kib);
    const bool digitsOnly = !piece.empty() && piece.find_first_not_of("0123456789") == std::string::npos;
    if (!digitsOnly || error != std::errc() || end != piece.data() + piece.size() || kib > UINT64_MAX / 1024)
        throw StorageInfoError("du cannot parse number '" + piece + "' for " + url);
    return kib * 1024;
}

std::vector<std::string> FSDriver::allFiles(const std::string& url) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(url, error);
    if (error) {
        throw StorageInfoError(
            "enumerator at " +
            QUrl::fromLocalFile(QString::fromStdString(url)).toString(QUrl::FullyEncoded).toStdString() +
            " failed");
    }
    std::vector<std::string> files;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code statusError;
        if (!it->is_directory(statusError)) files.push_back(it->path().string());
    }
    return files;
}

void FSDriver::mkdir_p(const std::string& url) {
    std::filesystem::create_directories(url);
}

// ---- LocalStorageManager ----------------------------------------------------

std::uint64_t LocalStorageManager::defaultMinimumFreeSpace() {
    return minimumFreeSpaceDefault.load();
}
void LocalStorageManager::setDefaultMinimumFreeSpace(std::uint64_t bytes) {
    minimumFreeSpaceDefault = bytes;
}
std::uint64_t LocalStorageManager::defaultRequiredFreeSpace() {
    return requiredFreeSpaceDefault.load();
}
double LocalStorageManager::checkInterval() {
    return checkIntervalSeconds.load();
}
void LocalStorageManager::setCheckInterval(double seconds) {
    checkIntervalSeconds = seconds;
}

const char* LocalStorageManager::name(Status status) {
    switch (status) {
        case Status::unknown:
            return "unknown";
        case Status::ok:
            return "ok";
        case Status::full:
            return "full";
        case Status::critical:
            return "critical";
        case Status::quota:
            return "quota";
    }
    return "unknown";
}

std::optional<LocalStorageManager::Status> LocalStorageManager::statusFromName(const std::string& text) {
    for (Status s : {Status::unknown, Status::ok, Status::full, Status::critical, Status::quota})
        if (text == name(s)) return s;
    return std::nullopt;
}

std::optional<std::uint64_t> LocalStorageManager::limit(const std::optional<std::string>& text,
                                                        std::uint64_t spaceTotal) {
    if (!text) return std::nullopt;
    const auto value = parseUnit(*text);
    if (!value) return std::nullopt;
    if (value->kind() == UnitValue::Case::percent)
        return byteCount(static_cast<double>(spaceTotal) / 100.0 * value->value());
    return byteCount(value->value());
}

LocalStorageManager::LocalStorageManager(const std::string& path,
                                         const std::optional<std::string>& requiredFreeSpaceString,
                                         std::shared_ptr<StorageDriver> driver) {
    start(path, requiredFreeSpaceString, std::move(driver));
    checkStorage();
}

LocalStorageManager::LocalStorageManager(const std::string& path, const LimitTexts& limits,
                                         std::shared_ptr<StorageDriver> driver) {
    start(path, limits.requiredFreeSpace, std::move(driver));
    minimumFreeSpaceString_ = limits.minimumFreeSpace;
    maximumUsedSpaceString_ = limits.maximumUsedSpace;
    minimumFreeSpace_ = limit(minimumFreeSpaceString_, spaceTotal_).value_or(defaultMinimumFreeSpace());
    maximumUsedSpace_ = limit(maximumUsedSpaceString_, spaceTotal_);
    checkStorage();
}

void LocalStorageManager::start(const std::string& path,
                                const std::optional<std::string>& requiredFreeSpaceString,
                                std::shared_ptr<StorageDriver> driver) {
    const std::string folder = normalizedPath(path);
    driver->mkdir_p(folder);
    spaceFree_ = driver->spaceFree(folder);
    spaceTotal_ = driver->spaceTotal(folder);
    requiredFreeSpace_ = limit(requiredFreeSpaceString, spaceTotal_).value_or(defaultRequiredFreeSpace());
    minimumFreeSpace_ = defaultMinimumFreeSpace();
    if (spaceFree_ < requiredFreeSpace_) {
        throw LocalStorageManagerError("Require " + std::to_string(requiredFreeSpace_ - spaceFree_) +
                                       " more bytes in '" + folder + "' to start.");
    }
    path_ = folder;
    driver_ = std::move(driver);
    // The timer belongs to the manager, so no firing outlives it. A thread
    // without an event loop (a one-off report on a worker queue) could
    // never fire it, and Qt refuses to start it there.
    if (QAbstractEventDispatcher::instance())
        timer_ = TracingTimer::scheduledTimer(checkInterval(), true, [this](QTimer&) { checkStorage(); });
}

void LocalStorageManager::setLimitTexts(const LimitTexts& limits) {
    minimumFreeSpaceString_ = limits.minimumFreeSpace;
    requiredFreeSpaceString_ = limits.requiredFreeSpace;
    maximumUsedSpaceString_ = limits.maximumUsedSpace;
    minimumFreeSpace_ = limit(minimumFreeSpaceString_, spaceTotal_).value_or(defaultMinimumFreeSpace());
    requiredFreeSpace_ = limit(requiredFreeSpaceString_, spaceTotal_).value_or(defaultRequiredFreeSpace());
    maximumUsedSpace_ = limit(maximumUsedSpaceString_, spaceTotal_);
    spaceUsed_.reset();
    checkStorage();
}

void LocalStorageManager::writeDidFail(const std::string& reason) {
    checkStorage();
    if (status_ == Status::critical) return;
    qCritical("LocalStorageManager.writeDidFail %s: %s", reason.c_str(), description().c_str());
    setStatus(Status::critical);
    if (auto d = delegate()) d->storageDidUpdate(*this);
}

LocalStorageManager::LocalStorageManager(Snapshot) : driver_(std::make_shared<FSDriver>()) {}

LocalStorageManager::~LocalStorageManager() = default;

void LocalStorageManager::setMinimumFreeSpaceString(std::optional<std::string> text) {
    minimumFreeSpaceString_ = std::move(text);
    minimumFreeSpace_ = limit(minimumFreeSpaceString_, spaceTotal_).value_or(defaultMinimumFreeSpace());
    checkStorage();
}

void LocalStorageManager::setRequiredFreeSpaceString(std::optional<std::string> text) {
    requiredFreeSpaceString_ = std::move(text);
    requiredFreeSpace_ = limit(requiredFreeSpaceString_, spaceTotal_).value_or(defaultRequiredFreeSpace());
    checkStorage();
}

void LocalStorageManager::setMaximumUsedSpaceString(std::optional<std::string> text) {
    maximumUsedSpaceString_ = std::move(text);
    maximumUsedSpace_ = limit(maximumUsedSpaceString_, spaceTotal_);
    spaceUsed_.reset();
    checkStorage();
}

void LocalStorageManager::setMinimumFreeSpace(std::uint64_t bytes) {
    minimumFreeSpace_ = bytes;
    checkStorage();
}

void LocalStorageManager::setRequiredFreeSpace(std::uint64_t bytes) {
    requiredFreeSpace_ = bytes;
    checkStorage();
}

void LocalStorageManager::setMaximumUsedSpace(std::optional<std::uint64_t> bytes) {
    maximumUsedSpace_ = bytes;
    spaceUsed_.reset();
    checkStorage();
}

void LocalStorageManager::setStatus(Status status) {
    const Status previous = std::exchange(status_, status);
    if (previous == status) return;
    if (auto d = delegate()) d->statusDidChange(*this);
}

void LocalStorageManager::checkStorage() {
    [&] {
        try {
            spaceFree_ = driver_->spaceFree(path_);
        } catch (const std::exception&) {
            setStatus(Status::unknown);
            return;
        }
        if (spaceFree_ < requiredFreeSpace_) return setStatus(Status::critical);
        if (spaceFree_ < minimumFreeSpace_) return setStatus(Status::full);

        // The free space is fine now, so a full or critical status of an
        // earlier check must not survive; only the slow du run is skipped
        // while the free space has hardly moved.
        if (!spaceUsed_ || distance(spaceFree_, lastSpaceFree_) > duThreshold) {
            try {
                spaceUsed_ = driver_->spaceUsed(path_);
            } catch (const std::exception&) {
                setStatus(Status::unknown);
                return;
            }
            lastSpaceFree_ = spaceFree_;
        }
        setStatus(maximumUsedSpace_ && *spaceUsed_ > *maximumUsedSpace_ ? Status::quota : Status::ok);
    }();
    if (auto d = delegate()) d->storageDidUpdate(*this);
    qInfo("LocalStorageManager.checkStorage() %s", description().c_str());
}

std::vector<std::pair<std::string, std::string>> LocalStorageManager::getStats() const {
    std::uint64_t used = 0;
    try {
        used = driver_->spaceUsed(path_);
    } catch (const std::exception&) {
        used = 0;
    }
    const auto config = [](const std::optional<std::string>& text) { return text.value_or("-"); };
    return {
        {"Path", path_},
        {"Total", bytes(spaceTotal_)},
        {"Free", bytes(spaceFree_)},
        {"Used", bytes(used)},
        {"MaxUsedConfig", config(maximumUsedSpaceString_)},
        {"MinFree", bytes(minimumFreeSpace_)},
        {"MinFreeConfig", config(minimumFreeSpaceString_)},
        {"ReqFree", bytes(requiredFreeSpace_)},
        {"ReqFreeConfig", config(requiredFreeSpaceString_)},
    };
}

std::string LocalStorageManager::description() const {
    return "LocalStorageManager(" + path_ + ") status:" + name(status_) +
           " spaceTotal:" + bytes(spaceTotal_) + " spaceFree:" + bytes(spaceFree_) +
           " minimumFreeSpace:" + bytes(minimumFreeSpace_) + " (" + minimumFreeSpaceString_.value_or("") +
           ") requiredFreeSpace:" + bytes(requiredFreeSpace_) + " (" + requiredFreeSpaceString_.value_or("") +
           ") spaceUsed:" + (spaceUsed_ ? bytes(*spaceUsed_) : "") +
           " maximumUsedSpace:" + (maximumUsedSpace_ ? bytes(*maximumUsedSpace_) : "-") + " (" +
           maximumUsedSpaceString_.value_or("") + ")";
}

nlohmann::json LocalStorageManager::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    if (minimumFreeSpaceString_) json["minimumFreeSpaceString"] = *minimumFreeSpaceString_;
    if (requiredFreeSpaceString_) json["requiredFreeSpaceString"] = *requiredFreeSpaceString_;
    if (maximumUsedSpaceString_) json["maximumUsedSpaceString"] = *maximumUsedSpaceString_;
    json["path"] = fileURL(path_);
    json["minimumFreeSpace"] = minimumFreeSpace_;
    json["requiredFreeSpace"] = requiredFreeSpace_;
    if (maximumUsedSpace_) json["maximumUsedSpace"] = *maximumUsedSpace_;
    json["spaceTotal"] = spaceTotal_;
    json["spaceFree"] = spaceFree_;
    if (spaceUsed_) json["spaceUsed"] = *spaceUsed_;
    return json;
}

Data LocalStorageManager::asData() const {
    // Texts that are not UTF-8 are replaced rather than failing: this form
    // always encodes.
    const std::string text = toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Data(text.begin(), text.end());
}

std::unique_ptr<LocalStorageManager> LocalStorageManager::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return nullptr;
    // The other process's bytes: each key must have exactly its type.
    const auto text = [&](const char* key, std::optional<std::string>& out, bool required) {
        const auto it = json.find(key);
        if (it == json.end()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    const auto number = [&](const char* key, std::optional<std::uint64_t>& out, bool required) {
        const auto it = json.find(key);
        if (it == json.end()) return !required;
        if (!it->is_number_unsigned()) return false;
        out = it->get<std::uint64_t>();
        return true;
    };

    auto made = std::unique_ptr<LocalStorageManager>(new LocalStorageManager(Snapshot{}));
    std::optional<std::string> url;
    std::optional<std::uint64_t> minimum, required, total, free;
    if (!text("minimumFreeSpaceString", made->minimumFreeSpaceString_, false) ||
        !text("requiredFreeSpaceString", made->requiredFreeSpaceString_, false) ||
        !text("maximumUsedSpaceString", made->maximumUsedSpaceString_, false) || !text("path", url, true) ||
        !number("minimumFreeSpace", minimum, true) || !number("requiredFreeSpace", required, true) ||
        !number("maximumUsedSpace", made->maximumUsedSpace_, false) || !number("spaceTotal", total, true) ||
        !number("spaceFree", free, true) || !number("spaceUsed", made->spaceUsed_, false))
        return nullptr;
    const auto folder = pathOfFileURL(*url);
    if (!folder) return nullptr;
    made->path_ = *folder;
    made->minimumFreeSpace_ = *minimum;
    made->requiredFreeSpace_ = *required;
    made->spaceTotal_ = *total;
    made->spaceFree_ = *free;
    return made;
}

std::unique_ptr<LocalStorageManager> LocalStorageManager::fromData(const Data& data) {
    const auto json = parseBoundedJSONOrDiscarded(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (json.is_discarded()) return nullptr;
    return fromJSON(json);
}

}  // namespace mnemix
