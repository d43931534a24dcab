#pragma once

#include <QRectF>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "common/Data.h"
#include "db/HistoryValues.h"

namespace mnemix::history {

// What reading a history blob can fail with. `versionMismatch` carries
// "version mismatch expected <n> got <m>"; `damaged` a blob whose bytes do
// not hold the lists its version promises (cut short, a length out of range).
class AttributesError : public std::runtime_error {
public:
    enum class Kind { versionMismatch, damaged };
    AttributesError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }
    std::string message() const { return what(); }

private:
    Kind kind_;
};

class WindowAttributesError : public AttributesError {
public:
    using AttributesError::AttributesError;
};

class WebUrlVisitAttributesError : public AttributesError {
public:
    using AttributesError::AttributesError;
};

// The attribute lists of one application window, times in seconds.
struct WindowAttributes {
    static constexpr std::int64_t version = 20200526;

    Values<QRectF, Seconds> bounds;
    Values<std::int64_t, Seconds> order;
    Values<bool, Seconds> isOnscreen;
    Values<std::string, Seconds> name;
    Values<std::optional<std::string>, Seconds> document;
    Values<std::optional<QUuid>, Seconds> metaSpaceId;

    // The blob: the version, then one segment per list in the order above.
    Data asData() const;
    std::string description() const;
    bool operator==(const WindowAttributes&) const = default;
};

// Reads a window blob. Throws WindowAttributesError.
WindowAttributes decodeWindowAttributes(std::span<const std::uint8_t> data);

// The attribute lists of one browser visit, times in ticks.
struct WebUrlVisitAttributes {
    static constexpr std::int64_t version = 20200720;

    Values<std::int64_t, Ticks> index;
    Values<bool, Ticks> focus;
    Values<std::int64_t, Ticks> windowId;
    Values<std::optional<std::int64_t>, Ticks> applicationWindowId;
    Values<std::string, Ticks> title;

    WebUrlVisitAttributes() = default;
    // No blob gives five empty lists. Throws WebUrlVisitAttributesError.
    explicit WebUrlVisitAttributes(std::optional<std::span<const std::uint8_t>> data);

    Data asData() const;
    std::string description() const;
    bool operator==(const WebUrlVisitAttributes&) const = default;
};

}  // namespace mnemix::history
