#include "sql/DatabaseValue.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sql/DatabaseError.h"
#include "sql/DateCodec.h"

namespace mnemix::sql {

namespace {

// SQLite reads the longest numeric prefix of a text ("12abc" is 12, "false"
// is 0).
double textToDouble(const std::string& s) {
    const char* begin = s.c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    return end == begin ? 0.0 : d;
}

std::int64_t textToInt64(const std::string& s) {
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    long long i = std::strtoll(begin, &end, 10);
    if (end == begin) return 0;
    // "1.5" or "1e3": the numeric prefix is a real number.
    if (*end == '.' || *end == 'e' || *end == 'E') {
        double d = textToDouble(s);
        if (d >= 9.2233720368547758e18) return INT64_MAX;
        if (d <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<std::int64_t>(d);
    }
    return i;
}

}  // namespace

void throwIntegerOutOfRange() {
    throw DatabaseError(SQLITE_RANGE, "integer value out of the range of a 64-bit signed integer");
}

std::int64_t DatabaseValue::toInt64() const {
    switch (storage()) {
        case Storage::null:
            return 0;
        case Storage::integer:
            return *asInteger();
        case Storage::real: {
            double d = *asReal();
            if (std::isnan(d)) return 0;
            if (d >= 9.2233720368547758e18) return INT64_MAX;
            if (d <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<std::int64_t>(d);
        }
        case Storage::text:
            return textToInt64(*asText());
        case Storage::blob: {
            const Data& b = *asBlob();
            return textToInt64(std::string(b.begin(), b.end()));
        }
    }
    return 0;
}

double DatabaseValue::toDouble() const {
    switch (storage()) {
        case Storage::null:
            return 0;
        case Storage::integer:
            return static_cast<double>(*asInteger());
        case Storage::real:
            return *asReal();
        case Storage::text:
            return textToDouble(*asText());
        case Storage::blob: {
            const Data& b = *asBlob();
            return textToDouble(std::string(b.begin(), b.end()));
        }
    }
    return 0;
}

std::string DatabaseValue::toText() const {
    switch (storage()) {
        case Storage::null:
            return {};
        case Storage::integer:
            return std::to_string(*asInteger());
        case Storage::real: {
            // SQLite's rendering: 15 significant digits, "1.0" not "1".
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.15g", *asReal());
            std::string s = buf;
            if (s.find_first_of(".eni") == std::string::npos) s += ".0";
            return s;
        }
        case Storage::text:
            return *asText();
        case Storage::blob: {
            const Data& b = *asBlob();
            return std::string(b.begin(), b.end());
        }
    }
    return {};
}

const char* DatabaseValue::storageName() const {
    switch (storage()) {
        case Storage::null:
            return "NULL";
        case Storage::integer:
            return "INTEGER";
        case Storage::real:
            return "REAL";
        case Storage::text:
            return "TEXT";
        case Storage::blob:
            return "BLOB";
    }
    return "NULL";
}

std::optional<Data> DatabaseValueConvertible<Data>::fromDatabaseValue(const DatabaseValue& v) {
    if (auto b = v.asBlob()) return *b;
    std::string s = v.toText();
    return Data(s.begin(), s.end());
}

DatabaseValue DatabaseValueConvertible<Date>::toDatabaseValue(Date v) {
    return DatabaseValue::text(databaseDateString(v));
}

std::optional<Date> DatabaseValueConvertible<Date>::fromDatabaseValue(const DatabaseValue& v) {
    if (auto t = v.asText()) return dateFromDatabaseString(*t);
    if (auto i = v.asInteger()) return Date::fromTimeIntervalSince1970(static_cast<double>(*i));
    if (auto r = v.asReal()) return Date::fromTimeIntervalSince1970(*r);
    return std::nullopt;
}

}  // namespace mnemix::sql
