#include "analytics/AnalyticsManager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>

#include "account/MnemixSession.h"
#include "account/User.h"
#include "common/JSONCoding.h"
#include "common/PoolTask.h"
#include "common/TextHelpers.h"
#include "db/LocalStorageManager.h"
#include "monitor/ActivityQueries.h"
#include "monitor/SystemMonitor.h"
#include "platform/CrashReporting.h"
#include "platform/UserDefaults.h"
#include "recorder/AppToRecorderProtocol.h"

namespace tavrinox {

namespace {

std::string lowerTrimmed(const std::string& text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), blank).base();
    std::string out(first, last);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

void writeEventLog(const char* call, const std::string& message, const nlohmann::json& content) {
    qInfo("[ANALYTICS] %s %s", call, message.c_str());
    if (auto reporter = platform::CrashReporter::shared()) {
        platform::CrashEventExtras extras;
        if (content.is_object())
            for (const auto& [key, value] : content.items())
                extras[key] = value.is_string() ? value.get<std::string>() : value.dump();
        reporter->event(platform::CrashEventLevel::info, message, extras);
    }
}

}  // namespace

// --- The client ---

AnalyticsEndpoint AnalyticsEndpoint::fromDefaults(platform::UserDefaults& defaults) {
    return {defaults.stringValue("analyticsEndpoint").value_or(""),
            defaults.stringValue("analyticsWriteKey").value_or("")};
}

EventLogAnalyticsClient::EventLogAnalyticsClient(AnalyticsEndpoint endpoint, mnemix::MainTimerFactory timers,
                                                 std::optional<std::filesystem::path> queueFile)
    : endpoint_(std::move(endpoint)),
      timers_(std::move(timers)),
      queueFile_(queueFile.value_or(platform::EventLogCrashReporter::defaultPath().parent_path() /
                                    "analytics-queue.jsonl")) {
    if (endpoint_.address.empty()) return;
    std::ifstream in(queueFile_);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) ++queued_;
    if (queued_ > 0) scheduleFlush(queued_ >= batchSize);
}

EventLogAnalyticsClient::~EventLogAnalyticsClient() = default;

void EventLogAnalyticsClient::track(const std::string& name, const nlohmann::json& properties) {
    writeEventLog("track", name, properties);
    enqueue({{"type", "track"}, {"event", name}, {"properties", properties}});
}

void EventLogAnalyticsClient::identify(const std::string& userId, const nlohmann::json& traits) {
    nlohmann::json logged = traits;
    logged["userId"] = AnalyticsManager::maskedEmail(userId);
    writeEventLog("identify", "identify", logged);
    enqueue({{"type", "identify"}, {"userId", userId}, {"traits", traits}});
}

void EventLogAnalyticsClient::alias(const std::string& newId) {
    writeEventLog("alias", "alias", {{"userId", AnalyticsManager::maskedEmail(newId)}});
    enqueue({{"type", "alias"}, {"userId", newId}});
}

namespace {

// Far above any call the app queues.
constexpr std::size_t maxQueuedCallBytes = 64 * 1024;

// The next line, kept to one byte over the bound (the rest of a longer line
// is read past); false at the end.
bool readBoundedLine(std::istream& in, std::string& line) {
    line.clear();
    bool any = false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        any = true;
        if (c == '\n') return true;
        if (line.size() <= maxQueuedCallBytes) line += static_cast<char>(c);
    }
    return any;
}

}  // namespace

void EventLogAnalyticsClient::enqueue(nlohmann::json call) {
    if (endpoint_.address.empty()) return;
    bool full = false;
    {
        std::lock_guard lock(mutex_);
        std::filesystem::create_directories(queueFile_.parent_path());
        std::ofstream(queueFile_, std::ios::app) << call.dump() << '\n';
        full = ++queued_ >= batchSize;
    }
    QMetaObject::invokeMethod(
        this, [this, full] { scheduleFlush(full); }, Qt::QueuedConnection);
}

void EventLogAnalyticsClient::scheduleFlush(bool now) {
    if (now) {
        flush();
        return;
    }
    if (flushTimer_) return;
    flushTimer_ = timers_([this] { flush(); });
    flushTimer_->start(flushInterval);
}

void EventLogAnalyticsClient::flush() {
    if (sending_) return;
    flushTimer_.reset();
    nlohmann::json batch = nlohmann::json::array();
    std::size_t lines = 0;
    {
        std::lock_guard lock(mutex_);
        std::ifstream in(queueFile_);
        // Anyone can write the file: a line too long or too deep for a call
        // is skipped (and goes with the batch), never held or copied.
        for (std::string line; readBoundedLine(in, line);) {
            if (line.empty()) continue;
            ++lines;
            auto call = line.size() > maxQueuedCallBytes ? nlohmann::json(nlohmann::json::value_t::discarded)
                                                         : mnemix::parseBoundedJSONOrDiscarded(line);
            if (!call.is_discarded()) batch.push_back(std::move(call));
        }
    }
    if (lines == 0) return;
    if (!network_) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(QString::fromStdString(endpoint_.address))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization",
                         "Basic " + QByteArray::fromStdString(endpoint_.writeKey + ":").toBase64());
    sending_ = true;
    auto* reply = network_->post(request, QByteArray::fromStdString(nlohmann::json{{"batch", batch}}.dump()));
    connect(reply, &QNetworkReply::finished, this, [this, reply, lines] {
        reply->deleteLater();
        sending_ = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            qWarning("[ANALYTICS] batch not sent (%d); kept for the next try", status);
            scheduleFlush(false);
            return;
        }
        // Calls queued while the batch was on its way stay for the next one.
        std::lock_guard lock(mutex_);
        std::vector<std::string> rest;
        std::ifstream in(queueFile_);
        std::size_t seen = 0;
        for (std::string line; readBoundedLine(in, line);)
            if (!line.empty() && ++seen > lines) rest.push_back(line);
        in.close();
        std::ofstream out(queueFile_, std::ios::trunc);
        for (const auto& line : rest) out << line << '\n';
        queued_ = rest.size();
        if (queued_ > 0)
            QMetaObject::invokeMethod(
                this, [this, full = queued_ >= batchSize] { scheduleFlush(full); }, Qt::QueuedConnection);
    });
}

// --- The manager ---

namespace {

std::mutex& recorderLinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::shared_ptr<AnalyticsRecorder>()>& sharedRecorderLink() {
    static std::function<std::shared_ptr<AnalyticsRecorder>()> link;
    return link;
}

}  // namespace

void AnalyticsManager::setRecorderLink(std::function<std::shared_ptr<AnalyticsRecorder>()> recorder) {
    std::lock_guard lock(recorderLinkMutex());
    sharedRecorderLink() = std::move(recorder);
}

AnalyticsManager& AnalyticsManager::shared() {
    static AnalyticsManager manager = [] {
        auto& defaults = platform::UserDefaults::standard();
        AnalyticsLinks links;
        links.recorder = []() -> std::shared_ptr<AnalyticsRecorder> {
            std::function<std::shared_ptr<AnalyticsRecorder>()> link;
            {
                std::lock_guard lock(recorderLinkMutex());
                link = sharedRecorderLink();
            }
            return link ? link() : nullptr;
        };
        links.signedInEmail = []() -> std::optional<std::string> {
            auto& session = mnemix::MnemixSession::shared();
            if (!session.user) return std::nullopt;
            return session.user->email;
        };
        links.recordingsFolder = [] { return AppConfig::shared().recordingsURL(); };
        links.taggedMomentCount = []() -> std::int64_t {
            auto pool = mnemix::SystemMonitor::shared().db();
            return pool ? std::int64_t(mnemix::ActivityQueries(pool).getTaggedMoments().size()) : 0;
        };
        links.defaults = &defaults;
        auto client = std::make_shared<EventLogAnalyticsClient>(AnalyticsEndpoint::fromDefaults(defaults));
        return AnalyticsManager(std::move(client), std::move(links));
    }();
    return manager;
}

AnalyticsManager::AnalyticsManager(std::shared_ptr<AnalyticsClient> client, AnalyticsLinks links)
    : client_(std::move(client)), links_(std::move(links)) {
    if (!links_.recorder) links_.recorder = [] { return std::shared_ptr<AnalyticsRecorder>(); };
    if (!links_.signedInEmail) links_.signedInEmail = [] { return std::optional<std::string>(); };
    if (!links_.storageDriver) links_.storageDriver = std::make_shared<mnemix::FSDriver>();
    if (!links_.uiStats) links_.uiStats = [] { return mnemix::Stats::global()->getCurrent(); };
    if (!links_.defaults) links_.defaults = &platform::UserDefaults::standard();
}

AnalyticsManager::~AnalyticsManager() = default;

void AnalyticsManager::identify(const nlohmann::json& traits) {
    const auto email = links_.signedInEmail();
    if (!email) return;
    client_->identify(*email, traits);
}

void AnalyticsManager::setUserTrait(const std::string& name, const nlohmann::json& value) {
    identify({{name, value}});
}

void AnalyticsManager::reportAppVersion(const InfoDictionary& info) {
    const auto version = info.find("CFBundleShortVersionString");
    const std::string text = version == info.end() ? "" : version->second;
    identify({{"branch", AppConfig::gitBranch(info).value_or("debug")},
              {"version", text},
              {"$ios_app_version", text}});
}

void AnalyticsManager::mergeWithDownloadEmail(const std::optional<std::string>& email) {
    // Addresses are masked: the log is no place for them.
    qInfo("[ANALYTICS] Checking for merge with email: %s", email ? maskedEmail(*email).c_str() : "nil");
    const auto download = links_.defaults->stringValue("t52DownloadEmail");
    // The stored address comes from the download link, which anyone can
    // craft: only a real address may merge identities.
    if (!email || !download || !mnemix::isValidEmail(lowerTrimmed(*download))) {
        qInfo("[ANALYTICS] Downloaded email not known; returning");
        return;
    }
    qInfo("[ANALYTICS] Download email: %s", maskedEmail(*download).c_str());
    if (lowerTrimmed(*email) == lowerTrimmed(*download)) {
        qInfo("[ANALYTICS] Emails are equal; returning");
        return;
    }
    qInfo("[ANALYTICS] Emails are different; merging accounts");
    client_->alias(*download);
    qInfo("[ANALYTICS] Done merging emails");
}

void AnalyticsManager::startReporting() {
    if (started_) return;
    started_ = true;
    const std::weak_ptr<bool> alive = alive_;
    const auto repeating = [this, alive](double interval, void (AnalyticsManager::*report)()) {
        auto slot = std::make_shared<mnemix::MainTimer*>(nullptr);
        auto timer = links_.timers([this, alive, interval, report, slot] {
            if (!alive.lock()) return;
            (*slot)->start(interval);
            (this->*report)();
        });
        *slot = timer.get();
        timer->start(interval);
        timers_.push_back(std::move(timer));
    };
    repeating(hourlyInterval, &AnalyticsManager::hourlyReport);
    repeating(every5MinInterval, &AnalyticsManager::statisticsReport);
    statisticsReport();
    repeating(dailyInterval, &AnalyticsManager::dailyReport);
    auto once = links_.timers([this, alive] {
        if (!alive.lock()) return;
        storageReport();
        extensionReport();
    });
    once->start(firstStorageReport);
    timers_.push_back(std::move(once));
}

void AnalyticsManager::hourlyReport() {
    client_->track("Heartbeat");
    const auto recorder = links_.recorder();
    if (recorder) {
        const auto statistics = recorder->statistics();
        if (statistics && statistics->cpuPerHour)
            client_->track("CPU Usage", {{"cpuSecLastHour", *statistics->cpuPerHour},
                                         {"cpuPercentLastHour", cpuPercent(*statistics->cpuPerHour)}});
    }
    identify({{"hwAccel", recorder ? recorder->hardwareAcceleratedEncoding() : false}});
}

void AnalyticsManager::statisticsReport() {
    auto current = links_.uiStats();
    if (lastUIStats_) client_->track("Statistics (5m) - UI", differences(current, *lastUIStats_));
    lastUIStats_ = std::move(current);
    const auto recorder = links_.recorder();
    const auto proxy = recorder ? recorder->service() : nullptr;
    if (!proxy) return;
    // Only the reply touches the recorder's snapshot; one request per five
    // minutes, so replies do not overlap.
    proxy->getStatsWithCompletion(
        [client = client_, last = lastRecoderdStats_](mnemix::Stats::Counters stats) {
            if (*last) client->track("Statistics (5m) - Recorder", differences(stats, **last));
            *last = std::move(stats);
        });
}

void AnalyticsManager::dailyReport() {
    storageReport();
    extensionReport();
    identify({{"taggedMoments", links_.taggedMomentCount ? links_.taggedMomentCount() : 0}});
}

void AnalyticsManager::storageReport() {
    // Measurement only: a full storage manager would start its check timer
    // on a pool thread, which has no event loop.
    const std::string folder = links_.recordingsFolder ? links_.recordingsFolder().string() : std::string();
    mnemix::startInPool(*QThreadPool::globalInstance(), [client = client_, driver = links_.storageDriver,
                                                         folder] {
        if (folder.empty()) return;
        try {
            const std::uint64_t total = driver->spaceTotal(folder), free = driver->spaceFree(folder);
            std::uint64_t used = 0;
            try {
                used = driver->spaceUsed(folder);
            } catch (const std::exception&) {
            }
            client->track("Local Storage", {{"spaceUsed", used}, {"spaceFree", free}, {"spaceTotal", total}});
        } catch (const std::exception& error) {
            qWarning("[ANALYTICS] storage not measured: %s", error.what());
        }
    });
}

void AnalyticsManager::extensionReport() {
    const auto recorder = links_.recorder();
    if (!recorder) return;
    const std::weak_ptr<bool> alive = alive_;
    recorder->getInstalledPluginVersions(
        [this, alive](std::vector<std::map<std::string, std::string>> versions, std::optional<std::string>) {
            if (!alive.lock()) return;
            nlohmann::json list = nlohmann::json::array();
            for (const auto& entry : versions) {
                const auto name = entry.find("browserName"), version = entry.find("extensionVersion");
                if (name != entry.end() && version != entry.end())
                    list.push_back({{"browser", name->second}, {"version", version->second}});
            }
            identify({{"extensions", list.empty() ? nlohmann::json("None") : list}});
        });
}

nlohmann::json AnalyticsManager::differences(const mnemix::Stats::Counters& now,
                                             const mnemix::Stats::Counters& before) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, value] : now) {
        const auto old = before.find(name);
        const std::uint64_t base = old == before.end() ? 0 : old->second;
        // Modular difference read as signed: a gauge that went down stays
        // negative instead of wrapping.
        out[name] = static_cast<std::int64_t>(value - base);
    }
    return out;
}

std::int64_t AnalyticsManager::cpuPercent(std::int64_t cpuSeconds) {
    return static_cast<std::int64_t>(std::llround(double(cpuSeconds) * 100.0 / 3600.0));
}

std::string AnalyticsManager::maskedEmail(const std::string& email) {
    const auto at = email.find('@');
    if (at == std::string::npos) return email.empty() ? email : email.substr(0, 1) + "***";
    return (at > 0 ? email.substr(0, 1) : std::string()) + "***" + email.substr(at);
}

}  // namespace tavrinox
