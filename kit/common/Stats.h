#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mnemix {

// The process's named counters, bumped from any thread, and snapshots of
// them together with the process's resource usage.
class Stats {
public:
    using Counters = std::map<std::string, std::uint64_t>;

    enum class Event : int {
        hid = 0,
        notificationCenter,
        ax,
        location,
        screenShot,
        windowList,
        browserMessage,
        browserConnected,
        browserDisconnected,
        updatePublisherMsgSent,
        updatePublisherMsgDeliverd,
        browserWindowShot,
        browserWindowShotIdentical,
        callJS,
        updatePublisherMsgSentApp2Rec,
        updatePublisherMsgSentRec2App,
        focusData,
        sqlStatement,
    };
    static constexpr int eventCount = 18;
    static const std::array<Event, eventCount>& allEvents();
    static std::optional<Event> eventFromRaw(int raw);
    static const char* description(Event event);
    // "calls:" followed by the event's name.
    static const std::string& counterName(Event event);

    Stats();
    Stats(const Stats&) = delete;
    Stats& operator=(const Stats&) = delete;

    // The process-wide instance, made on first use; replaceable.
    static std::shared_ptr<Stats> global();
    static void setGlobal(std::shared_ptr<Stats> stats);

    void count(Event event) { inc(event); }
    void inc(Event event) { add(counterName(event), 1); }
    void add(Event event, std::uint64_t amount) { add(counterName(event), amount); }
    void inc(const std::string& name) { add(name, 1); }
    // Counters stop at 2^64 - 1 instead of wrapping.
    void add(const std::string& name, std::uint64_t amount);

    // The counters with the resource usage (the resource value wins over a
    // counter of the same name), "info:%cpu(*100)" since the previous
    // snapshot, "time:uptime", "time:clock", "time:CLOCK_MONOTONIC_RAW" and
    // "time:CLOCK_UPTIME_RAW". Moves the CPU reference point.
    Counters getCurrent();

    Counters counter() const;
    // Times are seconds since 2001-01-01 UTC, as Date counts them.
    double started() const { return started_; }
    double lastCall() const;
    void setLastCall(double value);
    std::uint64_t lastCPU() const;
    void setLastCPU(std::uint64_t value);

private:
    mutable std::recursive_mutex mutex_;
    Counters counter_;
    const double started_;
    double lastCall_;
    std::uint64_t lastCPU_ = 0;
};

}  // namespace mnemix
