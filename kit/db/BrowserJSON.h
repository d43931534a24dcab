#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/Data.h"
#include "common/Date.h"
#include "common/JSONCoding.h"

// The JSON forms of the browser records: keys in the records' field order,
// absent optionals left out, dates as seconds since 2001, bytes as Base64.
namespace mnemix::browser::json {

using Object = nlohmann::ordered_json;

// Non-finite numbers have no JSON form; JSONEncodingError.
double finite(double value);

inline void put(Object& o, const char* key, Date date) {
    o[key] = finite(date.sinceReference);
}
template <class T>
void put(Object& o, const char* key, const T& value) {
    o[key] = value;
}
inline void put(Object& o, const char* key, double value) {
    o[key] = finite(value);
}
inline void put(Object& o, const char* key, const Data& bytes) {
    o[key] = base64Encoded(bytes);
}
template <class T>
void putOptional(Object& o, const char* key, const std::optional<T>& value) {
    if (value) put(o, key, *value);
}

// Compact text; text that is not UTF-8 is refused (nlohmann's type_error).
Data compact(const Object& o);

// Reading: a missing required key throws nlohmann's out_of_range, a value of
// the wrong kind its type_error.
Date date(const nlohmann::json& j, const char* key);
Data bytes(const nlohmann::json& j);

inline const nlohmann::json* present(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

template <class T>
T required(const nlohmann::json& j, const char* key) {
    return j.at(key).get<T>();
}
template <class T>
std::optional<T> optional(const nlohmann::json& j, const char* key) {
    const nlohmann::json* v = present(j, key);
    if (!v) return std::nullopt;
    if constexpr (std::is_same_v<T, Date>) {
        return Date{v->get<double>()};
    } else if constexpr (std::is_same_v<T, Data>) {
        return bytes(*v);
    } else {
        return v->get<T>();
    }
}

nlohmann::json parse(const Data& data);

}  // namespace mnemix::browser::json
