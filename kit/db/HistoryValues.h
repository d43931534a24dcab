#pragma once

#include <QRectF>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/MediaTime.h"

namespace mnemix::history {

// The two time kinds of attribute lists: window attributes count seconds
// since 1970 as doubles, browser visits ticks of 1/600 s since 1970.
using Seconds = double;
using Ticks = std::int64_t;

template <class T>
struct TimeKind;

template <>
struct TimeKind<Seconds> {
    static Date date(Seconds t) { return Date::fromTimeIntervalSince1970(t); }
    static Seconds fromDate(Date d) { return d.timeIntervalSince1970(); }
    static std::string text(Seconds t);
};

template <>
struct TimeKind<Ticks> {
    static Date date(Ticks t) { return Date::fromTimeIntervalSince1970(static_cast<double>(t) / 600.0); }
    // Truncated toward zero.
    static Ticks fromDate(Date d) { return pts(d); }
    static std::string text(Ticks t) { return std::to_string(t); }
};

// Lower bound included, upper bound excluded. Lists read from a damaged blob
// may give a range whose lower bound lies above its upper bound; such a range
// contains nothing.
template <class T>
struct HalfOpenRange {
    T lowerBound{};
    T upperBound{};

    bool contains(const T& x) const { return lowerBound <= x && x < upperBound; }
    bool isEmpty() const { return !(lowerBound < upperBound); }
    bool operator==(const HalfOpenRange&) const = default;
};

// 2018-01-01 00:00:00 UTC: no attribute time before it is taken.
Date earliestDate();

// Outcome of one append.
struct HistoryResult {
    enum class Kind { cronoUnlogical, tooOld, tooNew, ok, valueIdentical };

    Kind kind = Kind::ok;
    Date date;       // cronoUnlogical: the last entry's date; tooOld, tooNew: the refused date
    Date otherDate;  // cronoUnlogical: the refused date

    static HistoryResult cronoUnlogical(Date last, Date refused) {
        return {Kind::cronoUnlogical, last, refused};
    }
    static HistoryResult tooOld(Date d) { return {Kind::tooOld, d, {}}; }
    static HistoryResult tooNew(Date d) { return {Kind::tooNew, d, {}}; }
    static HistoryResult ok() { return {Kind::ok, {}, {}}; }
    static HistoryResult valueIdentical() { return {Kind::valueIdentical, {}, {}}; }

    bool operator==(const HistoryResult&) const = default;
    // "tooOld(31.12.2017 23:59:59.0000)", "ok" ...
    std::string description() const;
};

// --- Value equality -----------------------------------------------------------

// Integers, flags, UUIDs and times compare exactly.
template <class V>
bool valueEqual(const V& a, const V& b) {
    return a == b;
}
// Canonically equivalent texts (composed or decomposed letters) are equal.
// Text that is not valid UTF-8 compares byte for byte.
bool valueEqual(const std::string& a, const std::string& b);
// Rectangles compare exactly after standardising negative sizes; QRectF's own
// operator== is fuzzy, which would hide small moves.
bool valueEqual(const QRectF& a, const QRectF& b);
template <class V>
bool valueEqual(const std::optional<V>& a, const std::optional<V>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || valueEqual(*a, *b);
}

// --- Value texts for the debug views and log lines ---------------------------------

inline std::string valueText(std::int64_t v) {
    return std::to_string(v);
}
inline std::string valueText(bool v) {
    return v ? "true" : "false";
}
std::string valueText(const std::string& v);
std::string valueText(const QRectF& v);
std::string valueText(const QUuid& v);
template <class V>
std::string valueText(const std::optional<V>& v) {
    return v ? valueText(*v) : std::string("nil");
}

// Writes "History(appending:) <result> <entry>" to the default log.
void logSkippedEntry(const HistoryResult& result, const std::string& entry);
// Writes "ranges empty should not happen" to standard output.
void printRangesEmpty();
// Equal when the two dates print alike in the millisecond formatter.
bool sameMillisecond(Date a, Date b);

// --- The attribute list ----------------------------------------------------------

// One attribute's changes, oldest first. Appends keep the times strictly
// increasing, never store a value equal to the one before, and take no time
// before earliestDate() or after the clock; a list read from a blob holds
// whatever the blob held.
template <class V, class T>
struct Values {
    using Value = V;
    using Time = T;

    struct ValueAt {
        T time{};
        V value{};

        bool operator==(const ValueAt& o) const { return time == o.time && valueEqual(value, o.value); }
        std::string description() const {
            return "(" + TimeKind<T>::text(time) + ", " + valueText(value) + ")";
        }
    };

    struct ValueRange {
        HalfOpenRange<T> range;
        V value{};

        HalfOpenRange<Date> dateRange() const {
            return {TimeKind<T>::date(range.lowerBound), TimeKind<T>::date(range.upperBound)};
        }
        bool operator==(const ValueRange& o) const { return range == o.range && valueEqual(value, o.value); }
    };

    std::vector<ValueAt> values;

    // Appends `value` at `at` when it is a real, forward-moving, plausible
    // change; only the result ok changes the list. `now` is the clock the
    // future check reads.
    HistoryResult append(const V& value, T at, Date now = Date::now()) {
        if (!values.empty()) {
            const ValueAt& last = values.back();
            if (valueEqual(last.value, value)) return HistoryResult::valueIdentical();
            if (!(at > last.time))
                return HistoryResult::cronoUnlogical(TimeKind<T>::date(last.time), TimeKind<T>::date(at));
        }
        const Date date = TimeKind<T>::date(at);
        if (date < earliestDate()) return HistoryResult::tooOld(date);
        if (now < date) return HistoryResult::tooNew(date);
        values.push_back(ValueAt{at, value});
        return HistoryResult::ok();
    }

    // A list made by appending the entries in order; refused entries are
    // logged and left out.
    static Values appending(const std::vector<ValueAt>& entries, Date now = Date::now()) {
        Values out;
        for (const ValueAt& e : entries) {
            const HistoryResult r = out.append(e.value, e.time, now);
            if (r.kind != HistoryResult::Kind::ok) logSkippedEntry(r, e.description());
        }
        return out;
    }

    // One range per entry, from its time to the next entry's time; the last
    // entry reaches `until` only when its time is earlier.
    std::vector<ValueRange> valueRanges(T until) const {
        std::vector<ValueRange> out;
        if (values.empty()) {
            printRangesEmpty();
            return out;
        }
        out.reserve(values.size());
        for (std::size_t i = 0; i + 1 < values.size(); ++i)
            out.push_back(ValueRange{{values[i].time, values[i + 1].time}, values[i].value});
        if (values.back().time < until)
            out.push_back(ValueRange{{values.back().time, until}, values.back().value});
        return out;
    }

    // The value in force at `at`, given the date up to which the owner kept
    // the list current; none when that is unknown. For optional values an
    // answer holding an absent value means "known to be absent".
    std::optional<V> value(Date at, Date lastUpdated) const {
        if (values.empty()) return std::nullopt;
        if (sameMillisecond(at, lastUpdated)) return values.back().value;
        if (at > lastUpdated) return std::nullopt;
        // A plain walk: the lists stay short, and a walk also copes with
        // times that do not increase.
        for (const ValueRange& r : valueRanges(TimeKind<T>::fromDate(lastUpdated)))
            if (r.dateRange().contains(at)) return r.value;
        return std::nullopt;
    }

    bool operator==(const Values& o) const { return values == o.values; }

    // "[(time, value), ...]"
    std::string description() const {
        std::string out = "[";
        for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i].description();
        return out + "]";
    }
};

}  // namespace mnemix::history
