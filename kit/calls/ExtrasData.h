#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "common/Date.h"

namespace mnemix {

namespace sql {
class DatabasePool;
class DatabaseMigrator;
}  // namespace sql

class DispatchQueue;
class MainTimer;

// A running live transcript; it ends when cancelled or destroyed. Made,
// cancelled and destroyed on the main thread.
class TranscriptionObservation {
public:
    struct State;
    explicit TranscriptionObservation(std::shared_ptr<State> state);
    ~TranscriptionObservation();
    TranscriptionObservation(const TranscriptionObservation&) = delete;
    TranscriptionObservation& operator=(const TranscriptionObservation&) = delete;

    // No callback comes after this returns.
    void cancel();

private:
    void poll();

    std::shared_ptr<State> state_;
    std::unique_ptr<DispatchQueue> queue_;
    std::unique_ptr<MainTimer> timer_;
};

// The app's read-only access to the call database extras.db. It never
// writes; the recorder is the file's only writer. Any thread.
class ExtrasData {
public:
    static ExtrasData& shared();

    // A migrator holding the call database's steps.
    static sql::DatabaseMigrator migrator();

    // Opens the file read-only without migrating; throws "cannot open DB".
    void openRO(const std::filesystem::path& url);
    std::shared_ptr<sql::DatabasePool> db() const;
    void setDb(std::shared_ptr<sql::DatabasePool> pool);

    // Every call by start; empty when the read fails or nothing is open.
    std::vector<Call> getCalls() const;
    // The calls that started at or after `from` and are still open or ended
    // at or before `to`.
    std::vector<Call> getCalls(Date from, Date to) const;
    std::optional<Call> getCall(std::int64_t id) const;
    // The call running at `date`; the one that started last among several.
    std::optional<Call> getCall(Date date) const;
    std::optional<Call> getCurrentCall() const { return getCall(Date::now()); }
    // The call's segments by start; none without an id or when the read fails.
    std::optional<std::vector<TranscriptionSegment>> getTranscription(std::optional<std::int64_t> callID) const;

    // The call's segments by start, handed to `onChange` on the main thread:
    // once soon after the start, then after each change. The recorder writes
    // in another process, so a connection of its own asks the file every
    // half second whether anything was committed. A failure is logged and
    // ends the observation. Main thread.
    std::unique_ptr<TranscriptionObservation> observeTranscription(
        std::int64_t callID, std::function<void(std::vector<TranscriptionSegment>)> onChange) const;
    static constexpr double observationInterval = 0.5;

    // The calls started between `starting` (distant past) and `ending` (now),
    // latest first, at most `limit` (1 with `last`) before the keyword test,
    // of the given applications (LIKE each name), and with keywords: those
    // whose title or participants hold one keyword or one of whose segments
    // holds every keyword token. Each with its segments. Throws the read's
    // DatabaseError, or a TextError when nothing is open.
    std::vector<CallTranscription> getCallTranscriptions(std::optional<Date> starting, std::optional<Date> ending,
                                                         bool last,
                                                         const std::optional<std::vector<std::string>>& apps,
                                                         const std::optional<std::vector<std::string>>& keywords,
                                                         int limit) const;
    // The calls of the ids that exist, each with its segments.
    std::vector<CallTranscription> getCallTranscriptions(const std::vector<std::int64_t>& ids) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<sql::DatabasePool> db_;
};

}  // namespace mnemix
