#include "calls/ExtrasData.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

#include "common/DispatchQueue.h"
#include "common/Failure.h"
#include "common/MainThread.h"
#include "common/MainTimer.h"
#include "db/DBStorage.h"
#include "ocr/SearchScreenText.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

std::shared_ptr<sql::DatabasePool> requirePool(const std::shared_ptr<sql::DatabasePool>& pool) {
    if (!pool) throw TextError("the call database is not open");
    return pool;
}

std::vector<CallTranscription> withSegments(sql::Database& db, std::vector<Call> calls) {
    std::vector<CallTranscription> result;
    if (calls.empty()) return result;
    std::string ids;
    for (const Call& call : calls) ids += (ids.empty() ? "" : ", ") + std::to_string(call.id);
    std::vector<TranscriptionSegment> segments =
        TranscriptionSegment::fetchAll(db, "SELECT * FROM TranscriptionSegment WHERE callID IN (" + ids + ")");
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.startTimestamp < b.startTimestamp; });
    result.reserve(calls.size());
    for (Call& call : calls) {
        CallTranscription item{std::move(call), {}};
        for (const auto& segment : segments)
            if (segment.callID == item.call.id) item.segments.push_back(segment);
        result.push_back(std::move(item));
    }
    return result;
}

bool sameSegments(const std::vector<TranscriptionSegment>& a, const std::vector<TranscriptionSegment>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.id == y.id && x.callID == y.callID && x.startTimestamp == y.startTimestamp &&
               x.endTimestamp == y.endTimestamp && x.text == y.text && x.speaker == y.speaker;
    });
}

void traceObservation(std::int64_t callID, const char* event) {
    std::printf("observeTranscription(%lld): %s\n", static_cast<long long>(callID), event);
    std::fflush(stdout);
}

}  // namespace

// MARK: live transcript

struct TranscriptionObservation::State : std::enable_shared_from_this<TranscriptionObservation::State> {
    State(std::int64_t callID, std::function<void(std::vector<TranscriptionSegment>)> onChange,
          std::shared_ptr<sql::DatabasePool> pool)
        : callID(callID), onChange(std::move(onChange)), pool(std::move(pool)) {}

    // On the observation's queue.
    void step();

    const std::int64_t callID;
    const std::function<void(std::vector<TranscriptionSegment>)> onChange;
    const std::shared_ptr<sql::DatabasePool> pool;
    // Cancelled, or ended by an error.
    std::atomic<bool> stopped{false};
    std::atomic<bool> stepping{false};

    // The queue's own: a connection outside the pool, since the data version
    // compares commits seen by one connection.
    std::unique_ptr<sql::Database> connection;
    std::optional<std::int64_t> dataVersion;
    std::optional<std::vector<TranscriptionSegment>> delivered;
};

void TranscriptionObservation::State::step() {
    if (stopped) return;
    try {
        if (!pool) throw TextError("the call database is not open");
        if (!connection) connection = sql::Database::open(pool->path(), pool->configuration(), true);
        const auto version = sql::Row::fetchOne(*connection, "PRAGMA data_version");
        const std::int64_t value = version ? version->require<std::int64_t>(0) : 0;
        if (delivered && dataVersion == value) return;
        dataVersion = value;
        traceObservation(callID, "fetch");
        auto segments = connection->inTransaction(
            [&](sql::Database& db) {
                return TranscriptionSegment::fetchAll(
                    db, "select * from TranscriptionSegment where callID = ? order by startTimestamp",
                    {callID});
            },
            sql::TransactionKind::deferred);
        // Commits to other calls or tables change the version too.
        if (delivered && sameSegments(*delivered, segments)) return;
        delivered = segments;
        traceObservation(callID, "value");
        runOnMain([self = shared_from_this(), segments = std::move(segments)]() mutable {
            if (!self->stopped) self->onChange(std::move(segments));
        });
    } catch (const std::exception& error) {
        traceObservation(callID, "error");
        qCCritical(cmLog(), "Error observing transcription: %s", error.what());
        stopped = true;
    }
}

TranscriptionObservation::TranscriptionObservation(std::shared_ptr<State> state)
    : state_(std::move(state)),
      queue_(std::make_unique<DispatchQueue>("ExtrasData.observeTranscription")),
      timer_(makeQtMainTimer([this] { poll(); })) {
    traceObservation(state_->callID, "start");
    poll();
}

TranscriptionObservation::~TranscriptionObservation() {
    cancel();
    timer_.reset();
    queue_.reset();
}

void TranscriptionObservation::cancel() {
    if (state_->stopped.exchange(true)) return;
    traceObservation(state_->callID, "cancel");
    timer_->stop();
}

void TranscriptionObservation::poll() {
    if (state_->stopped) return;
    // One look at a time; a slow one is not queued behind.
    if (!state_->stepping.exchange(true)) {
        queue_->async([state = state_] {
            state->step();
            state->stepping = false;
        });
    }
    timer_->start(ExtrasData::observationInterval);
}

ExtrasData& ExtrasData::shared() {
    static ExtrasData instance;
    return instance;
}

sql::DatabaseMigrator ExtrasData::migrator() {
    sql::DatabaseMigrator migrator;
    CallMonitorDataModel::migrate(migrator);
    return migrator;
}

void ExtrasData::openRO(const std::filesystem::path& url) {
    auto pool = DBStorage::open(url, true);
    if (!pool) throw TextError("cannot open DB");
    setDb(std::move(pool));
}

std::shared_ptr<sql::DatabasePool> ExtrasData::db() const {
    std::lock_guard lock(mutex_);
    return db_;
}

void ExtrasData::setDb(std::shared_ptr<sql::DatabasePool> pool) {
    std::lock_guard lock(mutex_);
    db_ = std::move(pool);
}

std::vector<Call> ExtrasData::getCalls() const {
    auto pool = db();
    if (!pool) return {};
    try {
        return pool->read([](sql::Database& db) { return Call::fetchAll(db, "select * from Call order by startDate"); });
    } catch (const std::exception& error) {
        qCCritical(cmLog(), "getCalls: %s", error.what());
        return {};
    }
}

std::vector<Call> ExtrasData::getCalls(Date from, Date to) const {
    auto pool = db();
    if (!pool) return {};
    try {
        return pool->read([&](sql::Database& db) {
            return Call::fetchAll(
                db, "select * from Call where startDate >= ? and (endDate is null or endDate <= ?) order by startDate",
                {from, to});
        });
    } catch (const std::exception& error) {
        qCCritical(cmLog(), "getCalls(in:): %s", error.what());
        return {};
    }
}

std::optional<Call> ExtrasData::getCall(std::int64_t id) const {
    auto pool = db();
    if (!pool) return std::nullopt;
    try {
        return pool->read([&](sql::Database& db) { return Call::fetchOne(db, "select * from Call where id = ?", {id}); });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Call> ExtrasData::getCall(Date date) const {
    auto pool = db();
    if (!pool) return std::nullopt;
    try {
        return pool->read([&](sql::Database& db) {
            return Call::fetchOne(db,
                                  "select * from Call where startDate <= ? and (endDate >= ? or endDate is NULL) "
                                  "order by startDate desc limit 1",
                                  {date, date});
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<TranscriptionSegment>> ExtrasData::getTranscription(
    std::optional<std::int64_t> callID) const {
    auto pool = db();
    if (!callID || !pool) return std::nullopt;
    try {
        return pool->read([&](sql::Database& db) {
            return TranscriptionSegment::fetchAll(
                db, "select * from TranscriptionSegment where callID = ? order by startTimestamp", {*callID});
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::unique_ptr<TranscriptionObservation> ExtrasData::observeTranscription(
    std::int64_t callID, std::function<void(std::vector<TranscriptionSegment>)> onChange) const {
    assertMainThread();
    return std::make_unique<TranscriptionObservation>(
        std::make_shared<TranscriptionObservation::State>(callID, std::move(onChange), db()));
}

std::vector<CallTranscription> ExtrasData::getCallTranscriptions(
    std::optional<Date> starting, std::optional<Date> ending, bool last,
    const std::optional<std::vector<std::string>>& apps,
    const std::optional<std::vector<std::string>>& keywords, int limit) const {
    auto pool = requirePool(db());
    const Date start = starting.value_or(Date::distantPast());
    const Date end = ending.value_or(Date::now());
    const int count = last ? 1 : limit;
    return pool->read([&](sql::Database& db) {
        std::string sql = "SELECT * FROM Call\nWHERE startDate >= ? AND startDate <= ?";
        sql::StatementArguments arguments{start, end};
        if (apps && !apps->empty()) {
            for (std::size_t i = 0; i < apps->size(); ++i) {
                sql += i == 0 ? " AND (appName LIKE ?" : " OR appName LIKE ?";
                arguments.append((*apps)[i]);
            }
            sql += ")";
        }
        sql += " ORDER BY startDate DESC LIMIT ?";
        arguments.append(count);
        std::vector<Call> calls = Call::fetchAll(db, sql, arguments);

        if (keywords && !keywords->empty()) {
            std::set<std::int64_t> matching;
            std::string likeSQL = "SELECT id FROM Call WHERE";
            sql::StatementArguments likeArguments;
            for (std::size_t i = 0; i < keywords->size(); ++i) {
                likeSQL += i == 0 ? " participants LIKE ? OR title LIKE ?" : " OR participants LIKE ? OR title LIKE ?";
                const std::string pattern = "%" + (*keywords)[i] + "%";
                likeArguments.append(pattern);
                likeArguments.append(pattern);
            }
            for (const auto& row : sql::Row::fetchAll(db, likeSQL, likeArguments))
                if (auto id = row[0].as<std::int64_t>()) matching.insert(*id);
            // Tokens only: the user's punctuation never reaches the query
            // syntax.
            if (auto pattern = SearchScreenText::allTokensPattern(*keywords)) {
                for (const auto& row : sql::Row::fetchAll(
                         db,
                         "SELECT callID FROM TranscriptionSegment\nJOIN TranscriptionSegment_FTS ON "
                         "TranscriptionSegment_FTS.rowid = TranscriptionSegment.rowid\nWHERE "
                         "TranscriptionSegment_FTS.text MATCH ?\nORDER BY rank",
                         {*pattern}))
                    if (auto id = row[0].as<std::int64_t>()) matching.insert(*id);
            }
            std::erase_if(calls, [&](const Call& call) { return !matching.contains(call.id); });
        }
        return withSegments(db, std::move(calls));
    });
}

std::vector<CallTranscription> ExtrasData::getCallTranscriptions(const std::vector<std::int64_t>& ids) const {
    auto pool = requirePool(db());
    if (ids.empty()) return {};
    return pool->read([&](sql::Database& db) {
        std::string placeholders;
        sql::StatementArguments arguments;
        for (auto id : ids) {
            placeholders += placeholders.empty() ? "?" : ", ?";
            arguments.append(id);
        }
        return withSegments(db, Call::fetchAll(db, "SELECT * FROM Call WHERE id IN (" + placeholders + ")", arguments));
    });
}

}  // namespace mnemix
