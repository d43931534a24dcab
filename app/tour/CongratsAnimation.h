#pragma once

#include <string>

namespace tavrinox {

// The "congrats" animation of the tour's last step, as Lottie JSON.
const std::string& congratsAnimationJson();

}  // namespace tavrinox
