#include "ui/SliderMark.h"

#include "ui/MarkImages.h"

namespace tavrinox {

std::string SliderMark::imageName(Style style) {
    switch (style) {
        case Style::capture:
            return "T52MnemixCapture";
        case Style::heart:
            return "T52MnemixHeart";
        case Style::bulb:
            return "T52MnemixLamp";
        case Style::crop:
            return "T52MnemixCrop";
        case Style::tag:
            return "T52MnemixTag";
        case Style::want:
            return "T52MnemixWant";
        case Style::note:
            return "T52MnemixNote";
        case Style::follow:
            return "T52MnemixFollowUp";
        case Style::todo:
            return "T52MnemixTodo";
        case Style::bookmark:
            return "T52MnemixBookmark";
        case Style::marker:
            return "T52MnemixMarker";
        case Style::thread:
            return "T52MnemixThread";
        case Style::mobile:
            return "T52MnemixMobile";
        case Style::cart:
            return "T52MnemixShopping";
        case Style::install:
            return "T52MnemixInstall";
        case Style::update:
            return "T52MnemixUpdate";
        case Style::reminder:
            return "T52MnemixReminder";
        case Style::call:
            return "T52MnemixVideo";
        case Style::audio:
            return "T52MnemixAudio";
    }
    return "T52MnemixCapture";
}

std::string SliderMark::filledImageName(Style style) {
    return imageName(style) + "Fill";
}

std::string SliderMark::detailImageName(Style style) {
    return imageName(style) + "1";
}

QImage SliderMark::image(Style style) {
    return namedImage(imageName(style));
}

QImage SliderMark::filledImage(Style style) {
    return namedImage(filledImageName(style));
}

QImage SliderMark::detailImage(Style style) {
    return namedImage(detailImageName(style));
}

}  // namespace tavrinox
