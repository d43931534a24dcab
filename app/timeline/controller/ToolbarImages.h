#pragma once

#include <QIcon>
#include <string>

namespace tavrinox {

// The timeline toolbar's named images, drawn in code in place of an asset
// catalogue: "close_button_icon", "close_button_hovered_icon", "search",
// "settings", "location", "xray", "transcription" each with "_hover" and
// "_on", "tagging" and "tagging1", "play_forward" and "play_backward". An
// unknown name gives a null icon.
QIcon toolbarImage(const std::string& name);

}  // namespace tavrinox
