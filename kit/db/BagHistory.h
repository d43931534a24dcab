#pragma once

#include <QRectF>
#include <QUuid>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/Date.h"
#include "db/AttributeSets.h"

// The older, bag-shaped window history that the legacy `history` column holds
// as JSON: one dated bag of named values per observation. Only the window
// table's migrations write and read it; they convert it into the attribute
// blob.
namespace mnemix::history {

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

        // The payload without its kind; none for an absent opt_int or
        // opt_string.
        using Any = std::variant<std::int64_t, bool, std::string, Date, QRectF>;
        std::optional<Any> anyValue() const;

        // "int(5)", "opt_string(nil)", "cgRect((0.0, 0.0, 10.0, 20.0))" ...
        std::string description() const;
    };

    // Decoding failed ("Whoops! ..." for a value of no known kind).
    class ValueCodingError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Field {
        std::string name;
        Value value;

        // "<name>: <value>"
        std::string description() const;
    };

    struct Bag {
        // A bare number whose unit varies between stored histories; see
        // dateValue().
        double date = 0;
        std::vector<Field> fields;
        // Bag numbers are taken as dates between 2016-01-01 and this moment,
        // the moment the bag was made or decoded.
        Date validUntil = Date::now();

        // Milliseconds since 1970, else seconds since 2001, else seconds
        // since 1970: the first reading inside the valid range, ends
        // included; none when no reading is.
        std::optional<Date> dateValue() const;

        // "<number> : [<field>, ...]"
        std::string description() const;
    };

    // The value kinds the attribute lists take from the fields.
    enum class Kind { rectangle, integer, flag, text, optionalText, optionalUUID };

    std::vector<Bag> bags;

    // (bag date, value) of every field named `name`, bags and fields in
    // their order, for the fields whose value is of kind K; bags without a
    // valid date are left out.
    std::vector<std::pair<Date, QRectF>> rectangles(const std::string& name) const;
    std::vector<std::pair<Date, std::int64_t>> integers(const std::string& name) const;
    std::vector<std::pair<Date, bool>> flags(const std::string& name) const;
    std::vector<std::pair<Date, std::string>> texts(const std::string& name) const;
    std::vector<std::pair<Date, std::optional<std::string>>> optionalTexts(const std::string& name) const;
    std::vector<std::pair<Date, std::optional<QUuid>>> optionalUUIDs(const std::string& name) const;

    // The six attribute lists, each appended entry by entry: identical
    // repeats, times not after the one before, times before 2018 and times
    // after `now` are logged ("History(appending:) ...") and left out.
    WindowAttributes windowAttributes(Date now = Date::now()) const;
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

}  // namespace mnemix::history
