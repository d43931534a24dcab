#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <string>
#include <string_view>

namespace tavrinox {

// The tag browser's own pictures, drawn here in place of an asset
// catalogue: the check marks "tags_selected" and "tags_not_selected", the
// todo marks "tags_completed", "tags_uncompleted", "tags_completed1" and
// "tags_uncompleted1", the devices "tags_laptop" and "tags_iphone", and the
// header's "tags_unsorted1", "tags_filter", "tags_filter_todo",
// "tags_filter_device" and "tags_search", the folder list's white
// "tags_unsorted", and the detail's "tags_back", "tags_prev", "tags_next",
// "tags_mnemix", "tags_new_window" and "tags_edit". A null image for any
// other name.
QImage tagBrowserImage(std::string_view name);

// A kind's icon ("todo" for a todo) in the browser's ink, 16 points, as the
// tiles and the detail show it; the plain tag's for an unknown kind.
QPixmap tagKindIcon(const std::string& kind);

// The ink of the browser's rows: labels and tinted icons.
inline const QColor tagBrowserInk(59, 54, 63);

}  // namespace tavrinox
