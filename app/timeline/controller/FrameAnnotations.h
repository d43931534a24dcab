#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"
#include "history/ActiveWindow.h"
#include "tags/TimelineMoment.h"
#include "ui/SliderMark.h"

namespace tavrinox {

class CropData;

// What the hint over the frame says of a moment of this style; none for the
// styles that explain themselves only through their tags or note.
std::optional<QString> frameHintText(SliderMark::Style style);

// The hint of a moment: its style's text, replaced by its tags when the
// crop has any, followed by a line with its note when it has one.
std::optional<QString> momentHintText(SliderMark::Style style, const CropData* crop);

// The moment the frame at `date` belongs to: walking from the last moment,
// the first whose frames (by `frameTime`, 1/600 s since 1970) hold the date
// within 0.01 s, or whose own date is within 0.01 s of it.
std::optional<int> matchingMoment(const std::vector<TimelineMoment>& moments, mnemix::Date date,
                                  const std::function<std::optional<std::int64_t>(int)>& frameTime);

// The windows to lay over a frame: those on screen with known bounds, front
// first (no order counts as −1); the whole answer as given when none of it
// passes.
std::vector<mnemix::ActiveWindow> overlayWindows(const std::vector<mnemix::ActiveWindow>& windows);
// The first of them that had focus.
const mnemix::ActiveWindow* frontWindow(const std::vector<mnemix::ActiveWindow>& windows);

}  // namespace tavrinox
