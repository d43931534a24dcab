#pragma once

#include <QColor>
#include <QImage>
#include <string_view>

namespace tavrinox {

// The kinds' icons, drawn here in place of an asset catalogue: the radial
// popup's "tagging_tag", "tagging_like", "tagging_interesting",
// "tagging_want", "tagging_todo" (24 by 24) and the popover's
// "tagging_tag1" ... "tagging_todo1" and "tagging_shopping1" (32 by 32),
// which both use, and at 32 by 32 the other kinds' "tagging_screenshot",
// "tagging_install", "tagging_update", "tagging_video1" and
// "tagging_audio1", and the folder picker's "tagging_folder",
// "tagging_folder_open", "tagging_folder_here", "tagging_folder_parent", "tagging_folder_add" (18
// by 18) and "tagging_path_separator" (12 by 12). A null image for any
// other name.
QImage taggingImage(std::string_view name);

// A template image as the views show it: its shape in `color`.
QImage tintedTemplate(const QImage& image, const QColor& color);

}  // namespace tavrinox
