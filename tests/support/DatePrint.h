#pragma once

#include <iomanip>
#include <ostream>

#include "common/CalendarRanges.h"

namespace mnemix {

// Readable test failures: dates as seconds since 1970, closed ranges in
// brackets, half-open ones ending in a parenthesis.
inline void PrintTo(const Date& d, std::ostream* os) {
    *os << std::setprecision(17) << d.timeIntervalSince1970();
}
inline void PrintTo(const DateRange& r, std::ostream* os) {
    *os << "[";
    PrintTo(r.lowerBound, os);
    *os << ", ";
    PrintTo(r.upperBound, os);
    *os << "]";
}
inline void PrintTo(const HalfOpenDateRange& r, std::ostream* os) {
    *os << "[";
    PrintTo(r.lowerBound, os);
    *os << ", ";
    PrintTo(r.upperBound, os);
    *os << ")";
}

}  // namespace mnemix
