#pragma once

#include <vector>

class QBoxLayout;
class QColor;
class QFrame;
class QWidget;

namespace tavrinox {

// Replaces every view a stack (a box layout) arranges by `views`, in their
// order, each with `stretch`, shown. The views taken out leave the stack and
// its widget and are deleted later, unless `views` holds them again. Also
// with an empty list.
void replaceArrangedSubviews(QBoxLayout& stack, const std::vector<QWidget*>& views, int stretch = 0);

// A line one pixel high in `color`, to lie between the views of a stack.
QFrame* dividerLine(const QColor& color, QWidget* parent);

}  // namespace tavrinox
