#pragma once

#include <QTimer>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/Data.h"

namespace mnemix {

// A measurement of the folder or its volume failed.
class StorageInfoError : public std::runtime_error {
public:
    enum class Code { misc };

    explicit StorageInfoError(std::string message)
        : std::runtime_error(message), code_(Code::misc), message_(std::move(message)) {}
    Code code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    Code code_;
    std::string message_;
};

// What the disk-space manager measures with. Paths are file-system paths of
// the recordings folder. Every call may throw.
class StorageDriver {
public:
    virtual ~StorageDriver() = default;
    virtual std::uint64_t spaceTotal(const std::string& url) = 0;  // size of the volume
    virtual std::uint64_t spaceFree(const std::string& url) = 0;   // free bytes of the volume
    virtual std::uint64_t spaceUsed(const std::string& url) = 0;   // bytes used by the folder
    virtual std::vector<std::string> allFiles(const std::string& url) = 0;
    virtual void mkdir_p(const std::string& url) = 0;
};

// The local file system: statvfs for the volume, du for the folder.
class FSDriver : public StorageDriver {
public:
    // `duPath` is the du program; tests point it elsewhere.
    explicit FSDriver(std::string duPath = "/usr/bin/du") : duPath_(std::move(duPath)) {}

    // Throw std::system_error with the platform's errno.
    std::uint64_t spaceTotal(const std::string& url) override;
    std::uint64_t spaceFree(const std::string& url) override;
    // Throws StorageInfoError.
    std::uint64_t spaceUsed(const std::string& url) override;
    // Every entry below the folder that is not a directory. Throws
    // StorageInfoError.
    std::vector<std::string> allFiles(const std::string& url) override;
    // Throws std::filesystem::filesystem_error.
    void mkdir_p(const std::string& url) override;

private:
    std::string duPath_;
};

class LocalStorageManager;

// Receives the outcome of every check; both calls come on the manager's
// thread, statusDidChange before storageDidUpdate of the same check.
class LocalStorageManagerDelegate {
public:
    virtual ~LocalStorageManagerDelegate() = default;
    virtual void statusDidChange(LocalStorageManager& manager) = 0;
    virtual void storageDidUpdate(LocalStorageManager& manager) = 0;
};

// Watches the volume of the recordings folder and decides whether recording
// may go on. Lives on the thread that made it (the main thread): its timer,
// its checks, the du run and the delegate calls all happen there.
class LocalStorageManager {
public:
    enum class Status { unknown, ok, full, critical, quota };

    class LocalStorageManagerError : public std::runtime_error {
    public:
        enum class Code { driveFull };

        explicit LocalStorageManagerError(std::string message)
            : std::runtime_error(message), code_(Code::driveFull), message_(std::move(message)) {}
        Code code() const { return code_; }
        const std::string& message() const { return message_; }

    private:
        Code code_;
        std::string message_;
    };

    // Measures the volume, derives the required free space from the text
    // (which is not kept), starts the re-check timer and checks once. Throws
    // the driver's error, or LocalStorageManagerError when the free space is
    // below the required free space.
    LocalStorageManager(const std::string& path, const std::optional<std::string>& requiredFreeSpaceString,
                        std::shared_ptr<StorageDriver> driver = std::make_shared<FSDriver>());

    // The three limit texts of the settings.
    struct LimitTexts {
        std::optional<std::string> minimumFreeSpace;
        std::optional<std::string> requiredFreeSpace;
        std::optional<std::string> maximumUsedSpace;
    };
    // The same as the constructor above followed by setting the minimum and
    // maximum texts, but with a single check (and a single log line) once
    // every limit is in place.
    LocalStorageManager(const std::string& path, const LimitTexts& limits,
                        std::shared_ptr<StorageDriver> driver = std::make_shared<FSDriver>());
    ~LocalStorageManager();
    LocalStorageManager(const LocalStorageManager&) = delete;
    LocalStorageManager& operator=(const LocalStorageManager&) = delete;

    // Process-wide fallbacks for a missing or unreadable limit text.
    static std::uint64_t defaultMinimumFreeSpace();  // 5,000,000,000
    static void setDefaultMinimumFreeSpace(std::uint64_t bytes);
    static std::uint64_t defaultRequiredFreeSpace();  // 100,000,000
    // Seconds between two timed checks, 60 unless a test shortens it; read
    // when a manager is made.
    static double checkInterval();
    static void setCheckInterval(double seconds);

    static std::uint64_t GB(std::uint64_t n) { return n * 1'000'000'000ULL; }
    static std::uint64_t MB(std::uint64_t n) { return n * 1'000'000ULL; }

    static const char* name(Status status);
    static std::optional<Status> statusFromName(const std::string& name);

    // The delegate is held weakly.
    std::shared_ptr<LocalStorageManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LocalStorageManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Each setter updates the derived value, then runs checkStorage().
    const std::optional<std::string>& minimumFreeSpaceString() const { return minimumFreeSpaceString_; }
    void setMinimumFreeSpaceString(std::optional<std::string> text);
    const std::optional<std::string>& requiredFreeSpaceString() const { return requiredFreeSpaceString_; }
    void setRequiredFreeSpaceString(std::optional<std::string> text);
    // Also forgets spaceUsed, so the next check runs du.
    const std::optional<std::string>& maximumUsedSpaceString() const { return maximumUsedSpaceString_; }
    void setMaximumUsedSpaceString(std::optional<std::string> text);

    std::uint64_t minimumFreeSpace() const { return minimumFreeSpace_; }
    void setMinimumFreeSpace(std::uint64_t bytes);
    std::uint64_t requiredFreeSpace() const { return requiredFreeSpace_; }
    void setRequiredFreeSpace(std::uint64_t bytes);
    std::optional<std::uint64_t> maximumUsedSpace() const { return maximumUsedSpace_; }
    void setMaximumUsedSpace(std::optional<std::uint64_t> bytes);

    // The folder's file-system path.
    const std::string& path() const { return path_; }
    std::uint64_t spaceTotal() const { return spaceTotal_; }
    std::uint64_t spaceFree() const { return spaceFree_; }
    std::uint64_t lastSpaceFree() const { return lastSpaceFree_; }
    std::optional<std::uint64_t> spaceUsed() const { return spaceUsed_; }
    Status status() const { return status_; }
    // The re-check timer; none for a decoded snapshot.
    const QTimer* timer() const { return timer_.get(); }

    // One check, on the caller's thread.
    void checkStorage();
    // Sets the three texts as the three setters would, with one check after.
    void setLimitTexts(const LimitTexts& limits);
    // A write to the folder failed (`reason`, e.g. no space left): whatever
    // the free space reads, recording cannot go on. Checks once more and
    // makes the status critical when the check did not.
    void writeDidFail(const std::string& reason);
    // (label, value) rows for display; measures the folder afresh.
    std::vector<std::pair<std::string, std::string>> getStats() const;
    std::string description() const;

    // Compact JSON, the form sent to the app.
    Data asData() const;
    nlohmann::json toJSON() const;
    // A snapshot (status unknown, nothing measured, no timer), or none when
    // the bytes are not a valid JSON form.
    static std::unique_ptr<LocalStorageManager> fromData(const Data& data);
    static std::unique_ptr<LocalStorageManager> fromJSON(const nlohmann::json& json);

    // The byte limit a setting text gives on a volume of `spaceTotal` bytes,
    // or none when the text is missing or does not give a byte count.
    static std::optional<std::uint64_t> limit(const std::optional<std::string>& text,
                                              std::uint64_t spaceTotal);

private:
    struct Snapshot {};
    explicit LocalStorageManager(Snapshot);
    void setStatus(Status status);
    // Measures the volume and derives the limits without a check.
    void start(const std::string& path, const std::optional<std::string>& requiredFreeSpaceString,
               std::shared_ptr<StorageDriver> driver);

    std::weak_ptr<LocalStorageManagerDelegate> delegate_;
    std::optional<std::string> minimumFreeSpaceString_;
    std::optional<std::string> requiredFreeSpaceString_;
    std::optional<std::string> maximumUsedSpaceString_;
    std::uint64_t minimumFreeSpace_ = 0;
    std::uint64_t requiredFreeSpace_ = 0;
    std::optional<std::uint64_t> maximumUsedSpace_;
    std::string path_;
    std::uint64_t spaceTotal_ = 0;
    std::uint64_t spaceFree_ = 0;
    std::uint64_t lastSpaceFree_ = 0;
    std::optional<std::uint64_t> spaceUsed_;
    std::unique_ptr<QTimer> timer_;
    std::shared_ptr<StorageDriver> driver_;
    Status status_ = Status::unknown;
};

}  // namespace mnemix
