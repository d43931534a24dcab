#include "timeline/controller/TimelineViews.h"

#include "timeline/slider/MnemixSliderView.h"
#include "timeline/strip/MnemixIntervalsController.h"

namespace tavrinox {

QWidget* TimelineViews::anchorView() const {
    if (anchorIsSlider || !intervals || !intervals->isViewLoaded()) return slider;
    return intervals->view();
}

bool TimelineViews::controlsHidden() const {
    return !slider || slider->isHidden();
}

}  // namespace tavrinox
