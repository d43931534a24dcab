#include "platform/DefaultsValue.h"

#include <QByteArray>
#include <cmath>

namespace platform {
namespace {

using Json = nlohmann::json;

constexpr const char* dateTag = "$date";
constexpr const char* dataTag = "$data";
constexpr const char* doubleTag = "$double";
constexpr const char* dictTag = "$dict";

bool isTagName(const std::string& key) {
    return key == dateTag || key == dataTag || key == doubleTag || key == dictTag;
}

// The one member of a one-key object, or null when `j` is not one.
const Json* singleMember(const Json& j, const char* key) {
    if (!j.is_object() || j.size() != 1) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::optional<DefaultsData> decodeData(const Json& j) {
    const Json* member = singleMember(j, dataTag);
    if (!member || !member->is_string()) return std::nullopt;
    const auto& text = member->get_ref<const std::string&>();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray& bytes = *decoded;
    return DefaultsData(bytes.begin(), bytes.end());
}

std::optional<double> decodeNonFinite(const Json& j) {
    const Json* member = singleMember(j, doubleTag);
    if (!member || !member->is_string()) return std::nullopt;
    const auto& text = member->get_ref<const std::string&>();
    if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

// The members of a dictionary, unwrapped from its {"$dict": ...} guard.
const Json* dictionaryMembers(const Json& j) {
    if (!j.is_object()) return nullptr;
    if (const Json* inner = singleMember(j, dictTag); inner && inner->is_object()) return inner;
    if (j.size() == 1) {
        // Other one-key objects named like a tag are values of that kind (or
        // damaged ones); never read them as dictionaries.
        if (isTagName(j.begin().key())) return nullptr;
    }
    return &j;
}

// Like JSON equality, but a double never equals an integer.
bool sameJson(const Json& a, const Json& b) {
    if (a.is_number_float() != b.is_number_float()) return false;
    if (a.type() != b.type() && !(a.is_number_integer() && b.is_number_integer())) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameJson(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !sameJson(ia.value(), ib.value())) return false;
        return true;
    }
    return a == b;
}

}  // namespace

bool operator==(const DefaultsValue& a, const DefaultsValue& b) {
    return sameJson(a.json_, b.json_);
}

DefaultsValue::DefaultsValue(double value) {
    if (std::isnan(value))
        json_ = Json{{doubleTag, "nan"}};
    else if (std::isinf(value))
        json_ = Json{{doubleTag, value > 0 ? "inf" : "-inf"}};
    else
        json_ = value;
}

DefaultsValue::DefaultsValue(DefaultsDate value) {
    // A non-finite date cannot be stored as a number; it reads back as none.
    if (std::isfinite(value.sinceReference)) json_ = Json{{dateTag, value.sinceReference}};
}

DefaultsValue::DefaultsValue(const DefaultsData& value) {
    QByteArray bytes(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size()));
    json_ = Json{{dataTag, bytes.toBase64().toStdString()}};
}

DefaultsValue::DefaultsValue(const Array& value) {
    json_ = Json::array();
    for (const auto& element : value) json_.push_back(element.json_);
}

DefaultsValue::DefaultsValue(const Dictionary& value) {
    Json members = Json::object();
    for (const auto& [key, element] : value) members[key] = element.json_;
    if (members.size() == 1 && isTagName(members.begin().key()))
        json_ = Json{{dictTag, std::move(members)}};
    else
        json_ = std::move(members);
}

DefaultsValue DefaultsValue::fromJson(nlohmann::json stored) {
    DefaultsValue value;
    value.json_ = std::move(stored);
    return value;
}

DefaultsValue::Kind DefaultsValue::kind() const {
    switch (json_.type()) {
        case Json::value_t::boolean:
            return Kind::boolean;
        case Json::value_t::number_integer:
            return Kind::integer;
        case Json::value_t::number_unsigned:
            return json_.get<std::uint64_t>() >
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? Kind::real
                       : Kind::integer;
        case Json::value_t::number_float:
            return Kind::real;
        case Json::value_t::string:
            return Kind::string;
        case Json::value_t::array:
            return Kind::array;
        case Json::value_t::object:
            if (const Json* d = singleMember(json_, dateTag); d && d->is_number()) return Kind::date;
            if (decodeData(json_)) return Kind::data;
            if (decodeNonFinite(json_)) return Kind::real;
            if (dictionaryMembers(json_)) return Kind::dictionary;
            return Kind::none;
        default:
            return Kind::none;
    }
}

std::optional<bool> DefaultsValue::toBool() const {
    if (!json_.is_boolean()) return std::nullopt;
    return json_.get<bool>();
}

std::optional<std::int64_t> DefaultsValue::toInt() const {
    if (json_.is_number_integer() && kind() == Kind::integer) return json_.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> DefaultsValue::toDouble() const {
    if (json_.is_number_float()) return json_.get<double>();
    if (json_.is_number_unsigned() && kind() == Kind::real)
        return static_cast<double>(json_.get<std::uint64_t>());
    return decodeNonFinite(json_);
}

std::optional<double> DefaultsValue::toNumber() const {
    if (auto i = toInt()) return static_cast<double>(*i);
    return toDouble();
}

std::optional<std::string> DefaultsValue::toString() const {
    if (!json_.is_string()) return std::nullopt;
    return json_.get<std::string>();
}

std::optional<DefaultsDate> DefaultsValue::toDate() const {
    const Json* member = singleMember(json_, dateTag);
    if (!member || !member->is_number()) return std::nullopt;
    return DefaultsDate{member->get<double>()};
}

std::optional<DefaultsData> DefaultsValue::toData() const {
    return decodeData(json_);
}

std::optional<DefaultsValue::Array> DefaultsValue::toArray() const {
    if (!json_.is_array()) return std::nullopt;
    Array out;
    out.reserve(json_.size());
    for (const auto& element : json_) out.push_back(fromJson(element));
    return out;
}

std::optional<DefaultsValue::Dictionary> DefaultsValue::toDictionary() const {
    if (kind() != Kind::dictionary) return std::nullopt;
    const Json* members = dictionaryMembers(json_);
    Dictionary out;
    for (auto it = members->begin(); it != members->end(); ++it) out.emplace(it.key(), fromJson(it.value()));
    return out;
}

std::optional<std::vector<std::string>> DefaultsValue::toStringArray() const {
    if (!json_.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(json_.size());
    for (const auto& element : json_) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::string DefaultsValue::dump() const {
    return json_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform
