#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/Date.h"

namespace mnemix {

// A media time: value / timescale seconds. Movie chunks count frame times
// in ticks of 1/600 s since 1970 (one frame at 60 fps lasts 10 ticks).
struct CMTime {
    enum Flags : std::uint32_t {
        Valid = 1u << 0,
        HasBeenRounded = 1u << 1,
        PositiveInfinity = 1u << 2,
        NegativeInfinity = 1u << 3,
        Indefinite = 1u << 4,
    };
    static constexpr std::int32_t frameTimescale = 600;

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;  // a default time is invalid
    std::int64_t epoch = 0;

    static CMTime make(std::int64_t value, std::int32_t timescale) { return {value, timescale, Valid, 0}; }
    static CMTime invalid() { return {}; }
    static CMTime positiveInfinity() { return {0, 0, Valid | PositiveInfinity, 0}; }
    static CMTime negativeInfinity() { return {0, 0, Valid | NegativeInfinity, 0}; }
    static CMTime indefinite() { return {0, 0, Valid | Indefinite, 0}; }
    // The seconds at `preferredTimescale`, the value rounded to the nearest
    // tick (halves away from zero); NaN gives an invalid time, a value past
    // the 64-bit range an infinite one.
    static CMTime withSeconds(double seconds, std::int32_t preferredTimescale = frameTimescale);
    // Now, as seconds since 1970 at timescale 600.
    static CMTime now();

    bool isValid() const { return (flags & Valid) != 0; }
    // Valid and neither infinite nor indefinite, and a usable timescale.
    bool isNumeric() const;
    // NaN for invalid and indefinite times, ±infinity for the infinite ones.
    double seconds() const;

    // The date whose seconds since 1970 are this time's seconds.
    Date date() const;
    std::string asDate() const;          // UTC, "dd.MM.yyyy HH:mm:ss.SSSS"
    std::string asSortableDate() const;  // UTC, "yyyy.MM.dd-HH.mm.ss.SSSS"
    // A debugging text: "1d01:01:01.5000" at timescale 600, otherwise with a
    // "!" before and the timescale after ("!00:00:01.00001000"). Times
    // without a number read "invalid", "indefinite", "+infinity", "-infinity".
    std::string asSeconds() const;
};

// A time as ticks of 1/600 s, the frame positions of our movies.
std::int64_t frameTicks(const CMTime& time);

// Equal when they stand for the same time (1/600 == 2/1200); all invalid
// times are equal to each other.
bool operator==(const CMTime& a, const CMTime& b);
// Orders -infinity < numbers < +infinity < indefinite < invalid.
bool operator<(const CMTime& a, const CMTime& b);

// The keyed record {"value": Int64, "timescale": Int32}; decoding gives a
// valid time and throws nlohmann::json's error when a key is missing or of
// the wrong type.
void to_json(nlohmann::json& j, const CMTime& time);
void from_json(const nlohmann::json& j, CMTime& time);

// Frame time of a date: seconds since 1970 × 600, truncated toward zero.
std::int64_t pts(Date date);
// The date's seconds since 1970 as a CMTime at timescale 600.
CMTime cmTime(Date date);
// Reads a sortable UTC text ("yyyy.MM.dd-HH.mm.ss.SSSS", as in folder and
// timestamp-file names) as frame ticks, rounded half away from zero; none
// when the text is not such a name or names an impossible date.
std::optional<std::int64_t> parsePts(std::string_view timeStr);

}  // namespace mnemix

template <>
struct std::hash<mnemix::CMTime> {
    std::size_t operator()(const mnemix::CMTime& time) const noexcept;
};
