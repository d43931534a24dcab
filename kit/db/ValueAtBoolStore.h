#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/HistoryValues.h"
#include "db/WindowMessages.h"
#include "sql/DatabaseValue.h"

// The operations on the boolean histories of ValueAtBoolStore (a generated
// message, so they are free functions). Times are ticks of 1/600 s since 1970.

namespace mnemix {

enum class ValueAtBoolAppendResult { appended, sameValue, sameTime, olderTime };

// Appends (time, value) when the store is empty, or when the value changes at
// a later time than the last change; the result says why not otherwise.
ValueAtBoolAppendResult append(::ValueAtBoolStore& store, std::int64_t time, bool value);

// The value in force at `time`, the last change holding until `lastEnd`;
// none before the first change and after both `lastEnd` and the last change
// (unless `time` is exactly a change's time).
std::optional<bool> at(const ::ValueAtBoolStore& store, std::int64_t time, std::int64_t lastEnd);

struct BoolValueRange {
    history::HalfOpenRange<std::int64_t> range;
    bool value = false;
    bool operator==(const BoolValueRange&) const = default;
};

// Change i covers [t(i), t(i+1)); the last one covers [t(last), lastEnd) only
// when lastEnd is later. Changes stored out of time order (only bytes written
// elsewhere hold them) give a range with lower > upper, which contains nothing.
std::vector<BoolValueRange> ranges(const ::ValueAtBoolStore& store, std::int64_t lastEnd);

// "<dd.MM.yyyy HH:mm:ss.SSSS> true|false"
std::string description(const ::ValueAtBool& change);

// The column value: a BLOB of the bare wire bytes (an empty store is an empty
// BLOB). Throws MessageCodingError for a change missing a field, which only a
// store edited through the raw message accessors can hold.
sql::DatabaseValue databaseValue(const ::ValueAtBoolStore& store);

// A store from a BLOB, or from TEXT taken as its UTF-8 bytes; other storage
// classes give none silently. Bytes that do not decode are logged
// ("ValueAtBoolStore: <error>, <n> bytes") and give none.
std::optional<::ValueAtBoolStore> valueAtBoolStoreFromDatabaseValue(const sql::DatabaseValue& value);

}  // namespace mnemix

namespace mnemix::sql {

template <>
struct DatabaseValueConvertible<::ValueAtBoolStore> {
    static DatabaseValue toDatabaseValue(const ::ValueAtBoolStore& v) { return mnemix::databaseValue(v); }
    static std::optional<::ValueAtBoolStore> fromDatabaseValue(const DatabaseValue& v) {
        return mnemix::valueAtBoolStoreFromDatabaseValue(v);
    }
};

}  // namespace mnemix::sql

// In a coded record the store is one data value holding its wire bytes
// (base64 text in JSON). Decoding throws MessageCodingError.
template <>
struct nlohmann::adl_serializer<::ValueAtBoolStore> {
    static void to_json(json& j, const ::ValueAtBoolStore& store);
    static void from_json(const json& j, ::ValueAtBoolStore& store);
};
