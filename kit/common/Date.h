#pragma once

#include <compare>

namespace mnemix {

// A point in time held as seconds since 2001-01-01T00:00:00Z, the reference
// the stored formats and the messages between the processes count from.
struct Date {
    static constexpr double referenceSince1970 = 978307200.0;

    double sinceReference = 0;

    static Date now();
    static Date fromTimeIntervalSince1970(double seconds) { return Date{seconds - referenceSince1970}; }
    static Date fromTimeIntervalSinceReferenceDate(double seconds) { return Date{seconds}; }
    static Date distantPast() { return Date{-63114076800.0}; }
    static Date distantFuture() { return Date{63113904000.0}; }

    double timeIntervalSince1970() const { return sinceReference + referenceSince1970; }
    double timeIntervalSinceReferenceDate() const { return sinceReference; }
    double timeIntervalSince(Date other) const { return sinceReference - other.sinceReference; }
    Date addingTimeInterval(double seconds) const { return Date{sinceReference + seconds}; }

    auto operator<=>(const Date&) const = default;
};

// Seconds on the monotonic clock, for measuring spans.
double steadySeconds();

}  // namespace mnemix
