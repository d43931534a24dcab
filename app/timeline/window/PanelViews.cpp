#include "timeline/window/PanelViews.h"

#include "timeline/utilities/DropShadow.h"

namespace tavrinox {

MnemixSearchView::MnemixSearchView(QWidget* parent) : QWidget(parent) {
    applyDropShadow(this);
}

PlaybackPerformanceView::PlaybackPerformanceView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("performanceMonitor"));
    resize(width, height);
}

}  // namespace tavrinox
