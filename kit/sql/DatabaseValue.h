#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/Data.h"
#include "common/Date.h"

namespace mnemix::sql {

class DatabaseValue;

// How a C++ type is stored in and read from a column. Specialise it for a
// type of your own with
//   static DatabaseValue toDatabaseValue(const T&);
//   static std::optional<T> fromDatabaseValue(const DatabaseValue&);  // none: not convertible
template <class T>
struct DatabaseValueConvertible {};

template <class T>
concept DatabaseEncodable = requires(const T& v) {
    { DatabaseValueConvertible<T>::toDatabaseValue(v) } -> std::same_as<DatabaseValue>;
};

template <class T>
concept DatabaseDecodable = requires(const DatabaseValue& v) {
    { DatabaseValueConvertible<T>::fromDatabaseValue(v) } -> std::same_as<std::optional<T>>;
};

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB.
class DatabaseValue {
public:
    enum class Storage { null, integer, real, text, blob };

    DatabaseValue() = default;
    DatabaseValue(std::nullptr_t) {}
    DatabaseValue(std::nullopt_t) {}
    DatabaseValue(const char* text) {
        if (text) value_ = std::string(text);
    }
    template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, DatabaseValue> &&
             DatabaseEncodable<std::remove_cvref_t<T>>) DatabaseValue(const T& value)
        : DatabaseValue(DatabaseValueConvertible<std::remove_cvref_t<T>>::toDatabaseValue(value)) {}

    static DatabaseValue integer(std::int64_t v) { return DatabaseValue(Value(v)); }
    static DatabaseValue real(double v) { return DatabaseValue(Value(v)); }
    static DatabaseValue text(std::string v) { return DatabaseValue(Value(std::move(v))); }
    static DatabaseValue blob(Data v) { return DatabaseValue(Value(std::move(v))); }

    Storage storage() const { return static_cast<Storage>(value_.index()); }
    bool isNull() const { return storage() == Storage::null; }

    // The stored value when it has that storage class, else null.
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value_); }
    const double* asReal() const { return std::get_if<double>(&value_); }
    const std::string* asText() const { return std::get_if<std::string>(&value_); }
    const Data* asBlob() const { return std::get_if<Data>(&value_); }

    // Converts like SQLite's sqlite3_column_* do between storage classes;
    // none for NULL or when the value does not fit the type.
    template <DatabaseDecodable T>
    std::optional<T> as() const {
        if (isNull()) return std::nullopt;
        return DatabaseValueConvertible<T>::fromDatabaseValue(*this);
    }

    // SQLite's conversions for the numeric and text types.
    std::int64_t toInt64() const;
    double toDouble() const;
    std::string toText() const;

    // Storage class name ("NULL", "INTEGER", "REAL", "TEXT", "BLOB").
    const char* storageName() const;

    bool operator==(const DatabaseValue&) const = default;

private:
    using Value = std::variant<std::monostate, std::int64_t, double, std::string, Data>;
    explicit DatabaseValue(Value v) : value_(std::move(v)) {}
    Value value_;
};

template <>
struct DatabaseValueConvertible<bool> {
    static DatabaseValue toDatabaseValue(bool v) { return DatabaseValue::integer(v ? 1 : 0); }
    static std::optional<bool> fromDatabaseValue(const DatabaseValue& v) {
        if (auto r = v.asReal()) return *r != 0;
        return v.toInt64() != 0;
    }
};

[[noreturn]] void throwIntegerOutOfRange();

template <std::integral T>
struct DatabaseValueConvertible<T> {
    static DatabaseValue toDatabaseValue(T v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (v > static_cast<T>(INT64_MAX)) throwIntegerOutOfRange();
        }
        return DatabaseValue::integer(static_cast<std::int64_t>(v));
    }
    static std::optional<T> fromDatabaseValue(const DatabaseValue& v) {
        const std::int64_t i = v.toInt64();
        if (!std::in_range<T>(i)) return std::nullopt;
        return static_cast<T>(i);
    }
};

template <std::floating_point T>
struct DatabaseValueConvertible<T> {
    static DatabaseValue toDatabaseValue(T v) { return DatabaseValue::real(static_cast<double>(v)); }
    static std::optional<T> fromDatabaseValue(const DatabaseValue& v) { return static_cast<T>(v.toDouble()); }
};

template <>
struct DatabaseValueConvertible<std::string> {
    static DatabaseValue toDatabaseValue(const std::string& v) { return DatabaseValue::text(v); }
    static std::optional<std::string> fromDatabaseValue(const DatabaseValue& v) { return v.toText(); }
};

template <>
struct DatabaseValueConvertible<std::string_view> {
    static DatabaseValue toDatabaseValue(std::string_view v) { return DatabaseValue::text(std::string(v)); }
};

template <>
struct DatabaseValueConvertible<Data> {
    static DatabaseValue toDatabaseValue(const Data& v) { return DatabaseValue::blob(v); }
    static std::optional<Data> fromDatabaseValue(const DatabaseValue& v);
};

// Dates are written as "yyyy-MM-dd HH:mm:ss.SSS" UTC text (DateCodec.h);
// text in the other date forms SQLite knows and numbers (seconds since 1970)
// are read too.
template <>
struct DatabaseValueConvertible<Date> {
    static DatabaseValue toDatabaseValue(Date v);
    static std::optional<Date> fromDatabaseValue(const DatabaseValue& v);
};

// An absent optional is NULL.
template <DatabaseEncodable T>
struct DatabaseValueConvertible<std::optional<T>> {
    static DatabaseValue toDatabaseValue(const std::optional<T>& v) {
        if (!v) return DatabaseValue();
        return DatabaseValueConvertible<T>::toDatabaseValue(*v);
    }
};

}  // namespace mnemix::sql
