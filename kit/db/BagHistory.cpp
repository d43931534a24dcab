#include "db/BagHistory.h"

#include <QtGlobal>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

#include "common/JSONCoding.h"
#include "db/ApplicationWindowDB.h"
#include "db/HistorizedValue.h"

namespace mnemix::history {

namespace {

// 2016-01-01 00:00:00 UTC
constexpr double validFromSince1970 = 1451606400.0;

bool valid(Date d, Date until) {
    return d.timeIntervalSince1970() >= validFromSince1970 && d <= until;
}

// A JSON number that is a whole signed 64-bit integer; 5.0 counts, 5.5 and
// 2^63 do not (they are not that integer, and must not wrap).
std::optional<std::int64_t> exactInteger(const nlohmann::json& j) {
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (j.is_number_float()) {
        const double d = j.get<double>();
        // -2^63 is exact; 2^63 is the first double past the range.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

[[noreturn]] void throwMismatch(const nlohmann::json& j, const char* what) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be ") + what + ", but is " + j.type_name(), &j);
}

std::string numberText(double v) {
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e16) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.1f", v);
        return buffer;
    }
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

template <class K, class Take>
std::vector<std::pair<Date, K>> pairs(const History& h, const std::string& name, Take take) {
    std::vector<std::pair<Date, K>> out;
    for (const auto& bag : h.bags) {
        const auto date = bag.dateValue();
        bool named = false;
        for (const auto& field : bag.fields) {
            if (field.name != name) continue;
            named = true;
            if (!date) continue;
            // A field of another kind than the list's is left out.
            if (auto v = take(field.value)) out.emplace_back(*date, std::move(*v));
        }
        if (named && !date) qInfo("History bag %s has no valid date, skipped", numberText(bag.date).c_str());
    }
    return out;
}

template <class V>
Values<V, Seconds> appended(const std::vector<std::pair<Date, V>>& pairs, Date now) {
    std::vector<typename Values<V, Seconds>::ValueAt> entries;
    entries.reserve(pairs.size());
    for (const auto& [date, value] : pairs) entries.push_back({date.timeIntervalSince1970(), value});
    return Values<V, Seconds>::appending(entries, now);
}

using K = History::Value::Kind;
using OptInt = History::Value::OptInt;
using OptString = History::Value::OptString;

}  // namespace

// MARK: values

std::optional<History::Value::Any> History::Value::anyValue() const {
    switch (kind()) {
        case K::int_:
            return Any(std::get<std::int64_t>(value));
        case K::bool_:
            return Any(std::get<bool>(value));
        case K::opt_int:
            if (auto v = std::get<OptInt>(value).value) return Any(*v);
            return std::nullopt;
        case K::string:
            return Any(std::get<std::string>(value));
        case K::opt_string:
            if (auto v = std::get<OptString>(value).value) return Any(*v);
            return std::nullopt;
        case K::date:
            return Any(std::get<Date>(value));
        case K::cgRect:
            return Any(std::get<QRectF>(value));
    }
    return std::nullopt;
}

std::string History::Value::description() const {
    switch (kind()) {
        case K::int_:
            return "int(" + std::to_string(std::get<std::int64_t>(value)) + ")";
        case K::bool_:
            return std::string("bool(") + (std::get<bool>(value) ? "true" : "false") + ")";
        case K::opt_int: {
            const auto& v = std::get<OptInt>(value).value;
            return "opt_int(" + (v ? "Optional(" + std::to_string(*v) + ")" : std::string("nil")) + ")";
        }
        case K::string:
            return "string(" + quoted(std::get<std::string>(value)) + ")";
        case K::opt_string: {
            const auto& v = std::get<OptString>(value).value;
            return "opt_string(" + (v ? "Optional(" + quoted(*v) + ")" : std::string("nil")) + ")";
        }
        case K::date:
            return "date(" + detail::dateDescription(std::get<Date>(value)) + ")";
        case K::cgRect:
            return "cgRect(" + rectText(std::get<QRectF>(value)) + ")";
    }
    return {};
}

std::string History::Field::description() const {
    return name + ": " + value.description();
}

std::string History::Bag::description() const {
    std::string out = numberText(date) + " : [";
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? ", " : "") + fields[i].description();
    return out + "]";
}

std::optional<Date> History::Bag::dateValue() const {
    const Date asMilliseconds = Date::fromTimeIntervalSince1970(date / 1000.0);
    if (valid(asMilliseconds, validUntil)) return asMilliseconds;
    const Date asReference = Date::fromTimeIntervalSinceReferenceDate(date);
    if (valid(asReference, validUntil)) return asReference;
    const Date as1970 = Date::fromTimeIntervalSince1970(date);
    if (valid(as1970, validUntil)) return as1970;
    return std::nullopt;
}

// MARK: pairs of one attribute

std::vector<std::pair<Date, QRectF>> History::rectangles(const std::string& name) const {
    return pairs<QRectF>(*this, name, [](const Value& v) -> std::optional<QRectF> {
        if (v.kind() == K::cgRect) return std::get<QRectF>(v.value);
        return std::nullopt;
    });
}

std::vector<std::pair<Date, std::int64_t>> History::integers(const std::string& name) const {
    return pairs<std::int64_t>(*this, name, [](const Value& v) -> std::optional<std::int64_t> {
        if (v.kind() == K::int_) return std::get<std::int64_t>(v.value);
        if (v.kind() == K::opt_int) return std::get<OptInt>(v.value).value;
        return std::nullopt;
    });
}

std::vector<std::pair<Date, bool>> History::flags(const std::string& name) const {
    return pairs<bool>(*this, name, [](const Value& v) -> std::optional<bool> {
        if (v.kind() == K::bool_) return std::get<bool>(v.value);
        return std::nullopt;
    });
}

std::vector<std::pair<Date, std::string>> History::texts(const std::string& name) const {
    return pairs<std::string>(*this, name, [](const Value& v) -> std::optional<std::string> {
        if (v.kind() == K::string) return std::get<std::string>(v.value);
        if (v.kind() == K::opt_string) return std::get<OptString>(v.value).value;
        return std::nullopt;
    });
}

std::vector<std::pair<Date, std::optional<std::string>>> History::optionalTexts(
    const std::string& name) const {
    using OptText = std::optional<std::string>;
    return pairs<OptText>(*this, name, [](const Value& v) -> std::optional<OptText> {
        if (v.kind() == K::string) return OptText(std::get<std::string>(v.value));
        if (v.kind() == K::opt_string) return std::get<OptString>(v.value).value;
        if (v.kind() == K::opt_int && !std::get<OptInt>(v.value).value) return OptText();
        return std::nullopt;
    });
}

std::vector<std::pair<Date, std::optional<QUuid>>> History::optionalUUIDs(const std::string& name) const {
    using OptUuid = std::optional<QUuid>;
    // No value kind holds a UUID: only an absent value gives one.
    return pairs<OptUuid>(*this, name, [](const Value& v) -> std::optional<OptUuid> {
        if (v.kind() == K::opt_int && !std::get<OptInt>(v.value).value) return OptUuid();
        if (v.kind() == K::opt_string && !std::get<OptString>(v.value).value) return OptUuid();
        return std::nullopt;
    });
}

WindowAttributes History::windowAttributes(Date now) const {
    WindowAttributes a;
    a.bounds = appended(rectangles("bounds"), now);
    a.order = appended(integers("order"), now);
    a.isOnscreen = appended(flags("isOnscreen"), now);
    a.name = appended(texts("name"), now);
    a.document = appended(optionalTexts("document"), now);
    a.metaSpaceId = appended(optionalUUIDs("metaSpaceId"), now);
    return a;
}

// MARK: JSON

void to_json(nlohmann::json& j, const History::Value& v) {
    j = nlohmann::json::object();
    switch (v.kind()) {
        case K::int_:
            j["int"] = std::get<std::int64_t>(v.value);
            break;
        case K::bool_:
            j["bool"] = std::get<bool>(v.value);
            break;
        case K::opt_int: {
            const auto& o = std::get<OptInt>(v.value).value;
            j["opt_int"] = o ? nlohmann::json(*o) : nlohmann::json(nullptr);
            break;
        }
        case K::string:
            j["string"] = std::get<std::string>(v.value);
            break;
        case K::opt_string: {
            const auto& o = std::get<OptString>(v.value).value;
            j["opt_string"] = o ? nlohmann::json(*o) : nlohmann::json(nullptr);
            break;
        }
        case K::date:
            j["date"] = std::get<Date>(v.value);
            break;
        case K::cgRect:
            j["cgRect"] = rectJSON(std::get<QRectF>(v.value));
            break;
    }
}

void from_json(const nlohmann::json& j, History::Value& v) {
    if (j.is_object()) {
        // A present optional key decides, also when its value then fails.
        if (auto it = j.find("opt_int"); it != j.end()) {
            if (it->is_null()) {
                v.value = OptInt{};
                return;
            }
            auto i = exactInteger(*it);
            if (!i) throwMismatch(*it, "a 64-bit integer");
            v.value = OptInt{*i};
            return;
        }
        if (auto it = j.find("opt_string"); it != j.end()) {
            if (it->is_null()) {
                v.value = OptString{};
                return;
            }
            if (!it->is_string()) throwMismatch(*it, "string");
            v.value = OptString{it->get<std::string>()};
            return;
        }
        // A number is not a flag.
        if (auto it = j.find("bool"); it != j.end() && it->is_boolean()) {
            v.value = it->get<bool>();
            return;
        }
        if (auto it = j.find("int"); it != j.end()) {
            if (auto i = exactInteger(*it)) {
                v.value = *i;
                return;
            }
        }
        if (auto it = j.find("string"); it != j.end() && it->is_string()) {
            v.value = it->get<std::string>();
            return;
        }
        if (auto it = j.find("date"); it != j.end() && it->is_number()) {
            v.value = Date::fromTimeIntervalSinceReferenceDate(it->get<double>());
            return;
        }
        if (auto it = j.find("cgRect"); it != j.end()) {
            if (auto rect = rectFromJSON(*it)) {
                v.value = *rect;
                return;
            }
        }
    }
    // Replace bytes that are not UTF-8 rather than fail while reporting.
    const std::string dump = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::cout << dump << std::endl;
    throw History::ValueCodingError("Whoops! " + dump);
}

void to_json(nlohmann::json& j, const History::Field& f) {
    j = nlohmann::json{{"name", f.name}, {"value", f.value}};
}

void from_json(const nlohmann::json& j, History::Field& f) {
    f.name = j.at("name").get<std::string>();
    f.value = j.at("value").get<History::Value>();
}

void to_json(nlohmann::json& j, const History::Bag& b) {
    j = nlohmann::json{{"date", b.date}, {"fields", b.fields}};
}

void from_json(const nlohmann::json& j, History::Bag& b) {
    b.date = j.at("date").get<double>();
    b.fields = j.at("fields").get<std::vector<History::Field>>();
    b.validUntil = Date::now();
}

void to_json(nlohmann::json& j, const History& h) {
    j = nlohmann::json{{"bags", h.bags}};
}

void from_json(const nlohmann::json& j, History& h) {
    h.bags = j.at("bags").get<std::vector<History::Bag>>();
}

}  // namespace mnemix::history
