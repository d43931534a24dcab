#pragma once

#include <QUuid>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/Date.h"
#include "sql/Record.h"

namespace mnemix {

class MainMigrations;

// The kinds of tagged moments. The raw texts are stored and sent as they
// are; two of them do not carry the case's name.
enum class TagType {
    capture,
    tag,
    like,
    interesting,
    want,
    todo,
    purchase,
    install,
    update,
    reminder,
    call,
    audio,
    followUp,
    setMarker,
    readLater,
};

// "tag:moment", "tag:shopping", "tag:follow_up" ...
const char* rawValue(TagType type);
// Exact, case-sensitive match of one of the fifteen raw texts.
std::optional<TagType> tagTypeFromRawValue(std::string_view text);

// One marked instant of the timeline, a row of app.db's TaggedMoment.
class TaggedMoment : public sql::Record<TaggedMoment> {
public:
    using DataMap = std::map<std::string, std::string>;

    std::optional<std::int64_t> id;
    Date date;
    // Normally a TagType raw text; stored unchecked.
    std::string type;
    std::optional<QUuid> folderId;
    std::optional<DataMap> data;

    TaggedMoment(Date date, std::string type, std::optional<QUuid> folderId = std::nullopt,
                 std::optional<DataMap> data = std::nullopt, std::optional<std::int64_t> id = std::nullopt);
    // Columns read by name. `data` may be JSON text or the same JSON as a
    // BLOB; `folderId` the 16 UUID bytes (or its text form). Throws
    // DatabaseError for a missing date or type, or an undecodable value.
    explicit TaggedMoment(const sql::Row& row);

    static std::string databaseTableName() { return "TaggedMoment"; }
    // id, date, type, folderId (16 bytes), data (JSON text); absent as NULL.
    void encode(sql::PersistenceContainer& container) const;

    // Record::save() is the save rule: UPDATE of the row with this id,
    // else INSERT; record.insert(db) inserts a new moment.

    // "<asDate> TaggedMoment: <type> <data description>"; without data the
    // text ends after the blank that follows the type.
    std::string description() const;

    // The steps "TaggedMoment0", "TaggedMoment.folderID",
    // "TaggedMomentAddWindowTitles".
    static void registerMigrations(MainMigrations& migrations);
};

// The tagged moments' steps join app.db's migrator: one of them reads the
// window and visit tables of the folders above the store. Once per process,
// before it first opens app.db; again is a no-op.
void addTaggedMomentMigrations();

// The JSON object that crosses the process boundary: "id" (left out when
// absent), "date" (seconds since 2001), "type", "folderId" (upper-case UUID
// text, left out when absent), "data" (object of texts, left out when
// absent).
void to_json(nlohmann::json& j, const TaggedMoment& moment);
// Throws nlohmann's errors for a missing date or type, values of the wrong
// kind, or a folderId that is not a UUID.
TaggedMoment taggedMomentFromJSON(const nlohmann::json& j);

}  // namespace mnemix
