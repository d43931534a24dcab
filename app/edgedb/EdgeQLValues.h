#pragma once

#include <QByteArray>
#include <QUuid>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/Date.h"

namespace tavrinox::edgedb {

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
}  // namespace detail

// The EdgeQL cast of a parameter value, tested in this order; an optional
// by what it holds, none when it holds nothing or for another kind. A bool
// is never an integer; a list of float lists is the schema's "Embedding".
template <class T>
std::optional<std::string> edgeQLType(const T& value) {
    if constexpr (detail::IsOptional<T>::value) {
        if (!value) return std::nullopt;
        return edgeQLType(*value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "str";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "bool";
    } else if constexpr (std::is_same_v<T, QUuid>) {
        return "uuid";
    } else if constexpr (std::is_same_v<T, QByteArray>) {
        return "bytes";
    } else if constexpr (std::is_same_v<T, mnemix::Date>) {
        return "datetime";
    } else if constexpr (std::is_integral_v<T>) {
        return "int64";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "float64";
    } else if constexpr (detail::IsVector<T>::value) {
        using E = typename T::value_type;
        if constexpr (std::is_same_v<E, std::string>)
            return "array<str>";
        else if constexpr (std::is_same_v<E, bool>)
            return "array<bool>";
        else if constexpr (std::is_same_v<E, QUuid>)
            return "array<uuid>";
        else if constexpr (std::is_same_v<E, QByteArray>)
            return "array<bytes>";
        else if constexpr (std::is_same_v<E, mnemix::Date>)
            return "array<datetime>";
        else if constexpr (std::is_integral_v<E>)
            return "array<int64>";
        else if constexpr (std::is_same_v<E, std::vector<float>>)
            return "Embedding";
        else if constexpr (std::is_floating_point_v<E>)
            return "array<float64>";
        else
            return std::nullopt;
    } else {
        (void)value;
        return std::nullopt;
    }
}

// A stored record's property value; monostate is an empty optional.
using PropertyValue = std::variant<std::monostate, std::string, bool, QUuid, QByteArray, mnemix::Date,
                                   std::int64_t, double, std::vector<std::string>>;
// A record's stored properties in declaration order.
using PropertyMap = std::vector<std::pair<std::string, PropertyValue>>;

std::optional<std::string> edgeQLType(const PropertyValue& value);
// "name := <type>$name" for every property that has a cast, joined with
// ", "; empty optionals are left out.
std::string assignmentList(const PropertyMap& properties);
// The JSON a value travels in: UUIDs in lower case, dates as UTC text with
// milliseconds and Z, bytes as base64, an empty optional as null.
nlohmann::json jsonValue(const PropertyValue& value);
nlohmann::json jsonValue(const mnemix::Date& date);
// The variables of a request that writes the record.
nlohmann::json variablesOf(const PropertyMap& properties);

}  // namespace tavrinox::edgedb
