#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/Data.h"
#include "common/Date.h"
#include "sql/DatabaseValue.h"

namespace mnemix {

// One single value of a structured encoder; each encoder decides how it
// writes dates and bytes. A call may throw the encoder's own error.
class SingleValueEncoder {
public:
    virtual ~SingleValueEncoder() = default;
    virtual void encodeNull() = 0;
    virtual void encode(std::int64_t value) = 0;
    virtual void encode(double value) = 0;
    virtual void encode(const std::string& value) = 0;
    virtual void encode(Date value) = 0;
    virtual void encode(const Data& value) = 0;
};

// Writes a column value by its storage class, so query results can be
// encoded without knowing their column types: integer, double, text, bytes
// or an explicit null; a text that the access layer reads as a date
// (sql::dateFromDatabaseString, which takes the stored form
// "yyyy-MM-dd HH:mm:ss.SSS" among others) is written as that date.
void encode(const sql::DatabaseValue& value, SingleValueEncoder& encoder);

// The JSON encoder's single value: dates as seconds since 2001 (the JSON
// form of the system's messages), bytes as Base64 text, a non-finite real
// refused (JSONEncodingError).
class JSONSingleValueEncoder : public SingleValueEncoder {
public:
    nlohmann::json value;

    void encodeNull() override;
    void encode(std::int64_t v) override;
    void encode(double v) override;
    void encode(const std::string& v) override;
    void encode(Date v) override;
    void encode(const Data& v) override;
};

// The column value's JSON value through JSONSingleValueEncoder.
nlohmann::json jsonValue(const sql::DatabaseValue& value);

}  // namespace mnemix
