#pragma once

class QWidget;

namespace tavrinox {

// Whether the pointer lies inside `widget`'s bounds: the widget is shown in
// a window and the pointer's screen position falls in its rectangle. A
// widget in no shown window counts as outside.
bool mouseIsInside(const QWidget* widget);

}  // namespace tavrinox
