#pragma once

#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Date.h"
#include "common/MediaTime.h"

namespace mnemix {

// Scope of the older event model's data points.
class EventMonitor {
public:
    class DataPoint;

    // Web-mail addresses, matched as plain substrings of a point's "url"; the
    // last one is a host prefix, as the service answers under several hosts.
    static constexpr std::array<std::string_view, 3> webMailSites = {
        "https://mail.google.com", "https://outlook.live.com", "https://mail.yahoo."};
    // Social-network domains, matched as plain substrings of a point's "url".
    static constexpr std::array<std::string_view, 5> socialMediaDomains = {
        "facebook.com", "twitter.com", "instagram.com", "linkedin.com", "reddit.com"};
    // Lower-cased application names of the browsers.
    static constexpr std::array<std::string_view, 4> browserNames = {"google chrome", "firefox", "safari",
                                                                     "microsoft edge"};
};

// One event of the older model: what happened when, with free-form text data
// and the recording time it belongs to. Points of one recording can be
// chained in time order; each covers the recording from its own time up to
// the next point's.
class EventMonitor::DataPoint {
public:
    using Attributes = std::map<std::string, std::string>;

    // A point with a fresh `evid`, not linked and not stored.
    DataPoint(Date date, std::string event, std::optional<Attributes> data,
              std::optional<CMTime> presentationTime);
    // Releases the chain behind it in a loop, so a long chain cannot exhaust
    // the stack.
    ~DataPoint();
    DataPoint(const DataPoint&) = delete;
    DataPoint& operator=(const DataPoint&) = delete;

    // The last group of a new UUID's canonical text: 12 upper-case hex digits.
    static std::string makeEvid();

    Date date;
    std::string event;  // "window:focus", "app:activate", "event:pause", "sys:sleep" ...
    std::string evid;
    std::optional<Attributes> data;  // keys read here: "url", "title", "app", "localizedName"
    std::optional<CMTime> presentationTime;
    bool hasBeenLinked = false;
    std::optional<std::int64_t> rowID;  // once stored

    const std::shared_ptr<DataPoint>& next() const { return next_; }
    // Any assignment, also of nothing, marks the point as linked.
    void setNext(std::shared_ptr<DataPoint> next);

    // "<date as asDate> <evid> <event> <presentation time as asDate>", then
    // " " and the data's values joined by "," when there is data.
    std::string matchString() const;
    std::string description() const { return matchString(); }
    // Seconds since 1970 as "%lf".
    std::string cacheKey() const;

    // The "url" value as a URL; none when missing or not a valid URL.
    std::optional<QUrl> url() const;
    std::optional<std::string> title() const;
    // "app" of a "window:focus" point, "localizedName" of an "app:activate"
    // point, else (and when missing) "[noApp]".
    std::string appName() const;
    // The date lies after the presentation time (times once counted from the
    // recording's start). False without a presentation time.
    bool isOldFormat() const;
    // Whether the time lies in [presentationTime, next's presentationTime).
    // False without a presentation time; a next point without one bounds
    // nothing.
    bool contains(const CMTime& cmTime) const;

    bool isNewApp() const;
    bool isBrowser() const;
    bool isEmail() const;
    bool isSocialMedia() const;
    bool isBreak() const;

    // Equal when the match strings are; the hash feeds only the date.
    bool operator==(const DataPoint& other) const { return matchString() == other.matchString(); }
    std::size_t hashValue() const;

private:
    std::optional<std::string> value(const char* key) const;

    std::shared_ptr<DataPoint> next_;
};

}  // namespace mnemix

template <>
struct std::hash<mnemix::EventMonitor::DataPoint> {
    std::size_t operator()(const mnemix::EventMonitor::DataPoint& point) const noexcept {
        return point.hashValue();
    }
};
