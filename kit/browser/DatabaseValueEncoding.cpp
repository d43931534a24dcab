#include "browser/DatabaseValueEncoding.h"

#include "common/JSONCoding.h"
#include "db/BrowserJSON.h"
#include "sql/DateCodec.h"

namespace mnemix {

void encode(const sql::DatabaseValue& value, SingleValueEncoder& encoder) {
    switch (value.storage()) {
        case sql::DatabaseValue::Storage::null:
            encoder.encodeNull();
            return;
        case sql::DatabaseValue::Storage::integer:
            encoder.encode(*value.asInteger());
            return;
        case sql::DatabaseValue::Storage::real:
            encoder.encode(*value.asReal());
            return;
        case sql::DatabaseValue::Storage::text:
            if (auto date = sql::dateFromDatabaseString(*value.asText()))
                encoder.encode(*date);
            else
                encoder.encode(*value.asText());
            return;
        case sql::DatabaseValue::Storage::blob:
            encoder.encode(*value.asBlob());
            return;
    }
}

void JSONSingleValueEncoder::encodeNull() {
    value = nullptr;
}

void JSONSingleValueEncoder::encode(std::int64_t v) {
    value = v;
}

void JSONSingleValueEncoder::encode(double v) {
    value = browser::json::finite(v);
}

void JSONSingleValueEncoder::encode(const std::string& v) {
    value = v;
}

void JSONSingleValueEncoder::encode(Date v) {
    value = browser::json::finite(v.sinceReference);
}

void JSONSingleValueEncoder::encode(const Data& v) {
    value = base64Encoded(v);
}

nlohmann::json jsonValue(const sql::DatabaseValue& value) {
    JSONSingleValueEncoder encoder;
    encode(value, encoder);
    return std::move(encoder.value);
}

}  // namespace mnemix
