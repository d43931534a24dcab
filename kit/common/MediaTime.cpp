#include "common/MediaTime.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/DateFormatting.h"

namespace mnemix {

namespace {

constexpr auto kReference = int64_t(Date::referenceSince1970);

// Order of the kinds of time that are not numbers, around the numbers.
int rank(const CMTime& t) {
    if (!t.isValid()) return 4;
    if (t.flags & CMTime::Indefinite) return 3;
    if (t.flags & CMTime::PositiveInfinity) return 2;
    if (t.flags & CMTime::NegativeInfinity) return 0;
    return 1;
}

// Saturating conversion: a double past the 64-bit range must not be
// undefined behaviour.
int64_t toInt64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// Splits a date into whole seconds since 1970 and the part of a second,
// both exact, so that ticks are not shifted by adding 978307200 in double.
bool split(Date date, int64_t& whole1970, double& fraction) {
    const double sr = date.sinceReference;
    if (!std::isfinite(sr) || std::fabs(sr) > 1e16) return false;
    const double whole = std::floor(sr);
    whole1970 = int64_t(whole) + kReference;
    fraction = sr - whole;
    return true;
}

}  // namespace

CMTime CMTime::withSeconds(double seconds, int32_t preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) return invalid();
    const double ticks = seconds * preferredTimescale;
    if (ticks >= 9223372036854775807.0) return positiveInfinity();
    if (ticks <= -9223372036854775808.0) return negativeInfinity();
    const auto value = int64_t(std::llround(ticks));
    CMTime t = make(value, preferredTimescale);
    if (double(value) != ticks) t.flags |= HasBeenRounded;
    return t;
}

std::int64_t frameTicks(const CMTime& time) {
    if (time.timescale == CMTime::frameTimescale) return time.value;
    return CMTime::withSeconds(time.seconds()).value;
}

CMTime CMTime::now() {
    return cmTime(Date::now());
}

bool CMTime::isNumeric() const {
    return isValid() && !(flags & (PositiveInfinity | NegativeInfinity | Indefinite)) && timescale > 0;
}

double CMTime::seconds() const {
    if (isValid() && (flags & PositiveInfinity)) return std::numeric_limits<double>::infinity();
    if (isValid() && (flags & NegativeInfinity)) return -std::numeric_limits<double>::infinity();
    if (!isNumeric()) return std::numeric_limits<double>::quiet_NaN();
    return double(value) / double(timescale);
}

Date CMTime::date() const {
    if (!isNumeric()) return Date::fromTimeIntervalSince1970(seconds());
    // Moving to the 2001 reference in integers keeps 1/600 steps exact.
    const __int128 sinceReference = __int128(value) - __int128(kReference) * timescale;
    return Date{double(sinceReference) / double(timescale)};
}

std::string CMTime::asDate() const {
    return mnemix::asDate(date());
}

std::string CMTime::asSortableDate() const {
    return mnemix::asSortableDate(date());
}

std::string CMTime::asSeconds() const {
    if (!isValid()) return "invalid";
    if (flags & Indefinite) return "indefinite";
    if (flags & PositiveInfinity) return "+infinity";
    if (flags & NegativeInfinity) return "-infinity";
    if (timescale <= 0) return "invalid";
    const double s = seconds();
    const auto days = int64_t(std::trunc(s / 60 / 60 / 24));
    std::string text = days >= 1 ? std::to_string(days) + "d" : std::string();
    // The time of day of the moment s after 1970: a negative s counts back
    // from midnight.
    text += CMTimeWithMsFormatter().string(date());
    if (timescale == frameTimescale) return text;
    return "!" + text + std::to_string(timescale);
}

bool operator==(const CMTime& a, const CMTime& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return false;
    if (ra != 1) return true;
    if (a.timescale <= 0 || b.timescale <= 0) return a.timescale == b.timescale && a.value == b.value;
    return __int128(a.value) * b.timescale == __int128(b.value) * a.timescale;
}

bool operator<(const CMTime& a, const CMTime& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    if (ra != 1 || a.timescale <= 0 || b.timescale <= 0) return false;
    return __int128(a.value) * b.timescale < __int128(b.value) * a.timescale;
}

void to_json(nlohmann::json& j, const CMTime& time) {
    j = nlohmann::json::object();
    j["value"] = time.value;
    j["timescale"] = time.timescale;
}

void from_json(const nlohmann::json& j, CMTime& time) {
    // Whole numbers only: 1.5 is not a value, and a timescale must fit 32 bits.
    auto integer = [&j](const char* key) -> const nlohmann::json& {
        const nlohmann::json& v = j.at(key);
        if (!v.is_number_integer())
            throw nlohmann::json::type_error::create(
                302, std::string("type must be an integer for key '") + key + "', but is " + v.type_name(),
                &v);
        if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            throw nlohmann::json::out_of_range::create(
                406, std::string("value of '") + key + "' is too large", &v);
        return v;
    };
    const int64_t value = integer("value").get<int64_t>();
    const int64_t timescale = integer("timescale").get<int64_t>();
    if (timescale < std::numeric_limits<int32_t>::min() || timescale > std::numeric_limits<int32_t>::max())
        throw nlohmann::json::out_of_range::create(406, "timescale does not fit 32 bits", &j);
    time = CMTime::make(value, int32_t(timescale));
}

int64_t pts(Date date) {
    int64_t whole = 0;
    double fraction = 0;
    if (!split(date, whole, fraction)) return toInt64(date.timeIntervalSince1970() * CMTime::frameTimescale);
    double ticks = fraction * CMTime::frameTimescale;  // 0 <= ticks < 600
    // A date made from a tick count comes back a hair below it (1e-7 s of
    // double noise); that must not lose the tick.
    const double nearest = std::round(ticks);
    if (std::fabs(ticks - nearest) < 1e-3) ticks = nearest;
    const __int128 base = __int128(whole) * CMTime::frameTimescale;
    const auto below = int64_t(std::floor(ticks));
    // Truncation toward zero: a negative total with a fraction goes up.
    const __int128 total = base + below + ((base + below < 0 && ticks != double(below)) ? 1 : 0);
    if (total > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (total < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return int64_t(total);
}

CMTime cmTime(Date date) {
    int64_t whole = 0;
    double fraction = 0;
    if (!split(date, whole, fraction)) return CMTime::withSeconds(date.timeIntervalSince1970());
    const double ticks = fraction * CMTime::frameTimescale;
    CMTime t = CMTime::make(int64_t(__int128(whole) * CMTime::frameTimescale + std::llround(ticks)),
                            CMTime::frameTimescale);
    if (ticks != std::round(ticks)) t.flags |= CMTime::HasBeenRounded;
    return t;
}

std::optional<int64_t> parsePts(std::string_view timeStr) {
    const auto exact = CMTimeSortableDateFormatter().exactDate(timeStr);
    if (!exact) return std::nullopt;
    // ticks = (seconds + µs / 1e6) × 600 = (seconds × 5000 × 600 + µs × 3) / 5000
    const __int128 n = __int128(exact->secondsSince1970) * 600 * 5000 + __int128(exact->microseconds) * 3;
    const __int128 ticks = n >= 0 ? (n + 2500) / 5000 : -((-n + 2500) / 5000);
    if (ticks > std::numeric_limits<int64_t>::max() || ticks < std::numeric_limits<int64_t>::min())
        return std::nullopt;
    return int64_t(ticks);
}

}  // namespace mnemix

std::size_t std::hash<mnemix::CMTime>::operator()(const mnemix::CMTime& time) const noexcept {
    // Equal times have equal seconds; + 0.0 folds -0 into 0.
    const double s = time.seconds();
    if (std::isnan(s)) return std::hash<int>()(time.isValid() ? 3 : 4);
    return std::hash<double>()(s + 0.0);
}
