#pragma once

#include <QRectF>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"

namespace tavrinox {

// How the timeline window was opened. Two modes are equal only when they are
// the same case with equal payloads; a window's rectangle compares all four
// values exactly.
class MnemixMode {
public:
    enum class Kind { regular, playback, filtered, window };

    // The ordinary timeline; with a date the player moves there once.
    struct Regular {
        std::optional<mnemix::Date> seek;
        bool operator==(const Regular&) const = default;
    };
    // A replay of the given frames (1/600 s since 1970), fast from the start.
    struct Playback {
        std::vector<std::int64_t> frames;
        mnemix::Date since;
        bool operator==(const Playback&) const = default;
    };
    // The timeline cut to the ranges, the description shown as the filter.
    struct Filtered {
        std::vector<mnemix::HalfOpenDateRange> ranges;
        std::string description;
        bool operator==(const Filtered&) const = default;
    };
    // One window's timeline: its X window id, its rectangle in screen
    // coordinates and the ranges in which it was in front.
    struct Window {
        std::int64_t id = 0;
        QRectF frame;
        std::vector<mnemix::HalfOpenDateRange> ranges;
        bool operator==(const Window& other) const;
    };

    MnemixMode() = default;
    MnemixMode(Regular value) : value_(std::move(value)) {}
    MnemixMode(Playback value) : value_(std::move(value)) {}
    MnemixMode(Filtered value) : value_(std::move(value)) {}
    MnemixMode(Window value) : value_(std::move(value)) {}

    static MnemixMode regular(std::optional<mnemix::Date> seek = std::nullopt) { return Regular{seek}; }
    static MnemixMode playback(std::vector<std::int64_t> frames, mnemix::Date since) {
        return Playback{std::move(frames), since};
    }
    static MnemixMode filtered(std::vector<mnemix::HalfOpenDateRange> ranges, std::string description) {
        return Filtered{std::move(ranges), std::move(description)};
    }
    static MnemixMode window(std::int64_t id, QRectF frame, std::vector<mnemix::HalfOpenDateRange> ranges) {
        return Window{id, frame, std::move(ranges)};
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The payload of the case, or null for another case.
    const Regular* asRegular() const { return std::get_if<Regular>(&value_); }
    const Playback* asPlayback() const { return std::get_if<Playback>(&value_); }
    const Filtered* asFiltered() const { return std::get_if<Filtered>(&value_); }
    const Window* asWindow() const { return std::get_if<Window>(&value_); }

    bool operator==(const MnemixMode&) const = default;

private:
    std::variant<Regular, Playback, Filtered, Window> value_;
};

inline bool MnemixMode::Window::operator==(const Window& other) const {
    // QRectF's own comparison is fuzzy; the mode's is exact.
    return id == other.id && frame.x() == other.frame.x() && frame.y() == other.frame.y() &&
           frame.width() == other.frame.width() && frame.height() == other.frame.height() &&
           ranges == other.ranges;
}

}  // namespace tavrinox
