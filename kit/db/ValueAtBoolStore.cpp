#include "db/ValueAtBoolStore.h"

#include <QtGlobal>

#include "common/DateFormatting.h"
#include "common/JSONCoding.h"

namespace mnemix {

ValueAtBoolAppendResult append(::ValueAtBoolStore& store, std::int64_t time, bool value) {
    if (store.values_size() > 0) {
        const ::ValueAtBool& last = store.values(store.values_size() - 1);
        if (last.value() == value) return ValueAtBoolAppendResult::sameValue;
        if (last.time() == time) return ValueAtBoolAppendResult::sameTime;
        if (last.time() > time) return ValueAtBoolAppendResult::olderTime;
    }
    ::ValueAtBool* change = store.add_values();
    change->set_time(time);
    change->set_value(value);
    return ValueAtBoolAppendResult::appended;
}

std::optional<bool> at(const ::ValueAtBoolStore& store, std::int64_t time, std::int64_t lastEnd) {
    const int count = store.values_size();
    if (count == 0) return std::nullopt;
    if (time < store.values(0).time()) return std::nullopt;
    const ::ValueAtBool& last = store.values(count - 1);
    if (time >= last.time() && time <= lastEnd) return last.value();
    for (int k = 0; k < count; ++k) {
        const ::ValueAtBool& change = store.values(k);
        if (change.time() == time) return change.value();
        if (k + 1 < count && store.values(k + 1).time() > time) return change.value();
    }
    return std::nullopt;
}

std::vector<BoolValueRange> ranges(const ::ValueAtBoolStore& store, std::int64_t lastEnd) {
    std::vector<BoolValueRange> out;
    const int count = store.values_size();
    if (count == 0) return out;
    out.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k + 1 < count; ++k)
        out.push_back({{store.values(k).time(), store.values(k + 1).time()}, store.values(k).value()});
    const ::ValueAtBool& last = store.values(count - 1);
    if (last.time() < lastEnd) out.push_back({{last.time(), lastEnd}, last.value()});
    return out;
}

std::string description(const ::ValueAtBool& change) {
    const Date date = Date::fromTimeIntervalSince1970(static_cast<double>(change.time()) / 600.0);
    return asDate(date) + " " + (change.value() ? "true" : "false");
}

sql::DatabaseValue databaseValue(const ::ValueAtBoolStore& store) {
    return sql::DatabaseValue::blob(serializedData(store));
}

std::optional<::ValueAtBoolStore> valueAtBoolStoreFromDatabaseValue(const sql::DatabaseValue& value) {
    std::span<const std::uint8_t> bytes;
    if (const Data* blob = value.asBlob())
        bytes = *blob;
    else if (const std::string* text = value.asText())
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    else
        return std::nullopt;
    try {
        return parsedMessage<::ValueAtBoolStore>(bytes);
    } catch (const MessageCodingError& error) {
        const std::string detail = std::string(error.what()) + ", " + std::to_string(bytes.size()) + " bytes";
        qCritical("ValueAtBoolStore: %s", detail.c_str());
        return std::nullopt;
    }
}

}  // namespace mnemix

void nlohmann::adl_serializer<::ValueAtBoolStore>::to_json(json& j, const ::ValueAtBoolStore& store) {
    j = mnemix::serializedData(store);
}

void nlohmann::adl_serializer<::ValueAtBoolStore>::from_json(const json& j, ::ValueAtBoolStore& store) {
    const auto bytes = j.get<mnemix::Data>();
    mnemix::parseMessage(bytes, store);
}
