#pragma once

#include <vector>

namespace tavrinox {

// The largest of the screens' pixels-per-point ratios, never below 1 (1
// without screens).
double maxBackingScaleFactor(const std::vector<double>& screenScales);
// Over the attached screens.
double maxBackingScaleFactor();

}  // namespace tavrinox
