#include "tags/support/ScreenScale.h"

#include <QGuiApplication>
#include <QScreen>

namespace tavrinox {

double maxBackingScaleFactor(const std::vector<double>& screenScales) {
    double scale = 1.0;
    for (double s : screenScales)
        if (s >= scale) scale = s;
    return scale;
}

double maxBackingScaleFactor() {
    std::vector<double> scales;
    for (const QScreen* screen : QGuiApplication::screens()) scales.push_back(screen->devicePixelRatio());
    return maxBackingScaleFactor(scales);
}

}  // namespace tavrinox
