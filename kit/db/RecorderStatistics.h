#pragma once

#include <QCborMap>
#include <QCborValue>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/Data.h"

namespace mnemix {

// The running statistics of one recorder session, sent to the app as a CBOR
// map and shown there as a text report.
class RecorderStatistics {
public:
    struct Location {
        double latitude = 0;
        double longitude = 0;
        bool operator==(const Location&) const = default;
    };
    using Counts = std::map<std::string, std::int64_t>;

    std::optional<std::int64_t> cpuPerHour;  // processor seconds per hour of running
    std::optional<std::int64_t> frameCount;
    std::optional<Location> lastLocation;
    Counts systemEventStatistics;  // by notification name
    Counts globalEventStatistics;  // by input event kind
    Counts eventStatistics;        // by accessibility event name
    double sessionUptime = 0;      // seconds
    double interval = 0;           // capture interval, seconds
    std::optional<std::string> outputPath;

    bool operator==(const RecorderStatistics&) const = default;

    // The report, lines joined with "\n".
    std::string asText() const;

    // The keyed form: optional values are left out when none; the counts,
    // "sessionUptime" and "interval" are always written.
    QCborMap encode() const;
    // Reads the keyed form strictly: a key whose value has another type
    // reads as missing, a count map with anything but text keys and integer
    // values reads as empty. None when the value is not a map.
    static std::optional<RecorderStatistics> decode(const QCborValue& value);

    Data asData() const;
    static std::optional<RecorderStatistics> fromData(const Data& data);

    // "1d 2h 3m 4s" style, whole seconds, zero units left out; none for a
    // negative or non-finite duration.
    static std::optional<std::string> formatInterval(double seconds);
};

// The shortest text of a double that reads back exactly, always with a
// fraction or an exponent ("2.0", "0.1", "1e+16").
std::string doubleDescription(double value);

}  // namespace mnemix
