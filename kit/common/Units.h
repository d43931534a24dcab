#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/Date.h"

namespace mnemix {

// A size setting read from text: "10 GB", "5 %" or a bare number.
class UnitValue {
public:
    enum class Case { bytes, percent, plain };
    // The unit the text named; the value of `bytes` is already in bytes.
    enum class Unit { kb, mb, gb, tb };

    static UnitValue bytes(double value, Unit unit) { return UnitValue(Case::bytes, value, unit); }
    static UnitValue percent(double value) { return UnitValue(Case::percent, value, Unit::kb); }
    static UnitValue plain(double value) { return UnitValue(Case::plain, value, Unit::kb); }

    Case kind() const { return case_; }
    double value() const { return value_; }
    // Only `bytes` carries a unit.
    std::optional<Unit> unit() const {
        return case_ == Case::bytes ? std::optional<Unit>(unit_) : std::nullopt;
    }

    friend bool operator==(const UnitValue& a, const UnitValue& b) {
        return a.case_ == b.case_ && a.value_ == b.value_ && (a.case_ != Case::bytes || a.unit_ == b.unit_);
    }
    friend std::ostream& operator<<(std::ostream& out, const UnitValue& v);

private:
    UnitValue(Case c, double value, Unit unit) : case_(c), value_(value), unit_(unit) {}
    Case case_;
    double value_;
    Unit unit_;
};

// Reads "<number> <unit>" (k/kb, m/mb, g/gb, t/tb in decimal multiples, or %)
// found anywhere in the text, else the whole text as a plain number; none for
// anything else.
std::optional<UnitValue> parseUnit(std::string_view text);

// Byte-count styles: `file` and `decimal` count in units of 1000, `memory` and
// `binary` in units of 1024.
enum class CountStyle { file, memory, decimal, binary };

// Human-readable byte counts such as "Zero KB", "1 byte", "532 bytes",
// "15 KB", "1.5 MB", "2.05 GB". Stateless, so safe from any thread. The
// signed form writes counts below 1 as zero; the unsigned form covers the
// whole unsigned range.
std::string byteCountString(std::int64_t bytes, CountStyle style);
std::string byteCountString(std::uint64_t bytes, CountStyle style);

template <std::integral I>
requires(!std::same_as<I, std::int64_t> && !std::same_as<I, std::uint64_t>) std::string
    byteCountString(I bytes, CountStyle style) {
    if constexpr (std::is_signed_v<I>)
        return byteCountString(static_cast<std::int64_t>(bytes), style);
    else
        return byteCountString(static_cast<std::uint64_t>(bytes), style);
}

// A number in the decimal style of the user's locale (grouping, at most three
// fraction digits), or none when the formatter gives none.
std::optional<std::string> numberString(std::int64_t number);
std::optional<std::string> numberString(std::uint64_t number);
std::optional<std::string> numberString(double number);

template <class N>
requires(std::is_arithmetic_v<N> && !std::same_as<N, std::int64_t> && !std::same_as<N, std::uint64_t> &&
         !std::same_as<N, double>) std::optional<std::string> numberString(N number) {
    if constexpr (std::is_floating_point_v<N>)
        return numberString(static_cast<double>(number));
    else if constexpr (std::is_signed_v<N>)
        return numberString(static_cast<std::int64_t>(number));
    else
        return numberString(static_cast<std::uint64_t>(number));
}

// The same in the decimal style of a named ICU locale ("en_US", "de_DE"),
// with a formatter made for the call.
std::optional<std::string> numberString(double number, const char* localeName);

// Seconds from the lower to the upper end of a date range.
inline double duration(Date lowerBound, Date upperBound) {
    return upperBound.timeIntervalSinceReferenceDate() - lowerBound.timeIntervalSinceReferenceDate();
}

// The same for a range type with Date ends, such as DateRange.
template <class Range>
requires requires(const Range& r) {
    { r.lowerBound } -> std::convertible_to<Date>;
    { r.upperBound } -> std::convertible_to<Date>;
}
double duration(const Range& range) {
    return duration(range.lowerBound, range.upperBound);
}

}  // namespace mnemix
