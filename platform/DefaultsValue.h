#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

// A point in time as seconds since 2001-01-01T00:00:00Z; the kit turns it
// into its own date type.
struct DefaultsDate {
    double sinceReference = 0;
    auto operator<=>(const DefaultsDate&) const = default;
};

using DefaultsData = std::vector<std::uint8_t>;

// One value of the user defaults, held in the form it is stored in: plain
// JSON, with dates, byte data and non-finite numbers as one-key tagged
// objects ({"$date": 12.5}, {"$data": "<base64>"}, {"$double": "nan"}), and
// a dictionary whose only key is one of those tags wrapped as {"$dict": {...}}
// so it cannot be mistaken for one.
// Every accessor answers only for its own kind and gives nullopt otherwise:
// an integer is not a double, a bool is not a number.
class DefaultsValue {
public:
    enum class Kind { none, boolean, integer, real, string, date, data, array, dictionary };
    using Array = std::vector<DefaultsValue>;
    using Dictionary = std::map<std::string, DefaultsValue>;

    DefaultsValue() = default;
    DefaultsValue(bool value) : json_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) DefaultsValue(T value) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            // Beyond int64 there is no integer to hand back; keep the magnitude.
            if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
                json_ = static_cast<double>(value);
                return;
            }
        }
        json_ = static_cast<std::int64_t>(value);
    }
    DefaultsValue(double value);
    DefaultsValue(const char* value) : json_(std::string(value)) {}
    DefaultsValue(std::string value) : json_(std::move(value)) {}
    DefaultsValue(DefaultsDate value);
    DefaultsValue(const DefaultsData& value);
    DefaultsValue(const Array& value);
    DefaultsValue(const Dictionary& value);

    // Takes a value in its stored form (as read from a defaults file).
    static DefaultsValue fromJson(nlohmann::json stored);
    const nlohmann::json& json() const { return json_; }

    Kind kind() const;

    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInt() const;
    std::optional<double> toDouble() const;  // a stored double only
    std::optional<double> toNumber() const;  // an integer or a double
    std::optional<std::string> toString() const;
    std::optional<DefaultsDate> toDate() const;
    std::optional<DefaultsData> toData() const;
    std::optional<Array> toArray() const;
    std::optional<Dictionary> toDictionary() const;
    // A list whose elements are all texts; nullopt when any one is not.
    std::optional<std::vector<std::string>> toStringArray() const;

    // Compact stored text.
    std::string dump() const;
    // Equal when kind and content are: 1 and 1.0 differ, as do true and 1.
    friend bool operator==(const DefaultsValue& a, const DefaultsValue& b);

private:
    nlohmann::json json_;  // null: no value
};

}  // namespace platform
