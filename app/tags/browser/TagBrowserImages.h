#pragma once

#include <QColor>
#include <QImage>
#include <string_view>

namespace tavrinox {

// The tag browser's own pictures, drawn here in place of an asset
// catalogue: the check marks "tags_selected" and "tags_not_selected", the
// todo marks "tags_completed", "tags_uncompleted", "tags_completed1" and
// "tags_uncompleted1", the devices "tags_laptop" and "tags_iphone", and the
// header's "tags_unsorted1", "tags_filter", "tags_filter_todo",
// "tags_filter_device" and "tags_search", and the folder list's white
// "tags_unsorted". A null image for any other name.
QImage tagBrowserImage(std::string_view name);

// The ink of the browser's rows: labels and tinted icons.
inline const QColor tagBrowserInk(59, 54, 63);

}  // namespace tavrinox
