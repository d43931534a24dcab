#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analytics/AnalyticsRecorder.h"
#include "common/MainTimer.h"
#include "common/Stats.h"
#include "config/AppConfig.h"

class QNetworkAccessManager;

namespace mnemix {
class StorageDriver;
}

namespace platform {
class UserDefaults;
}

namespace tavrinox {

// The calls the rest of the app makes to the usage-analytics service.
// Safe from any thread.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void track(const std::string& name,
                       const nlohmann::json& properties = nlohmann::json::object()) = 0;
    virtual void identify(const std::string& userId, const nlohmann::json& traits) = 0;
    virtual void alias(const std::string& newId) = 0;
};

// Where the events go besides the local event log: an address that takes
// batches as a JSON POST, and the write key it wants. Empty address: the
// events stay on this machine.
struct AnalyticsEndpoint {
    std::string address;
    std::string writeKey;
    // "analyticsEndpoint" and "analyticsWriteKey" of the user defaults.
    static AnalyticsEndpoint fromDefaults(platform::UserDefaults& defaults);
};

// Writes each call to the local event log (e-mail addresses masked) and,
// with an endpoint, appends it to an on-disk queue that is sent as one
// batch when it holds `batchSize` calls or `flushInterval` after the first
// queued one. A failed send keeps the queue for the next try.
class EventLogAnalyticsClient : public QObject, public AnalyticsClient {
public:
    static constexpr std::size_t batchSize = 20;
    static constexpr double flushInterval = 30;

    // `queueFile` default: analytics-queue.jsonl beside the event log.
    EventLogAnalyticsClient(AnalyticsEndpoint endpoint,
                            mnemix::MainTimerFactory timers = mnemix::makeQtMainTimer,
                            std::optional<std::filesystem::path> queueFile = std::nullopt);
    ~EventLogAnalyticsClient() override;

    void track(const std::string& name, const nlohmann::json& properties) override;
    void identify(const std::string& userId, const nlohmann::json& traits) override;
    void alias(const std::string& newId) override;

private:
    void enqueue(nlohmann::json call);
    void scheduleFlush(bool now);
    void flush();

    const AnalyticsEndpoint endpoint_;
    const mnemix::MainTimerFactory timers_;
    const std::filesystem::path queueFile_;
    std::mutex mutex_;
    std::size_t queued_ = 0;
    bool sending_ = false;
    std::unique_ptr<mnemix::MainTimer> flushTimer_;
    QNetworkAccessManager* network_ = nullptr;
};

// What the reports read, each replaceable for tests. Main thread.
struct AnalyticsLinks {
    // The recorder link; none = no link.
    std::function<std::shared_ptr<AnalyticsRecorder>()> recorder;
    // The signed-in user's e-mail; none = signed out.
    std::function<std::optional<std::string>()> signedInEmail;
    std::function<std::filesystem::path()> recordingsFolder;
    std::shared_ptr<mnemix::StorageDriver> storageDriver;
    std::function<std::int64_t()> taggedMomentCount;
    std::function<mnemix::Stats::Counters()> uiStats;
    mnemix::MainTimerFactory timers = mnemix::makeQtMainTimer;
    platform::UserDefaults* defaults = nullptr;  // default: the standard domain
};

// The app's gateway to the usage-analytics service and its periodic
// reports (hourly heartbeat and CPU, five-minute statistics, daily storage,
// extensions and tagged moments). Main thread, except analytics().
class AnalyticsManager {
public:
    static constexpr double hourlyInterval = 3600, every5MinInterval = 300, dailyInterval = 86400,
                            firstStorageReport = 60;

    // The app's one instance: the event-log client with the endpoint of
    // the user defaults, the recorder of the XPC manager and the signed-in
    // user of the account session.
    static AnalyticsManager& shared();
    // The recorder link shared() reports on, named by the link when it
    // connects, so that the reports need nothing of it; none before.
    static void setRecorderLink(std::function<std::shared_ptr<AnalyticsRecorder>()> recorder);

    AnalyticsManager(std::shared_ptr<AnalyticsClient> client, AnalyticsLinks links);
    ~AnalyticsManager();
    AnalyticsManager(const AnalyticsManager&) = delete;
    AnalyticsManager& operator=(const AnalyticsManager&) = delete;

    AnalyticsClient& analytics() const { return *client_; }

    void setUserTrait(const std::string& name, const nlohmann::json& value);
    void reportAppVersion(const InfoDictionary& info = AppConfig::infoDictionary());
    void mergeWithDownloadEmail(const std::optional<std::string>& email);
    // Runs once; a second call is ignored.
    void startReporting();

    // Per counter of `now`: its value minus the one in `before` (0 when
    // absent), as a signed 64-bit difference, so a gauge that went down is
    // negative.
    static nlohmann::json differences(const mnemix::Stats::Counters& now,
                                      const mnemix::Stats::Counters& before);
    // cpuSeconds * 100 / 3600, rounded half away from zero.
    static std::int64_t cpuPercent(std::int64_t cpuSeconds);
    // "a***@example.com": keeps the first letter and the domain.
    static std::string maskedEmail(const std::string& email);

private:
    struct Repeating;
    void identify(const nlohmann::json& traits);
    void hourlyReport();
    void statisticsReport();
    void dailyReport();
    void storageReport();
    void extensionReport();

    std::shared_ptr<AnalyticsClient> client_;
    AnalyticsLinks links_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool started_ = false;
    std::vector<std::unique_ptr<mnemix::MainTimer>> timers_;
    std::optional<mnemix::Stats::Counters> lastUIStats_;
    std::shared_ptr<std::optional<mnemix::Stats::Counters>> lastRecoderdStats_ =
        std::make_shared<std::optional<mnemix::Stats::Counters>>();
};

}  // namespace tavrinox
