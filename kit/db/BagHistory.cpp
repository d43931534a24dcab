#include "db/BagHistory.h"

#include <cstdio>
#include <iostream>

#include "common/JSONCoding.h"
#include "db/ApplicationWindowDB.h"

namespace mnemix::db {

namespace {

// 2016-01-01 00:00:00 UTC
constexpr double validFromSince1970 = 1451606400.0;

bool valid(Date d, Date until) {
    return d.timeIntervalSince1970() >= validFromSince1970 && d <= until;
}

template <class V, class Take>
history::Values<V, history::Seconds> listOf(const History& h, const char* name, Date now, Take take) {
    using Values = history::Values<V, history::Seconds>;
    std::vector<typename Values::ValueAt> entries;
    for (const auto& bag : h.bags) {
        const auto date = bag.dateValue();
        if (!date) continue;
        for (const auto& field : bag.fields) {
            if (field.name != name) continue;
            // A field of another kind than the list's is left out.
            if (auto v = take(field.value)) entries.push_back({date->timeIntervalSince1970(), *v});
        }
    }
    return Values::appending(entries, now);
}

}  // namespace

std::optional<Date> History::Bag::dateValue() const {
    const Date asMilliseconds = Date::fromTimeIntervalSince1970(date / 1000.0);
    if (valid(asMilliseconds, validUntil)) return asMilliseconds;
    const Date asReference = Date::fromTimeIntervalSinceReferenceDate(date);
    if (valid(asReference, validUntil)) return asReference;
    const Date as1970 = Date::fromTimeIntervalSince1970(date);
    if (valid(as1970, validUntil)) return as1970;
    return std::nullopt;
}

history::WindowAttributes History::windowAttributes(Date now) const {
    using K = Value::Kind;
    history::WindowAttributes a;
    a.bounds = listOf<QRectF>(*this, "bounds", now, [](const Value& v) -> std::optional<QRectF> {
        if (v.kind() == K::cgRect) return std::get<QRectF>(v.value);
        return std::nullopt;
    });
    a.order = listOf<std::int64_t>(*this, "order", now, [](const Value& v) -> std::optional<std::int64_t> {
        if (v.kind() == K::int_) return std::get<std::int64_t>(v.value);
        if (v.kind() == K::opt_int) return std::get<Value::OptInt>(v.value).value;
        return std::nullopt;
    });
    a.isOnscreen = listOf<bool>(*this, "isOnscreen", now, [](const Value& v) -> std::optional<bool> {
        if (v.kind() == K::bool_) return std::get<bool>(v.value);
        return std::nullopt;
    });
    a.name = listOf<std::string>(*this, "name", now, [](const Value& v) -> std::optional<std::string> {
        if (v.kind() == K::string) return std::get<std::string>(v.value);
        if (v.kind() == K::opt_string) return std::get<Value::OptString>(v.value).value;
        return std::nullopt;
    });
    using OptText = std::optional<std::string>;
    a.document = listOf<OptText>(*this, "document", now, [](const Value& v) -> std::optional<OptText> {
        if (v.kind() == K::string) return OptText(std::get<std::string>(v.value));
        if (v.kind() == K::opt_string) return std::get<Value::OptString>(v.value).value;
        if (v.kind() == K::opt_int && !std::get<Value::OptInt>(v.value).value) return OptText();
        return std::nullopt;
    });
    using OptUuid = std::optional<QUuid>;
    a.metaSpaceId = listOf<OptUuid>(*this, "metaSpaceId", now, [](const Value& v) -> std::optional<OptUuid> {
        if (v.kind() == K::opt_int && !std::get<Value::OptInt>(v.value).value) return OptUuid();
        if (v.kind() == K::opt_string && !std::get<Value::OptString>(v.value).value) return OptUuid();
        return std::nullopt;
    });
    return a;
}

// MARK: JSON

void to_json(nlohmann::json& j, const History::Value& v) {
    using K = History::Value::Kind;
    j = nlohmann::json::object();
    switch (v.kind()) {
        case K::int_:
            j["int"] = std::get<std::int64_t>(v.value);
            break;
        case K::bool_:
            j["bool"] = std::get<bool>(v.value);
            break;
        case K::opt_int: {
            const auto& o = std::get<History::Value::OptInt>(v.value).value;
            j["opt_int"] = o ? nlohmann::json(*o) : nlohmann::json(nullptr);
            break;
        }
        case K::string:
            j["string"] = std::get<std::string>(v.value);
            break;
        case K::opt_string: {
            const auto& o = std::get<History::Value::OptString>(v.value).value;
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
    using OptInt = History::Value::OptInt;
    using OptString = History::Value::OptString;
    if (j.is_object()) {
        if (auto it = j.find("opt_int"); it != j.end()) {
            v.value = it->is_null() ? OptInt{} : OptInt{it->get<std::int64_t>()};
            return;
        }
        if (auto it = j.find("opt_string"); it != j.end()) {
            v.value = it->is_null() ? OptString{} : OptString{it->get<std::string>()};
            return;
        }
        if (auto it = j.find("bool"); it != j.end() && it->is_boolean()) {
            v.value = it->get<bool>();
            return;
        }
        if (auto it = j.find("int"); it != j.end() && it->is_number_integer()) {
            v.value = it->get<std::int64_t>();
            return;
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
    const std::string dump = j.dump();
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

}  // namespace mnemix::db
