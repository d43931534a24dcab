#include "search/MarkHintIcons.h"

namespace tavrinox {

// The hint shows the same icon as the moment's details.
std::string hintImageName(SliderMark::Style style) {
    return SliderMark::detailImageName(style);
}

QImage hintImage(SliderMark::Style style) {
    return SliderMark::detailImage(style);
}

}  // namespace tavrinox
