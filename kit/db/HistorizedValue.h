#pragma once

#include <sqlite3.h>

#include <concepts>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/Date.h"
#include "common/JSONCoding.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/Record.h"

namespace mnemix {

class MainMigrations;

namespace detail {

// A single value (text, number, boolean, date) is stored as that value; a
// composite one (a list of ids, a rectangle) as its compact JSON text.
template <class T>
struct HistorizedData {
    static sql::DatabaseValue encode(const T& value) {
        if constexpr (sql::DatabaseEncodable<T>) {
            return sql::DatabaseValue(value);
        } else {
            return sql::DatabaseValue::text(nlohmann::json(value).dump());
        }
    }
    static std::optional<T> decode(const sql::DatabaseValue& value) {
        if (value.isNull()) return std::nullopt;
        if constexpr (sql::DatabaseDecodable<T>) {
            auto decoded = value.as<T>();
            if (!decoded) throwUndecodable(value.storageName());
            return decoded;
        } else {
            try {
                return nlohmann::json::parse(value.toText()).template get<T>();
            } catch (const nlohmann::json::exception& error) {
                throwUndecodable(error.what());
            }
        }
    }
    [[noreturn]] static void throwUndecodable(const std::string& why) {
        throw sql::DatabaseError(SQLITE_MISMATCH, "could not decode HistorizedValue.data: " + why);
    }
};

// "2024-05-01 10:11:12 +0000"
std::string dateDescription(Date date);

// The database of a write that the calling thread is inside, set by
// CurrentDatabase; null outside one.
sql::Database* currentDatabase();

}  // namespace detail

// Objects whose attributes are historised: the (key, value) under which the
// changes of `field` of this object are stored.
class HasHistory {
public:
    virtual ~HasHistory() = default;
    virtual std::pair<std::string, std::string> historyKey(const std::string& field) const = 0;
};

// One stored value of an attribute of an object at a time. Rows written by
// the web-visit triggers have no timestamp; they are read with their
// createdAt instead.
template <class T>
class HistorizedValue : public sql::Record<HistorizedValue<T>> {
public:
    std::string key;
    std::string value;
    Date timestamp;
    std::optional<T> data;

    HistorizedValue(std::string key, std::string value, T data, Date timestamp)
        : key(std::move(key)), value(std::move(value)), timestamp(timestamp), data(std::move(data)) {}

    explicit HistorizedValue(const sql::Row& row)
        : key(row.require<std::string>("key")),
          value(row.require<std::string>("value")),
          timestamp(rowTimestamp(row)),
          data(detail::HistorizedData<T>::decode(dataValue(row))) {}

    static std::string databaseTableName() { return "HistorizedValue"; }
    void encode(sql::PersistenceContainer& container) const {
        container.set("key", key);
        container.set("value", value);
        container.set("timestamp", timestamp);
        container.set("data", data ? detail::HistorizedData<T>::encode(*data) : sql::DatabaseValue());
    }
    // The table's id is not mapped.
    void didInsert(std::int64_t) {}

    // The records of `key` stamped between the two dates, both included,
    // newest first. Rows without a timestamp are never among them.
    static std::vector<HistorizedValue> fetchAll(sql::Database& db, const std::string& key, Date from,
                                                 Date to) {
        return sql::Record<HistorizedValue>::fetchAll(
            db,
            "select * from HistorizedValue where key = :key and timestamp between :from and :to  order by "
            "timestamp desc",
            sql::StatementArguments::named({{"key", key}, {"from", from}, {"to", to}}));
    }

    // The record of `key` with the latest timestamp.
    static std::optional<HistorizedValue> fetchLast(sql::Database& db, const std::string& key) {
        return sql::Record<HistorizedValue>::fetchOne(
            db, "select * from HistorizedValue where key = ? order by timestamp desc limit 1", {key});
    }

    std::string description() const {
        return "HistorizedValue: " + key + " " + value + " " + detail::dateDescription(timestamp);
    }

private:
    static Date rowTimestamp(const sql::Row& row) {
        if (auto stamp = row.get<Date>("timestamp")) return *stamp;
        return row.require<Date>("createdAt");
    }
    static sql::DatabaseValue dataValue(const sql::Row& row) {
        const sql::DatabaseValue* v = row.databaseValue("data");
        return v ? *v : sql::DatabaseValue();
    }
};

// Marks the database of the write the calling thread is in, so that
// historize() without a handle writes there instead of starting a second
// write on the same pool (which would wait for itself).
class CurrentDatabase {
public:
    explicit CurrentDatabase(sql::Database& db);
    ~CurrentDatabase();
    CurrentDatabase(const CurrentDatabase&) = delete;
    CurrentDatabase& operator=(const CurrentDatabase&) = delete;

private:
    sql::Database* previous_;
};

// The pool historize() writes to when given no handle and no CurrentDatabase
// is set: app.db's pool, set by its owner once it is open; nullptr unsets it.
void setHistorizePool(std::shared_ptr<sql::DatabasePool> pool);
std::shared_ptr<sql::DatabasePool> historizePool();

// Thrown by historize() when it has neither a handle nor a pool.
class HistorizeError : public std::runtime_error {
public:
    HistorizeError() : std::runtime_error("historize: no database") {}
};

// Stores one value of `field` of `object` at `date`: inside the given
// database, else inside the thread's CurrentDatabase, else in one write of
// historizePool() that returns when the row is written. Errors are thrown.
template <class T>
void historize(const HasHistory& object, const std::string& field, const T& data, sql::Database* db,
               Date date) {
    auto [key, value] = object.historyKey(field);
    HistorizedValue<T> record(std::move(key), std::move(value), data, date);
    if (!db) db = detail::currentDatabase();
    if (db) {
        record.insert(*db);
        return;
    }
    auto pool = historizePool();
    if (!pool) throw HistorizeError();
    // A write of the same pool on this thread throws instead of waiting for
    // itself; callers inside a write pass their handle or set CurrentDatabase.
    pool->writeWithoutTransaction([&](sql::Database& db) { record.insert(db); });
}

// The value in force for `key` at `date`: the data of the first record in
// list order whose key matches and whose timestamp is strictly before the
// date. With a list that is newest first, the last value stored before it.
template <class T>
std::optional<T> historyValue(const std::vector<HistorizedValue<T>>& values, const std::string& key,
                              Date date) {
    for (const auto& v : values)
        if (v.key == key && v.timestamp < date) return v.data;
    return std::nullopt;
}

// "HistorizedValue1.2" and "HistorizedValue_Indices".
void registerHistorizedValueMigrations(MainMigrations& migrations);

}  // namespace mnemix
