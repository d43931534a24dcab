#include "search/MarkHintIcons.h"

namespace tavrinox {

// The hint shows the same icon as the moment's details.
QImage hintImage(SliderMark::Style style) {
    return SliderMark::detailImage(style);
}

}  // namespace tavrinox
