#pragma once

#include <QImage>
#include <QPainterPath>
#include <string>

#include "ui/SliderMark.h"

namespace tavrinox {

// The named images of the slider's marks, drawn here in place of an asset
// catalogue: "<name>" (22 by 24, a badge on the scale), "<name>Fill" (the
// badge highlighted) and "<name>1" (32 by 32, the icon of a moment's
// details), for the names of SliderMark::imageName. Made once per name;
// a null image for any other name.
QImage namedImage(const std::string& name);

// The pictogram of a style in a 20 by 20 box (y down), for a pen 2 wide;
// the tagging images borrow those of the kinds they lack.
QPainterPath markGlyph(SliderMark::Style style);

}  // namespace tavrinox
