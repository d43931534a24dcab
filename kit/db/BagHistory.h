#pragma once

#include <QRectF>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/Date.h"
#include "history/AttributeSets.h"

// The older, bag-shaped window history that the legacy `history` column holds
// as JSON: one dated bag of named values per observation. Only the window
// table's migrations write and read it.
namespace mnemix::db {

struct History {
    // One value; the kind names its JSON key.
    struct Value {
        enum class Kind { int_, bool_, opt_int, string, opt_string, date, cgRect };
        struct OptInt {
            std::optional<std::int64_t> value;
            bool operator==(const OptInt&) const = default;
        };
        struct OptString {
            std::optional<std::string> value;
            bool operator==(const OptString&) const = default;
        };
        std::variant<std::int64_t, bool, OptInt, std::string, OptString, Date, QRectF> value;

        Kind kind() const { return static_cast<Kind>(value.index()); }
    };

    // Decoding failed ("Whoops! ..." for a value of no known kind).
    class ValueCodingError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Field {
        std::string name;
        Value value;
    };

    struct Bag {
        // A bare number whose unit varies between stored histories; see
        // dateValue().
        double date = 0;
        std::vector<Field> fields;
        // Bag numbers are taken as dates between 2016-01-01 and this moment.
        Date validUntil = Date::now();

        // Milliseconds since 1970, else seconds since 2001, else seconds
        // since 1970: the first reading inside the valid range; none when
        // no reading is.
        std::optional<Date> dateValue() const;
    };

    std::vector<Bag> bags;

    // The six attribute lists; refused entries are logged and left out.
    history::WindowAttributes windowAttributes(Date now = Date::now()) const;
};

// JSON: {"bags": [{"date": n, "fields": [{"name": "...", "value": {"<kind>": v}}]}]};
// dates as seconds since 2001, rectangles as [[x,y],[w,h]]. Decoding throws
// ValueCodingError or nlohmann's errors.
void to_json(nlohmann::json& j, const History::Value& v);
void from_json(const nlohmann::json& j, History::Value& v);
void to_json(nlohmann::json& j, const History::Field& f);
void from_json(const nlohmann::json& j, History::Field& f);
void to_json(nlohmann::json& j, const History::Bag& b);
void from_json(const nlohmann::json& j, History::Bag& b);
void to_json(nlohmann::json& j, const History& h);
void from_json(const nlohmann::json& j, History& h);

}  // namespace mnemix::db
