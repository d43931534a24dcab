#pragma once

#include <QLoggingCategory>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "sql/Record.h"

namespace mnemix {

namespace sql {
class Database;
class DatabaseMigrator;
}  // namespace sql

// Subsystem "CallMonitor", category "CallMonitor": the whole call subsystem
// logs here.
const QLoggingCategory& cmLog();

// One recorded call, manual audio capture or dictation: a row of table Call
// in extras.db. Two calls are equal when their ids are.
class Call : public sql::Record<Call> {
public:
    std::int64_t id = 0;
    std::string appName;
    Date startDate;
    std::optional<Date> endDate;
    std::optional<std::string> title;
    std::optional<std::int64_t> meetingId;
    std::optional<std::vector<std::string>> participants;
    std::optional<std::string> shareUrl;
    std::optional<Date> sharedAt;

    Call(std::int64_t id, std::string appName, Date startDate, std::optional<Date> endDate = {},
         std::optional<std::string> title = {}, std::optional<std::int64_t> meetingId = {},
         std::optional<std::vector<std::string>> participants = {});
    // Throws DatabaseError for a participants text that is no JSON list of
    // texts.
    explicit Call(const sql::Row& row);

    static std::string databaseTableName() { return "Call"; }
    void encode(sql::PersistenceContainer& c) const;

    // "Call: <title>".
    std::string description() const;
    // "ext://call.audio?id=<id>": where extensions fetch the call's audio.
    std::string audioURL() const;
    // Seconds from the start to the end, or to now while it runs.
    double duration() const;
    bool unfinished() const { return !endDate.has_value(); }
    bool isAudioCapture() const { return appName == "Audio"; }
    // Both ends count as inside.
    bool contains(Date date) const;

    // Updates every column of the row with this id; inserts the record when
    // there is none.
    void insertOrUpdate(sql::Database& db) const;
    void updateTitle(sql::Database& db) const;
    void updateShareUrl(sql::Database& db) const;
    // The segments first, then the row; a missing row is no error.
    void remove(sql::Database& db) const;
    void removeTranscriptions(sql::Database& db) const;

    bool operator==(const Call& other) const { return id == other.id; }
};

// A call as a JSON object: the nine keys, absent optionals left out, dates
// as seconds since 2001 (between app and recorder) or since 1970 (on the
// extensions' bus). Decoding throws nlohmann's errors for a missing or
// mistyped key.
enum class CallDateEpoch { since2001, since1970 };
nlohmann::json callJSON(const Call& call, CallDateEpoch epoch);
Call callFromJSON(const nlohmann::json& json, CallDateEpoch epoch);

// The form in which a call crosses between app and recorder.
void to_json(nlohmann::json& j, const Call& call);
void from_json(const nlohmann::json& j, Call& call);
// Decodes a call; none for anything that is not one.
std::optional<Call> callFromJSON(std::string_view text);

// One transcribed piece of a call.
class TranscriptionSegment : public sql::Record<TranscriptionSegment> {
public:
    std::optional<std::int64_t> id;
    std::int64_t callID = 0;
    Date startTimestamp;
    Date endTimestamp;
    std::string text;
    std::optional<std::string> speaker;

    TranscriptionSegment(std::int64_t callID, Date startTimestamp, Date endTimestamp, std::string text,
                         std::optional<std::string> speaker = {});
    explicit TranscriptionSegment(const sql::Row& row);

    static std::string databaseTableName() { return "TranscriptionSegment"; }
    void encode(sql::PersistenceContainer& c) const;

    // Every segment of the call.
    static void deleteSegments(sql::Database& db, const Call& call);
};

// A call with its transcript, segments in start order.
struct CallTranscription {
    Call call;
    std::vector<TranscriptionSegment> segments;
};

// The schema of extras.db and the repair of calls left open.
class CallMonitorDataModel {
public:
    CallMonitorDataModel() = delete;

    // Registers the six steps of extras.db in their order.
    static void migrate(sql::DatabaseMigrator& migrator);
    // Ends every open call at the later of its start and `date`.
    static void finalizeUnfinishedData(sql::Database& db, Date date);
};

// Compact JSON of the participants with every '/' written "\/"; none for
// none.
std::optional<std::string> participantsJSON(const std::optional<std::vector<std::string>>& participants);

}  // namespace mnemix
