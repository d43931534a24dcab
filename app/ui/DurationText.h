#pragma once

#include <QString>

namespace tavrinox {

// The short text of a length in seconds: whole hours ("1 hr", "2 hrs"), then
// whole minutes or, under a minute, whole seconds ("2 hrs 2 min", "59 sec",
// "1 hr 0 sec").
QString toDurationString(double seconds);

}  // namespace tavrinox
