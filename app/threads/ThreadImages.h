#pragma once

#include <QPixmap>

namespace tavrinox {

// The threads views' two images, drawn here since the app ships no image
// files: "threads_tabs_icon" (stacked tabs, 16 points) and
// "meta_window_close_button" (a cross, 14 points). A null picture for any
// other name.
QPixmap threadImage(const char* name);

}  // namespace tavrinox
