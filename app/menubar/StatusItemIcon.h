#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/MainTimer.h"

namespace tavrinox {

// What the menu-bar item shows: the capture state, the warnings and
// whether cloud sync works.
struct StatusItemFlags {
    bool grabbingFrames = false;
    bool showRecorderWarning = false;
    bool showSpaceWarning = false;
    bool showSyncing = false;
    bool showExtensionUpdateWarning = false;
};

// The small sign in the item's top right corner.
struct StatusBadge {
    QString text;
    bool alert = false;
    friend bool operator==(const StatusBadge&, const StatusBadge&) = default;
};

// The update arrow, drawn as text (U+2B06 with the text-style selector).
inline const QString updateArrowBadge = QString::fromUtf8("\u2B06\uFE0E");

// The first rule that holds: recorder warning "X", space warning "#"
// (both alert red), syncing (no sign: the arcs show it), the update arrow
// (orange), else none.
std::optional<StatusBadge> statusBadge(const StatusItemFlags& flags);

// The sign's fill: red for an alert, a lighter red on a highlighted item
// in a dark look, orange otherwise.
QColor statusBadgeColor(bool alert, bool highlighted, bool darkAppearance);

// Side of the item's square picture in pixels.
inline constexpr int statusItemSize = 22;

// The syncing animation's arcs at `seconds` into it: two arcs of a quarter
// turn's half circling over the icon, one turn per 2.5 s, the second a
// quarter turn behind.
struct SyncArcs {
    static constexpr double period = 2.5;
    static constexpr double secondDelay = 0.625;
    // Rotation of each arc in radians, none before the second has begun.
    static std::optional<double> rotation(double seconds, int arc);
};

// The syncing animation: its clock, advanced by a main-thread timer that
// asks for a redraw at each step, from start() until it is destroyed.
class StatusItemAnimator {
public:
    static constexpr double step = 0.1;

    StatusItemAnimator(mnemix::MainTimerFactory timers, std::function<void()> redraw);
    void start();
    // Seconds into the animation.
    double seconds() const { return seconds_; }

private:
    std::function<void()> redraw_;
    std::unique_ptr<mnemix::MainTimer> timer_;
    double seconds_ = 0;
};

// The item's whole picture: the capture icon ("menubar_icon" while
// grabbing, else "menubar_pause_icon" in a disabled look), the syncing arcs
// when the animation runs (`syncSeconds`), then the badge of `badge`.
QImage statusItemImage(bool grabbingFrames, const std::optional<StatusBadge>& badge,
                       std::optional<double> syncSeconds, bool highlighted, bool darkAppearance);

}  // namespace tavrinox
