#pragma once

#include <QImage>
#include <string>

#include "ui/SliderMark.h"

namespace tavrinox {

// The icon the timeline shows beside its note about a marked frame ("This
// frame was tagged."), by the mark's style: the 32 by 32 named image of the
// style's details, "T52MnemixTag1" and so on.
QImage hintImage(SliderMark::Style style);

}  // namespace tavrinox
