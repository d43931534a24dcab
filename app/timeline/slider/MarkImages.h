#pragma once

#include <QImage>
#include <string>

namespace tavrinox {

// The named images of the slider's marks, drawn here in place of an asset
// catalogue: "<name>" (22 by 24, a badge on the scale), "<name>Fill" (the
// badge highlighted) and "<name>1" (32 by 32, the icon of a moment's
// details), for the names of SliderMark::imageName. Made once per name;
// a null image for any other name.
QImage namedImage(const std::string& name);

}  // namespace tavrinox
